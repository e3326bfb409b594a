#pragma once

#include "common/app/service_installer.h"
#include "common/db/connection.h"
#include "common/net/server_limits.h"
#include "common/net/store_link.h"
#include "store_server/redes_permitidas.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zel::halvex {

/// The store server's settings, read from "Halvex.ini" in its home folder
/// (kept at mode 0600: it holds the back office's password).
///
///   [Servidor]     Porta (2517), Endereco (the address to listen on,
///                  0.0.0.0 = every interface), RedesPermitidas (the client
///                  networks, CIDR list; default loopback and the private
///                  ranges), MaxConexoes (256), TempoOcioso (seconds a
///                  client may stay silent, 600; 0 never closes),
///                  BytesEmTransito (request bytes of all clients at once,
///                  268435456), TempoEnvio (seconds a write may stall, 30;
///                  0 waits for ever), CargasSimultaneas (requests reading
///                  or writing the back office at once, 8; the others wait
///                  their turn; 0: no limit), LinkAberto (1: also serve
///                  checkouts without the store's key, over a clear link
///                  whose loads carry no secrets; 0 by default),
///                  ParteCargaKB (KiB of JSON in each frame of a full load
///                  sent in parts, 4096)
///   loja.chave     (a file beside Halvex.ini, mode 0600) the store's key:
///                  clients must open the secure link with it
///   [Retaguarda]   Bancos (the back-office connection strings served,
///                  separated by ";"), Usuario, Senha (never logged;
///                  both default to ZEL_DB_USER / ZEL_DB_PASSWORD), OrigemBandeira (the change-flag origin of card
///                  brands, "BANDEIRACARTAO")
///   [Instalacao]   PastaUnidades (/etc/systemd/system), Systemctl (systemctl),
///                  Conta (the service's account), Useradd (useradd)
///
/// A missing file or key keeps the default; a value that cannot be read is
/// reported in `problems` (never with the password) and keeps the default.
struct THalvexSettings {
    static constexpr const char *kFileName = "Halvex.ini";
    static constexpr std::uint16_t kDefaultPort = 2517;
    static constexpr const char *kDefaultOrigemBandeira = "BANDEIRACARTAO";
    /// The service's account when [Instalacao] Conta names none.
    static constexpr const char *kContaPadrao = "zel-halvex";

    std::uint16_t porta = kDefaultPort;
    std::string endereco = "0.0.0.0";
    TRedesPermitidas redesPermitidas = *TRedesPermitidas::Parse(TRedesPermitidas::kPadrao);
    net::ServerLimits limites;
    /// Past a handful of requests at once the database server spends its
    /// time on its own locks: fifty checkouts asking together got their
    /// loads sooner with eight at a time than all at once.
    std::size_t cargasSimultaneas = 8;
    std::vector<std::string> bancos;
    std::string usuario = db::ConnectionParams::defaultUser();
    std::string senha = db::ConnectionParams::defaultPassword();
    std::string origemBandeira = kDefaultOrigemBandeira;
    std::filesystem::path unitFolder = "/etc/systemd/system";
    std::string systemctl = "systemctl";
    TServiceAccount conta;
    net::StoreKey chaveLoja;
    bool linkAberto = false;
    /// A full load asked for in parts goes out in frames of about this many
    /// bytes of JSON each (a part ends at the first row past it).
    std::size_t tamanhoParteCarga = 4u * 1024 * 1024;
    /// A key file that cannot be used (too short, unreadable): the server
    /// does not start.
    std::string erroChave;
    std::string problems;
    /// The folder the settings were read from, where the holders of the
    /// points of sale are kept (TDonosPdv); empty for settings built in
    /// code, which keep none and refuse no copy.
    std::filesystem::path pasta;

    /// Reads <folder>/Halvex.ini over the defaults. A file others may read
    /// is narrowed to 0600 (and said so in `problems`).
    static THalvexSettings Load(const std::filesystem::path &folder);
    /// Whether a connection string names one of `bancos`.
    bool Serves(const std::string &database) const;
    /// The entry of `bancos` a request's name stands for, compared in the
    /// form every program names the back office (db::NomeBancoComparavel:
    /// "DBSERVER:retaguarda" is "dbserver/3050:retaguarda"); empty when none.
    std::string BancoServido(const std::string &database) const;
};

} // namespace zel::halvex
