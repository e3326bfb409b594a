#include "common/app/stop_signals.h"

#include "common/db/firebird_root.h"
#include "common/log/log.h"

#include <ibase.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace zel::stopsignals {

namespace {

int g_pipe[2] = {-1, -1};

void writeToPipe(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a request to stop: one more is not needed.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void endAsDefault(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Delivered with the default action once this handler (and the
    // client's, when it called this one) returns.
    ::raise(signal);
}

void install(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t stops;
    ::sigemptyset(&stops);
    for (const int signal : {SIGTERM, SIGINT}) {
        // A signal ignored from the start stays so: a shell runs background
        // programs with SIGINT ignored, so that Ctrl-C reaches only the
        // foreground.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signal, &action, nullptr) != 0)
            throw std::runtime_error("sinal " + std::to_string(signal) + " não tratado");
        ::sigaddset(&stops, signal);
    }
    // A mask inherited blocked would keep them from ever arriving.
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

// The client library calls this before shutting the engine down, with the
// reason; a non-zero answer cancels the shutdown.
int refuseShutdownOnSignal(const int reason, const int, void *)
{
    return reason == fb_shutrsn_signal ? 1 : 0;
}

} // namespace

int WatchStopSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("canal dos sinais de parada não criado");
        // The client reads its configuration (the root folder) once, on its
        // first call: the root is set up before asking it anything.
        try {
            db::prepareFirebirdRoot();
            ISC_STATUS_ARRAY status{};
            if (fb_shutdown_callback(status, refuseShutdownOnSignal, fb_shut_confirmation, nullptr) != 0)
                WriteLog("Sinais de parada: o banco de dados ainda pode ser encerrado por um sinal");
        } catch (const std::exception &e) {
            // The first attachment reports the root's failure itself.
            WriteLog(std::string("Sinais de parada: ") + e.what());
        }
        install(writeToPipe);
    });
    return g_pipe[0];
}

int TakeStopSignal()
{
    if (g_pipe[0] < 0)
        return 0;
    unsigned char byte = 0;
    return ::read(g_pipe[0], &byte, 1) == 1 ? byte : 0;
}

void KeepDefaultStopSignals() { install(endAsDefault); }

} // namespace zel::stopsignals
