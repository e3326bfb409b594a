// libzel_power_cut.so: what a power cut would leave of a folder, kept while
// a program runs (LD_PRELOAD; see faults/power_cut.h).
//
// Every file below ZEL_POWER_CUT_DIR has a durable copy below
// ZEL_POWER_CUT_DIR + ".duravel" (same relative path): the bytes the disk
// would hold if the power went now. A write reaches the copy only when it is
// durable: at once on a descriptor opened O_SYNC or O_DSYNC, else when the
// file is fsynced (fsync, fdatasync: the whole file is copied). A file
// never synced has no copy. After the program is killed, PowerCut() puts
// the copies in place of the folder's files: unsynced writes are lost.
//
// Deliberately small: directory entries count as durable at once (a rename
// or an unlink is applied to the copies when it happens), and writes through
// mmap are not seen.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Origem {
    int (*open)(const char *, int, ...) = nullptr;
    int (*openat)(int, const char *, int, ...) = nullptr;
    ssize_t (*write)(int, const void *, size_t) = nullptr;
    ssize_t (*pwrite)(int, const void *, size_t, off_t) = nullptr;
    ssize_t (*writev)(int, const struct iovec *, int) = nullptr;
    ssize_t (*pwritev)(int, const struct iovec *, int, off_t) = nullptr;
    int (*fsync)(int) = nullptr;
    int (*fdatasync)(int) = nullptr;
    int (*rename)(const char *, const char *) = nullptr;
    int (*unlink)(const char *) = nullptr;
};

Origem &origem()
{
    static Origem o = [] {
        Origem r;
        r.open = reinterpret_cast<decltype(r.open)>(dlsym(RTLD_NEXT, "open"));
        r.openat = reinterpret_cast<decltype(r.openat)>(dlsym(RTLD_NEXT, "openat"));
        r.write = reinterpret_cast<decltype(r.write)>(dlsym(RTLD_NEXT, "write"));
        r.pwrite = reinterpret_cast<decltype(r.pwrite)>(dlsym(RTLD_NEXT, "pwrite"));
        r.writev = reinterpret_cast<decltype(r.writev)>(dlsym(RTLD_NEXT, "writev"));
        r.pwritev = reinterpret_cast<decltype(r.pwritev)>(dlsym(RTLD_NEXT, "pwritev"));
        r.fsync = reinterpret_cast<decltype(r.fsync)>(dlsym(RTLD_NEXT, "fsync"));
        r.fdatasync = reinterpret_cast<decltype(r.fdatasync)>(dlsym(RTLD_NEXT, "fdatasync"));
        r.rename = reinterpret_cast<decltype(r.rename)>(dlsym(RTLD_NEXT, "rename"));
        r.unlink = reinterpret_cast<decltype(r.unlink)>(dlsym(RTLD_NEXT, "unlink"));
        return r;
    }();
    return o;
}

std::mutex g_mutex;

/// The watched folder (absolute, no trailing slash); empty: none.
const std::string &pasta()
{
    static const std::string p = [] {
        const char *v = std::getenv("ZEL_POWER_CUT_DIR");
        std::string s = v ? v : "";
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    }();
    return p;
}

/// The durable copy of a watched path, or empty.
std::string copiaDe(const std::string &caminho)
{
    const std::string &p = pasta();
    if (p.empty() || caminho.size() <= p.size() + 1 || caminho.compare(0, p.size(), p) != 0 ||
        caminho[p.size()] != '/')
        return {};
    return p + ".duravel" + caminho.substr(p.size());
}

/// The path a descriptor was opened with.
std::string caminhoDe(int fd)
{
    char link[64], alvo[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, alvo, sizeof alvo - 1);
    return n > 0 ? std::string(alvo, static_cast<size_t>(n)) : std::string();
}

void criaPastas(const std::string &arquivo)
{
    for (std::size_t i = 1; (i = arquivo.find('/', i)) != std::string::npos; ++i) {
        const std::string parte = arquivo.substr(0, i);
        ::mkdir(parte.c_str(), 0700);
    }
}

/// Writes the bytes at `offset` of the durable copy of `fd`'s file.
void gravaNaCopia(int fd, const void *dados, size_t n, off_t offset)
{
    const std::string copia = copiaDe(caminhoDe(fd));
    if (copia.empty())
        return;
    criaPastas(copia);
    const int c = origem().open(copia.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (c < 0)
        return;
    origem().pwrite(c, dados, n, offset);
    ::close(c);
}

/// Makes the durable copy of `fd`'s file equal to the file.
void sincroniza(int fd)
{
    const std::string copia = copiaDe(caminhoDe(fd));
    if (copia.empty())
        return;
    criaPastas(copia);
    const std::string temporaria = copia + ".tmp";
    const int c = origem().open(temporaria.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (c < 0)
        return;
    // Read by name: the descriptor synced may be write-only.
    const int leitura = origem().open(caminhoDe(fd).c_str(), O_RDONLY | O_CLOEXEC, 0);
    char buffer[65536];
    off_t pos = 0;
    for (;;) {
        const ssize_t n = leitura < 0 ? -1 : ::pread(leitura, buffer, sizeof buffer, pos);
        if (n <= 0)
            break;
        origem().pwrite(c, buffer, static_cast<size_t>(n), pos);
        pos += n;
    }
    if (leitura >= 0)
        ::close(leitura);
    ::close(c);
    origem().rename(temporaria.c_str(), copia.c_str());
}

bool sincrono(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & (O_SYNC | O_DSYNC)) != 0;
}

/// A file opened with O_TRUNC or O_CREAT on a synchronous descriptor: the
/// copy follows at once.
void aoAbrir(int fd, int flags)
{
    if (fd < 0 || pasta().empty())
        return;
    if ((flags & (O_SYNC | O_DSYNC)) != 0 && (flags & (O_TRUNC | O_CREAT)) != 0) {
        std::lock_guard lock(g_mutex);
        sincroniza(fd);
    }
}

} // namespace

