#include "sync_agent/retorno_vendas.h"

#include "common/app/identidade_pdv.h"
#include "common/db/connection.h"
#include "common/expr/text_format.h"
#include "common/json/basic_json.h"
#include "common/log/log.h"
#include "common/retorno/faixa_ids.h"
#include "sync_agent/aplica_carga.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace zel::lumaro {

namespace {

bool iguala(const NullableString &flag, const char *value)
{
    return flag.GetHasValue() && expr::SameTextAscii(flag.GetValue(), value);
}

// Marks one row; false (and a log line) when the checkout has no such row.
bool marca(db::Connection &conexao, const char *tabela, const NullableInteger &id)
{
    const std::string nome(tabela);
    if (!id.GetHasValue()) {
        WriteLog("Retorno de integração sem id em " + nome + ": ignorado");
        return false;
    }
    db::ResultSet linha =
        conexao.execute("SELECT ID FROM " + nome + " WHERE ID = ?", db::Params{id.GetValue()});
    if (linha.empty()) {
        WriteLog("Retorno de integração com id " + std::to_string(id.GetValue()) + " desconhecido em " + nome +
                 ": ignorado");
        return false;
    }
    conexao.execute("UPDATE " + nome + " SET INTEGRADO = 'T' WHERE ID = ?", db::Params{id.GetValue()});
    return true;
}

// A row the back office refused because another holds its id there (this
// database was put back to an older copy, whose ids started again): what
// moves to a new id and what follows it.
struct TNovoId {
    const char *tabela;
    const char *gerador;
    std::array<const char *, 3> referencias; // "TABELA.COLUNA"
    const char *nome;
    // A query for a row of it the checkout still holds in memory and may
    // post again with the old id (empty: none); the move waits for it.
    const char *emUso = "";
};

// A sale: its items, payments and note follow it.
const TNovoId kVenda{"MOVIMENTO", "GEN_MOVIMENTO_ID",
                     {"MOVIMENTOITEM.MOVIMENTOID", "LANCAMENTO.MOVIMENTOID", "NFE.MOVIMENTOID"}, "Venda"};
// A cash session: its sales, payments and cash lines, and its closing.
const TNovoId kSessao{"SESSAOCAIXA", "GEN_SESSAOCAIXA_ID",
                      {"MOVIMENTO.SESSAOCAIXAID", "LANCAMENTO.SESSAOCAIXAID", "SESSAOCAIXAFECHAMENTO.SESSAOCAIXAID"},
                      "Sessão de caixa",
                      // A sale on screen ('I'), in its closing ('P') or handed
                      // off and resumed by the checkout ('E') holds the
                      // session id it opened with and writes it back.
                      "SELECT FIRST 1 ID FROM MOVIMENTO WHERE SESSAOCAIXAID = ? AND STATUS || '' IN ('I', 'P', 'E')"};

// Sessions whose move waits for an open sale, already logged.
std::set<int> &adiadosLogados()
{
    static std::set<int> ids;
    return ids;
}

// Gives the refused row `id`, in one transaction, a new id past the back
// office's last (`ultimo`), and what references it follows. A row marked
// sent meanwhile, or one the checkout does not hold, keeps its id.
bool novoId(db::Connection &conexao, const TNovoId &alvo, const NullableInteger &idRecusado,
            const NullableInteger &ultimo)
{
    if (!idRecusado.GetHasValue())
        return false;
    const int id = idRecusado.GetValue();
    const std::string tabela(alvo.tabela);
    db::Transaction transacao(conexao);
    db::ResultSet linha = conexao.execute("SELECT INTEGRADO FROM " + tabela + " WHERE ID = ?", db::Params{id});
    if (linha.empty() || (!linha.isNull(std::size_t{0}) && linha.getString(std::size_t{0}) == "T"))
        return false;
    const std::string nome(alvo.nome);
    // The last id is the point of sale's highest in the back office, those
    // a copy holding the store key planted above the ceiling of the loads
    // too: the row moves past all of them at once, and the ids after it are
    // free. Only the very top of the range leaves no id the back office
    // takes; the row then keeps its id.
    constexpr std::int64_t maior = retorno::kMaiorIdDoPdv - 1;
    if (ultimo.GetHasValue() && ultimo.GetValue() > maior) {
        WriteLog(nome + " de ID " + std::to_string(id) + " recusada pela retaguarda, que tem outra com esse ID: o" +
                 " último ID informado (" + std::to_string(ultimo.GetValue()) +
                 ") não deixa espaço para os IDs deste caixa (o maior aceito é " + std::to_string(maior) +
                 "); fica com o ID que tem.");
        return false;
    }
    if (*alvo.emUso && !conexao.execute(alvo.emUso, db::Params{id}).empty()) {
        if (adiadosLogados().insert(id).second)
            WriteLog(nome + " de ID " + std::to_string(id) +
                     " recusada pela retaguarda, que tem outra com esse ID: tem uma venda aberta no caixa e passa a"
                     " outro ID num envio depois que ela terminar.");
        return false;
    }
    AvancaGerador(conexao, alvo.gerador, ultimo.GetHasValue() ? ultimo.GetValue() : 0, maior);
    const std::int64_t novo =
        conexao.execute("SELECT GEN_ID(" + std::string(alvo.gerador) + ", 1) FROM RDB$DATABASE")
            .getInt64(std::size_t{0});
    conexao.execute("UPDATE " + tabela + " SET ID = ? WHERE ID = ?", db::Params{novo, id});
    for (const std::string referencia : alvo.referencias) {
        const std::size_t ponto = referencia.find('.');
        const std::string coluna = referencia.substr(ponto + 1);
        conexao.execute("UPDATE " + referencia.substr(0, ponto) + " SET " + coluna + " = ? WHERE " + coluna + " = ?",
                        db::Params{novo, id});
    }
    transacao.commit();
    adiadosLogados().erase(id);
    WriteLog(nome + " de ID " + std::to_string(id) + " recusada pela retaguarda, que tem outra com esse ID: passa ao ID " +
             std::to_string(novo) + " e vai no próximo envio.");
    return true;
}

} // namespace

