#include "sync_agent/aplica_carga.h"

#include "common/db/connection.h"
#include "common/entities/secret_columns.h"
#include "common/fault/fault_point.h"
#include "common/json/basic_json.h"
#include "common/log/log.h"
#include "common/retorno/faixa_ids.h"

#include <algorithm>
#include <charconv>
#include <semaphore>
#include <stdexcept>
#include <type_traits>

namespace zel::lumaro {

namespace {

// Applies run one at a time: a manual load's answer and an automatic
// changed-data answer may arrive together. A semaphore, not a mutex: a load
// in parts may be dropped on another thread than the one that began it.
std::binary_semaphore g_cargaVez{1};

long long inteiro(const std::string &text)
{
    long long value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end)
        throw std::runtime_error("'" + text + "' não é um número inteiro válido");
    return value;
}

// The last-number rule: the local number wins when it is greater, or when
// the answer has none.
void mantemNumero(NullableString &recebido, const NullableString &local)
{
    if (!local.GetHasValue())
        return;
    if (!recebido.GetHasValue() || inteiro(local.GetValue()) > inteiro(recebido.GetValue()))
        recebido = local;
}

template <class N>
void mantemSeLocal(N &recebido, const N &local)
{
    if (local.GetHasValue())
        recebido = local;
}

// A secret that arrives empty keeps the checkout's own: a store server that
// serves old checkouts over a clear link sends none of its secrets there.
template <class N>
void mantemSegredo(N &recebido, const N &local)
{
    if ((!recebido.GetHasValue() || recebido.GetValue().empty()) && local.GetHasValue())
        recebido = local;
}

// Over a clear link a secret is never taken, empty or not: the local one
// (none for a row the checkout does not hold yet) is written back.
template <class N>
void segredoLocal(N &recebido, const N *local)
{
    recebido = local ? *local : N{};
}

template <class T>
void mantemSegredosLocais(T &recebido, const T *local, bool linkAberto)
{
    for (const meta::FieldMeta *campo : entities::FieldsOnlyOverTheSecureLink(T::Meta())) {
        if (campo->nullableKind == NullableKind::Bytes) {
            auto &r = campo->Get<NullableBytes>(&recebido);
            const NullableBytes *l = local ? &campo->Get<NullableBytes>(local) : nullptr;
            if (linkAberto)
                segredoLocal(r, l);
            else if (l)
                mantemSegredo(r, *l);
        } else if (campo->nullableKind == NullableKind::String) {
            auto &r = campo->Get<NullableString>(&recebido);
            const NullableString *l = local ? &campo->Get<NullableString>(local) : nullptr;
            if (linkAberto)
                segredoLocal(r, l);
            else if (l)
                mantemSegredo(r, *l);
        } else {
            throw std::logic_error("campo secreto que não é texto nem bytes: " + campo->name);
        }
    }
}

/// The received rows of one kind against the checkout's rows with the same
/// code: the secrets kept as above.
template <class Pes, class Lista>
void segredosDaCarga(db::Connection &conexao, Lista &recebidos, bool linkAberto)
{
    using T = std::remove_cvref_t<decltype(*recebidos.front())>;
    if (recebidos.empty())
        return;
    Pes locais(&conexao);
    locais.Table([](T &l, expr::TValueExpression &filter) { filter = l.Id > 0; });
    for (auto &recebido : recebidos) {
        if (!recebido)
            continue;
        const T *local = nullptr;
        for (std::size_t i = 0; i < locais.Count() && !local; ++i)
            if (recebido->Codigo.GetHasValue() && locais[i].Codigo.GetHasValue() &&
                recebido->Codigo.GetValue() == locais[i].Codigo.GetValue())
                local = &locais[i];
        mantemSegredosLocais(*recebido, local, linkAberto);
    }
}

} // namespace

