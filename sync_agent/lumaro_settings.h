#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zel::lumaro {

/// Lumaro.ini in the home folder.
///   [Servidor] Porta=2517            the store server's port
///              TempoResposta=10      minutes a request may stay unanswered
///                                    at least (else 2 x its interval)
///              EsperaConexao=3000    ms the link's handshake is awaited
///   [Retaguarda] Porta=              the back office's Firebird port; empty
///                                    for the server's default
struct TLumaroSettings {
    static constexpr const char *kFileName = "Lumaro.ini";

    std::uint16_t portaServidor = 2517;
    std::uint16_t portaRetaguarda = 0;
    int tempoRespostaMin = 10;
    int esperaConexaoMs = 3000;

    static TLumaroSettings Load(const std::filesystem::path &folder);

    /// The back-office database as the agent reaches it and as the store
    /// server lists it: "ip[/port]:path".
    std::string BancoRetaguarda(const std::string &ip, const std::string &path) const;
};

} // namespace zel::lumaro
