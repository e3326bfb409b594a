#include "common/util/write_all.h"
#include "common/util/folder_walk.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zel {

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

const char *const kNemArquivoNemDispositivo = ": não é um arquivo comum nem um dispositivo; não é aberto.";

/// Six letters and digits no other call is likely to draw.
std::string nomeAleatorio()
{
    static constexpr char kLetras[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned long> vez{0};
        const auto agora = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count()) +
                           vez.fetch_add(7919);
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>((agora >> (i * 5)) ^ static_cast<unsigned long>(::getpid()) >> i);
    }
    std::string nome;
    for (unsigned char b : bytes)
        nome += kLetras[b % (sizeof kLetras - 1)];
    return nome;
}

[[noreturn]] void falhaGravar(const std::filesystem::path &file, int erro)
{
    throw std::runtime_error("Não foi possível gravar " + file.string() + ": " + std::strerror(erro));
}

} // namespace

void WriteFileWhole(const std::filesystem::path &file, std::string_view bytes, mode_t mode, bool durable,
                    std::optional<std::pair<uid_t, gid_t>> owner)
{
    const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    // The folder is reached without following a link another account put
    // on the way, and everything below is done in it by descriptor.
    WalkedFolder pasta;
    try {
        pasta = OpenFolderNoFollow(folder);
    } catch (const std::exception &e) {
        throw std::runtime_error("Não foi possível gravar " + file.string() + ": " + e.what());
    }
    const std::string nome = file.filename().string();
    // A name nobody has yet, made by this call alone (O_EXCL), so a link
    // or a file planted beside the target is never written through.
    // Hidden, so that no listing of the folder takes it.
    std::string temporario;
    int fd = -1;
    for (int tentativa = 0; fd < 0 && tentativa < 100; ++tentativa) {
        temporario = "." + nome + "." + nomeAleatorio();
        fd = ::openat(pasta.fd(), temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            falhaGravar(file, errno);
    }
    if (fd < 0)
        falhaGravar(file, EEXIST);
    int erro = 0;
    if (::fchmod(fd, mode) != 0 || (owner && ::fchown(fd, owner->first, owner->second) != 0) ||
        !WriteAll(fd, bytes) || (durable && ::fsync(fd) != 0))
        erro = errno;
    if (::close(fd) != 0 && erro == 0)
        erro = errno;
    if (erro == 0 && ::renameat(pasta.fd(), temporario.c_str(), pasta.fd(), nome.c_str()) != 0)
        erro = errno;
    if (erro != 0) {
        ::unlinkat(pasta.fd(), temporario.c_str(), 0);
        falhaGravar(file, erro);
    }
    if (durable) {
        // The new name reaches the disk with its folder.
        const int leitura = ::openat(pasta.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (leitura >= 0) {
            const bool ok = ::fsync(leitura) == 0;
            const int e = errno;
            ::close(leitura);
            if (!ok)
                falhaGravar(file, e);
        }
    }
}

bool AppendNoFollow(const std::filesystem::path &file, std::string_view bytes, mode_t mode)
{
    int fd = -1;
    try {
        const WalkedFolder pasta =
            OpenFolderNoFollow(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
        fd = ::openat(pasta.fd(), file.filename().c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, mode);
    } catch (const std::exception &) {
        return false;
    }
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteAll(fd, bytes);
    return ::close(fd) == 0 && ok;
}

int OpenPortPath(const std::filesystem::path &path, bool readable, bool create, mode_t mode)
{
    // Each folder on the way opened from the one before, never through a
    // link another account could have put or change; a link only root can
    // change (a udev name under /dev/serial/by-id) is followed.
    LastName at = WalkToLastName(path);
    const int pasta = at.folder.fd();
    const char *nome = at.name.c_str();
    // O_NONBLOCK: a FIFO with no reader fails at once (ENXIO) instead of
    // holding the program in open(), deaf to signals. O_APPEND: whatever a
    // plain file already holds stays; a device ignores it.
    const int flags = (readable ? O_RDWR : O_WRONLY) | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(pasta, nome, flags);
    if (fd < 0 && errno == ENOENT && create) {
        fd = ::openat(pasta, nome, flags | O_CREAT | O_EXCL, mode);
        // Made by someone else in between: opened as it was found.
        if (fd < 0 && errno == EEXIST)
            fd = ::openat(pasta, nome, flags);
    }
    if (fd < 0) {
        const int erro = errno;
        struct stat st {};
        if (erro == ELOOP || (::fstatat(pasta, nome, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
            throw std::runtime_error(LinkRefused(path));
        // A FIFO nobody reads, a socket, a folder.
        if (erro == ENXIO || erro == EISDIR || erro == EOPNOTSUPP)
            throw std::runtime_error(path.string() + kNemArquivoNemDispositivo);
        throw std::runtime_error(path.string() + ": " + std::strerror(erro));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
        ::close(fd);
        throw std::runtime_error(path.string() + kNemArquivoNemDispositivo);
    }
    return fd;
}

std::optional<std::string> ReadPlainFile(const std::filesystem::path &file, std::size_t limit)
{
    // O_NONBLOCK: a FIFO left in the name never holds the reader.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        if (errno == ELOOP)
            throw std::runtime_error(file.string() + " é um link; não é lido.");
        throw std::runtime_error("Não foi possível ler " + file.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(file.string() + " não é um arquivo comum; não é lido.");
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int erro = errno;
            ::close(fd);
            throw std::runtime_error("Não foi possível ler " + file.string() + ": " + std::strerror(erro));
        }
        if (n == 0)
            break;
        if (static_cast<std::size_t>(n) > limit - bytes.size()) {
            ::close(fd);
            throw std::runtime_error(file.string() + " é grande demais; não é lido.");
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace zel