void MantemValoresLocais(TPontoVenda &recebido, const TPontoVenda &local, bool linkAberto, bool vendasPerdidas,
                         bool vendasPerdidas2)
{
    mantemNumero(recebido.UltimoNumero, local.UltimoNumero);
    mantemNumero(recebido.UltimoNumero2, local.UltimoNumero2);
    mantemSeLocal(recebido.UltimoUsuarioLogado, local.UltimoUsuarioLogado);
    mantemSeLocal(recebido.ImpressoraPadrao, local.ImpressoraPadrao);
    mantemSeLocal(recebido.BalancaModelo, local.BalancaModelo);
    mantemSeLocal(recebido.BalancaPorta, local.BalancaPorta);
    mantemSeLocal(recebido.BalancaBaudRate, local.BalancaBaudRate);
    mantemSeLocal(recebido.BalancaDataBits, local.BalancaDataBits);
    mantemSeLocal(recebido.BalancaParity, local.BalancaParity);
    mantemSeLocal(recebido.BalancaStopBits, local.BalancaStopBits);
    mantemSeLocal(recebido.BalancaHandShaking, local.BalancaHandShaking);
    mantemSeLocal(recebido.IdProdutoPosControle, local.IdProdutoPosControle);
    mantemSeLocal(recebido.DataCargaCompleta, local.DataCargaCompleta);
    // The checkout's count of cash-limit warnings: the back office never
    // sends it, and clearing it on every load would weaken the lock.
    mantemSeLocal(recebido.BloqueioSaldoQtdAviso, local.BloqueioSaldoQtdAviso);
    mantemSegredosLocais(recebido, &local, linkAberto);
    // The sales this checkout lost have their notes under the back office's
    // numbers (authorised, or issued offline and still to reach the
    // authority): the next sale of that series takes the number after the
    // back office's as it stands, never the walk down to the copy's highest
    // sale (a second load before that sale finds the same and says the
    // same). Each series apart: "T" both, "1" the NFC-e series alone, "2"
    // the pre-sale series alone (the checkout's numbering reads it so).
    recebido.UltimoNumeroAlterado =
        std::string(vendasPerdidas && vendasPerdidas2 ? "T" : vendasPerdidas ? "1" : vendasPerdidas2 ? "2" : "F");
}

