#pragma once

#include <string_view>

namespace zel {

/// Writes the whole buffer to `fd`, again after a short write or EINTR; a
/// descriptor opened with O_APPEND takes a single write() whole. False on
/// the first error (errno says which; EIO when the kernel took nothing).
bool WriteAll(int fd, std::string_view bytes);

} // namespace zel