extern "C" {

int open(const char *caminho, int flags, ...)
{
    mode_t modo = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        modo = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const int fd = origem().open(caminho, flags, modo);
    aoAbrir(fd, flags);
    return fd;
}

int open64(const char *caminho, int flags, ...)
{
    mode_t modo = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        modo = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const int fd = origem().open(caminho, flags, modo);
    aoAbrir(fd, flags);
    return fd;
}

int openat(int dir, const char *caminho, int flags, ...)
{
    mode_t modo = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        modo = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const int fd = origem().openat(dir, caminho, flags, modo);
    aoAbrir(fd, flags);
    return fd;
}

int openat64(int dir, const char *caminho, int flags, ...)
{
    mode_t modo = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        modo = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const int fd = origem().openat(dir, caminho, flags, modo);
    aoAbrir(fd, flags);
    return fd;
}

ssize_t write(int fd, const void *dados, size_t n)
{
    if (pasta().empty() || !sincrono(fd))
        return origem().write(fd, dados, n);
    std::lock_guard lock(g_mutex);
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t r = origem().write(fd, dados, n);
    if (r > 0 && pos >= 0)
        gravaNaCopia(fd, dados, static_cast<size_t>(r), (::fcntl(fd, F_GETFL) & O_APPEND) ? ::lseek(fd, 0, SEEK_CUR) - r : pos);
    return r;
}

ssize_t pwrite(int fd, const void *dados, size_t n, off_t offset)
{
    const ssize_t r = origem().pwrite(fd, dados, n, offset);
    if (r > 0 && !pasta().empty() && sincrono(fd)) {
        std::lock_guard lock(g_mutex);
        gravaNaCopia(fd, dados, static_cast<size_t>(r), offset);
    }
    return r;
}

ssize_t pwrite64(int fd, const void *dados, size_t n, off_t offset)
{
    return pwrite(fd, dados, n, offset);
}

ssize_t writev(int fd, const struct iovec *partes, int quantas)
{
    const ssize_t r = origem().writev(fd, partes, quantas);
    if (r > 0 && !pasta().empty() && sincrono(fd)) {
        std::lock_guard lock(g_mutex);
        sincroniza(fd);
    }
    return r;
}

ssize_t pwritev(int fd, const struct iovec *partes, int quantas, off_t offset)
{
    const ssize_t r = origem().pwritev(fd, partes, quantas, offset);
    if (r > 0 && !pasta().empty() && sincrono(fd)) {
        std::lock_guard lock(g_mutex);
        sincroniza(fd);
    }
    return r;
}

int fsync(int fd)
{
    const int r = origem().fsync(fd);
    if (r == 0 && !pasta().empty()) {
        std::lock_guard lock(g_mutex);
        sincroniza(fd);
    }
    return r;
}

int fdatasync(int fd)
{
    const int r = origem().fdatasync(fd);
    if (r == 0 && !pasta().empty()) {
        std::lock_guard lock(g_mutex);
        sincroniza(fd);
    }
    return r;
}

int rename(const char *de, const char *para)
{
    const int r = origem().rename(de, para);
    if (r == 0 && !pasta().empty()) {
        std::lock_guard lock(g_mutex);
        char a[4096], b[4096];
        const std::string origemCopia = copiaDe(::realpath(para, b) ? std::string(b) : std::string(para));
        // The source is gone: its copy is found by the source's own name.
        std::string deAbs = de;
        if (!deAbs.empty() && deAbs[0] != '/' && ::getcwd(a, sizeof a))
            deAbs = std::string(a) + "/" + deAbs;
        const std::string deCopia = copiaDe(deAbs);
        if (!deCopia.empty() && !origemCopia.empty()) {
            criaPastas(origemCopia);
            if (origem().rename(deCopia.c_str(), origemCopia.c_str()) != 0)
                origem().unlink(origemCopia.c_str());
        }
    }
    return r;
}

int unlink(const char *caminho)
{
    char a[4096];
    std::string abs = caminho;
    if (!abs.empty() && abs[0] != '/' && ::getcwd(a, sizeof a))
        abs = std::string(a) + "/" + abs;
    const int r = origem().unlink(caminho);
    if (r == 0 && !pasta().empty()) {
        std::lock_guard lock(g_mutex);
        const std::string copia = copiaDe(abs);
        if (!copia.empty())
            origem().unlink(copia.c_str());
    }
    return r;
}

} // extern "C"
