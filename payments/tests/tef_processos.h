#pragma once

// What the TEF tests that run tef-sale as a process share: the programs and
// the fake SiTef library, the library's script of one approved sale, an
// environment without kill points, reading a file that may not be there,
// and waiting for a condition.
#include "testing/temp_dir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char **environ;

namespace zel::tef::test {

inline const std::string kTefSale = std::string(ZEL_BINARY_DIR) + "/payments/tef-sale";
inline const std::string kFakeGp = std::string(ZEL_BINARY_DIR) + "/testing/fake-tef-gp";
inline const std::string kFakeSiTef = std::string(ZEL_BINARY_DIR) + "/testing/fake_clisitef/libfakeclisitef.so";

/// The fake SiTef library's script of one sale: menu option 1, then an
/// approval with NSU 123456 on REDETESTE and a customer voucher.
inline const char *const kVendaSiTef = R"(configura 0
inicia 10000
passo 10000 21 0 0 0 | 1:A Vista;2:Parcelado; | 1 | 0
passo 10000 0 121 0 0 | VIA CLIENTE | | 0
passo 10000 0 133 0 0 | 777001 | | 0
passo 10000 0 134 0 0 | 123456 | | 0
passo 10000 0 156 0 0 | REDETESTE | | 0
passo 0 0 0 0 0 | |
)";

/// The test's environment without its kill points, plus `extra`
/// ("NAME=value" each).
inline std::vector<std::string> ambiente(const std::vector<std::string> &extra = {})
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string_view(*e).rfind("ZEL_FAULT_", 0) != 0)
            env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

/// The bytes of a file; empty when it is not there.
inline std::string lido(const std::filesystem::path &arquivo)
{
    std::error_code ec;
    return std::filesystem::exists(arquivo, ec) ? zel::testing::readFile(arquivo) : std::string{};
}

/// The calls of `funcao` ("Continua", "Finaliza"...) in the fake SiTef
/// library's journal, in order.
inline std::vector<nlohmann::json> chamadas(const std::filesystem::path &journal, std::string_view funcao)
{
    std::vector<nlohmann::json> r;
    std::istringstream linhas{lido(journal)};
    for (std::string linha; std::getline(linhas, linha);) {
        nlohmann::json j = nlohmann::json::parse(linha);
        if (j["funcao"] == funcao)
            r.push_back(std::move(j));
    }
    return r;
}

/// Polls `condicao` every 20 ms for at most 30 s.
template <typename F>
bool esperar(F condicao)
{
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condicao()) {
        if (std::chrono::steady_clock::now() >= fim)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace zel::tef::test
