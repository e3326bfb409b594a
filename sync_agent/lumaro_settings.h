#pragma once

#include "common/db/connection.h"
#include "common/net/store_link.h"
#include "sync_agent/senha_suporte.h"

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
///              Usuario=, Senha=      the agent's own back-office login (a
///                                    least-privilege account); empty for the
///                                    database administrator's settings.
///                                    Never logged.
///   [Suporte] DataReferencia=2015-03-17  what the support password of the
///             Coeficientes=7,13,3,11,5,2,3,17,7  day is built from; nine
///                                    integers. A file holding [Suporte] or
///                                    [Retaguarda] is kept readable by its
///                                    owner only (0600); in a folder shared
///                                    with its group by its owner and that
///                                    group (0640, the folder's group), as
///                                    the key files are.
struct TLumaroSettings {
    static constexpr const char *kFileName = "Lumaro.ini";

    std::uint16_t portaServidor = 2517;
    std::uint16_t portaRetaguarda = 0;
    int tempoRespostaMin = 10;
    int esperaConexaoMs = 3000;
    std::string usuarioRetaguarda;
    std::string senhaRetaguarda;
    TSuporteSettings suporte;
    /// The store's key (loja.chave in the home folder): the link to the
    /// store server is the secure one when there is a key.
    net::StoreKey chaveLoja;
    /// A key file that cannot be used (too short, unreadable): the agent
    /// says so and opens no link until it is mended.
    std::string erroChave;
    /// The folder the settings and the key file were read from (empty for
    /// settings built in code): a running agent watches its key file there.
    std::filesystem::path pasta;

    /// The settings of `folder`; the defaults when it holds no Lumaro.ini.
    /// Throws std::runtime_error naming the file when it is there but
    /// cannot be read (another account's, a link, not a plain file).
    static TLumaroSettings Load(const std::filesystem::path &folder);

    /// The back-office database as the agent reaches it and as the store
    /// server lists it: "ip[/port]:path".
    std::string BancoRetaguarda(const std::string &ip, const std::string &path) const;
    /// That database with the agent's own login (the administrator's
    /// settings when none is set).
    db::ConnectionParams ParamsRetaguarda(const std::string &ip, const std::string &path) const;
};

} // namespace zel::lumaro
