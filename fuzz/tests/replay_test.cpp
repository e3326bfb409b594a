// Replays every seed of the fuzz targets and every input fuzzing found
// (fuzz/found/<target>/, kept after the fault was mended) through the same
// target functions, under the sanitizers of the test build.

#include "fuzz/fuzz_targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace zel::fuzz {
// The target's name in test listings.
void PrintTo(const Target &target, std::ostream *out)
{
    *out << target.name;
}
} // namespace zel::fuzz

namespace {

const fs::path kSource = ZEL_SOURCE_DIR;

std::vector<fs::path> inputsOf(const std::string &target)
{
    std::vector<fs::path> folders = {kSource / "fuzz" / "seeds" / target, kSource / "fuzz" / "found" / target};
    if (target == "nfe_reader")
        folders.push_back(fs::path(ZEL_SHARED_DIR) / "fixtures" / "nfe");
    std::vector<fs::path> files;
    for (const auto &folder : folders) {
        if (!fs::is_directory(folder))
            continue;
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().filename() != ".gitkeep")
                files.push_back(entry.path());
    }
    return files;
}

class FuzzReplay : public ::testing::TestWithParam<zel::fuzz::Target> {};

TEST_P(FuzzReplay, SeedsAndFoundInputsPass)
{
    const auto &target = GetParam();
    const auto files = inputsOf(target.name);
    ASSERT_FALSE(files.empty()) << "no seeds for " << target.name;
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            target.run(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        } catch (const std::exception &e) {
            ADD_FAILURE() << file << ": " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(zel::fuzz::kTargets),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
