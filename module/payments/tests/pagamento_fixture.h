#pragma once

// What the card and PIX tests share: one home folder for the process, made
// before the library's data module, whose Ferrant.ini points the SiTef
// client at the fake library, the PIX providers at the fake bank and the
// TEF vouchers at the fake receipt printer; and fake-tef-gp run as a
// separate program.

#include "module/boundary/nfce_header.h"
#include "module/boundary/tests/ferrant_fixture.h"

#include "common/app/home.h"
#include "testing/fake_bank_pix.h"
#include "testing/fake_pos_printer.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace zel::ferrant::test {

namespace fs = std::filesystem;

inline const fs::path kFakeGp = fs::path(ZEL_BINARY_DIR) / "testing" / "fake-tef-gp";
inline const fs::path kFakeCliSiTef = fs::path(ZEL_BINARY_DIR) / "testing" / "fake_clisitef" / "libfakeclisitef.so";

/// The process's shared peers and home.
struct Ambiente {
    zel::testing::TempDir home{"pagamentos-lib"};
    zel::testing::FakeBankPix banco{zel::testing::FakeBankPix::profileFor(2, true)};
    zel::testing::FakePosPrinter impressora;

    Ambiente()
    {
        banco.setCredentials("cliente-loja", "segredo-loja-9f8e7d");
        zel::testing::writeFile(home / "Ferrant.ini",
                                "[TEF]\r\nBibliotecaCliSiTef=" + kFakeCliSiTef.string() +
                                    "\r\nEsperaSTS=3\r\n[PIX]\r\nCAFile=" +
                                    zel::testing::testCertificates().caPem.string() +
                                    "\r\nServidor=" + banco.origin() + "\r\nTimeOutTotal=1500" + "\r\n[Impressora]\r\nPortaTef=" +
                                    impressora.porta() + "\r\nVerificarImpressora=0\r\n");
        zel::setHomeFolder(home.path());
    }
};

inline Ambiente &ambiente()
{
    static Ambiente a;
    return a;
}

/// Everything the library logged so far.
inline std::string logDaBiblioteca()
{
    return zel::testing::readFolder(ambiente().home / "Log");
}

/// Waits up to 10 s for a condition, polling every 20 ms.
template <typename F>
bool esperar(F condicao)
{
    for (int i = 0; i < 500; ++i) {
        if (condicao())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condicao();
}

/// A program run in the background, killed when it goes.
class Processo {
public:
    explicit Processo(const std::vector<std::string> &args)
    {
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
        if (::posix_spawn(&m_pid, argv[0], &acoes, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&acoes);
    }
    ~Processo()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    Processo(const Processo &) = delete;
    Processo &operator=(const Processo &) = delete;
    bool vivo() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

} // namespace zel::ferrant::test
