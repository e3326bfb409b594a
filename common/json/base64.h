#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Base64 for the JSON writers (standard alphabet, "=" padding).
namespace zel::json {

std::string Base64Encode(const std::uint8_t *data, std::size_t size);
/// The same, broken into lines of 76 characters joined by CR LF (MIME).
std::string Base64EncodeLines(const std::uint8_t *data, std::size_t size);

} // namespace zel::json
