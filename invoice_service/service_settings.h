#pragma once

#include "common/app/service_installer.h"
#include "common/util/cript_senha.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zel::cobrel {

/// The service's systemd unit: it writes its notes (NFCe, NFCeInu), the
/// documents (Docs) and its log; its settings stay root's. It asks the
/// kernel whose each connection is.
inline const TServiceUnit kServiceNotaUnit{"ServiceNota.service",
                                           "ZEL - Server NFe",
                                           "zel-cobrel",
                                           {"Log/", "NFCe/", "NFCeInu/", "Docs/"},
                                           {"Cobrel.ini"},
                                           true};

/// The software house's registration and contact, written into every
/// NFC-e as its technical responsible (infRespTec).
struct TRespTecSettings {
    std::string CNPJ;
    std::string xContato;
    std::string email;
    std::string fone;
};

/// The service's own settings, read from "Cobrel.ini" in its home folder.
/// Everything a request needs arrives with the sale; this file holds only
/// what belongs to the installation:
///
///   [RespTec]     CNPJ, Contato, Email, Fone
///   [CriptBin]    Posicoes (default "2,4,6,8"), Substituto (one character, default "U")
///   [Servico]     Porta (2525), TimeOut (ms of the status probe and the
///                 situation query, 3000), TimeOutAutorizacao (ms of the
///                 authorization send, 20000), SchemasNFe (a schema package the home
///                 folder's "SchemasNFe" points at when it has none), CAFile
///                 (the CA bundle the tax authority's servers must chain to;
///                 empty: the system's bundle), Caixas (the checkouts'
///                 accounts or groups whose sales it issues, separated by
///                 commas; empty: the owner of the checkout's folder beside
///                 its home, and that folder's group when it may write there)
///   [Instalacao]  PastaUnidades (/etc/systemd/system), Systemctl (systemctl),
///                 Conta (the service's account), Useradd (useradd)
///
/// A missing file or key keeps the default; a value that cannot be read is
/// reported in `problems` and keeps the default too.
struct TServiceSettings {
    static constexpr const char *kFileName = "Cobrel.ini";
    static constexpr std::uint16_t kDefaultPort = 2525;
    static constexpr int kDefaultTimeOutMs = 3000;
    static constexpr int kDefaultTimeOutAutorizacaoMs = 20000;

    TRespTecSettings respTec;
    CriptSenhaSettings criptBin;
    std::uint16_t port = kDefaultPort;
    int timeOutMs = kDefaultTimeOutMs;
    /// The send carries the whole document and the authority may take
    /// seconds to answer it: a probe's time-out would give up on notes it
    /// then authorizes.
    int timeOutAutorizacaoMs = kDefaultTimeOutAutorizacaoMs;
    std::filesystem::path schemaPackage;
    std::filesystem::path caFile;
    std::vector<std::string> caixas;
    std::filesystem::path unitFolder = "/etc/systemd/system";
    std::string systemctl = "systemctl";
    TServiceAccount conta;
    std::string problems;

    /// Reads <folder>/Cobrel.ini over the defaults.
    static TServiceSettings Load(const std::filesystem::path &folder);
    /// Why the service must not start with these settings (the technical
    /// responsible's CNPJ, signed into every note, is not a valid CNPJ);
    /// empty when it may.
    std::string ErroInicio() const;
    /// What the start must say although the service runs (no technical
    /// responsible: the notes go without infRespTec); empty when nothing.
    std::string AvisoInicio() const;
};

} // namespace zel::cobrel
