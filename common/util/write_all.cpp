#include "common/util/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

[[noreturn]] void falhaGravar(const std::filesystem::path &file, int erro)
{
    throw std::runtime_error("Não foi possível gravar " + file.string() + ": " + std::strerror(erro));
}

} // namespace

void WriteFileWhole(const std::filesystem::path &file, std::string_view bytes, mode_t mode, bool durable,
                    std::optional<std::pair<uid_t, gid_t>> owner)
{
    const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    // A name nobody has yet, made by this call alone: mkostemp creates it
    // with O_EXCL, so a link or a file planted beside the target is never
    // written through. Hidden, so that no listing of the folder takes it.
    std::string modelo = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0)
        falhaGravar(file, errno);
    const std::string temporario = modelo;
    int erro = 0;
    if (::fchmod(fd, mode) != 0 || (owner && ::fchown(fd, owner->first, owner->second) != 0) ||
        !WriteAll(fd, bytes) || (durable && ::fsync(fd) != 0))
        erro = errno;
    if (::close(fd) != 0 && erro == 0)
        erro = errno;
    if (erro == 0 && ::rename(temporario.c_str(), file.c_str()) != 0)
        erro = errno;
    if (erro != 0) {
        ::unlink(temporario.c_str());
        falhaGravar(file, erro);
    }
    if (durable) {
        // The new name reaches the disk with its folder.
        const int pasta = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (pasta >= 0) {
            const bool ok = ::fsync(pasta) == 0;
            const int e = errno;
            ::close(pasta);
            if (!ok)
                falhaGravar(file, e);
        }
    }
}

bool AppendNoFollow(const std::filesystem::path &file, std::string_view bytes, mode_t mode)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                          mode);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteAll(fd, bytes);
    return ::close(fd) == 0 && ok;
}

int OpenPortPath(const std::filesystem::path &path, bool readable, bool create, mode_t mode)
{
    // O_NONBLOCK: a FIFO with no reader fails at once (ENXIO) instead of
    // holding the program in open(), deaf to signals. O_APPEND: whatever a
    // plain file already holds stays; a device ignores it.
    const int flags = (readable ? O_RDWR : O_WRONLY) | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        // Made by someone else in between: opened as it was found.
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
        const int erro = errno;
        struct stat st {};
        if (erro == ELOOP || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
            throw std::runtime_error(path.string() + ": é um link; não é aberto.");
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
