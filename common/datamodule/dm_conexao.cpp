#include "common/datamodule/dm_conexao.h"

#include "common/app/home.h"
#include "common/datamodule/figuras_nota.h"
#include "common/datamodule/upload_queries.h"
#include "common/db/result_set_row_source.h"
#include "common/entities/movimento.h"
#include "common/entities/secret_columns.h"
#include "common/expr/text_format.h"
#include "common/json/basic_json.h"
#include "common/json/dataset_writer.h"
#include "common/log/log.h"
#include "common/net/server_listener.h"
#include "common/util/base64.h"
#include "common/util/cp1252.h"
#include "common/util/numbers.h"
#include "common/util/text.h"

#include <atomic>
#include <map>
#include <cmath>
#include <stdexcept>
#include <strings.h>
#include <utility>

namespace zel {

namespace {

std::mutex g_settingsMutex;
std::string g_invoiceHost = "127.0.0.1";
std::atomic<std::uint16_t> g_invoicePort{2525};
TRetornoNota g_retornoNota;
// Sales whose last answer could not be stored, with the reason.
std::map<int, std::string> g_naoGravadas;

// The sale whose number the invoice service refused last, and the highest
// number it said it keeps for the series (empty: it said none).
std::pair<int, std::string> g_ultimoNumeroUsado;

// XMotivo keeps at most this many characters in the NFE row.
constexpr std::size_t kXMotivoLength = 480;

/// The invoice service says the note awaits the authority's answer.
bool aguardaSefaz(const std::string &resposta)
{
    try {
        const auto tree = json::StrToBasicJson(resposta);
        const json::TBasicJson *v = tree ? tree->Find("AguardandoSefaz") : nullptr;
        return v && v->AsString() == "T";
    } catch (const std::exception &) {
        return false;
    }
}

/// Keeps what the answer says of the highest number the invoice service
/// keeps for the sale's series ("UltimoNumeroUsado", sent with a refused
/// number; a service of an earlier release sends none).
void lembraUltimoNumeroUsado(int movimentoId, const std::string &resposta)
{
    std::string ultimo;
    try {
        const auto tree = json::StrToBasicJson(resposta);
        const json::TBasicJson *v = tree ? tree->Find("UltimoNumeroUsado") : nullptr;
        ultimo = v ? Trim(v->AsString()) : std::string();
    } catch (const std::exception &) {
    }
    std::lock_guard lock{g_settingsMutex};
    g_ultimoNumeroUsado = {movimentoId, ultimo};
}

std::string firstCharacters(const std::string &text, std::size_t count)
{
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n)
        DecodeUtf8Char(text, pos);
    return text.substr(0, pos);
}

double reais(std::int64_t cents)
{
    return static_cast<double>(cents) / 100.0;
}

/// The sale's active item rows take what its note states of them: the
/// discount share of the sale (the note's discount less the item's own),
/// the surcharge share and the taxes, to the cent, so the upload and the
/// store's books state the note figure by figure. Item entry computed them
/// from unrounded shares; the note's rounding is the one that counts. A note
/// whose items do not match the rows (not the sale's note) leaves them.
void gravaFigurasDaNota(db::Connection &cx, int movimentoId, const std::string &xml)
{
    const std::vector<upload::TFigurasItemNota> figuras = upload::FigurasDosItens(xml);
    // "+ 0": the sale's rows its index found, sorted; "ORDER BY ID" walked
    // the whole primary key of the items kept.
    db::ResultSet rows = cx.execute("SELECT ID, DESCONTOITEM FROM MOVIMENTOITEM WHERE MOVIMENTOID = ? AND"
                                    " (STATUS IS NULL OR STATUS <> 'C') ORDER BY ID + 0",
                                    db::Params{movimentoId});
    std::vector<std::pair<std::int32_t, std::int64_t>> itens;  // id, its own discount in cents
    for (bool more = !rows.empty(); more; more = rows.next())
        itens.emplace_back(rows.getInt("ID"), rows.isNull("DESCONTOITEM") ? 0 : std::llround(RoundValue(rows.getDouble("DESCONTOITEM"), 2) * 100));
    if (figuras.empty() || figuras.size() != itens.size()) {
        WriteLog("Venda " + std::to_string(movimentoId) + ": os itens da nota (" + std::to_string(figuras.size())
                 + ") não correspondem aos da venda (" + std::to_string(itens.size())
                 + "); os valores dos itens não foram atualizados.");
        return;
    }
    for (std::size_t i = 0; i < itens.size(); ++i) {
        const upload::TFigurasItemNota &f = figuras[i];
        cx.execute("UPDATE MOVIMENTOITEM SET VALORDESCONTO = ?, RATEIODESPESA = ?, BASECALCULOICMS = ?,"
                   " VALORICMS = ?, BASECALCULOPIS = ?, VALORPIS = ?, BASECALCULOCOFINS = ?, VALORCOFINS = ?"
                   " WHERE ID = ?",
                   db::Params{reais(f.vDesc - itens[i].second), reais(f.vOutro), reais(f.icmsBase), reais(f.icmsValor),
                              reais(f.pisBase), reais(f.pisValor), reais(f.cofinsBase), reais(f.cofinsValor),
                              itens[i].first});
    }
}

} // namespace

