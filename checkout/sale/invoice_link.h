#pragma once

#include "checkout/sale/sale_lifecycle.h"
#include "common/datamodule/dm_conexao.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Sending the paid sale to the invoice service over the data module's link,
// with one reconnection, and the bounded wait for its answer.
namespace zel::checkout {

/// The account the invoice service runs as: the one its settings name
/// (Cobrel.ini [Instalacao] Conta in its folder `pastaServico`), "zel-cobrel"
/// when they name none. Settings this account cannot read (root's and the
/// service's group's once installed): the account of the installed unit in
/// `pastaUnidades`.
std::string ContaServicoNota(const std::filesystem::path &pastaServico,
                             const std::filesystem::path &pastaUnidades = "/etc/systemd/system");

class TEnvioNota {
public:
    TEnvioNota(TSaleLifecycle &pdv, TDMConexao &dm);
    /// A link this object made calls back into it: it is dropped with it.
    ~TEnvioNota();
    TEnvioNota(const TEnvioNota &) = delete;
    TEnvioNota &operator=(const TEnvioNota &) = delete;

    /// How long a new link may take to come up ("Tessik.ini").
    std::int64_t EsperaLinkMs = 2000;
    /// How long the answer is awaited before the operator is asked.
    std::int64_t EsperaNotaMs = 30000;
    /// The answer handler a new link calls after storing the answer.
    std::function<void(bool)> RetornoNota;
    /// Runs pending main-thread work while waiting (the event loop).
    std::function<void()> Processa;
    /// Answers whether main-thread work (the answer) has come in: the wait
    /// stops sleeping and runs it then, not at the end of its slice.
    std::function<bool()> TrabalhoPendente;

    /// Replaces the link with a new one to `port` and answers whether it is
    /// up within EsperaLinkMs.
    bool ConectaServicoNota(std::uint16_t port);
    /// Sends the sale on screen; reconnects once when the link is down. A
    /// failed write counts as not sent. False: the connection message was
    /// shown.
    bool EnviaNota(const std::string &comando);
    /// Waits for `respondido`; after each EsperaNotaMs without it, asks
    /// whether to go on waiting. A link that drops and comes back meanwhile
    /// gets the sale again. False: the operator gave up.
    bool AguardaRetorno(const std::function<bool()> &respondido);
    /// Sends the sale `idVenda` (one awaiting the tax authority's answer,
    /// not on screen) again, its status untouched; connects first when the
    /// link is down. No message: false when it could not be sent.
    bool EnviaVendaAguardando(int idVenda);

private:
    bool escreve(const std::string &comando);

    TSaleLifecycle &m_pdv;
    TDMConexao &m_dm;
    const net::TServerListener *m_linkCriado = nullptr;
};

} // namespace zel::checkout