namespace {

// A last id that leaves this checkout no room (a copy of it holding the
// store key may have sent it): refused by name and not stored, since the
// checkout's id triggers jump past the stored one; the generators stay.
void recusaUltimoSemEspaco(NullableInteger &ultimo, const std::string &codigo, const char *oque)
{
    if (!ultimo.GetHasValue() || ultimo.GetValue() <= retorno::kMaiorUltimoId)
        return;
    WriteLog("Último ID de " + std::string(oque) + " " + std::to_string(ultimo.GetValue()) +
             " do ponto de venda " + codigo + " recebido na carga recusado: não deixa espaço para os IDs deste caixa"
             " (o maior aceito é " + std::to_string(retorno::kMaiorUltimoId) + ").");
    ultimo = NullableInteger{};
}

// Whether the back office's last number `ultimo` of the series `serie` is
// one this checkout does not hold: none of its sales of the series is under
// that number and its own last number is not past it. Its database was put
// back to a copy from before that sale (holding sales of the series or
// none, a copy from the day it was installed), or it is a new database (a
// new PC in a broken one's place). A sale counts as the numbering counts
// it. One lookup of one entry of MOVIMENTO_IDX3.
bool numeroPerdido(db::Connection &conexao, const TPontoVenda &local, const NullableString &serie,
                   const NullableString &ultimo, const NullableString &ultimoLocal)
{
    if (!serie.GetHasValue() || !ultimo.GetHasValue() || !local.Id.GetHasValue())
        return false;
    const long long numero = inteiro(ultimo.GetValue());
    if (numero <= 0 || (ultimoLocal.GetHasValue() && inteiro(ultimoLocal.GetValue()) > numero))
        return false;
    static constexpr const char *kContada =
        " AND (STATUS || '' IN ('F', 'E', 'P', 'A') OR (STATUS || '' = 'C' AND CANCELADORETAGUARDA = 'T'))";
    return conexao
        .execute(std::string("SELECT FIRST 1 1 FROM MOVIMENTO WHERE PONTOVENDAID = ? AND SERIE = ? AND NUMERO = ?") +
                     kContada,
                 db::Params{local.Id.GetValue(), serie.GetValue(), std::to_string(numero)})
        .empty();
}

void verificaPontosVenda(db::Connection &conexao, TSetClasses &carga, bool &dataIbpt, bool linkAberto)
{
    TPesPontoVenda locais(&conexao);
    locais.Table([](TPontoVenda &p, expr::TValueExpression &filter) { filter = p.Id > 0; });

    // The date of the load's first IBPT row (a load in parts: of its first part with one).
    if (!dataIbpt && !carga.Ibpt.empty() && carga.Ibpt.front()) {
        dataIbpt = true;
        const NullableDate &dataIbpt = carga.Ibpt.front()->DataIbpt;
        conexao.execute("UPDATE PONTOVENDA SET DATAIBPT = ? WHERE ID > 0",
                        db::Params{dataIbpt.GetHasValue() ? db::Value(dataIbpt.GetValue()) : db::Value(nullptr)});
    }
    for (auto &recebido : carga.Ponto_de_Venda) {
        if (!recebido)
            continue;
        recusaUltimoSemEspaco(recebido->UltIdVendaRetaguarda, recebido->Codigo.GetValue(), "venda");
        recusaUltimoSemEspaco(recebido->UltIdSessaoRetaguarda, recebido->Codigo.GetValue(), "sessão de caixa");
        bool local = false;
        for (std::size_t i = 0; i < locais.Count(); ++i)
            if (recebido->Codigo.GetHasValue() && recebido->Codigo.GetValue() == locais[i].Codigo.GetValue()) {
                const bool perdidas =
                    numeroPerdido(conexao, locais[i], recebido->Serie, recebido->UltimoNumero, locais[i].UltimoNumero);
                const bool perdidas2 = numeroPerdido(conexao, locais[i], recebido->Serie2, recebido->UltimoNumero2,
                                                     locais[i].UltimoNumero2);
                if (perdidas || perdidas2)
                    WriteLog("Ponto de venda " + recebido->Codigo.GetValue() + ": a retaguarda tem vendas com números "
                             "que este caixa não tem (o banco voltou a uma cópia anterior, ou é novo); a próxima venda "
                             "segue o último número da retaguarda.");
                MantemValoresLocais(*recebido, locais[i], linkAberto, perdidas, perdidas2);
                local = true;
            }
        if (!local && linkAberto)
            mantemSegredosLocais(*recebido, static_cast<const TPontoVenda *>(nullptr), true);
    }
    // Over the secure link a secret that arrives empty keeps the local one;
    // over a clear link none is taken.
    segredosDaCarga<TPesFormaPagamento>(conexao, carga.Forma_Pagamento, linkAberto);
    if (linkAberto)
        segredosDaCarga<TPesUsuario>(conexao, carga.Usuarios, true);

    for (auto &cancelada : carga.Movimento) {
        if (!cancelada || !cancelada->Id.GetHasValue())
            continue;
        // Only a sale this checkout holds is cancelled; an unknown id changes nothing.
        db::ResultSet venda = conexao.execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?",
                                              db::Params{cancelada->Id.GetValue()});
        if (venda.empty() || venda.isNull(std::size_t{0}))
            continue;
        conexao.execute("UPDATE MOVIMENTO SET STATUS = 'C', CANCELADORETAGUARDA = 'T' WHERE ID = ?",
                        db::Params{cancelada->Id.GetValue()});
    }
    carga.Movimento.clear();
}

// A load brings the back office's last sale and session ids of this
// checkout's point of sale: its next sale and session get ids past them, so
// a database put back to an older copy gives no new sale an id the back
// office already holds for another one. Kept for the end of the load, which
// marks what is past them as not sent.
void passaUltimosIds(db::Connection &conexao, const TSetClasses &carga, std::optional<std::int64_t> &ultVenda,
                     std::optional<std::int64_t> &ultSessao)
{
    if (carga.Ponto_de_Venda.empty())
        return;
    const db::ResultSet ativo =
        conexao.execute("SELECT FIRST 1 PV.CODIGO FROM CONFIG C JOIN PONTOVENDA PV ON PV.ID = C.PONTOVENDAID"
                        " WHERE C.ATIVO = 'T' ORDER BY C.ID");
    if (ativo.empty() || ativo.isNull(std::size_t{0}))
        return;
    const std::string codigo = ativo.getString(std::size_t{0});
    for (const auto &pdv : carga.Ponto_de_Venda) {
        if (!pdv || !pdv->Codigo.GetHasValue() || pdv->Codigo.GetValue() != codigo)
            continue;
        // A back office holding none of this point of sale's rows (NULL, or
        // 0) says nothing of what it lost: it may be another back office,
        // or the point of sale another branch's, where a year of sales must
        // not go again.
        if (pdv->UltIdVendaRetaguarda.GetHasValue() &&
            AvancaGerador(conexao, "GEN_MOVIMENTO_ID", pdv->UltIdVendaRetaguarda.GetValue()) &&
            pdv->UltIdVendaRetaguarda.GetValue() > 0)
            ultVenda = pdv->UltIdVendaRetaguarda.GetValue();
        if (pdv->UltIdSessaoRetaguarda.GetHasValue() &&
            AvancaGerador(conexao, "GEN_SESSAOCAIXA_ID", pdv->UltIdSessaoRetaguarda.GetValue()) &&
            pdv->UltIdSessaoRetaguarda.GetValue() > 0)
            ultSessao = pdv->UltIdSessaoRetaguarda.GetValue();
    }
}

