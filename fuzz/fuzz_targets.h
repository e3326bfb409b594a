#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// The fuzz targets: each takes arbitrary bytes and drives one reader (or,
// for the BR Code, the builder) the way outside input reaches it. An input
// the code refuses with its own error is fine; a crash, a sanitizer report,
// an exception of another kind or a broken invariant is a finding. The same
// functions run under libFuzzer (fuzz-<name>, the clang build) and in the
// replay test of the ordinary build.
namespace zel::fuzz {

/// A broken invariant: the libFuzzer entry aborts on it, the replay test
/// fails with its message.
class InvariantBroken : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// The command protocol's frame decoder fed in chunks, with and without
/// payload admission, and the payload's inflating and code-page reading.
void FuzzFrame(const std::uint8_t *data, std::size_t size);
/// The JSON parser, both writers (whose text must parse back the same) and
/// the object reader onto the sale document TNota.
void FuzzJsonNota(const std::uint8_t *data, std::size_t size);
/// The NF-e / NFC-e reader as a loaded document reaches it.
void FuzzNfeReader(const std::uint8_t *data, std::size_t size);
/// A TEF manager's answer file (CP1252) read into its properties.
void FuzzTefResp(const std::uint8_t *data, std::size_t size);
/// The BR Code builder with arbitrary name, city, postal code, URL, txid
/// and amount: it fails with its own message or builds a payload that
/// reads back with a valid CRC.
void FuzzBrCode(const std::uint8_t *data, std::size_t size);

struct Target {
    const char *name;
    void (*run)(const std::uint8_t *, std::size_t);
};

inline constexpr Target kTargets[] = {
    {"frame", FuzzFrame},     {"json_nota", FuzzJsonNota}, {"nfe_reader", FuzzNfeReader},
    {"tef_resp", FuzzTefResp}, {"br_code", FuzzBrCode},
};

} // namespace zel::fuzz