namespace {

void lerTexto(const json::TBasicJson &row, const char *key, NullableString &target)
{
    if (const json::TBasicJson *v = row.Find(key); v && v->JsonType() != json::TJSonType::jtNull && !v->IsNullValue())
        target = v->AsString();
}

// A number of the reply as an integer id: one beyond the range of an id is
// held at its edge (no row has it, and a last id there is refused), never
// converted out of range.
std::int32_t comoId(double numero)
{
    constexpr double maior = std::numeric_limits<std::int32_t>::max();
    constexpr double menor = std::numeric_limits<std::int32_t>::min();
    if (std::isnan(numero))
        return 0;
    return static_cast<std::int32_t>(std::clamp(std::trunc(numero), menor, maior));
}

void lerInteiro(const json::TBasicJson &row, const char *key, NullableInteger &target)
{
    if (const json::TBasicJson *v = row.Find(key); v && v->JsonType() == json::TJSonType::jtNumber)
        target = comoId(v->AsNumber());
}

std::vector<TMarcaRetorno> lerLista(const json::TBasicJson &dados, const char *nome)
{
    std::vector<TMarcaRetorno> lista;
    const json::TBasicJson *rows = nullptr;
    for (std::size_t i = 0; i < dados.Count() && !rows; ++i)
        if (expr::SameTextAscii(dados.Child(i).Key(), nome))
            rows = &dados.Child(i);
    if (!rows)
        return lista;
    if (rows->JsonType() != json::TJSonType::jtArray)
        throw std::runtime_error(std::string(nome) + " não é uma lista");
    for (std::size_t i = 0; i < rows->Count(); ++i) {
        const json::TBasicJson &row = rows->Child(i);
        TMarcaRetorno marca;
        if (const json::TBasicJson *id = row.Find("Id");
            id && id->JsonType() != json::TJSonType::jtNull && !id->IsNullValue())
            marca.Id = comoId(id->AsNumber());
        lerTexto(row, "Integrado", marca.Integrado);
        lerTexto(row, "ErroIntegracao", marca.ErroIntegracao);
        lerTexto(row, "VendaJaIntegrada", marca.VendaJaIntegrada);
        lerTexto(row, "IdUsadoPorOutraVenda", marca.IdUsadoPorOutraVenda);
        lerInteiro(row, "UltIdVendaRetaguarda", marca.UltIdVendaRetaguarda);
        lerTexto(row, "VendaRecusadaDaCopia", marca.VendaRecusadaDaCopia);
        lerTexto(row, "IdUsadoPorOutraSessao", marca.IdUsadoPorOutraSessao);
        lerInteiro(row, "UltIdSessaoRetaguarda", marca.UltIdSessaoRetaguarda);
        lista.push_back(std::move(marca));
    }
    return lista;
}

} // namespace

std::optional<TRetornoVendas> LerRetornoVendas(std::string_view text)
{
    try {
        auto tree = json::StrToBasicJson(text);
        const json::TBasicJson *dados = tree ? tree->Find("dados") : nullptr;
        if (!dados || dados->JsonType() != json::TJSonType::jtObject)
            throw std::runtime_error("sem o objeto \"dados\"");
        TRetornoVendas retorno;
        retorno.SessaoCaixa = lerLista(*dados, "SessaoCaixa");
        retorno.Movimento = lerLista(*dados, "Movimento");
        if (const json::TBasicJson *erro = dados->Find("erro"); erro && erro->JsonType() == json::TJSonType::jtString)
            retorno.Erro = erro->AsString();
        if (const json::TBasicJson *outro = dados->Find(kMembroPdvDeOutro);
            outro && outro->JsonType() == json::TJSonType::jtString)
            retorno.PdvDeOutro = outro->AsString();
        return retorno;
    } catch (const std::exception &e) {
        WriteLog(std::string("Retorno de integração ilegível: ") + e.what());
        return std::nullopt;
    }
}