std::int64_t valorGerador(db::Connection &conexao, const char *gerador)
{
    return conexao.execute(std::string("SELECT GEN_ID(") + gerador + ", 0) FROM RDB$DATABASE")
        .getInt64(std::size_t{0});
}

// What this checkout marked as sent and the back office no longer holds
// (put back to an older backup), sent again with the next upload: what is
// past the back office's last id, and what the store server found missing
// below it among this checkout's latest ids (the checkout may have sold and
// uploaded since the restore, which raised the last id past the lost ones).
// A sale or session the back office still holds stays marked. Each
// statement is bounded by the primary key: the ids past the last, or one
// missing range within the window this checkout asked about.
void reenviaPerdidos(db::Connection &conexao, const std::optional<std::int64_t> &ultVenda,
                     const std::optional<std::int64_t> &ultSessao,
                     const std::vector<retorno::TFaixaIds> &vendasFaltantes,
                     const std::vector<retorno::TFaixaIds> &sessoesFaltantes)
{
    std::int64_t vendas = 0, sessoes = 0;
    if (ultVenda)
        vendas = conexao.execute("UPDATE MOVIMENTO SET INTEGRADO = 'F' WHERE ID > ? AND INTEGRADO = 'T'"
                                 " AND STATUS = 'F'",
                                 db::Params{*ultVenda})
                     .rowsAffected();
    if (ultSessao)
        sessoes = conexao.execute("UPDATE SESSAOCAIXA SET INTEGRADO = 'F' WHERE ID > ? AND INTEGRADO = 'T'",
                                  db::Params{*ultSessao})
                      .rowsAffected();
    // Only within the window asked about: a store server answers for
    // those ids and no others.
    const auto marca = [&](const std::vector<retorno::TFaixaIds> &faltantes, const char *gerador,
                           const std::string &update) {
        std::int64_t marcadas = 0;
        const auto janela = faltantes.empty() ? std::nullopt : retorno::JanelaConferida(valorGerador(conexao, gerador));
        for (const retorno::TFaixaIds &f : faltantes) {
            if (!janela)
                break;
            const std::int64_t de = std::max(f.de, janela->de), ate = std::min(f.ate, janela->ate);
            if (de <= ate)
                marcadas += conexao.execute(update, db::Params{de, ate}).rowsAffected();
        }
        return marcadas;
    };
    vendas += marca(vendasFaltantes, "GEN_MOVIMENTO_ID",
                    "UPDATE MOVIMENTO SET INTEGRADO = 'F' WHERE ID BETWEEN ? AND ? AND INTEGRADO = 'T'"
                    " AND STATUS = 'F'");
    sessoes += marca(sessoesFaltantes, "GEN_SESSAOCAIXA_ID",
                     "UPDATE SESSAOCAIXA SET INTEGRADO = 'F' WHERE ID BETWEEN ? AND ? AND INTEGRADO = 'T'");
    if (vendas > 0 || sessoes > 0)
        WriteLog("A retaguarda não tem " + std::to_string(vendas) + " venda(s) e " + std::to_string(sessoes) +
                 " sessão(ões) de caixa que este caixa já tinha enviado (foi restaurada de uma cópia anterior):"
                 " vão de novo no próximo envio.");
}

