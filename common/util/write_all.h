#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zel {

/// Writes the whole buffer to `fd`, again after a short write or EINTR; a
/// descriptor opened with O_APPEND takes a single write() whole. False on
/// the first error (errno says which; EIO when the kernel took nothing).
bool WriteAll(int fd, std::string_view bytes);

/// Puts `bytes` in `file` whole or not at all, safe in a folder other
/// accounts may write (the home shared with the store's group): its folder
/// is reached without following a link on the way (OpenFolderNoFollow),
/// and they go to
/// a new private name beside it (O_EXCL, never through a link or into a
/// file someone left there), which then takes the file's name by rename,
/// replacing whatever had it (a link included, never followed). The file
/// gets `mode` whatever the umask. `durable`: flushed to the disk with its
/// folder before this returns. `owner`: the account and group the file is
/// given to (a root process writing a file a service account goes on
/// using). Throws std::runtime_error naming the file and the reason;
/// nothing is left of the attempt.
void WriteFileWhole(const std::filesystem::path &file, std::string_view bytes, mode_t mode, bool durable,
                    std::optional<std::pair<uid_t, gid_t>> owner = std::nullopt);

/// Appends `bytes` to `file` in one write, never through a link left in its
/// name or on the way to it (OpenFolderNoFollow; a new file gets `mode`);
/// false when it cannot (a log line lost).
bool AppendNoFollow(const std::filesystem::path &file, std::string_view bytes, mode_t mode);

/// Opens the file or device node a port's text names (a printer's "FILE:"
/// port, the cash drawer, a printer's device), safe in a folder other
/// accounts may write: never through a link left in its name or on the way
/// to it, unless only root can change it (WalkToLastName: a udev name under
/// /dev/serial/by-id is followed to its device), never held in
/// open() by a FIFO there, and only a plain file or a character device is
/// taken (a FIFO, a socket or a folder is refused, naming the path). A
/// plain file is written at its end, never truncated; one that is not there
/// is made with `mode` when `create` (by this call alone: O_EXCL). Write
/// only, or read and write when `readable`. The descriptor is close-on-exec
/// and non-blocking, as a port's time-outs want it. Throws
/// std::runtime_error "path: reason".
int OpenPortPath(const std::filesystem::path &path, bool readable, bool create, mode_t mode);

/// The bytes of `file`, read without following a link and only from a
/// plain file. Empty when there is no such name; throws std::runtime_error
/// naming the file when it is a link, not a plain file, unreadable or
/// larger than `limit` bytes.
std::optional<std::string> ReadPlainFile(const std::filesystem::path &file, std::size_t limit = SIZE_MAX);

} // namespace zel
