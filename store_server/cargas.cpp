#include "store_server/cargas_sql.h"
#include "store_server/halvex_module.h"
#include "store_server/reply_json.h"

#include "common/db/database_error.h"
#include "common/db/result_set_row_source.h"
#include "common/entities/ponto_venda.h"
#include "common/entities/produto.h"
#include "common/entities/secret_columns.h"
#include "common/fault/fault_point.h"
#include "common/json/dataset_writer.h"
#include "common/log/log.h"
#include "common/net/socket.h"
#include "common/util/datetime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <vector>

// The master-data loads and the credit-limit query of the store server.
namespace zel::halvex {

namespace {

using sql::Carga;

/// The rows of a load's query as the dataset writer reads them: text blobs
/// travel as Base64 of their bytes, like binary ones.
class LoadRowSource : public db::ResultSetRowSource {
public:
    LoadRowSource(db::ResultSet &rows, std::string name) : ResultSetRowSource(rows, std::move(name)), m_result(rows) {}
    json::TFieldType FieldType(std::size_t field) const override
    {
        return m_result.columns().at(field).type == db::FieldType::BlobText ? json::TFieldType::Memo
                                                                            : ResultSetRowSource::FieldType(field);
    }

private:
    db::ResultSet &m_result;
};

/// The columns of a load that hold the store's secrets, in capitals as the
/// loads name them.
const std::set<std::string> &colunasSecretas()
{
    static const std::set<std::string> colunas = [] {
        std::set<std::string> nomes;
        for (const meta::ClassMeta *classe :
             {&entities::TPontoVenda::Meta(), &entities::TFormaPagamento::Meta(), &entities::TUsuario::Meta()})
            for (const meta::FieldMeta *field : entities::FieldsOnlyOverTheSecureLink(*classe))
                nomes.insert(field->column);
        return nomes;
    }();
    return colunas;
}

/// The columns a load writes empty: the secrets over a clear link, none
/// over the store's secure one. The checkout keeps what it has when a
/// secret arrives empty.
const std::set<std::string> &segredos(bool semSegredos)
{
    static const std::set<std::string> nenhum;
    return semSegredos ? colunasSecretas() : nenhum;
}

/// The reply of a load: {"dados":[{name:[rows]}, ...]}, a dataset without
/// rows left out. The rows are read first (in the request's turn on the
/// back office) and turned into JSON afterwards, outside it: building the
/// text is this server's own work and need not hold a turn.
class LoadReply {
public:
    void add(db::Connection &connection, const std::string &name, const std::string &text, const db::Params &params)
    {
        m_datasets.push_back({name, connection.execute(text, params)});
    }

    /// The reply's text, with the id of a load to confirm when there is
    /// one; the rows read are freed as they are written.
    std::string text(const std::string &idCarga = {})
    {
        std::string out = "{";
        if (!idCarga.empty()) {
            out += "\"IDCARGA\":";
            json::AppendJsonString(out, idCarga, true);
            out += ',';
        }
        out += "\"dados\":[";
        bool primeiro = true;
        for (auto &dataset : m_datasets) {
            LoadRowSource source(dataset.rows, dataset.name);
            const std::size_t antes = out.size();
            if (!primeiro)
                out += ',';
            if (json::DataSetTextWriter(source, segredos(m_semSegredos)).AppendDataSet(dataset.name, out))
                primeiro = false;
            else
                out.resize(antes);
            dataset.rows = {};
        }
        m_datasets.clear();
        return out + "]}";
    }

    /// A reply for a clear link: the secret columns go out empty.
    void semSegredos() { m_semSegredos = true; }

private:
    bool m_semSegredos = false;
    struct Dataset {
        std::string name;
        db::ResultSet rows;
    };
    std::vector<Dataset> m_datasets;
};

/// A full load sent in parts, for an agent that asks for it: frames of
/// {"PARTE":n,"dados":[{name:[rows]},...]} of about `tamanho` bytes of JSON
/// each, numbered from 1, the last one marked "FIM":"T" (its "dados" may be
/// empty). A dataset may run over several parts; one without rows is left
/// out. The rows come off the cursor a batch at a time and go out as they
/// are written: neither the rows nor the text of the whole load are ever
/// held, whatever the catalogue's size.
class PartesCarga {
public:
    using Envia = std::function<void(const std::string &parte)>;