std::string UltimoNumeroUsadoNaRecusa(int movimentoId)
{
    std::lock_guard lock{g_settingsMutex};
    return g_ultimoNumeroUsado.first == movimentoId ? g_ultimoNumeroUsado.second : std::string();
}

std::string InvoiceServiceHost()
{
    std::lock_guard lock{g_settingsMutex};
    return g_invoiceHost;
}

void SetInvoiceServiceHost(std::string host)
{
    std::lock_guard lock{g_settingsMutex};
    g_invoiceHost = std::move(host);
}

std::uint16_t InvoiceServicePort()
{
    return g_invoicePort;
}

void SetInvoiceServicePort(std::uint16_t port)
{
    g_invoicePort = port;
}

std::string RespostaNaoGravada(int movimentoId)
{
    std::lock_guard lock{g_settingsMutex};
    const auto it = g_naoGravadas.find(movimentoId);
    return it == g_naoGravadas.end() ? std::string() : it->second;
}

void SetRetornoNota(TRetornoNota callback)
{
    std::lock_guard lock{g_settingsMutex};
    g_retornoNota = std::move(callback);
}

std::filesystem::path LocalDatabasePath()
{
    return homeFolder() / "DADOS" / "ZELOFF.FDB";
}

TDMConexao::TDMConexao()
{
    auto listener = std::make_unique<net::TServerListener>();
    listener->SetHost(InvoiceServiceHost());
    listener->SetPort(InvoiceServicePort());
    listener->SetOnListener(
        [this](const std::string &command, const std::string &payload) { onListener(command, payload); });
    m_listenner = std::move(listener);
    m_listenner->Start();

    m_conexaoParams.database = LocalDatabasePath().string();
}

TDMConexao::~TDMConexao()
{
    if (m_listenner) {
        m_listenner->Terminate();
        m_listenner.reset();
    }
}

void TDMConexao::Conectar()
{
    if (m_conexao.isOpen())
        return;
    // The checkout's secret columns (certificate, CSC, PIX credentials) are
    // kept encrypted with the key file beside its database.
    entities::EnableSecretEncryption(m_conexaoParams.database);
    m_conexao = db::Connection::open(m_conexaoParams);
}

void TDMConexao::ConectarRetaguarda()
{
    if (!m_retaguarda.isOpen())
        m_retaguarda = db::Connection::open(m_retaguardaParams);
}

void TDMConexao::SetListenner(std::unique_ptr<net::TServerListener> listener)
{
    if (m_listenner)
        m_listenner->Terminate();
    m_listenner = std::move(listener);
}

void TDMConexao::onListener(const std::string &command, const std::string &payload)
{
    if (::strcasecmp(command.c_str(), "DadosNotaEnviada") != 0)
        return;  // the echo of "EnviaNFCe" and anything else
    const bool ok = VerificaNotaEnviada(payload);
    TRetornoNota callback;
    {
        std::lock_guard lock{g_settingsMutex};
        callback = g_retornoNota;
    }
    if (callback)
        callback(ok);
}

db::Connection &TDMConexao::answerConnection()
{
    if (!m_answerConexao.isOpen())
        m_answerConexao = db::Connection::open(m_conexaoParams);
    return m_answerConexao;
}

