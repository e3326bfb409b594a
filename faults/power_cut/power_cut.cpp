// libzel_power_cut.so: what a power cut would leave of a folder, kept while
// a program runs (LD_PRELOAD; see faults/power_cut.h).
//
// Beside the watched folder ZEL_POWER_CUT_DIR, the folder
// ZEL_POWER_CUT_DIR + ".duravel" holds what the disk would hold if the
// power went now, in two parts:
// - conteudo/<file>: the durable bytes of a file (named by its device, inode
//   and birth time, as ChaveDoArquivo() makes it). A write gets there
//   at once on a descriptor opened O_SYNC or O_DSYNC, else when the file is
//   fsynced (fsync, fdatasync: the whole file is copied).
// - nomes/<relative path>: a symbolic link to "<file>", a durable
//   name. A name made in a folder (created, renamed into it) gets there
//   only when that folder itself is fsynced: its entries then are copied.
// After the program is killed, PowerCut() makes the folder that.
//
// Deliberately small: subfolders' own names, and removals, count as
// durable at once; writes through mmap are not seen.
#include "faults/power_cut/chave.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

using zel::faults::ChaveDoArquivo;

struct Origem {
    int (*open)(const char *, int, ...) = nullptr;
    int (*openat)(int, const char *, int, ...) = nullptr;
    ssize_t (*write)(int, const void *, size_t) = nullptr;
    ssize_t (*pwrite)(int, const void *, size_t, off_t) = nullptr;
    ssize_t (*writev)(int, const struct iovec *, int) = nullptr;
    ssize_t (*pwritev)(int, const struct iovec *, int, off_t) = nullptr;
    int (*fsync)(int) = nullptr;
    int (*fdatasync)(int) = nullptr;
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

/// The path of a watched file or folder relative to the watched folder
/// ("" for the folder itself); false when it is not watched.
bool relativo(const std::string &caminho, std::string &rel)
{
    const std::string &p = pasta();
    if (p.empty() || caminho.compare(0, p.size(), p) != 0)
        return false;
    if (caminho.size() == p.size()) {
        rel.clear();
        return true;
    }
    if (caminho[p.size()] != '/')
        return false;
    rel = caminho.substr(p.size() + 1);
    return true;
}

std::string duravel()
{
    return pasta() + ".duravel";
}

/// The path a descriptor was opened with.
std::string caminhoDe(int fd)
{
    char link[64], alvo[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, alvo, sizeof alvo - 1);
    return n > 0 ? std::string(alvo, static_cast<size_t>(n)) : std::string();
}

/// A temporary name beside the durable parts (renamed into place: a program
/// killed in the middle never leaves half a copy).
std::string temporaria()
{
    static std::atomic<unsigned> n{0};
    return duravel() + "/tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

void criaPastas(const std::string &arquivo)
{
    for (std::size_t i = 1; (i = arquivo.find('/', i)) != std::string::npos; ++i) {
        const std::string parte = arquivo.substr(0, i);
        ::mkdir(parte.c_str(), 0700);
    }
}

/// The durable bytes of `fd`'s file, when it is a watched regular file.
std::string conteudoDe(int fd)
{
    std::string rel;
    if (!relativo(caminhoDe(fd), rel))
        return {};
    const std::string k = ChaveDoArquivo(fd, "", AT_EMPTY_PATH);
    return k.empty() ? std::string() : duravel() + "/conteudo/" + k;
}

/// Writes the bytes at `offset` of the durable content of `fd`'s file.
void gravaNaCopia(int fd, const void *dados, size_t n, off_t offset)
{
    const std::string copia = conteudoDe(fd);
    if (copia.empty())
        return;
    criaPastas(copia);
    const int c = origem().open(copia.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (c < 0)
        return;
    origem().pwrite(c, dados, n, offset);
    ::close(c);
}

/// Makes the durable content of `fd`'s file equal to the file.
void sincronizaConteudo(int fd)
{
    const std::string copia = conteudoDe(fd);
    if (copia.empty())
        return;
    criaPastas(copia);
    const std::string tmp = temporaria();
    const int c = origem().open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (c < 0)
        return;
    // Read through a descriptor of its own: the one synced may be write-only.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int leitura = origem().open(link, O_RDONLY | O_CLOEXEC, 0);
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
    ::rename(tmp.c_str(), copia.c_str());
}

/// A watched folder was fsynced: its entries now are its durable names.
void sincronizaNomes(int fd)
{
    std::string rel;
    const std::string caminho = caminhoDe(fd);
    if (!relativo(caminho, rel))
        return;
    const std::string nomes = duravel() + "/nomes" + (rel.empty() ? "" : "/" + rel);
    criaPastas(nomes + "/");
    std::set<std::string> presentes;
    if (DIR *d = ::opendir(caminho.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string k = ChaveDoArquivo(::dirfd(d), e->d_name, 0);
            if (k.empty())
                continue;
            presentes.insert(e->d_name);
            const std::string tmp = temporaria();
            if (::symlink(k.c_str(), tmp.c_str()) == 0
                && ::rename(tmp.c_str(), (nomes + "/" + e->d_name).c_str()) != 0)
                ::unlink(tmp.c_str());
        }
        ::closedir(d);
    }
    // A name gone from the folder (renamed away) is gone from the disk too.
    if (DIR *d = ::opendir(nomes.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            struct stat st;
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
                && presentes.count(e->d_name) == 0)
                ::unlinkat(::dirfd(d), e->d_name, 0);
        }
        ::closedir(d);
    }
}

/// fsync or fdatasync of `fd` succeeded.
void sincroniza(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        sincronizaNomes(fd);
    else if (S_ISREG(st.st_mode))
        sincronizaConteudo(fd);
}

/// The mode open() and openat() take after their flags, there only with
/// O_CREAT or O_TMPFILE.
mode_t modoDe(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

/// `fd` was opened with `flags`. A file opened with O_TRUNC or O_CREAT on
/// a synchronous descriptor: its content follows at once (its name still
/// waits for its folder's fsync). Answers `fd`.
int aoAbrir(int fd, int flags)
{
    if (fd >= 0 && !pasta().empty() && (flags & (O_SYNC | O_DSYNC)) != 0 && (flags & (O_TRUNC | O_CREAT)) != 0) {
        std::lock_guard lock(g_mutex);
        sincronizaConteudo(fd);
    }
    return fd;
}

bool sincrono(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & (O_SYNC | O_DSYNC)) != 0;
}

/// writev or pwritev to `fd` gave `r`: on a synchronous descriptor the
/// file's content follows (copied whole).
ssize_t aposVetorial(int fd, ssize_t r)
{
    if (r > 0 && !pasta().empty() && sincrono(fd)) {
        std::lock_guard lock(g_mutex);
        sincronizaConteudo(fd);
    }
    return r;
}

/// fsync or fdatasync of `fd` gave `r`.
int aposSincronia(int fd, int r)
{
    if (r == 0 && !pasta().empty()) {
        std::lock_guard lock(g_mutex);
        sincroniza(fd);
    }
    return r;
}

} // namespace

extern "C" {

int open(const char *caminho, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t modo = modoDe(flags, ap);
    va_end(ap);
    return aoAbrir(origem().open(caminho, flags, modo), flags);
}

// On this 64-bit system the large-file names are the same calls.
int open64(const char *caminho, int flags, ...) __attribute__((alias("open")));

int openat(int dir, const char *caminho, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t modo = modoDe(flags, ap);
    va_end(ap);
    return aoAbrir(origem().openat(dir, caminho, flags, modo), flags);
}

int openat64(int dir, const char *caminho, int flags, ...) __attribute__((alias("openat")));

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
    return aposVetorial(fd, origem().writev(fd, partes, quantas));
}

ssize_t pwritev(int fd, const struct iovec *partes, int quantas, off_t offset)
{
    return aposVetorial(fd, origem().pwritev(fd, partes, quantas, offset));
}

int fsync(int fd)
{
    return aposSincronia(fd, origem().fsync(fd));
}

int fdatasync(int fd)
{
    return aposSincronia(fd, origem().fdatasync(fd));
}

} // extern "C"