    PartesCarga(std::size_t tamanho, bool semSegredos, Envia envia)
        : m_tamanho(std::max<std::size_t>(1, tamanho)), m_semSegredos(semSegredos), m_envia(std::move(envia))
    {
    }

    void add(db::Connection &connection, const std::string &name, const std::string &text, const db::Params &params)
    {
        connection.executeInBatches(text, params, kLinhasPorLote, [&](db::ResultSet &rows) {
            LoadRowSource source(rows, name);
            const json::DataSetTextWriter linha(source, segredos(m_semSegredos));
            for (bool ha = source.First(); ha; ha = source.Next()) {
                if (m_aberto != name) {
                    fechaDataset();
                    if (m_texto.empty())
                        abreParte();
                    m_texto += m_primeiroDataset ? "{" : ",{";
                    m_texto += json::TBasicString(name).ToJson();
                    m_texto += ":[";
                    m_primeiroDataset = false;
                    m_primeiraLinha = true;
                    m_aberto = name;
                }
                if (!m_primeiraLinha)
                    m_texto += ',';
                linha.AppendRow(m_texto);
                m_primeiraLinha = false;
                if (m_texto.size() >= m_tamanho)
                    envia(false);
            }
        });
    }

    /// Sends the last part, with `membros` (",\"NAME\":value..." or empty)
    /// beside its "dados".
    void fim(const std::string &membros = {}) { envia(true, membros); }

private:
    // Rows read off the cursor at a time: a few hundred kilobytes of them.
    static constexpr std::size_t kLinhasPorLote = 512;

    void abreParte()
    {
        m_texto = "{\"PARTE\":" + std::to_string(++m_numero) + ",\"dados\":[";
        m_primeiroDataset = true;
    }
    void fechaDataset()
    {
        if (!m_aberto.empty())
            m_texto += "]}";
        m_aberto.clear();
    }
    void envia(bool ultima, const std::string &membros = {})
    {
        if (m_texto.empty())
            abreParte();
        fechaDataset();
        m_texto += ultima ? "]" + membros + ",\"FIM\":\"T\"}" : "]}";
        m_envia(m_texto);
        m_texto.clear();
    }

