#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel {

class ZlibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One zlib stream (RFC 1950) of the bytes at the given level (9 = best).
std::string ZlibCompress(std::string_view bytes, int level = 9);

/// Inflates one zlib stream. Throws ZlibError when the bytes are not a
/// complete zlib stream, carry bytes after it, or inflate to more than
/// maxOutput bytes.
std::string ZlibDecompress(std::string_view bytes, std::size_t maxOutput);

} // namespace zel