TResultadoRetorno MarcaRetornoVendas(const TRetornoVendas &retorno, const std::function<db::Connection &()> &conexao)
{
    TResultadoRetorno resultado;
    bool comErro = false;
    bool algumErro = false;

    for (const TMarcaRetorno *sessao = nullptr; const TMarcaRetorno &s : retorno.SessaoCaixa) {
        sessao = &s;
        if (sessao->Integrado.GetHasValue() && sessao->Integrado.GetValue() != "T")
            continue;
        if (sessao->ErroIntegracao.GetHasValue()) {
            comErro = sessao->ErroIntegracao.GetValue() == "T";
            algumErro = algumErro || comErro;
            if (comErro)
                continue;
        }
        if (marca(conexao(), "SESSAOCAIXA", sessao->Id))
            ++resultado.sessoesMarcadas;
    }

    if (!comErro) {
        for (const TMarcaRetorno &v : retorno.Movimento) {
            const TMarcaRetorno *venda = &v;
            if (venda->Integrado.GetValue() != "T")
                continue;
            // The store server flags a sale it already holds as an error,
            // but it is stored, once: no failure of this upload.
            const bool jaIntegrada = iguala(venda->VendaJaIntegrada, "T");
            if (venda->ErroIntegracao.GetHasValue()) {
                const bool erro = venda->ErroIntegracao.GetValue() == "T" && !jaIntegrada;
                if (!comErro)
                    comErro = erro;
                algumErro = algumErro || erro;
                if (comErro && iguala(venda->VendaJaIntegrada, "F"))
                    continue;
            }
            if (marca(conexao(), "MOVIMENTO", venda->Id)) {
                ++resultado.vendasMarcadas;
                resultado.vendasJaIntegradas += jaIntegrada;
            }
        }
    }
    // One row that cannot move is said and left as it is: the marks above
    // and the other rows' moves stand.
    const auto move = [&](const TNovoId &alvo, const TMarcaRetorno &linha, const NullableInteger &ultimo) {
        try {
            return novoId(conexao(), alvo, linha.Id, ultimo);
        } catch (const std::exception &e) {
            algumErro = true;
            WriteLog(std::string(alvo.nome) + " de ID " +
                     (linha.Id.GetHasValue() ? std::to_string(linha.Id.GetValue()) : std::string("?")) +
                     " recusada pela retaguarda: não passou a outro ID.\r\n" + e.what());
            return false;
        }
    };
    for (const TMarcaRetorno &venda : retorno.Movimento)
        if (iguala(venda.IdUsadoPorOutraVenda, "T")) {
            algumErro = true;
            resultado.vendasComNovoId += move(kVenda, venda, venda.UltIdVendaRetaguarda);
        }
    // A copy's sale refused for good: kept here, marked refused ('R'), so
    // that no upload sends it again and its screen counts it for support.
    for (const TMarcaRetorno &venda : retorno.Movimento)
        if (iguala(venda.VendaRecusadaDaCopia, "T") && venda.Id.GetHasValue()) {
            algumErro = true;
            try {
                if (conexao()
                        .execute("UPDATE MOVIMENTO SET INTEGRADO = 'R' WHERE ID = ? AND INTEGRADO = 'F'",
                                 db::Params{venda.Id.GetValue()})
                        .rowsAffected() > 0) {
                    ++resultado.vendasRecusadasDaCopia;
                    WriteLog("Venda de ID " + std::to_string(venda.Id.GetValue()) +
                             " recusada de vez pela retaguarda (o número dela já é de outra venda): fica neste banco, "
                             "com INTEGRADO = 'R', para o Suporte Técnico.");
                }
            } catch (const std::exception &e) {
                WriteLog("Venda de ID " + std::to_string(venda.Id.GetValue()) +
                         " recusada de vez pela retaguarda: não marcada.\r\n" + e.what());
            }
        }
    for (const TMarcaRetorno &sessao : retorno.SessaoCaixa)
        if (iguala(sessao.IdUsadoPorOutraSessao, "T")) {
            algumErro = true;
            resultado.sessoesComNovoId += move(kSessao, sessao, sessao.UltIdSessaoRetaguarda);
        }
    resultado.comErro = comErro || algumErro;
    return resultado;
}

} // namespace zel::lumaro