// The store server sends the promotions that may still run where the store
// is (its own clock need not be the store's): those this checkout's date has
// seen end go no further. The checkout keeps one promotion per product, and
// an ended one must not take a running one's place.
void semPromocoesEncerradas(TSetClasses &carga, const TDate &hoje)
{
    std::erase_if(carga.Promocao, [&](const auto &p) {
        return p && p->DataFim.GetHasValue() && p->DataFim.GetValue() < hoje;
    });
}

} // namespace

retorno::TEnviadas EnviadasDaJanela(db::Connection &conexao, const retorno::TFaixaIds &janela)
{
    // By the primary key, within the window. 1: sent, what a back office
    // that lacks it gets again; 0: never to go (cancelled, refused for good,
    // or finished with nothing to bill and no note); anything else may still
    // go (open, or finished and waiting), and what the back office holds of
    // it cannot be vouched for yet.
    const db::ResultSet linhas = conexao.execute(
        "SELECT M.ID, CASE WHEN M.STATUS = 'F' AND M.INTEGRADO = 'T' THEN 1"
        " WHEN M.STATUS = 'C' OR M.INTEGRADO = 'R' THEN 0"
        " WHEN M.STATUS = 'F' AND M.INTEGRADO = 'F' AND COALESCE(M.VALORLIQUIDO, 0) <= 0"
        "  AND NOT EXISTS (SELECT 1 FROM NFE N WHERE N.MOVIMENTOID = M.ID) THEN 0"
        " ELSE 2 END FROM MOVIMENTO M WHERE M.ID BETWEEN ? AND ?",
        db::Params{janela.de, janela.ate});
    std::vector<std::int64_t> enviadas;
    std::optional<std::int64_t> pendente;
    for (std::size_t i = 0; i < linhas.rowCount(); ++i) {
        const std::int64_t id = linhas.at(i, 0).asInt64();
        const std::int64_t classe = linhas.at(i, 1).asInt64();
        if (classe == 1)
            enviadas.push_back(id);
        else if (classe != 0)
            pendente = pendente ? std::min(*pendente, id) : id;
    }
    std::sort(enviadas.begin(), enviadas.end());
    std::vector<retorno::TFaixaIds> faixas;
    for (const std::int64_t id : enviadas)
        if (!faixas.empty() && id == faixas.back().ate + 1)
            faixas.back().ate = id;
        else
            faixas.push_back({id, id});
    return retorno::LimitaEnviadas(std::move(faixas), pendente);
}

std::vector<std::pair<std::string, std::string>> JanelasConferidas(db::Connection &conexao)
{
    std::vector<std::pair<std::string, std::string>> membros;
    if (const auto vendas = retorno::JanelaConferida(valorGerador(conexao, "GEN_MOVIMENTO_ID"))) {
        membros.emplace_back(retorno::kMembroConfereVendas, retorno::TextoFaixas({*vendas}));
        const retorno::TEnviadas enviadas = EnviadasDaJanela(conexao, *vendas);
        membros.emplace_back(retorno::kMembroVendasEnviadas, retorno::TextoFaixas(enviadas.faixas));
        if (enviadas.pendente)
            membros.emplace_back(retorno::kMembroVendaPendente, std::to_string(*enviadas.pendente));
    }
    if (const auto sessoes = retorno::JanelaConferida(valorGerador(conexao, "GEN_SESSAOCAIXA_ID")))
        membros.emplace_back(retorno::kMembroConfereSessoes, retorno::TextoFaixas({*sessoes}));
    return membros;
}

bool AvancaGerador(db::Connection &conexao, std::string_view gerador, std::int64_t ultimo, std::int64_t maior)
{
    const std::string nome(gerador);
    if (ultimo > maior) {
        // A copy of this checkout holding the store key may have sent such
        // an id: moved there, this checkout would have no id left to sell.
        WriteLog("Último ID " + std::to_string(ultimo) + " recebido do servidor para " + nome +
                 " recusado: não deixa espaço para os IDs deste caixa (o maior aceito é " + std::to_string(maior) +
                 "); o gerador fica onde está.");
        return false;
    }
    const std::int64_t atual =
        conexao.execute("SELECT GEN_ID(" + nome + ", 0) FROM RDB$DATABASE").getInt64(std::size_t{0});
    // Generators stand outside transactions: moved forward only, a load
    // rolled back afterwards leaves a gap and nothing worse.
    if (ultimo > atual)
        conexao.execute("SELECT GEN_ID(" + nome + ", " + std::to_string(ultimo - atual) + ") FROM RDB$DATABASE");
    return true;
}

