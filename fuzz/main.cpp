// The libFuzzer entry of one target, chosen at build time (ZEL_FUZZ_TARGET).
#include "fuzz/fuzz_targets.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        zel::fuzz::ZEL_FUZZ_TARGET(data, size);
    } catch (const zel::fuzz::InvariantBroken &e) {
        std::fprintf(stderr, "invariant broken: %s\n", e.what());
        std::abort();
    }
    // Any other exception escapes and ends the run as a finding.
    return 0;
}
