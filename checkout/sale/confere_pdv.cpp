/*
 * Decides whether this copy may sell under its point of sale code. PontoVendaDeOutraCopia reads
 * the code and the copy's identity, has PerguntaPontoVenda put the question to the store server,
 * and turns the answer into a message for the cashier or into nothing. A refusal is kept in the
 * home folder, where RecusaGuardada finds it later without using the network. In both functions an
 * empty result lets the sale go on, and an exception is logged and ends in that same empty result.
 */
#include "checkout/sale/confere_pdv.h"

#include "common/app/identidade_pdv.h"
#include "common/datamodule/upload_queries.h"
#include "common/db/banco_retaguarda.h"
#include "common/json/basic_json.h"
#include "common/log/log.h"
#include "common/net/server_listener.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <system_error>
#include <thread>

namespace zel::checkout {

namespace {

// Floor for both waits. The settings are those of the credit query, whose default of 500 ms for
// the link becomes 5000 ms here.
constexpr std::int64_t kEsperaMinimaMs = 5000;

// The refusal as the cashier reads it: with how many of this copy's sales
// the back office holds, how many are still here to go and how many it
// refused for good.
std::string mensagemDaCopia(db::Connection &connection, const std::string &codPdv, int enviadas)
{
    // A count that fails stays 0 and the message is still built; if only the second query fails,
    // the first count is kept.
    int pendentes = 0, recusadas = 0;
    try {
        pendentes = connection.execute(upload::kPendingCountSql).getInt(std::size_t{0});
        recusadas = connection.execute(kVendasRecusadasDaCopiaSql).getInt(std::size_t{0});
    } catch (const std::exception &e) {
        WriteLog(std::string("Vendas por enviar não contadas: ") + e.what());
    }
    return MensagemPdvDeOutro(codPdv, enviadas, pendentes, recusadas);
}

} // namespace

// The inner join gives no row when the active CONFIG points to no existing PONTOVENDA, so that
// case is empty too.
std::string CodigoPontoVendaAtivo(db::Connection &connection)
{
    auto rows = connection.execute("SELECT FIRST 1 P.CODIGO FROM CONFIG C JOIN PONTOVENDA P ON P.ID = C.PONTOVENDAID"
                                   " WHERE C.ATIVO = 'T' ORDER BY C.ID");
    return rows.empty() || rows.isNull(0) ? std::string() : rows.getString(0);
}

// Makes a blocking question out of an asynchronous link: the handler stores the outcome in
// `resposta`, which this function polls every 10 ms.
TRespostaPdv PerguntaPontoVenda(db::Connection &connection, const TLimiteSettings &settings, const std::string &codPdv,
                                const TIdentidadePdv &identidade)
{
    auto config = connection.execute("SELECT FIRST 1 IPSERVER, PATHBANCOSERVER FROM CONFIG WHERE ATIVO = 'T' ORDER BY ID");
    if (config.empty() || config.isNull(0) || config.isNull(1) || config.getString(1).empty())
        return TRespostaPdv::SemResposta;
    const std::string ip = config.getString(0);
    const std::string banco = db::NomeBancoRetaguarda(ip, settings.PortaBanco, config.getString(1));

    // SemResposta here is an outcome already known, unlike Esperando; storing it ends the wait
    // before its time limit.
    enum : int { Esperando, Aceito, Recusado, SemResposta };
    // Declared before `link`, so it is destroyed after it: the link's handler writes to it by
    // reference.
    std::atomic<int> resposta{Esperando};
    net::TServerListener link;
    link.SetHost(ip);
    link.SetPort(settings.Porta);
    link.SetStoreKey(settings.ChaveLoja);
    const std::int64_t esperaConexao = std::max(settings.EsperaConexaoMs, kEsperaMinimaMs);
    link.SetConnectTimeout(std::chrono::milliseconds(esperaConexao));
    link.SetOnListener([&](const std::string &command, const std::string &payload) {
        // The first outcome stands; later frames cannot change it.
        if (resposta.load() != Esperando)
            return;
        // The echo of the request (its whole line) after no answer: a store
        // server of the previous release, which knows no such question.
        if (command.find(';') != std::string::npos) {
            // The frame holds the name, ';' and the request, so only its beginning is compared.
            // Echoes of other commands are dropped and the wait goes on.
            if (::strncasecmp(command.c_str(), kComandoConferePdv, std::strlen(kComandoConferePdv)) == 0)
                resposta.store(SemResposta);
            return;
        }
        if (::strcasecmp(command.c_str(), kComandoConferePdv) != 0)
            return;
        try {
            const auto arvore = json::StrToBasicJson(payload);
            const json::TBasicJson *dados = arvore ? arvore->Find("dados") : nullptr;
            const json::TBasicJson *outro = dados ? dados->Find(kMembroPdvDeOutro) : nullptr;
            const json::TBasicJson *ok = dados ? dados->Find("ok") : nullptr;
            // The refusal is tested first, so an answer with both members is a refusal. Acceptance
            // needs "ok" to be exactly "T"; an answer with neither counts as none.
            if (outro && !outro->AsString().empty())
                resposta.store(Recusado);
            else if (ok && ok->AsString() == "T")
                resposta.store(Aceito);
            else
                resposta.store(SemResposta);
        } catch (const std::exception &e) {
            WriteLog(std::string("Resposta do servidor sobre o ponto de venda ilegível: ") + e.what());
            // The exception ends here, inside the link's handler, and the waiting function is
            // released at once.
            resposta.store(SemResposta);
        }
    });
    link.Start();
    const auto inicio = std::chrono::steady_clock::now();
    // Measured on the steady clock, which a change of the computer's time does not move.
    while (!link.IsConnected() && std::chrono::steady_clock::now() - inicio < std::chrono::milliseconds(esperaConexao))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!link.IsConnected()) {
        link.Terminate();
        return TRespostaPdv::SemResposta;
    }
    const std::string pedido = json::PairsToJson({{expr::TValue(std::string("CODPDV")), expr::TValue(codPdv)},
                                                  {expr::TValue(std::string("DBPATHSERVER")), expr::TValue(banco)},
                                                  {expr::TValue(std::string(kMembroIdentidadePdv)),
                                                   expr::TValue(identidade.legado)},
                                                  {expr::TValue(std::string(kMembroMarcasPdv)),
                                                   expr::TValue(JuntaMarcas(identidade.marcas))}});
    link.Write(std::string(kComandoConferePdv) + ";" + pedido);
    const auto limite = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::max(settings.EsperaRespostaMs, kEsperaMinimaMs));
    // A dropped link ends the wait early, since no answer can come over it any more.
    while (resposta.load() == Esperando && link.IsConnected() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    link.Terminate();
    // Read after the wait and not inside it, so an answer stored just before the link dropped or
    // the time ran out still counts. Esperando falls under the default.
    switch (resposta.load()) {
    case Aceito:
        return TRespostaPdv::Aceito;
    case Recusado:
        return TRespostaPdv::Recusado;
    default:
        return TRespostaPdv::SemResposta;
    }
}

