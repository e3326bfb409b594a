#include "faults/power_cut.h"
#include "faults/power_cut/chave.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

namespace zel::faults {

namespace fs = std::filesystem;

namespace {

fs::path duravel(const fs::path &folder)
{
    fs::path c = folder;
    c += ".duravel";
    return c;
}

/// A file's identity as libzel_power_cut.so names it; empty for anything
/// but a regular file.
std::string Chave(const fs::path &file)
{
    return ChaveDoArquivo(AT_FDCWD, file.c_str(), 0);
}

std::string Le(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The regular files below `folder` by relative path, with their identity.
std::map<fs::path, std::string> Arquivos(const fs::path &folder)
{
    std::map<fs::path, std::string> arquivos;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        if (const std::string k = Chave(e.path()); !k.empty())
            arquivos[fs::relative(e.path(), folder)] = k;
    return arquivos;
}

/// Makes `file` hold the durable bytes `k` (none: empty); true if it changed.
bool Repoe(const fs::path &file, const fs::path &conteudo, bool existia)
{
    std::error_code ec;
    if (fs::is_regular_file(conteudo, ec)) {
        if (existia && Le(file) == Le(conteudo))
            return false;
        fs::create_directories(file.parent_path());
        fs::copy_file(conteudo, file, fs::copy_options::overwrite_existing);
        return true;
    }
    if (existia && fs::file_size(file) == 0)
        return false;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc);
    return true;
}

} // namespace

EnvironmentVars PowerCutKept(const fs::path &folder)
{
    const fs::path pasta = fs::weakly_canonical(folder);
    const fs::path d = duravel(pasta);
    fs::remove_all(d);
    fs::create_directories(d / "conteudo");
    fs::create_directories(d / "nomes");
    // What is here now is on the disk: each name, and each file's bytes.
    for (const auto &e : fs::recursive_directory_iterator(pasta)) {
        const fs::path rel = fs::relative(e.path(), pasta);
        if (e.is_directory() && !e.is_symlink()) {
            fs::create_directories(d / "nomes" / rel);
            continue;
        }
        const std::string k = Chave(e.path());
        if (k.empty())
            continue;
        if (!fs::exists(d / "conteudo" / k))
            fs::copy_file(e.path(), d / "conteudo" / k);
        fs::create_symlink(k, d / "nomes" / rel);
    }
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

std::string PowerCut(const fs::path &folder)
{
    const fs::path pasta = fs::weakly_canonical(folder);
    const fs::path d = duravel(pasta);
    const auto agora = Arquivos(pasta);
    std::map<fs::path, std::string> nomes; // the durable names
    for (const auto &e : fs::recursive_directory_iterator(d / "nomes"))
        if (e.is_symlink())
            nomes[fs::relative(e.path(), d / "nomes")] = fs::read_symlink(e.path()).string();
    std::set<std::string> vivos; // the files that still have a name
    for (const auto &[rel, k] : agora)
        vivos.insert(k);

    std::string perdas;
    for (const auto &[rel, k] : agora) {
        const auto nome = nomes.find(rel);
        if (nome == nomes.end()) {
            fs::remove(pasta / rel);
            perdas += "removed " + rel.string() + "\n";
        } else if (Repoe(pasta / rel, d / "conteudo" / nome->second, true)) {
            perdas += "rewound " + rel.string() + "\n";
        }
    }
    // A durable name whose file lives on under another one: that rename
    // never reached the disk. A file gone from everywhere was removed, and
    // removals count as durable at once.
    for (const auto &[rel, k] : nomes)
        if (agora.count(rel) == 0 && vivos.count(k) != 0) {
            Repoe(pasta / rel, d / "conteudo" / k, false);
            perdas += "restored " + rel.string() + "\n";
        }
    fs::remove_all(d);
    return perdas;
}

} // namespace zel::faults