bool TDMConexao::VerificaNotaEnviada(const std::string &DadosRetono)
{
    if (DadosRetono.empty())
        return false;
    try {
        json::TFormatSettings settings;
        settings.dateOrder = expr::DateOrder::DayMonthYear;
        auto nfe = persist::TDataObject::FromJson<entities::TNFe>(DadosRetono, settings);
        if (!nfe)
            return false;

        // The XML travels as the Base64 of the signed document's bytes,
        // which are stored as they are.
        if (nfe->XmlNFe.GetHasValue()) {
            const TBytes &encoded = nfe->XmlNFe.InternalGetValue();
            const std::string xml = DecodeBase64(std::string_view(reinterpret_cast<const char *>(encoded.data()), encoded.size()));
            nfe->XmlNFe.SetValue(TBytes(xml.begin(), xml.end()));
        }
        if (nfe->XMotivo.GetHasValue())
            nfe->XMotivo.SetValue(firstCharacters(nfe->XMotivo.GetValue(), kXMotivoLength));

        const std::string cStat = expr::UpperAscii(Trim(nfe->CStat.GetValue()));
        // Without a status code the service failed (bad sale document,
        // schemas missing, configuration error): that is no invoice.
        int status = 5;
        if (!cStat.empty()) {
            nfe->CStat.SetValue(cStat);
            if (cStat == "100" || cStat == "150")
                status = 1;
            else if (cStat == "101")
                status = 2;
            if (nfe->TipoEmissao.GetValue() == 8 && cStat == "0")
                status = 0;
        }
        if (status == 5 && aguardaSefaz(DadosRetono))
            status = kStatusNFeAguardandoSefaz;
        lembraUltimoNumeroUsado(nfe->MovimentoId.GetValue(), DadosRetono);
        // 0 (issued in offline contingency) is a status of its own, not the
        // absence of one: the row must say 0, not NULL.
        nfe->StatusNFe.SetValue(status);
        NullableSetState(nfe->StatusNFe, true);

        const int movimentoId = nfe->MovimentoId.GetValue();
        try {
            std::lock_guard lock{m_answerMutex};
            db::Connection &cx = answerConnection();
            // The answer and the item rows it settles are stored together: a
            // crash leaves either both or neither.
            db::Transaction transacao{cx};
            nfe->SetConnection(&cx);
            nfe->UsingReference(true);
            nfe->Post();
            if ((status == 1 || status == 0) && nfe->XmlNFe.GetHasValue()) {
                const TBytes &xml = nfe->XmlNFe.InternalGetValue();
                gravaFigurasDaNota(cx, movimentoId, std::string(xml.begin(), xml.end()));
            }
            transacao.commit();
        } catch (const std::exception &e) {
            // A well-formed answer the database did not take: the sale waits
            // for it rather than ending as if no note had come.
            std::lock_guard lock{g_settingsMutex};
            g_naoGravadas[movimentoId] = e.what();
            throw;
        }
        {
            std::lock_guard lock{g_settingsMutex};
            g_naoGravadas.erase(movimentoId);
        }
        return status == 1 || status == 0;
    } catch (const std::exception &e) {
        WriteLog(e.what());
        return false;
    }
}

std::string TDMConexao::pendingBatch()
{
    db::ResultSet rows = m_conexao.execute(upload::kPendingBatchSql);
    std::string batch;
    for (bool more = !rows.empty(); more; more = rows.next()) {
        if (!batch.empty())
            batch += ", ";
        batch += std::to_string(rows.getInt64(std::size_t{0}));
    }
    return batch;
}

std::string TDMConexao::EnviaVendas()
{
    const std::string batch = pendingBatch();
    m_lastBatch = std::make_unique<std::string>(batch);

    std::vector<std::unique_ptr<json::TBasicJson>> lists;
    for (const upload::UploadQuery &query : upload::UploadQueries(batch)) {
        db::ResultSet rows = m_conexao.execute(query.sql);
        db::ResultSetRowSource source(rows);
        if (auto tree = json::DataSetToBasicJson(source, {}, false, std::string(query.name)))
            lists.push_back(std::move(tree));
    }
    json::TBasicObject root;
    root.SetValues("dados", json::NewBasicArray(std::move(lists)));
    return root.ToJson();
}

void TDMConexao::VerificaVendaIntegrada()
{
    db::Transaction transaction(m_retaguarda);
    std::string company;
    try {
        db::ResultSet rows = m_retaguarda.execute(
            "SELECT CODEMPRESA FROM TPONTOVENDA WHERE CODPONTOVENDA = ?", db::Params{m_codPontoVenda});
        if (rows.empty())
            throw std::runtime_error("Ponto de venda " + m_codPontoVenda + " não encontrado na retaguarda");
        company = rows.getString(std::size_t{0});
    } catch (const std::exception &e) {
        WriteLog(e.what());
        transaction.rollback();
        return;
    }

    db::ResultSet sales = m_conexao.execute(upload::MovimentoSql(m_lastBatch.get()));
    for (bool more = !sales.empty(); more; more = sales.next()) {
        const std::int32_t id = sales.getInt("ID");
        db::ResultSet mov = m_retaguarda.execute(
            "SELECT IDMOV FROM TMOV WHERE CODEMPRESA = ? AND IDTESSIK = ? AND CODPONTOVENDA = ?",
            db::Params{company, id, sales.getString("CODPONTOVENDA")});
        if (mov.empty() || mov.getInt64(std::size_t{0}) <= 0)
            continue;
        entities::TMovimento movimento(&m_conexao);
        movimento.UsingReference(false);
        movimento.Id.SetValue(id);
        movimento.Open();
        movimento.Integrado.SetValue("T");
        movimento.Post();
    }
    try {
        transaction.commit();
    } catch (const std::exception &e) {
        transaction.rollback();
        throw std::runtime_error(e.what());
    }
}

} // namespace zel