    std::size_t m_tamanho;
    bool m_semSegredos;
    Envia m_envia;
    std::string m_texto;
    int m_numero = 0;
    std::string m_aberto;
    bool m_primeiroDataset = true;
    bool m_primeiraLinha = true;
};

/// The earliest calendar day now in force anywhere (the date at UTC-12).
/// This machine's clock need not be the store's (a store server in UTC for
/// a store in São Paulo is already on tomorrow's date at 21:00 there): a
/// promotion whose last day is on or after this one may still be running
/// where the checkout is. The checkout, on its own clock, decides.
TDate primeiroDiaEmCurso()
{
    const std::time_t agora =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - std::time_t{12 * 3600};
    std::tm utc{};
    gmtime_r(&agora, &utc);
    return TDate{EncodeDate(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday)};
}

db::Params loadParams(const THalvexSettings &settings, const std::string &pdv)
{
    db::Params params;
    params.set("CODPDV", pdv);
    params.set("HOJE", db::Value{primeiroDiaEmCurso()});
    params.set("HOJELOCAL", db::Value{TDate{Date()}});
    params.set("ORIGEMBANDEIRA", settings.origemBandeira);
    return params;
}

/// The range in which the back office found the point of sale's sales whole
/// before; none when it has none yet, or no table to keep it in (a back
/// office the store server could not add it to reads whole windows).
std::optional<retorno::TFaixaIds> conferidoDoPdv(db::Connection &c, const std::string &pdv, bool &comTabela)
{
    db::Params params;
    params.set("CODPDV", pdv);
    try {
        const db::ResultSet linha = c.execute(sql::ConferidoDoPdv(), params);
        comTabela = true;
        if (linha.rowCount() == 0 || linha.at(0, 0).isNull() || linha.at(0, 1).isNull())
            return std::nullopt;
        const retorno::TFaixaIds conferido{linha.at(0, 0).asInt64(), linha.at(0, 1).asInt64()};
        if (conferido.de < 1 || conferido.ate < conferido.de)
            return std::nullopt;
        return conferido;
    } catch (const db::DatabaseError &) {
        comTabela = false;
        return std::nullopt;
    }
}

/// The members of the last part that answer the agent's windows: the ids of
/// each window the back office lacks, all of the window when it holds none
/// (put back to a backup older than the checkout's first upload). A window
/// with nothing missing goes out empty. The sales window is read only above
/// the range found whole before; `novoConferido` gets that range as this
/// reading leaves it, when it grew.
std::string faltantes(db::Connection &c, const std::string &pdv, const std::optional<retorno::TFaixaIds> &vendas,
                      const std::optional<retorno::TFaixaIds> &sessoes,
                      const std::optional<retorno::TEnviadas> &enviadas,
                      std::optional<retorno::TFaixaIds> &novoConferido)
{
    std::string membros;
    const auto um = [&](const char *membro, const std::optional<retorno::TFaixaIds> &janela, bool deSessoes) {
        if (!janela)
            return;
        bool comTabela = false;
        const std::optional<retorno::TFaixaIds> conferido =
            deSessoes ? std::nullopt : conferidoDoPdv(c, pdv, comTabela);
        const std::optional<retorno::TFaixaIds> lida = retorno::AConferir(conferido, *janela);
        std::vector<retorno::TFaixaIds> faltam;
        if (lida) {
            db::Params params;
            params.set("CODPDV", pdv);
            params.set("DE", lida->de);
            params.set("ATE", lida->ate);
            const db::ResultSet ids = c.execute(sql::IdsGuardados(deSessoes), params);
            std::vector<std::int64_t> lidos;
            lidos.reserve(ids.rowCount());
            for (std::size_t i = 0; i < ids.rowCount(); ++i)
                if (!ids.at(i, 0).isNull())
                    lidos.push_back(ids.at(i, 0).asInt64());
            std::sort(lidos.begin(), lidos.end());
            // The runs of consecutive held ids.
            std::vector<retorno::TFaixaIds> guardadas;
            for (const std::int64_t id : lidos)
                if (!guardadas.empty() && id <= guardadas.back().ate + 1)
                    guardadas.back().ate = std::max(guardadas.back().ate, id);
                else
                    guardadas.push_back({id, id});
            faltam = retorno::Faltantes(std::move(guardadas), *lida);
            if (!deSessoes && comTabela && enviadas) {
                const auto novo = retorno::NovoConferido(
                    conferido, *janela, *lida, faltam,
                    lidos.empty() ? std::nullopt : std::optional<std::int64_t>(lidos.back()), *enviadas);
                if (novo && novo != conferido)
                    novoConferido = novo;
            }
        }
        const std::string texto = retorno::TextoFaixas(faltam);
        membros += ",\"" + std::string(membro) + "\":";
        json::AppendJsonString(membros, texto, true);
        if (!texto.empty())
            WriteLog("Carga completa do ponto de venda " + PeerText(pdv) + ": a retaguarda não tem " +
                     (deSessoes ? "as sessões de caixa " : "as vendas ") + PeerText(texto, 500) +
                     "; o caixa envia de novo as que marcou como enviadas.");
    };
    um(retorno::kMembroVendasFaltantes, vendas, false);
    um(retorno::kMembroSessoesFaltantes, sessoes, true);
    return membros;
}

/// Keeps the range found whole, in a transaction of its own once the load's
/// reading is over. It only spares later loads reading again: one that
/// cannot be kept is logged and the load goes on.
void gravaConferido(db::Connection &c, const std::string &pdv, const retorno::TFaixaIds &conferido)
{
    try {
        db::Transaction escrita(c, {.isolation = db::Isolation::ReadCommitted});
        db::Params params;
        params.set("CODPDV", pdv);
        params.set("DE", conferido.de);
        params.set("ATE", conferido.ate);
        c.execute(sql::GravaConferido(), params);
        escrita.commit();
    } catch (const db::DatabaseError &e) {
        WriteLog("Carga completa do ponto de venda " + PeerText(pdv) +
                 ": não foi possível guardar até onde suas vendas foram conferidas (a próxima carga confere de"
                 " novo): " + PeerText(e.what(), kErrorTextLogBytes));
    }
}

} // namespace

void THalvexModule::CargaCompleta(const std::string &pdv, std::string &reply, const std::string &database, bool linkSeguro,
                                  const TEnviaParte &enviaParte, const std::optional<retorno::TFaixaIds> &confereVendas,
                                  const std::optional<retorno::TFaixaIds> &confereSessoes,
                                  const std::optional<retorno::TEnviadas> &enviadasVendas)
{
    std::optional<TVezRetaguarda::Vez> vez(std::in_place, m_vez);
    std::unique_ptr<TDMConexao> dm;
    if (!ConectaRetaguarda(dm, database)) {
        WriteLog(DataHoraLog() + "\r\n" + "Erro na solicitação de \"Carga Completa\":" +
                 " Verifique o caminho do banco de dados do servidor." + "\r\n");
        reply = ErroCarga("Erro na carga Completa: Verificar Log !\r\n", "Carga Completa");
        return;
    }
    db::Connection &c = dm->ConexaoRetaguarda();
    try {
        const db::Params params = loadParams(m_settings, pdv);
        db::Transaction tx(c, {.isolation = db::Isolation::ReadCommitted, .readOnly = true});
        // The datasets of a full load, in the order of its reply.
        const auto datasets = [&](auto &&add) {
            add("Condicao_de_Pagamento", sql::CondicaoPagamento(Carga::Completa));
            add("Clientes", sql::Clientes(Carga::Completa));
            add("Tabela_Preco", sql::TabelaPreco(Carga::Completa));
            add("Produtos", sql::Produtos(Carga::Completa));
            add("Promocao", sql::Promocao(Carga::Completa));
            add("Forma_Pagamento", sql::FormaPagamento(Carga::Completa));
            add("Ponto_de_Venda", sql::PontoVenda());
            add("Regra_de_Preco", sql::RegraPreco(Carga::Completa));
            add("Usuarios", sql::Usuarios(Carga::Completa));
            add("Conta_Caixa", sql::ContaCaixa(Carga::Completa));
            add("IBPT", sql::Ibpt());
            add("Banco", sql::Banco(Carga::Completa));
            add("Bandeira_Cartao", sql::BandeiraCartao(Carga::Completa));
        };
        if (enviaParte) {
            // In parts, the rows go out while they are read: the turn and
            // the reading transaction last until the last part is sent.
            PartesCarga partes(m_settings.tamanhoParteCarga, !linkSeguro, enviaParte);
            datasets([&](const char *name, const std::string &text) { partes.add(c, name, text, params); });
            // In the load's own reading: the last ids it sends and the ids
            // missing below them are of one moment.
            std::optional<retorno::TFaixaIds> novoConferido;
            const std::string membros = faltantes(c, pdv, confereVendas, confereSessoes, enviadasVendas, novoConferido);
            // Committed before the last part: once the agent has it, no
            // error object can follow.
            tx.commit();
            partes.fim(membros);
            if (novoConferido)
                gravaConferido(c, pdv, *novoConferido);
            return;
        }
        LoadReply load;
        if (!linkSeguro)
            load.semSegredos();
        datasets([&](const char *name, const std::string &text) { load.add(c, name, text, params); });
        tx.commit();
        dm.reset();
        vez.reset();
        reply = load.text();
    } catch (const net::SocketError &) {
        throw; // the agent is gone: nothing more goes to it
    } catch (const std::exception &e) {
        WriteLog(DataHoraLog() + "\r\n" + "Erro na solicitação de \"Carga Completa\": " + "\r\n" + PeerText(e.what(), kErrorTextLogBytes));
        // In parts, after some were sent: the agent drops what it applied
        // of them when this error object comes.
        reply = ErroCarga("Erro na carga Completa. Falta campo no banco retaguarda !\r\n" + std::string(e.what()),
                          "Carga Completa");
    }
}

void THalvexModule::CargaAlterados(const std::string &pdv, std::string &reply, const std::string &database,
                                   bool aConfirmar, bool linkSeguro)
{
    std::optional<TVezRetaguarda::Vez> vez(std::in_place, m_vez);
    std::unique_ptr<TDMConexao> dm;
    if (!ConectaRetaguarda(dm, database)) {
        WriteLog(DataHoraLog() + "\r\n" + "Ponto de Venda = " + PeerText(pdv) + "\r\n" +
                 "Erro na solicitação de \"Carga Alterados\":" + "\r\n" +
                 " Verifique o caminho do banco de dados do servidor." + "\r\n");
        reply = ErroCarga("Erro na carga Alterados: Verificar Log !\r\n", "Carga Alterados");
        return;
    }
    db::Connection &c = dm->ConexaoRetaguarda();
    try {
        const db::Params params = loadParams(m_settings, pdv);
        // The reads and the reset share one snapshot: the reset sees exactly
        // the flags the reads saw. A flag raised after the snapshot began is
        // not in it and stays for the next load; a flag the back office
        // changed meanwhile is an update conflict (not waited for), which
        // fails the load and keeps every flag. A load to be confirmed
        // writes nothing: it notes the versions of the flags it read.
        db::Transaction tx(c, {.isolation = db::Isolation::Snapshot, .readOnly = aConfirmar, .lockTimeoutSeconds = 0});
        // Only the datasets with a raised flag of their origins are asked
        // for: the others would answer no rows, and most loads carry the
        // changes of one or two origins.
        std::set<std::string> origens;
        const db::ResultSet comFlags = c.execute(sql::OrigensComFlags(), params);
        for (std::size_t i = 0; i < comFlags.rowCount(); ++i)
            origens.insert(comFlags.at(i, 0).asString());
        const auto alguma = [&](std::initializer_list<std::string> de) {
            for (const std::string &origem : de)
                if (origens.count(origem))
                    return true;
            return false;
        };
        LoadReply load;
        if (!linkSeguro)
            load.semSegredos();
        if (alguma({"CONDICAOPAGAMENTO"}))
            load.add(c, "Condicao_de_Pagamento", sql::CondicaoPagamento(Carga::Alterados), params);
        if (alguma({"CLIENTE"}))
            load.add(c, "Clientes", sql::Clientes(Carga::Alterados), params);
        if (alguma({"TABELAPRECO"}))
            load.add(c, "Tabela_Preco", sql::TabelaPreco(Carga::Alterados), params);
        if (alguma({"PRODUTO", "STRIBUTARIA", "NATUREZA"}))
            load.add(c, "Produtos", sql::Produtos(Carga::Alterados), params);
        // The promotions in force go with every load, flagged or not.
        load.add(c, "Promocao", sql::Promocao(Carga::Alterados), params);
        if (alguma({"FORMAPAGAMENTO", "CLIENTE"}))
            load.add(c, "Forma_Pagamento", sql::FormaPagamento(Carga::Alterados), params);
        if (alguma({"REGRAPRECO"}))
            load.add(c, "Regra_de_Preco", sql::RegraPreco(Carga::Alterados), params);
        if (alguma({"USUARIO"}))
            load.add(c, "Usuarios", sql::Usuarios(Carga::Alterados), params);
        if (alguma({"CONTACAIXA"}))
            load.add(c, "Conta_Caixa", sql::ContaCaixa(Carga::Alterados), params);
        if (alguma({"BANCO"}))
            load.add(c, "Banco", sql::Banco(Carga::Alterados), params);
        if (alguma({m_settings.origemBandeira}))
            load.add(c, "Bandeira_Cartao", sql::BandeiraCartao(Carga::Alterados), params);
        if (alguma({"MOVIMENTO"}))
            load.add(c, "Movimento", sql::MovimentoCancelado(), params);
        if (aConfirmar) {
            // In the datasets' own snapshot: the flags as read, and the
            // rows they stand for as sent.
            TCargaPendente pendente{database, pdv, {}};
            if (!origens.empty())
                pendente.versoes = LeVersoesFlags(c, params);
            if (m_antesDeLimparFlags)
                m_antesDeLimparFlags(pdv);
            tx.commit();
            // The rows are read: the attachment goes back to the pool for
            // the next turn's request, and the turn with it, while the
            // reply is written.
            dm.reset();
            vez.reset();
            // Nothing flagged: nothing to confirm.
            reply = load.text(pendente.versoes.empty() ? std::string{} : m_pendentes.Guarda(std::move(pendente)));
            return;
        }
        if (m_antesDeLimparFlags)
            m_antesDeLimparFlags(pdv);
        c.execute(sql::LimpaFlags(), params);
        // The reply is written outside the turn but before the commit: a
        // reply that cannot be written rolls the reset back and keeps the
        // flags for the next load.
        vez.reset();
        std::string text = load.text();
        tx.commit();
        reply = std::move(text);
    } catch (const std::exception &e) {
        WriteLog(DataHoraLog() + "\r\n" + "Ponto de Venda = " + PeerText(pdv) + "\r\n" +
                 "Erro na solicitação de \"Carga Alterados\": " + "\r\n" + PeerText(e.what(), kErrorTextLogBytes));
        reply = ErroCarga("Erro na carga Alterados: Verificar Log !\r\n" + std::string(e.what()), "Carga Alterados");
    }
}

void THalvexModule::ConfirmaAlterados(const std::string &pdv, const std::string &idCarga, std::string &reply,
                                      const std::string &database)
{
    static constexpr const char *kCarga = "Confirma Alterados";
    const auto falha = [&](const std::string &motivo) {
        WriteLog(DataHoraLog() + "\r\n" + "Ponto de Venda = " + PeerText(pdv) + "\r\n" +
                 "Erro na confirmação da carga Alterados " + PeerText(idCarga) + ": " + "\r\n" + motivo);
        reply = ErroCarga("Erro na confirmação da carga Alterados: Verificar Log !\r\n" + motivo, kCarga);
    };
    std::optional<TCargaPendente> carga = m_pendentes.Retira(idCarga, database, pdv);
    if (!carga) {
        // Already confirmed, forgotten or never sent here: its flags stay,
        // and the next changed-only load sends those rows again.
        falha("Carga não encontrada ou já confirmada.");
        return;
    }
    // The agent has committed the load; its flags are not cleared yet.
    ZEL_FAULT_POINT("halvex.changed-load-confirming");
    TVezRetaguarda::Vez vez(m_vez);
    std::unique_ptr<TDMConexao> dm;
    if (!ConectaRetaguarda(dm, database)) {
        falha("Verifique o caminho do banco de dados do servidor.");
        return;
    }
    db::Connection &c = dm->ConexaoRetaguarda();
    try {
        db::Params params = loadParams(m_settings, pdv);
        // A flag held by a transaction of the back office is not waited for:
        // the confirmation fails and the flags stay for the next load.
        db::Transaction tx(c, {.isolation = db::Isolation::ReadCommitted, .readOnly = false, .lockTimeoutSeconds = 0});
        // Only the versions whose flags, and the rows they stand for, are
        // as the load read them: a price the back office changed behind a
        // flag it left raised goes with the next load.
        std::vector<std::int64_t> versoes;
        if (!carga->versoes.empty()) {
            const TVersoesFlags agora = LeVersoesFlags(c, params);
            for (const auto &[versao, digest] : carga->versoes)
                if (const auto it = agora.find(versao); it != agora.end() && it->second == digest)
                    versoes.push_back(versao);
        }
        // Statements of a few sizes only, the list padded with its last version.
        constexpr std::size_t kLote = 64;
        std::int64_t confirmados = 0;
        for (std::size_t inicio = 0; inicio < versoes.size(); inicio += kLote) {
            const std::size_t n = std::min(kLote, versoes.size() - inicio);
            const std::size_t tamanho = n <= 8 ? 8 : kLote;
            for (std::size_t i = 0; i < tamanho; ++i)
                params.set("V" + std::to_string(i), db::Value{versoes[inicio + std::min(i, n - 1)]});
            confirmados += c.execute(sql::ConfirmaFlags(tamanho), params).rowsAffected();
        }
        tx.commit();
        // The flags cleared, the agent not told yet.
        ZEL_FAULT_POINT("halvex.changed-load-confirmed");
        json::TBasicObject root;
        json::TBasicJson &dados = root.GetValues("dados");
        dados.SetValues("carga", std::make_unique<json::TBasicString>(kCarga));
        dados.SetValues("confirmados", std::make_unique<json::TBasicNumber>(static_cast<double>(confirmados)));
        reply = root.ToJson();
    } catch (const std::exception &e) {
        falha(e.what());
    }
}

void THalvexModule::CargaPromocao(std::string &reply, const std::string &database, bool linkSeguro)
{
    std::optional<TVezRetaguarda::Vez> vez(std::in_place, m_vez);
    std::unique_ptr<TDMConexao> dm;
    if (!ConectaRetaguarda(dm, database))
        return;
    db::Connection &c = dm->ConexaoRetaguarda();
    try {
        const db::Params params = loadParams(m_settings, {});
        db::Transaction tx(c, {.isolation = db::Isolation::ReadCommitted, .readOnly = true});
        LoadReply load;
        if (!linkSeguro)
            load.semSegredos();
        load.add(c, "Produtos", sql::Produtos(Carga::Promocao), params);
        load.add(c, "Promocao", sql::Promocao(Carga::Promocao), params);
        load.add(c, "IBPT", sql::Ibpt(), params);
        tx.commit();
        dm.reset();
        vez.reset();
        reply = load.text();
    } catch (const std::exception &e) {
        WriteLog(DataHoraLog() + "\r\n" + "Erro na solicitação de \"Carga Promocao\": " + "\r\n" + e.what());
        reply = ErroCarga("Erro na carga de Promocao. Falta campo no banco retaguarda !\r\n" + std::string(e.what()),
                          "Carga Promoção");
    }
}

void THalvexModule::CargaPontoVenda(std::string &reply, const std::string &database, bool linkSeguro)
{
    std::optional<TVezRetaguarda::Vez> vez(std::in_place, m_vez);
    std::unique_ptr<TDMConexao> dm;
    if (!ConectaRetaguarda(dm, database))
        return;
    db::Connection &c = dm->ConexaoRetaguarda();
    try {
        db::Transaction tx(c, {.isolation = db::Isolation::ReadCommitted, .readOnly = true});
        LoadReply load;
        if (!linkSeguro)
            load.semSegredos();
        load.add(c, "Ponto_de_Venda", sql::PontoVenda(), {});
        tx.commit();
        dm.reset();
        vez.reset();
        reply = load.text();
    } catch (const std::exception &e) {
        WriteLog(DataHoraLog() + "\r\n" + "Erro na solicitação de \"Carga Ponto Venda\": " + "\r\n" + e.what());
        reply = ErroCarga("Erro na carga de Pontos de Venda. Falta campo no banco retaguarda !\r\n" +
                              std::string(e.what()),
                          "Carga Ponto de Venda");
    }
}

void THalvexModule::ConsultaLimiteCredito(const std::string &codCliente, std::string &reply,
                                          const std::string &database)
{
    static constexpr const char *kCarga = "Consulta Limite Credito";
    const auto falha = [&] {
        WriteLog(DataHoraLog() + "\r\n" + "Consulta de Limite do Cliente = " + PeerText(codCliente) + "\r\n" +
                 "Erro na solicitação de \"Carga Limite de Credito\":" + "\r\n" +
                 " Verifique o caminho do banco de dados do servidor." + "\r\n");
        reply = ErroCarga("Erro na Consulta Limite Credito: Verificar Log !\r\n", kCarga);
    };
    // A cashier waits for this answer at the sale's closing: two indexed
    // reads, in turns of their own rather than behind full loads.
    TVezRetaguarda::Vez vez(m_vezConsulta);
    std::unique_ptr<TDMConexao> dm;
    if (!ConectaRetaguarda(dm, database)) {
        falha();
        return;
    }
    try {
        db::Connection &c = dm->ConexaoRetaguarda();
        const db::Params params = db::Params{}.set("CODCFO", codCliente);
        // Money in cents: the limit and the receivables are NUMERIC values.
        const auto cents = [](const db::Value &v) { return v.isNull() ? 0LL : std::llround(v.asDouble() * 100); };
        const long long aberto = cents(c.execute(sql::ValorEmAberto(), params).value(std::size_t{0}));
        const long long limite = cents(c.execute(sql::LimiteCredito(), params).value(std::size_t{0}));
        json::TBasicObject root;
        json::TBasicJson &dados = root.GetValues("dados");
        dados.SetValues("carga", std::make_unique<json::TBasicString>(kCarga));
        if (limite > 0)
            dados.SetValues("ValorLimite", std::make_unique<json::TBasicNumber>(static_cast<double>(limite - aberto) / 100));
        else
            dados.SetValues("erro", std::make_unique<json::TBasicString>("Erro, Cliente sem Limite infomado"));
        reply = root.ToJson();
    } catch (const std::exception &e) {
        WriteLog(PeerText(e.what(), kErrorTextLogBytes));
        falha();
    }
}

} // namespace zel::halvex
