#pragma once

#include "common/db/connection.h"
#include "common/net/store_link.h"
#include "common/util/clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zel::net {
class TServerListener;
}

// The credit-limit query: one link of the command protocol to the store
// server, one "consulta_limite" request, the answer taken on the link's
// thread. And the check the sale screen makes with it before a sale on
// credit.
namespace zel::checkout {

class TSaleLifecycle;

/// Where and how long the credit query talks to the store server.
struct TLimiteSettings {
    std::uint16_t Porta = 2517;
    /// The back office's Firebird port in its name (0: the default).
    std::uint16_t PortaBanco = 0;
    std::int64_t EsperaConexaoMs = 500;
    std::int64_t EsperaRespostaMs = 5000;
    /// The store's key (loja.chave in the home folder, shared with the sync
    /// agent): the query goes over the secure link when there is one.
    net::StoreKey ChaveLoja;
};

class TGetLimite {
public:
    /// Reads the active CONFIG row (none: throws) and connects to its
    /// IpServer; a link that does not come up is no error here.
    TGetLimite(db::Connection &connection, const TLimiteSettings &settings = {});
    ~TGetLimite();
    TGetLimite(const TGetLimite &) = delete;
    TGetLimite &operator=(const TGetLimite &) = delete;

    /// Sends the request; false when there is no link or no back-office path.
    bool GetLimit(const std::string &_CodCliente, const std::string &_CodPDV);

    /// An answer has arrived; LimitValue is then the available limit.
    bool ReturnLimit() const { return m_returnLimit.load(std::memory_order_acquire); }
    double LimitValue() const { return m_limitValue; }

    /// The frame handler of the link (the link's thread).
    void Recebe(const std::string &command, const std::string &payload);

private:
    bool ConnectServer();

    db::Connection &m_connection;
    TLimiteSettings m_settings;
    std::unique_ptr<net::TServerListener> m_listener;
    // Written before the flag is raised (release), read after it is seen (acquire).
    double m_limitValue = 0;
    std::atomic<bool> m_returnLimit{false};
};

/// The check FechaVenda and the customer panel make.
class TLimiteCredito {
public:
    /// `clock` paces the wait for the answer.
    TLimiteCredito(TSaleLifecycle &pdv, Clock &clock, TLimiteSettings settings = {});

    /// Runs pending screen work while the answer is awaited (keys are off).
    std::function<void()> Processa;
    /// Keys on or off around the wait.
    std::function<void(bool)> TeclasHabilitadas;

    /// True when `_ValorAPrazo` may go on credit; `_ValorSaldoLimite` the
    /// available limit when the server answered, `_MsgReturnServer`
    /// "Falha de Conexão." or "Time Out de Conexão." when it did not.
    bool CheckCreditLimit(const std::string &_CodCliente, double _ValorAPrazo, double &_ValorSaldoLimite,
                          std::string &_MsgReturnServer);

    const TLimiteSettings &Settings() const { return m_settings; }

private:
    bool aguarda(const TGetLimite &consulta);

    TSaleLifecycle &m_pdv;
    Clock &m_clock;
    TLimiteSettings m_settings;
};

/// The settings of the credit query in "Tessik.ini", [Retaguarda]:
/// PortaLimite (2517), EsperaConexaoLimite (ms, 500), EsperaLimite (ms,
/// 5000); and the back office's Firebird port, "Lumaro.ini" [Retaguarda]
/// Porta (none). A value out of range keeps its default.
TLimiteSettings LoadLimiteSettings(const std::string &homeFolder);

} // namespace zel::checkout