TAplicacaoCarga::TAplicacaoCarga(db::Connection &conexao, TOpcoesCarga opcoes)
    : m_conexao(conexao), m_opcoes(std::move(opcoes))
{
    g_cargaVez.acquire();
    try {
        m_transacao.emplace(m_conexao);
        if (!m_opcoes.cargaPDV)
            m_conexao.execute("DELETE FROM PROMOCAOITEM");
    } catch (const std::exception &e) {
        m_transacao.reset();
        g_cargaVez.release();
        throw ECargaFalhou(TEtapaCarga::Insercao, e.what());
    }
}

TAplicacaoCarga::~TAplicacaoCarga()
{
    m_transacao.reset(); // rolls back what is not committed
    g_cargaVez.release();
}

void TAplicacaoCarga::Parte(TSetClasses &carga)
{
    if (!m_transacao || !m_transacao->active())
        throw ECargaFalhou(TEtapaCarga::Insercao, "carga já encerrada");
    const auto falha = [&](TEtapaCarga etapa, const std::exception &e) {
        if (m_transacao->active())
            m_transacao->rollback();
        return ECargaFalhou(etapa, e.what());
    };
    try {
        semPromocoesEncerradas(carga, m_opcoes.hoje);
        verificaPontosVenda(m_conexao, carga, m_dataIbpt, m_opcoes.linkAberto);
    } catch (const std::exception &e) {
        throw falha(TEtapaCarga::VerificaPontosVenda, e);
    }
    try {
        const bool comProdutos = !carga.Produtos.empty();
        carga.PostRapido(m_conexao, [&](const std::string &tabela) {
            // Products of a full load written, nothing committed (and, in
            // parts, more to come): a crash here must leave the checkout's
            // catalogue as it was.
            if (m_opcoes.cargaCompleta && tabela == "PRODUTO" && comProdutos && !m_meioDaCarga) {
                m_meioDaCarga = true;
                ZEL_FAULT_POINT("lumaro.full-load-midway");
            }
        });
        passaUltimosIds(m_conexao, carga, m_ultVenda, m_ultSessao);
        if (m_opcoes.cargaCompleta)
            for (auto &pdv : carga.Ponto_de_Venda)
                if (pdv && pdv->Codigo.GetHasValue())
                    m_pontosVenda.push_back(pdv->Codigo.GetValue());
    } catch (const std::exception &e) {
        throw falha(TEtapaCarga::Insercao, e);
    }
}

void TAplicacaoCarga::Faltantes(std::vector<retorno::TFaixaIds> vendas, std::vector<retorno::TFaixaIds> sessoes)
{
    m_vendasFaltantes = std::move(vendas);
    m_sessoesFaltantes = std::move(sessoes);
}

void TAplicacaoCarga::Conclui()
{
    if (!m_transacao || !m_transacao->active())
        throw ECargaFalhou(TEtapaCarga::Insercao, "carga já encerrada");
    try {
        for (const std::string &codigo : m_pontosVenda)
            m_conexao.execute("UPDATE PONTOVENDA SET DATACARGACOMPLETA = ? WHERE CODIGO = ?",
                              db::Params{m_opcoes.hoje, codigo});
        // At the end: the rows stay locked by this load the shortest time.
        reenviaPerdidos(m_conexao, m_ultVenda, m_ultSessao, m_vendasFaltantes, m_sessoesFaltantes);
        if (m_opcoes.antesDoCommit)
            m_opcoes.antesDoCommit();
        // A changed-only load received and not committed: the store server
        // must send those rows again.
        if (!m_opcoes.cargaCompleta && !m_opcoes.cargaPDV)
            ZEL_FAULT_POINT("lumaro.changed-load-before-commit");
        m_transacao->commit();
    } catch (const std::exception &e) {
        if (m_transacao->active())
            m_transacao->rollback();
        throw ECargaFalhou(TEtapaCarga::Insercao, e.what());
    }
}

void AplicaCarga(db::Connection &conexao, TSetClasses &carga, const TOpcoesCarga &opcoes)
{
    TAplicacaoCarga aplicacao(conexao, opcoes);
    aplicacao.Parte(carga);
    aplicacao.Conclui();
}

} // namespace zel::lumaro
