#include "faults/power_cut.h"

#include <cstdlib>
#include <system_error>

namespace zel::faults {

namespace fs = std::filesystem;

namespace {

fs::path copias(const fs::path &folder)
{
    fs::path c = folder;
    c += ".duravel";
    return c;
}

} // namespace

EnvironmentVars PowerCutKept(const fs::path &folder)
{
    const fs::path pasta = fs::weakly_canonical(folder);
    const fs::path duravel = copias(pasta);
    fs::remove_all(duravel);
    fs::create_directories(duravel);
    fs::copy(pasta, duravel, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The sanitizer's runtime would refuse a library preloaded before it.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    std::string preload = ZEL_POWER_CUT_LIBRARY;
    if (const char *antes = std::getenv("LD_PRELOAD"); antes && *antes)
        preload = std::string(antes) + ":" + preload;
    return {{"LD_PRELOAD", preload}, {"ZEL_POWER_CUT_DIR", pasta.string()}, {"ASAN_OPTIONS", asan}};
}

std::vector<std::string> PowerCutKeptTexts(const fs::path &folder)
{
    std::vector<std::string> texts;
    for (const auto &[key, value] : PowerCutKept(folder))
        texts.push_back(key + "=" + value);
    return texts;
}

void PowerCut(const fs::path &folder)
{
    const fs::path pasta = fs::weakly_canonical(folder);
    const fs::path duravel = copias(pasta);
    std::vector<fs::path> arquivos;
    for (const auto &e : fs::recursive_directory_iterator(pasta))
        if (e.is_regular_file())
            arquivos.push_back(e.path());
    for (const fs::path &arquivo : arquivos) {
        const fs::path copia = duravel / fs::relative(arquivo, pasta);
        std::error_code ec;
        if (fs::is_regular_file(copia, ec))
            fs::copy_file(copia, arquivo, fs::copy_options::overwrite_existing);
        else
            fs::remove(arquivo);
    }
    fs::remove_all(duravel);
}

} // namespace zel::faults
