#pragma once

// How the power cut names a file's durable bytes: the preloaded library
// keeps them under this name, PowerCut() finds them by it.

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace zel::faults {

/// A file's own identity: device, inode and birth time (an inode number
/// freed is soon given to a new file, which must not inherit the old one's
/// durable bytes). Empty when it is not a regular file. `dir`, `nome` and
/// `flags` as statx() takes them; a symbolic link is never followed.
inline std::string ChaveDoArquivo(int dir, const char *nome, int flags)
{
    struct statx st;
    if (::statx(dir, nome, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0
        || !S_ISREG(st.stx_mode))
        return {};
    const bool nascimento = (st.stx_mask & STATX_BTIME) != 0;
    return std::to_string(st.stx_dev_major) + "." + std::to_string(st.stx_dev_minor) + "-"
           + std::to_string(static_cast<unsigned long long>(st.stx_ino)) + "-"
           + std::to_string(nascimento ? static_cast<long long>(st.stx_btime.tv_sec) : 0LL) + "."
           + std::to_string(nascimento ? st.stx_btime.tv_nsec : 0U);
}

} // namespace zel::faults