std::optional<std::string> PontoVendaDeOutraCopia(db::Connection &connection, const TLimiteSettings &settings,
                                                  const std::filesystem::path &home)
{
    try {
        const std::string codPdv = CodigoPontoVendaAtivo(connection);
        // Without a code there is nothing to ask about, and no kept refusal could match.
        if (codPdv.empty())
            return std::nullopt;
        const TIdentidadePdv identidade = IdentidadeDaCopia(home);
        switch (PerguntaPontoVenda(connection, settings, codPdv, identidade)) {
        case TRespostaPdv::Aceito:
            // Left in place, the refusal would go on stopping each sale through RecusaGuardada.
            ApagaRecusaPdv(home);
            return std::nullopt;
        case TRespostaPdv::Recusado: {
            WriteLog("Ponto de venda " + codPdv + " recusado pelo servidor: outro computador já é esse ponto de venda.");
            // What the agent counted of this copy's sales stays with it.
            TRecusaPdv recusa{codPdv, {}};
            // A refusal kept for this same code is not written again, which would lose its count:
            // with 12 sales counted, the message says 12. One kept for another code does not
            // match, and a new record is written.
            if (const auto guardada = LeRecusaPdv(home, identidade); guardada && guardada->codPdv == codPdv)
                recusa.vendasEnviadas = guardada->vendasEnviadas;
            else
                GravaRecusaPdv(home, identidade, recusa);
            return mensagemDaCopia(connection, codPdv, recusa.vendasEnviadas);
        }
        case TRespostaPdv::SemResposta:
            break;
        }
        // No answer (an outage): a copy refused before stays refused, the
        // genuine point of sale sells.
        if (const auto recusa = LeRecusaPdv(home, identidade); recusa && recusa->codPdv == codPdv)
            return mensagemDaCopia(connection, codPdv, recusa->vendasEnviadas);
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao conferir o ponto de venda no servidor: ") + e.what());
    }
    return std::nullopt;
}

std::optional<std::string> RecusaGuardada(db::Connection &connection, const std::filesystem::path &home)
{
    try {
        // Each sale's start: the cards are read only when a refusal is kept.
        std::error_code ec;
        // symlink_status does not follow links, so a link to a file that is gone still counts as
        // kept. With the error code it does not throw; a status that cannot be read counts as no
        // refusal.
        if (!std::filesystem::exists(std::filesystem::symlink_status(home / kArquivoRecusaPdv, ec)))
            return std::nullopt;
        const auto recusa = LeRecusaPdv(home, IdentidadeDaCopia(home));
        // The kept file can outlive a change of CONFIG, so its code is compared with the active
        // one before each sale.
        if (recusa && recusa->codPdv == CodigoPontoVendaAtivo(connection))
            return mensagemDaCopia(connection, recusa->codPdv, recusa->vendasEnviadas);
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao conferir o ponto de venda: ") + e.what());
    }
    return std::nullopt;
}

} // namespace zel::checkout
