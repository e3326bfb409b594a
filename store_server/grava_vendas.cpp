#include "store_server/grava_vendas.h"

#include "common/app/identidade_pdv.h"
#include "common/db/database_error.h"
#include "common/fault/fault_point.h"
#include "common/log/log.h"
#include "common/retorno/faixa_ids.h"
#include "common/util/datetime.h"
#include "common/util/cp1252.h"
#include "common/util/numbers.h"
#include "common/util/text.h"
#include "store_server/destino_venda.h"
#include "store_server/estoque.h"
#include "store_server/halvex_module.h"
#include "store_server/reply_json.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace zel::halvex {

using namespace retorno;

namespace {

const std::string kIntegracao = " - INTEGRAÇÃO";
// Log lines quote the start of a payload only: it carries customers'
// documents and cheque accounts.
constexpr std::size_t kLogPayload = 1024;
// How many sales refused for an id another sale holds the reply names.
constexpr std::size_t kConflitosNomeados = 3;

// One lock per point of sale: the check for sales already in the back office
// and the writes of a batch must not interleave with a resent batch.
std::mutex &lockDoPdv(const std::string &chave)
{
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> lock(guard);
    auto &m = locks[chave];
    if (!m)
        m = std::make_unique<std::mutex>();
    return *m;
}

std::optional<long long> numero(const std::string &text)
{
    long long v = 0;
    const auto *end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc{} || p != end || text.empty())
        return std::nullopt;
    return v;
}

// A sale number as a number: "0000046" and "46" are the same sale number.
std::string SemZerosEsquerda(const std::string &text)
{
    const std::size_t primeiro = text.find_first_not_of('0');
    return primeiro == std::string::npos ? std::string{} : text.substr(primeiro);
}

// Two moments the checkout and the back office each kept of one row: the
// same when they differ by at most a second.
bool mesmoMomento(TDateTime a, TDateTime b)
{
    return std::fabs(a.value - b.value) * 86400.0 <= 1.0;
}

std::string maiusculas(std::string text)
{
    for (char &ch : text)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

// Cuts a UTF-8 text to its first `limite` characters.
std::string primeirosCaracteres(const std::string &text, std::size_t limite)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == limite)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

void zero(NullableDouble &field)
{
    field = 0.0;
    NullableSetState(field, true);
}

struct TConjunto {
    std::string codTmv, codLoc, operacao, modelo, serie, codTdo;
};

struct TConfigPdv {
    int empresa = 0;
    int filial = 0;
    std::string codCaixa;
    std::string codVen1;
    TConjunto fiscal;
    TConjunto preVenda;
    int largura = 7;
};

class TGravacao {
public:
    /// `copias`: the record of the sales copies' uploads stored (none
    /// without the store server's home); `daCopia`: this upload is a copy's.
    TGravacao(db::Connection &conexao, db::Connection &conexaoIds, TSetClassesRetorno &set, std::string pdv,
              const TVendasDeCopias *copias = nullptr, std::string banco = {}, bool daCopia = false)
        : c(conexao), ids(conexaoIds), s(set), pdv(std::move(pdv)), copias(copias), banco(std::move(banco)),
          daCopia(daCopia)
    {
    }

    void Executa()
    {
        LeConfiguracao();
        VendasForaDosLivros();
        Sessoes();
        Fechamentos();
        Extratos();
        for (std::size_t i = 0; i < s.Movimento.size(); ++i)
            Venda(*s.Movimento[i]);
        Grava();
    }

    /// The sales found already in the back office (never flagged as failed).
    const std::vector<const TRetornoMov *> &JaIntegradas() const { return jaIntegradas; }
    /// Why each sale refused for an id another sale holds was refused.
    const std::vector<std::string> &Conflitos() const { return conflitos; }

private:
    // ---- lookups --------------------------------------------------------

    std::string texto(std::string_view sql, const db::Params &params)
    {
        db::ResultSet rows = c.execute(sql, params);
        return rows.empty() || rows.isNull(std::size_t{0}) ? std::string{} : rows.getString(std::size_t{0});
    }
    int inteiro(std::string_view sql, const db::Params &params)
    {
        db::ResultSet rows = c.execute(sql, params);
        return rows.empty() || rows.isNull(std::size_t{0}) ? 0 : rows.getInt(std::size_t{0});
    }

    TConjunto conjunto(const std::string &codTmv)
    {
        TConjunto conj;
        conj.codTmv = codTmv;
        db::ResultSet tipo = c.execute(
            "SELECT T.CODLOC, T.CODTIPODOCLAN, T2.MODELODOCUMENTO, O.SALDO1, O.SALDO2, O.SALDO3, O.SALDO4, O.SALDO5,"
            " O.SALDO6, O.SALDO7, O.SALDO8, O.SALDO9, O.SALDO10"
            " FROM TTIPOMOV T LEFT JOIN TTIPOMOV2 T2 ON T2.CODTMV = T.CODTMV"
            " LEFT JOIN TOPERESTOQUE O ON O.CODOPEREST = T.CODOPEREST WHERE T.CODTMV = ?",
            db::Params{codTmv});
        std::string letras;
        if (!tipo.empty()) {
            conj.codLoc = tipo.isNull(std::size_t{0}) ? "" : tipo.getString(std::size_t{0});
            conj.codTdo = tipo.isNull(std::size_t{1}) ? "" : tipo.getString(std::size_t{1});
            conj.modelo = tipo.isNull(std::size_t{2}) ? "" : tipo.getString(std::size_t{2});
            // A NULL column ends the joined text, as the letters are joined.
            for (std::size_t i = 3; i < 13 && !tipo.isNull(i); ++i)
                letras += tipo.getString(i);
        }
        conj.operacao = OperacaoEstoque(letras);
        return conj;
    }

    void LeConfiguracao()
    {
        db::ResultSet pv = c.execute("SELECT CODEMPRESA, CODFILIAL, CODCAIXA, SERIE, SERIE2, CODTMV, CODTMV2, CODVEN1"
                                     " FROM TPONTOVENDA WHERE CODPONTOVENDA = ?",
                                     db::Params{pdv});
        if (pv.empty())
            throw std::runtime_error("Ponto de venda " + pdv + " não encontrado na retaguarda");
        auto str = [&](std::size_t i) { return pv.isNull(i) ? std::string{} : pv.getString(i); };
        cfg.empresa = pv.getInt(std::size_t{0});
        cfg.filial = pv.getInt(std::size_t{1});
        cfg.codCaixa = str(2);
        cfg.codVen1 = str(7);
        cfg.fiscal = conjunto(str(5));
        cfg.fiscal.serie = str(3);
        cfg.preVenda = conjunto(str(6));
        cfg.preVenda.serie = str(4);
        const std::string largura =
            texto("SELECT VALOR FROM GPARAMETROS WHERE CODEMPRESA = ? AND PARAMETRO = 'F_TAMNUMERODOC'",
                  db::Params{cfg.empresa});
        const auto n = numero(Trim(largura));
        cfg.largura = n && *n > 0 && *n < 40 ? static_cast<int>(*n) : 7;
    }

    int novoId(const char *tabela, const char *campo)
    {
        const int id = GeraSequencial(ids, tabela, campo, cfg.empresa);
        if (id <= 0)
            throw std::runtime_error(std::string("Não foi possível gerar o código de ") + tabela + "." + campo);
        return id;
    }

    TRetornoSessaoCaixa *sessao(int id)
    {
        for (auto &sessao : s.SessaoCaixa)
            if (sessao->Id.GetHasValue() && sessao->Id.GetValue() == id)
                return sessao.get();
        return nullptr;
    }
    // The session of a line (by its checkout id), else the batch's first.
    TRetornoSessaoCaixa *sessaoOuPrimeira(int id)
    {
        if (auto *own = sessao(id))
            return own;
        return s.SessaoCaixa.empty() ? nullptr : s.SessaoCaixa.front().get();
    }
    int idSessaoPorChave(int idCheckout)
    {
        if (const auto *own = sessao(idCheckout))
            return own->IdSessao.GetValue();
        return inteiro("SELECT IDSESSAO FROM FSESSAOCAIXA WHERE CODEMPRESA = ? AND CODFILIAL = ? AND KEYPDV = ?",
                       db::Params{cfg.empresa, cfg.filial, pdv + "/" + std::to_string(idCheckout)});
    }
    // A session's cash line is found again by its key: the key names the
    // checkout's row, and its session may not have been known when the line
    // first went up. A line under the key that another session holds is
    // another line: a checkout put back to an older copy gives its new
    // rows the ids older ones had.
    int idExtratoPorChave(const std::string &keyPdv, int idSessao)
    {
        // By IX_FEXTRATO_CHAVEPDV: the key comes after the session in
        // IX_FEXTRATO_KEYPDV, which then served only a walk of every line
        // (the session is compared as an expression, so that it does not
        // steer the plan there). (IDEXTRATO + 0: MIN of the column itself
        // walks the primary key.)
        return inteiro("SELECT MIN(IDEXTRATO + 0) FROM FEXTRATO WHERE CODEMPRESA = ? AND CODFILIAL = ?"
                       " AND KEYPDV = ? AND COALESCE(IDSESSAO, 0) IN (0, ?)",
                       db::Params{cfg.empresa, cfg.filial, keyPdv, idSessao});
    }
    bool formaDinheiro(const std::string &codForma)
    {
        return inteiro("SELECT TIPOFORMAPAG FROM FFORMAPAG WHERE CODEMPRESA = ? AND CODFORMA = ?",
                       db::Params{cfg.empresa, codForma}) == 1;
    }
    const std::string &primeiraFormaDinheiro()
    {
        if (!formaDinheiroLida) {
            formaDinheiroLida = true;
            primeiraForma = texto(
                "SELECT FIRST 1 F.CODFORMA FROM FFORMAPAG F WHERE F.CODEMPRESA = ? AND F.TIPOFORMAPAG = 1"
                " AND COALESCE(F.INATIVO, 'F') <> 'T' AND (NOT EXISTS (SELECT 1 FROM FFORMAPAGFILIAL FF"
                " WHERE FF.CODEMPRESA = F.CODEMPRESA AND FF.CODFORMA = F.CODFORMA)"
                " OR EXISTS (SELECT 1 FROM FFORMAPAGFILIAL FF WHERE FF.CODEMPRESA = F.CODEMPRESA"
                " AND FF.CODFORMA = F.CODFORMA AND FF.CODFILIAL = ?)) ORDER BY F.CODFORMA",
                db::Params{cfg.empresa, cfg.filial});
        }
        return primeiraForma;
    }
    std::string caixaTransferencia(const std::string &codCaixa)
    {
        return texto("SELECT CODCAIXATRANSF FROM FCAIXA WHERE CODEMPRESA = ? AND CODCAIXA = ?",
                     db::Params{cfg.empresa, codCaixa});
    }
    std::string nomeFantasia(const std::string &codCfo)
    {
        return texto("SELECT NOMEFANTASIA FROM FCFO WHERE CODEMPRESA = ? AND CODCFO = ?",
                     db::Params{cfg.empresa, codCfo});
    }
    std::string centroCusto(const std::string &codCpg)
    {
        if (codCpg.empty())
            return {};
        db::ResultSet rows = c.execute(
            "SELECT AVISTA, CODCCUSTO, CODCCUSTOAVISTA FROM TCONDPGTO WHERE CODEMPRESA = ? AND CODCONDPGTO = ?",
            db::Params{cfg.empresa, codCpg});
        if (rows.empty())
            return {};
        const bool avista = !rows.isNull(std::size_t{0}) && rows.getString(std::size_t{0}) == "T";
        const std::size_t coluna = avista ? 2 : 1;
        return rows.isNull(coluna) ? std::string{} : rows.getString(coluna);
    }
    std::string bandeira(int codigoSefaz)
    {
        const std::string idBandeira = IdBandeiraDoCodigo(codigoSefaz);
        if (idBandeira.empty())
            return {};
        try {
            return texto("SELECT FIRST 1 CODBANDEIRA FROM FBANDEIRA WHERE IDBANDEIRA = ?"
                         " AND COALESCE(INATIVO, 'F') <> 'T' ORDER BY CODBANDEIRA",
                         db::Params{idBandeira});
        } catch (const std::exception &e) {
            WriteLog("GravaVendasRetaguarda/Bandeira: " + PeerText(e.what(), kErrorTextLogBytes));
            return {};
        }
    }

    std::string chave(int idCheckout) const { return pdv + "/" + std::to_string(idCheckout); }
    std::string operador(const TRetornoSessaoCaixa *sessao) const
    {
        return " Op.: " + (sessao && sessao->IdUsuOperador.GetHasValue()
                               ? std::to_string(sessao->IdUsuOperador.GetValue())
                               : std::string{});
    }

    // ---- the batch --------------------------------------------------------

    void Sessoes()
    {
        for (auto &sessao : s.SessaoCaixa) {
            const int id = sessao->Id.GetValue();
            sessao->KeyPdv = chave(id);
            sessao->CodEmpresa = cfg.empresa;
            sessao->CodFilial = cfg.filial;
            sessao->CodPontoVenda = sessao->CodPdv.GetValue();
            if (foraDaFaixa(id)) {
                // Nothing of it is written, nor of its sales and cash lines.
                sessao->IdSessao = 0;
                sessao->Integrado = std::string("T");
                sessao->ErroIntegracao = std::string("T");
                sessoesForaDaFaixa.push_back(id);
                recusa("Sessão de caixa " + std::to_string(id) + " do ponto de venda " +
                       PeerText(sessao->CodPontoVenda.GetValue()) + " recusada: o ID " + std::to_string(id) +
                       " está fora da faixa dos IDs de um caixa (1 a " + std::to_string(retorno::kMaiorIdDoPdv) +
                       "); nada dela foi gravado.");
                continue;
            }
            if (const auto fora = sessoesForaDosLivros.find(id);
                fora != sessoesForaDosLivros.end() && fora->second.vendas == fora->second.fora) {
                // Its sales belong in other books, and so does it.
                sessao->IdSessao = 0;
                sessao->Integrado = std::string("T");
                sessao->ErroIntegracao = std::string("T");
                sessoesForaDaFaixa.push_back(id);
                recusa("Sessão de caixa " + std::to_string(id) + " do ponto de venda " +
                       PeerText(sessao->CodPontoVenda.GetValue()) + " recusada: as vendas dela neste envio não são"
                       " deste ponto de venda (" + fora->second.motivo + "); nada dela foi gravado.");
                continue;
            }
            const db::ResultSet ja =
                c.execute("SELECT FIRST 1 IDSESSAO, DATAHORAABERTURA, IDUSUABERTURA FROM FSESSAOCAIXA"
                          " WHERE CODEMPRESA = ? AND CODFILIAL = ? AND KEYPDV = ?",
                          db::Params{cfg.empresa, cfg.filial, sessao->KeyPdv.GetValue()});
            if (!ja.empty() && !mesmaSessao(*sessao, ja)) {
                // Another session holds the key: this one is refused by
                // name and nothing of it is written (its sales and cash
                // lines neither); the agent gives it a new id past the
                // back office's last.
                sessao->IdSessao = 0;
                sessao->Integrado = std::string("T");
                sessao->ErroIntegracao = std::string("T");
                sessao->IdUsadoPorOutraSessao = std::string("T");
                sessao->UltIdSessaoRetaguarda = ultimoIdTessik("FSESSAOCAIXA", sessao->CodPontoVenda.GetValue());
                const std::string aberta = ja.isNull(std::size_t{1}) ? std::string("?")
                                                                     : FormatDateTime("dd/mm/yyyy hh:nn:ss", ja.getDateTime(std::size_t{1}).value);
                recusa("Sessão de caixa " + std::to_string(id) + " do ponto de venda " +
                       PeerText(sessao->CodPontoVenda.GetValue()) + " recusada: o ID " + std::to_string(id) +
                       " já é de outra sessão na retaguarda (aberta em " + aberta + "); nada dela foi gravado.");
                continue;
            }
            int idSessao = ja.empty() || ja.isNull(std::size_t{0}) ? 0 : ja.getInt(std::size_t{0});
            if (idSessao <= 0)
                idSessao = novoId("FSESSAOCAIXA", "IDSESSAO");
            sessao->IdSessao = idSessao;
            sessao->Integrado = std::string("T");
            sessao->IdTessik = id;
        }
    }

    // Whether the back office's session under this session's key is this
    // very session (sent again after a lost reply, or still open and sent
    // again as it grows), and not another one that a checkout put back to
    // an older copy of its database gave the same id. Compared on what
    // every session row carries, those written by the previous release
    // too, and never changes after the opening: its moment and its user.
    static bool mesmaSessao(const TRetornoSessaoCaixa &sessao, const db::ResultSet &ja)
    {
        if (!ja.isNull(std::size_t{1}) && sessao.DataHoraAbertura.GetHasValue() &&
            !mesmoMomento(ja.getDateTime(std::size_t{1}), sessao.DataHoraAbertura.GetValue()))
            return false;
        if (!ja.isNull(std::size_t{2}) && sessao.IdUsuAbertura.GetHasValue() &&
            ja.getInt(std::size_t{2}) != sessao.IdUsuAbertura.GetValue())
            return false;
        return true;
    }

    // Whether the batch's session of this checkout id was refused.
    bool sessaoRecusada(int idCheckout)
    {
        if (std::find(sessoesForaDaFaixa.begin(), sessoesForaDaFaixa.end(), idCheckout) != sessoesForaDaFaixa.end())
            return true;
        const TRetornoSessaoCaixa *propria = sessao(idCheckout);
        return propria && propria->IdUsadoPorOutraSessao.GetValue() == "T";
    }

    // An id no checkout reaches by selling: taken, it would hand the point
    // of sale's other checkout a last id that leaves it no room.
    static bool foraDaFaixa(std::int64_t idCheckout)
    {
        return idCheckout < 0 || idCheckout > retorno::kMaiorIdDoPdv;
    }

    // The point of sale's last checkout id in `tabela` (TMOV, FSESSAOCAIXA):
    // where the agent starts the new ids of what was refused. Every id the
    // back office holds for the point of sale counts, those above the
    // loads' ceiling too (a copy holding the store key may have planted
    // them there): a last id below them would move the refused row onto
    // the next of them, one upload after another. An id above the range
    // (stored before it was kept) is left out: no id past it is taken.
    int ultimoIdTessik(const char *tabela, const std::string &pontoVenda)
    {
        return inteiro(std::string("SELECT MAX(IDTESSIK) FROM ") + tabela +
                           " WHERE CODEMPRESA = ? AND CODFILIAL = ? AND CODPONTOVENDA = ? AND IDTESSIK <= ?",
                       db::Params{cfg.empresa, cfg.filial, pontoVenda, retorno::kMaiorIdDoPdv});
    }

    // A row refused because another holds its id: named in the reply and
    // in the log.
    void recusa(const std::string &texto)
    {
        conflitos.push_back(texto);
        WriteLog("\r\nErro na integração de venda. PV [" + PeerText(pdv) + "]\r\n " + texto);
    }

    // The transfer pair of a cash closing: out of the point of sale's cash
    // account into its transfer account.
    void Fechamentos()
    {
        for (auto &f : s.SessaoFechamento) {
            const TRetornoSessaoCaixa *propria = sessao(f->SessaoCaixaId.GetValue());
            if (!propria)
                continue;
            f->IdSessao = propria->IdSessao;
            const int idSessao = f->IdSessao.GetValue();
            if (idSessao <= 0)
                continue;
            f->CodEmpresa = cfg.empresa;
            double saldo = f->ValorCalculado.GetValue() + f->ValorAbertura.GetValue();
            f->Saldo = saldo;
            if (!(saldo > 0) || !formaDinheiro(f->CodForma.GetValue()))
                continue;
            const TRetornoSessaoCaixa *dono = sessaoOuPrimeira(f->SessaoCaixaId.GetValue());
            const std::string caixa = dono->CodCaixa.GetValue();
            const std::string transf = caixaTransferencia(caixa);
            if (transf.empty())
                continue;
            // A closing sent again finds its pair and rewrites it in place.
            // The session's lines (IX_FEXTRATO_KEYPDV) sorted: "ORDER BY
            // IDEXTRATO" walked the company's every line in key order.
            int idSaida = 0, idEntrada = 0;
            db::ResultSet par = c.execute(
                "SELECT FIRST 1 IDEXTRATO, IDEXTTRANSF FROM FEXTRATO WHERE CODEMPRESA = ? AND CODFILIAL = ?"
                " AND IDSESSAO = ? AND FLAG_SESSAOCAIXA = 'F' ORDER BY IDEXTRATO + 0",
                db::Params{cfg.empresa, cfg.filial, idSessao});
            if (!par.empty() && !par.isNull(std::size_t{1})) {
                idSaida = par.getInt(std::size_t{0});
                idEntrada = par.getInt(std::size_t{1});
            } else {
                idSaida = novoId("FEXTRATO", "IDEXTRATO");
                idEntrada = novoId("FEXTRATO", "IDEXTRATO");
            }
            const double valor = saldo + f->Diferenca.GetValue();
            const TDateTime fechamento = propria->DataHoraFechamento.GetValue();
            const TDate data(std::floor(fechamento.value));
            const std::string sufixo = ". Sessao de Caixa: " + std::to_string(idSessao) + " Ponto de Venda " + pdv + kIntegracao;

            auto saida = std::make_unique<TRetornoExtrato>();
            saida->CodEmpresa = cfg.empresa;
            saida->IdExtrato = idSaida;
            saida->IdExtTransf = idEntrada;
            saida->Historico = "Fechamento Sessao. TR.P/CX " + transf + sufixo;
            saida->CodCaixaTransf = transf;
            saida->CodFilialTransf = cfg.filial;
            saida->Data = data;
            saida->DataCompensacao = data;
            saida->DataDigitacao = data;
            saida->IdSessao = idSessao;
            saida->CodForma = primeiraFormaDinheiro();
            saida->Tipo = std::string("T");
            saida->Valor = -valor;
            saida->CodCaixa = caixa;
            saida->CodFilial = cfg.filial;
            saida->NumeroDocumento = operador(dono);
            saida->Flag_SessaoCaixa = std::string("F");
            saida->Compensado = std::string("T");
            saida->Predatado = std::string("F");
            saida->FlagTransferido = std::string("T");

            auto entrada = std::make_unique<TRetornoExtrato>();
            entrada->CodEmpresa = cfg.empresa;
            entrada->IdExtrato = idEntrada;
            entrada->Historico = "TR. DO CX.: " + caixa + sufixo;
            entrada->Data = data;
            entrada->DataCompensacao = data;
            entrada->DataDigitacao = data;
            entrada->IdSessao = idSessao;
            entrada->CodForma = primeiraFormaDinheiro();
            entrada->Tipo = std::string("D");
            entrada->Valor = valor;
            entrada->CodCaixa = transf;
            entrada->CodFilial = cfg.filial;
            entrada->NumeroDocumento = operador(dono);
            entrada->Compensado = std::string("T");
            entrada->Predatado = std::string("F");
            entrada->FlagTransferido = std::string("F");

            s.Extrato.push_back(std::move(saida));
            s.Extrato.push_back(std::move(entrada));
        }
    }

    void Extratos()
    {
        for (std::size_t i = 0; i < s.Extrato.size(); ++i) {
            TRetornoExtrato &e = *s.Extrato[i];
            if (e.CodCaixa.GetValue().empty() || e.CodCaixa.GetValue() == "0")
                e.CodCaixa = cfg.codCaixa;
            const std::string operacao = e.SessaoCaixaOperacao.GetValue();
            if (operacao.empty())
                continue;
            if (sessaoRecusada(e.SessaoCaixaId.GetValue())) {
                e.IdExtrato = 0;
                continue;
            }
            // A session that is not in this batch is the back office's by its key.
            e.IdSessao = idSessaoPorChave(e.SessaoCaixaId.GetValue());
            if (formaDinheiro(e.CodForma.GetValue())) {
                e.Compensado = std::string("T");
                e.DataCompensacao = e.Data.GetValue();
            }
            e.CodFilial = cfg.filial;
            e.CodEmpresa = cfg.empresa;
            const int lancamento = e.LancamentoId.GetValue();
            e.KeyPdv = chave(lancamento);
            const std::string caixa = e.CodCaixa.GetValue();
            const std::string proprio = e.Historico.GetValue();
            std::string prefixo;
            if (operacao == "S" || operacao == "D") {
                int id = idExtratoPorChave(e.KeyPdv.GetValue(), e.IdSessao.GetValue());
                e.IdExtrato = id > 0 ? id : novoId("FEXTRATO", "IDEXTRATO");
                if (operacao == "S") {
                    e.Tipo = std::string("S");
                    e.Historico = "SANGRIA CX: " + caixa + kIntegracao + (proprio.empty() ? "" : " - " + proprio);
                    prefixo = "SANG";
                } else {
                    e.Historico = "SUPRIMENTO CX: " + caixa + kIntegracao + (proprio.empty() ? "" : " - " + proprio);
                    prefixo = "SUPR";
                }
            } else if (operacao == "A") {
                int id = idExtratoPorChave(e.KeyPdv.GetValue(), e.IdSessao.GetValue());
                if (id <= 0) {
                    // The opening's first upload: the opening cash comes from
                    // the transfer account of the session's cash account.
                    const TRetornoSessaoCaixa *dono = sessaoOuPrimeira(e.SessaoCaixaId.GetValue());
                    if (dono) {
                        const int idTransf = novoId("FEXTRATO", "IDEXTRATO");
                        id = novoId("FEXTRATO", "IDEXTRATO");
                        const std::string caixaSessao = dono->CodCaixa.GetValue();
                        auto t = std::make_unique<TRetornoExtrato>();
                        t->CodEmpresa = cfg.empresa;
                        t->IdExtrato = idTransf;
                        t->IdExtTransf = id;
                        t->IdSessao = e.IdSessao;
                        t->CodForma = primeiraFormaDinheiro();
                        t->CodCaixa = caixaTransferencia(caixaSessao);
                        t->CodCaixaTransf = caixaSessao;
                        t->CodFilial = cfg.filial;
                        t->CodFilialTransf = cfg.filial;
                        t->NumeroDocumento = operador(dono);
                        t->Historico = "Abertura do Caixa " + caixaSessao + " em Dinheiro. " + " Ponto de Venda " +
                                       pdv + kIntegracao;
                        t->Data = e.Data;
                        t->DataCompensacao = e.Data;
                        t->DataDigitacao = e.Data;
                        t->Valor = -e.Valor.GetValue();
                        t->Tipo = std::string("T");
                        t->Compensado = std::string("T");
                        t->Predatado = std::string("F");
                        t->Flag_SessaoCaixa = std::string("A");
                        s.Extrato.push_back(std::move(t));
                    } else {
                        id = novoId("FEXTRATO", "IDEXTRATO");
                    }
                }
                e.IdExtrato = id;
                e.Historico = "Abertura do Caixa " + caixa + " em Dinheiro" + kIntegracao;
                prefixo = "ABER";
            } else {
                continue;
            }
            e.NumeroDocumento = prefixo + PadZerosLeft(std::to_string(lancamento), 7);
        }
    }

    // The note's access key the batch carries for the sale (empty when none).
    std::string chaveDaNota(int id) const
    {
        for (const auto &nota : s.Nota)
            if (nota->MovimentoID.GetValue() == id)
                return Trim(nota->ChaveAcesso.GetValue());
        return {};
    }

    // Whether the back office's sale under this sale's checkout id is this
    // very sale (sent again after a lost reply), and not another one that a
    // checkout put back to an older copy of its database gave the same id.
    // Compared on what the back office keeps of every sale, those written by
    // the previous release too: two different note keys are two sales; the
    // same key, or a key on one side only, leaves it to the number and the
    // moment of emission (the series is the back office's own setting, which
    // may have changed since). The key alone is not enough: a sale of a
    // checkout put back to a copy gets the id and number of a sale lost with
    // it, and so that sale's key, until its note is refused as another
    // document's.
    bool mesmaVenda(const TRetornoMov &mov, const db::ResultSet &ja) const
    {
        const auto texto = [&](std::size_t i) { return ja.isNull(i) ? std::string{} : Trim(ja.getString(i)); };
        const std::string chaveGuardada = texto(4);
        const std::string chave = chaveDaNota(mov.Id.GetValue());
        if (!chaveGuardada.empty() && !chave.empty() && chaveGuardada != chave)
            return false;
        if (SemZerosEsquerda(texto(1)) != SemZerosEsquerda(Trim(mov.NumeroMov.GetValue())))
            return false;
        if (!ja.isNull(std::size_t{2}) && mov.DataEmissao.GetHasValue() &&
            std::floor(ja.getDateTime(std::size_t{2}).value) != std::floor(mov.DataEmissao.GetValue().value))
            return false;
        if (!ja.isNull(std::size_t{3}) && mov.HorarioEmissao.GetHasValue() &&
            !mesmoMomento(ja.getDateTime(std::size_t{3}), mov.HorarioEmissao.GetValue()))
            return false;
        return true;
    }

    // Whether the series' number `mov` brings is already another sale's of
    // its point of sale, in the back office or earlier in this batch (a
    // checkout put back to a copy gives a lost sale's number, and so its
    // note's, to a new sale; a copy of the checkout sold under the same
    // numbers). Says how to name that sale and whether every such sale is
    // one a copy's upload stored; nothing when the number is free or the
    // sale there is this very one (a row of the previous release). By
    // IX_TMOV_NUMERO: the number's few entries.
    void numeroDeOutraVenda(const TRetornoMov &mov, const TConjunto &conj, TVendaNaRetaguarda &fatos)
    {
        const std::string numero = SemZerosEsquerda(Trim(mov.NumeroMov.GetValue()));
        if (numero.empty())
            return;
        for (const auto &[serie, recebido] : series)
            if (serie == conj.serie && SemZerosEsquerda(Trim(recebido)) == numero) {
                fatos.numeroDeOutra = "outra venda deste envio";
                return;
            }
        auto ja = c.execute("SELECT IDMOV, NUMEROMOV, DATAEMISSAO, HORARIOEMISSAO, CHAVEACESSO, IDTESSIK FROM TMOV"
                            " WHERE CODEMPRESA = ? AND CODFILIAL = ? AND SERIE = ? AND NUMEROMOV = ?"
                            " AND CODPONTOVENDA = ? AND IDMOV > 0",
                            db::Params{cfg.empresa, cfg.filial, conj.serie, NumeroDocumento(numero, cfg.largura),
                                       mov.CodPontoVenda.GetValue()});
        bool todasDeCopia = true;
        for (bool mais = !ja.empty(); mais; mais = ja.next()) {
            if (mesmaVenda(mov, ja))
                continue;
            const bool deCopia = copias && copias->DeCopia(banco, ja.getInt(std::size_t{0}));
            if (!fatos.numeroDeOutra || (todasDeCopia && !deCopia)) {
                fatos.numeroDeOutra =
                    std::string(deCopia ? "uma venda de uma cópia do ponto de venda gravada antes na retaguarda"
                                        : "outra venda na retaguarda") +
                    (ja.isNull(std::size_t{5}) ? std::string()
                                               : " (ID " + std::to_string(ja.getInt(std::size_t{5})) + " do caixa)");
                fatos.idMovDoNumero = ja.getInt(std::size_t{0});
            }
            todasDeCopia = todasDeCopia && deCopia;
        }
        fatos.numeroDeCopia = fatos.numeroDeOutra && todasDeCopia;
    }

    // The branch's CNPJ, digits only (empty when the back office keeps none).
    const std::string &cnpjDaFilial()
    {
        if (!cnpjFilialLido) {
            cnpjFilialLido = true;
            cnpjFilial = OnlyDigits(texto("SELECT CGC FROM GFILIAL WHERE CODEMPRESA = ? AND CODFILIAL = ?",
                                          db::Params{cfg.empresa, cfg.filial}));
        }
        return cnpjFilial;
    }

    // Whether this sale may go into the books the batch is filed in (the
    // branch, series and sessions of the batch's point of sale, which its
    // session rows name: the point of sale the checkout is set to now).
    // A sale of another point of sale, or whose note another CNPJ issued or
    // another series numbers, is a checkout moved to another point of sale
    // or store with sales of the old one unsent: filed here, the note's
    // number would land in another series and its sale in another store's
    // books. Answers why it may not; nothing when it may.
    std::optional<std::string> foraDosLivros(const TRetornoMov &mov, const TConjunto &conj)
    {
        const std::string chaveNota = chaveDaNota(mov.Id.GetValue());
        const bool chaveValida = chaveNota.size() == 44 && OnlyDigits(chaveNota) == chaveNota;
        if (chaveValida) {
            const std::string emitente = chaveNota.substr(6, 14);
            if (!cnpjDaFilial().empty() && emitente != cnpjDaFilial())
                return "a nota dela foi emitida pelo CNPJ " + emitente + ", e o ponto de venda " + PeerText(pdv) +
                       " desta retaguarda é da filial " + std::to_string(cfg.filial) + " (CNPJ " + cnpjDaFilial() +
                       "); ela vai para a retaguarda da loja que a emitiu, com o caixa apontado de novo para ela";
        }
        const std::string proprio = Trim(mov.CodPontoVenda.GetValue());
        if (!proprio.empty() && proprio != pdv)
            return "ela é do ponto de venda " + PeerText(proprio) + ", e este envio é do ponto de venda " +
                   PeerText(pdv) + " (o configurado agora no caixa); ela vai com o caixa configurado de novo como " +
                   PeerText(proprio);
        if (chaveValida && chaveNota.substr(20, 2) == "65") {
            const std::string serieNota = SemZerosEsquerda(chaveNota.substr(22, 3));
            if (serieNota != SemZerosEsquerda(Trim(conj.serie)))
                return "a nota dela é da série " + serieNota + ", e o ponto de venda " + PeerText(pdv) +
                       " tem a série " + PeerText(conj.serie) + " nesta retaguarda (ela vai quando o ponto de venda"
                       " tiver de novo a série " + serieNota + ": a série de um ponto de venda muda depois de"
                       " enviadas as suas vendas)";
        }
        return std::nullopt;
    }

    // The session rows carry no point of sale of their own: a session whose
    // every sale of the batch is out of these books is the moved checkout's
    // old session, and goes with them.
    void VendasForaDosLivros()
    {
        for (const auto &mov : s.Movimento) {
            if (!mov->IdSessao.GetHasValue())
                continue;
            auto &sessao = sessoesForaDosLivros[mov->IdSessao.GetValue()];
            ++sessao.vendas;
            const bool fiscal = maiusculas(mov->Fiscal.GetValue()) == "T";
            if (const auto motivo = foraDosLivros(*mov, fiscal ? cfg.fiscal : cfg.preVenda)) {
                ++sessao.fora;
                if (sessao.motivo.empty())
                    sessao.motivo = *motivo;
            }
        }
    }

    // Refuses the sale by name with nothing of it written: the agent keeps
    // it unsent.
    void recusaVenda(TRetornoMov &mov, const std::string &motivo)
    {
        mov.Integrado = std::string("T");
        mov.ErroIntegracao = std::string("T");
        mov.VendaJaIntegrada = std::string("F");
        mov.IdMov = 0;
        recusa("Venda " + PeerText(mov.NumeroMov.GetValue()) + " (série " + PeerText(mov.Serie.GetValue()) +
               ") do ponto de venda " + PeerText(mov.CodPontoVenda.GetValue()) + " recusada: " + motivo +
               "; nada dela foi gravado.");
    }

    void Venda(TRetornoMov &mov)
    {
        const int id = mov.Id.GetValue();
        const bool fiscal = maiusculas(mov.Fiscal.GetValue()) == "T";
        const TConjunto &conj = fiscal ? cfg.fiscal : cfg.preVenda;
        if (foraDaFaixa(id)) {
            recusaVenda(mov, "o ID " + std::to_string(id) + " está fora da faixa dos IDs de um caixa (1 a " +
                                 std::to_string(retorno::kMaiorIdDoPdv) + ")");
            return;
        }
        if (const auto motivo = foraDosLivros(mov, conj)) {
            recusaVenda(mov, *motivo);
            return;
        }
        TVendaNaRetaguarda fatos;
        std::optional<db::ResultSet> ja;
        if (id == 0) {
            fatos.id = TVendaNaRetaguarda::TId::EstaVenda;
        } else {
            ja = c.execute("SELECT FIRST 1 IDMOV, NUMEROMOV, DATAEMISSAO, HORARIOEMISSAO, CHAVEACESSO FROM TMOV"
                           " WHERE CODEMPRESA = ? AND IDTESSIK = ? AND CODFILIAL = ? AND CODPONTOVENDA = ?"
                           " AND IDMOV > 0",
                           db::Params{cfg.empresa, id, cfg.filial, mov.CodPontoVenda.GetValue()});
            if (!ja->empty())
                fatos.id = mesmaVenda(mov, *ja) ? TVendaNaRetaguarda::TId::EstaVenda
                                                : TVendaNaRetaguarda::TId::OutraVenda;
        }
        if (fatos.id != TVendaNaRetaguarda::TId::EstaVenda)
            numeroDeOutraVenda(mov, conj, fatos);
        switch (DestinoDaVenda(daCopia, fatos)) {
        case TDestinoVenda::NovoId: {
            // Another sale holds the id: this one is refused by name and
            // nothing of it is written; the agent leaves it unsent. The
            // back office's last id tells the agent where new ids start.
            const std::string guardado = ja->isNull(std::size_t{1}) ? std::string{} : ja->getString(std::size_t{1});
            mov.Integrado = std::string("T");
            mov.ErroIntegracao = std::string("T");
            mov.VendaJaIntegrada = std::string("F");
            mov.IdUsadoPorOutraVenda = std::string("T");
            mov.UltIdVendaRetaguarda = ultimoIdTessik("TMOV", mov.CodPontoVenda.GetValue());
            recusa("Venda " + PeerText(mov.NumeroMov.GetValue()) + " (série " + PeerText(mov.Serie.GetValue()) +
                   ") do ponto de venda " + PeerText(mov.CodPontoVenda.GetValue()) + " recusada: o ID " +
                   std::to_string(id) + " já é de outra venda na retaguarda (número " + PeerText(guardado) +
                   "); nada dela foi gravado.");
            return;
        }
        case TDestinoVenda::JaGravada:
            mov.Integrado = std::string("T");
            mov.VendaJaIntegrada = std::string("T");
            mov.ErroIntegracao = std::string("T");
            jaIntegradas.push_back(&mov);
            WriteLog("\r\nErro na integração de venda. PV [" + PeerText(mov.CodPontoVenda.GetValue()) + "]\r\n" +
                     " Venda já integrada. ID do Movimento no banco do PDV = " + std::to_string(id));
            return;
        case TDestinoVenda::RecusadaNumero:
            // Two sales under one number are two notes under it: this one
            // is refused by name and nothing of it is written; the agent
            // keeps it unsent.
            recusaVenda(mov, "o número " + PeerText(mov.NumeroMov.GetValue()) + " da série já é de " +
                                 *fatos.numeroDeOutra);
            return;
        case TDestinoVenda::RecusadaDaCopia:
            // For good: its agent marks it refused and keeps it, and
            // support takes it on from what this says.
            mov.Integrado = std::string("T");
            mov.ErroIntegracao = std::string("T");
            mov.VendaJaIntegrada = std::string("F");
            mov.VendaRecusadaDaCopia = std::string("T");
            mov.IdMov = 0;
            recusa(TextoRecusaDaCopia(mov.CodPontoVenda.GetValue(), mov.NumeroMov.GetValue(), mov.Serie.GetValue(),
                                      id, chaveDaNota(id), *fatos.numeroDeOutra));
            return;
        case TDestinoVenda::Grava:
            // Said once the sale is committed.
            if (fatos.numeroDeOutra)
                avisos.emplace_back(&mov, "\r\nPV [" + PeerText(pdv) + "]\r\n Venda " + PeerText(mov.NumeroMov.GetValue()) +
                         " (série " + PeerText(mov.Serie.GetValue()) + ", ID " + std::to_string(id) +
                         " do caixa) do ponto de venda gravada: o número já era de " + *fatos.numeroDeOutra +
                         " (IDMOV " + std::to_string(fatos.idMovDoNumero) +
                         "), que fica como está. Suporte Técnico: a nota da venda da cópia tem o número desta e não "
                         "vale; cancele-a ou inutilize o número, emita uma nota nova para ela e acerte a venda da "
                         "cópia na retaguarda.");
            break;
        }
        if (sessaoRecusada(mov.IdSessao.GetValue())) {
            // Its session goes again under a new id, and the sale with it.
            mov.ErroIntegracao = std::string("T");
            mov.VendaJaIntegrada = std::string("F");
            mov.IdMov = 0;
            WriteLog("\r\nErro na integração de venda. PV [" + PeerText(pdv) + "]\r\n" +
                     " Sessão de caixa recusada. ID do Movimento no banco do PDV = " + std::to_string(id));
            return;
        }
        std::vector<TRetornoMovItens *> itens;
        for (auto &item : s.MovimentoItem)
            if (item->MovimentoId.GetValue() == id)
                itens.push_back(item.get());
        if (itens.empty()) {
            mov.ErroIntegracao = std::string("T");
            mov.IdMov = 0;
            WriteLog("\r\nErro na integração de venda. PV [" + PeerText(pdv) + "]\r\n" +
                     " Venda sem Itens. ID do Movimento no banco do PDV = " + std::to_string(id));
            return;
        }

        const std::string numeroRecebido = mov.NumeroMov.GetValue();
        mov.IdMov = novoId("TMOV", "IDMOV");
        const int idMov = mov.IdMov.GetValue();
        mov.CodFilial = cfg.filial;
        mov.CodEmpresa = cfg.empresa;
        mov.CodTmv = conj.codTmv;
        mov.CodLoc = conj.codLoc;
        mov.Serie = conj.serie;
        series.push_back({conj.serie, numeroRecebido});
        mov.NumeroMov = NumeroDocumento(numeroRecebido, cfg.largura);
        if (!cfg.codVen1.empty()) {
            mov.CodVen1 = cfg.codVen1;
        } else if (const auto usuario = numero(Trim(mov.CodUsuario.GetValue()))) {
            mov.CodVen1 = texto("SELECT FIRST 1 CODVEN FROM TVENDEDOR WHERE CODEMPRESA = ? AND IDUSU = ? ORDER BY CODVEN",
                                db::Params{cfg.empresa, static_cast<std::int64_t>(*usuario)});
        }
        mov.Tipo = std::string("1");
        mov.DataMovimento = mov.DataEmissao;
        mov.FreteCifOuFob = std::string("4");
        mov.ValorTotalProduto = mov.ValorBruto;
        mov.TotProdutoSemPromocao = mov.ValorBruto;
        mov.ValorSemPromocao = mov.ValorBruto;
        mov.Emitente = std::string("E");
        if (!mov.CgcConsumidor.GetValue().empty()) {
            const TDocumentoPessoa doc = DocumentoPessoa(mov.CgcConsumidor.GetValue());
            mov.CgcConsumidor = doc.documento;
            mov.TipoPessoaConsumidor = doc.tipoPessoa;
        }
        if (!mov.ValorDesc.GetHasValue()) {
            zero(mov.ValorDesc);
            zero(mov.PercentualDesc);
        }
        mov.CodCCusto = centroCusto(mov.CodCpg.GetValue());
        mov.IdSessao = idSessaoPorChave(mov.IdSessao.GetValue());
        mov.Integrado = std::string("T");

        if (fiscal) {
            mov.GerarNfe = std::string("T");
            mov.NfeFinalidaDeEmissao = std::string("1");
            mov.ModeloDocumento = std::string("65");
            mov.CodNat = primeirosCaracteres(itens.front()->CodNat.GetValue(), 5);
            mov.IndicadorPresenca = 1;
        } else {
            mov.GerarNfe = std::string("F");
            mov.ModeloDocumento = conj.modelo;
        }
        const double bruto = mov.ValorBruto.GetValue();
        if (mov.ValorDesp.GetHasValue() && bruto != 0) {
            mov.PercentualDesp = mov.ValorDesp.GetValue() / bruto * 100;
        } else {
            zero(mov.PercentualDesp);
            if (!mov.ValorDesp.GetHasValue())
                zero(mov.ValorDesp);
        }

        // A sale with its note arrives with the note's share of the sale's
        // discount on each item (they add up to the discount): the store's
        // books state what the note states. Without them (a sale without a
        // note, or from a checkout that keeps no shares) the share follows
        // the item's value.
        const auto cents = [](double v) { return std::llround(RoundValue(v, 2) * 100); };
        std::int64_t partes = 0;
        for (const TRetornoMovItens *item : itens)
            partes += cents(item->RateioDesc.GetValue());
        const bool partesDaNota = cents(mov.ValorDesc.GetValue()) > 0 && partes == cents(mov.ValorDesc.GetValue());
        for (TRetornoMovItens *item : itens) {
            item->IdMov = idMov;
            item->FlagEfeitoSaldo = conj.operacao;
            item->CodEmpresa = cfg.empresa;
            item->QuantidadeOriginal = item->Quantidade;
            item->ValorLiquido = item->ValorTotalItem;
            if (!partesDaNota)
                item->RateioDesc = bruto != 0
                                       ? RoundValue(mov.ValorDesc.GetValue() * item->ValorTotalItem.GetValue() / bruto, 4)
                                       : 0.0;
            if (!item->RateioDesp.GetHasValue())
                zero(item->RateioDesp);
            const std::string codSit = texto("SELECT CODSIT FROM TPRODUTO WHERE CODEMPRESA = ? AND CODPRD = ?",
                                             db::Params{cfg.empresa, item->CodPrd.GetValue()});
            if (!codSit.empty())
                item->CodSit = codSit;
            ultimasVendas.push_back({item->CodPrd.GetValue(), item->PrecoUnitario.GetValue(), mov.DataEmissao.GetValue()});
            estoque.push_back({item, &conj});
            if (fiscal) {
                tributo(*item, idMov, "ICMS", 1, item->BaseCalculoIcms, item->AliquotaIcms, item->ValorIcms, {});
                tributo(*item, idMov, "PIS", 2, item->BaseCalculoPis, item->AliquotaPis, item->ValorPis,
                        item->CstPisCofins.GetValue());
                tributo(*item, idMov, "COFINS", 3, item->BaseCalculoCofins, item->AliquotaCofins, item->ValorCofins,
                        item->CstPisCofins.GetValue());
            }
        }

        Recebimentos(mov, fiscal, conj);

        if (fiscal) {
            for (auto &nota : s.Nota) {
                if (nota->MovimentoID.GetValue() != id)
                    continue;
                nota->IdMov = idMov;
                nota->CodEmpresa = std::to_string(cfg.empresa);
                mov.GerarNfe = std::string("T");
                if (nota->CStat.GetValue() == "0")
                    nota->CStat = std::string();
                nota->XMotivo = primeirosCaracteres(nota->XMotivo.GetValue(), 149);
                mov.ChaveAcesso = nota->ChaveAcesso;
                break;
            }
        }
    }

    void tributo(const TRetornoMovItens &item, int idMov, const char *codTrb, int sequencial, const NullableDouble &base,
                 const NullableDouble &aliquota, const NullableDouble &valor, const std::string &situacao)
    {
        auto t = std::make_unique<TRetornoRbMov>();
        t->CodEmpresa = cfg.empresa;
        t->IdMov = idMov;
        t->NSeqItmMov = item.NSeq;
        t->CodTrb = std::string(codTrb);
        t->Sequencial = sequencial;
        t->Editado = std::string("T");
        auto valorOuZero = [](NullableDouble &campo, const NullableDouble &origem) {
            campo = origem.GetValue();
            NullableSetState(campo, true);
        };
        valorOuZero(t->BaseDeCalculo, base);
        valorOuZero(t->Aliquota, aliquota);
        valorOuZero(t->BaseDeCalculoCalculada, base);
        valorOuZero(t->Valor, valor);
        if (!situacao.empty())
            t->SitTributaria = situacao;
        s.RbMov.push_back(std::move(t));
    }

    void rateio(const char *origem, int idLan, const std::string &ccusto, TDate data, double valor,
                const std::string &historico, const char *dc)
    {
        auto r = std::make_unique<TRetornoFlanRatCCusto>();
        r->CodEmpresa = cfg.empresa;
        r->Origem = std::string(origem);
        r->IdLan = idLan;
        r->CodFilial = cfg.filial;
        r->CCusto = ccusto;
        r->Data = data;
        r->Valor = valor;
        r->Historico = historico;
        r->DC = std::string(dc);
        r->Inativo = std::string("F");
        r->DataDigitacao = data;
        s.RatCCusto.push_back(std::move(r));
    }

    void Recebimentos(TRetornoMov &mov, bool fiscal, const TConjunto &conj)
    {
        const int id = mov.Id.GetValue();
        const std::string nome = nomeFantasia(mov.CodCfo.GetValue());
        const std::string ccusto = mov.CodCCusto.GetValue();
        std::vector<TRetornoLancamento *> baixados;
        for (auto &lan : s.Lancamento) {
            if (lan->MovimentoId.GetValue() != id)
                continue;
            lan->IdLan = novoId("FLAN", "IDLAN");
            if (lan->ValorBaixado.GetHasValue()) {
                if (lan->ValorBaixado.GetValue() > lan->ValorOriginal.GetValue())
                    lan->ValorBaixado = lan->ValorOriginal;
                mov.ValorRecebido = mov.ValorRecebido.GetValue() + lan->ValorBaixado.GetValue();
                if (lan->ValorBaixado.GetValue() > 0) {
                    lan->StatusLan = std::string("B");
                    baixados.push_back(lan.get());
                }
            } else {
                lan->StatusLan = std::string("A");
            }
            lan->IdMov = mov.IdMov;
            lan->CodVen = mov.CodVen1;
            lan->PagRec = std::string("R");
            lan->CodCaixa = cfg.codCaixa;
            lan->CodTdo = conj.codTdo;
            lan->CodFilial = cfg.filial;
            lan->CodEmpresa = cfg.empresa;
            lan->CodCfo = mov.CodCfo;
            lan->NumeroDocumento = NumeroDocumento(lan->NumeroDocumento.GetValue(), cfg.largura);
            const std::string numeroDoc = lan->NumeroDocumento.GetValue();
            lan->Historico = (fiscal ? "REF. NFCe " + numeroDoc : "REF. " + mov.Serie.GetValue() + " " + numeroDoc) +
                             " DE " + nome + kIntegracao;
            if (!ccusto.empty()) {
                lan->CCusto = ccusto;
                rateio("L", lan->IdLan.GetValue(), ccusto, lan->DataEmissao.GetValue(), lan->ValorOriginal.GetValue(),
                       lan->Historico.GetValue(), "C");
            }
        }
        if (baixados.empty())
            return;

        // Each payment line once, with its own receivable: the one of the same
        // number and instalment, else the first settled; change goes with
        // the first instalment.
        for (std::size_t i = 0; i < s.Extrato.size(); ++i) {
            TRetornoExtrato &e = *s.Extrato[i];
            if (e.MovimentoId.GetValue() != id || !e.SessaoCaixaOperacao.GetValue().empty() || e.IdExtrato.GetValue() > 0)
                continue;
            const bool troco = e.Valor.GetValue() < 0;
            TRetornoLancamento *lan = nullptr;
            const std::string numeroLinha = NumeroDocumento(e.NumeroDocumento.GetValue(), cfg.largura);
            for (TRetornoLancamento *b : baixados) {
                if (troco ? b->Parcela.GetValue() == 1
                          : b->NumeroDocumento.GetValue() == numeroLinha && b->Parcela.GetValue() == e.Parcela.GetValue()) {
                    lan = b;
                    break;
                }
            }
            if (!lan && !troco)
                lan = baixados.front();
            if (!lan)
                continue;
            e.CodUsuario = mov.CodUsuario.GetValue();
            if (troco) {
                e.Tipo = std::string("S");
                e.Historico = "Troco ref. " + numeroLinha + "/1 " + nome + kIntegracao;
            } else {
                e.Historico = "RECEB. DOC. " + numeroLinha + " " + nome + kIntegracao;
            }
            if (e.NumeroParcelaCartao.GetValue() > 0) {
                const int dias = inteiro("SELECT NDIASVENCIMENTO FROM FFORMAPAG WHERE CODEMPRESA = ? AND CODFORMA = ?",
                                         db::Params{cfg.empresa, e.CodForma.GetValue()});
                if (dias > 0)
                    e.DataVencimento = TDate(e.Data.GetValue().value + dias * e.ParcelaCartao.GetValue());
                e.Parcela = e.ParcelaCartao;
                e.NParcela = e.NumeroParcelaCartao;
            }
            e.IdExtrato = novoId("FEXTRATO", "IDEXTRATO");
            links.push_back({e.IdExtrato.GetValue(), lan->IdLan.GetValue()});
            e.IdSessao = idSessaoPorChave(e.SessaoCaixaId.GetValue());
            if (formaDinheiro(e.CodForma.GetValue())) {
                e.Compensado = std::string("T");
                e.DataCompensacao = e.Data;
            }
            if (!e.NumeroCheque.GetValue().empty()) {
                e.ECheque = std::string("T");
                e.DataVencimento = e.DataVencimentoCheque;
                e.Predatado = std::string(e.DataVencimentoCheque.GetValue().value > e.Data.GetValue().value ? "T" : "F");
                e.TipoPessoa = DocumentoPessoa(e.CnpjCpf.GetValue()).tipoPessoa;
            }
            if (!e.EndToEndIdPix.GetValue().empty())
                e.EndToEndLdPix = e.EndToEndIdPix;
            if (e.IdBandeiraCartaoSefaz.GetHasValue()) {
                const std::string codBandeira = bandeira(e.IdBandeiraCartaoSefaz.GetValue());
                if (!codBandeira.empty())
                    e.CodBandeira = codBandeira;
            }
            e.CodCaixa = cfg.codCaixa;
            e.CodFilial = cfg.filial;
            e.CodEmpresa = cfg.empresa;
            e.NumeroDocumento = numeroLinha;
            e.KeyPdv = chave(e.LancamentoId.GetValue());
            if (!ccusto.empty()) {
                e.CCusto = ccusto;
                rateio("E", e.IdExtrato.GetValue(), ccusto, e.Data.GetValue(), e.Valor.GetValue(),
                       e.Historico.GetValue(), e.Tipo.GetValue() == "S" ? "D" : "C");
            }
        }
    }

    // ---- the one transaction ---------------------------------------------

    template <class Array, class Filtro>
    void grava(Array &array, Filtro filtro)
    {
        for (auto &record : array) {
            if (!filtro(*record))
                continue;
            record->SetConnection(&c);
            record->Post();
        }
    }

    void NumeroSerie(const std::string &serie, const std::string &numeroVenda)
    {
        const auto novo = numero(Trim(numeroVenda));
        if (!novo)
            return;
        db::ResultSet atual = c.execute(
            "SELECT NUMERO FROM TNUMSERIEFILIAL WHERE CODEMPRESA = ? AND SERIE = ? AND CODFILIAL = ?",
            db::Params{cfg.empresa, serie, cfg.filial});
        if (!atual.empty() && !atual.isNull(std::size_t{0})) {
            // A late older sale never lowers the series' last number.
            if (const auto gravado = numero(Trim(atual.getString(std::size_t{0}))); gravado && *gravado >= *novo)
                return;
        }
        try {
            c.execute("UPDATE OR INSERT INTO TNUMSERIEFILIAL (CODEMPRESA, SERIE, CODFILIAL, NUMERO) VALUES (?, ?, ?, ?)"
                      " MATCHING (CODEMPRESA, SERIE, CODFILIAL)",
                      db::Params{cfg.empresa, serie, cfg.filial, numeroVenda});
        } catch (const db::UniqueViolation &e) {
            // Another point of sale's upload made the series' row meanwhile:
            // the number read above is no longer the last, so the batch goes
            // again as for any other conflict.
            throw db::TransactionConflict(e.what(), e.statement(), e.errorCode(), e.sqlState());
        }
    }

    void Grava()
    {
        // Read committed: a balance another upload changed meanwhile is
        // added to, never overwritten.
        db::Transaction transaction(c);
        grava(s.SessaoCaixa, [](const TRetornoSessaoCaixa &sessao) { return sessao.IdSessao.GetValue() > 0; });
        grava(s.SessaoFechamento, [](const TRetornoSessaoFechamento &f) { return f.IdSessao.GetValue() > 0; });
        grava(s.Movimento, [](const TRetornoMov &m) { return m.IdMov.GetValue() > 0; });
        grava(s.MovimentoItem, [](const TRetornoMovItens &i) { return i.IdMov.GetValue() > 0; });
        grava(s.Lancamento, [](const TRetornoLancamento &l) { return l.IdLan.GetValue() > 0; });
        grava(s.Extrato, [](const TRetornoExtrato &e) { return e.IdExtrato.GetValue() > 0; });
        grava(s.Nota, [](const TRetornoNfe &n) { return n.IdMov.GetValue() > 0; });
        grava(s.RatCCusto, [](auto &) { return true; });
        grava(s.RbMov, [](auto &) { return true; });

        for (const auto &[serie, numeroVenda] : series)
            NumeroSerie(serie, numeroVenda);
        for (const auto &[idExtrato, idLan] : links)
            if (idExtrato > 0 && idLan > 0)
                c.execute("UPDATE OR INSERT INTO FEXTRATOLANC (IDEXTRATO, IDLAN, CODEMPRESA) VALUES (?, ?, ?)"
                          " MATCHING (IDEXTRATO, IDLAN, CODEMPRESA)",
                          db::Params{idExtrato, idLan, cfg.empresa});
        // Product rows are locked in one order (by code, items of one product
        // in their own order) so two uploads never wait on each other in turn.
        std::stable_sort(ultimasVendas.begin(), ultimasVendas.end(),
                         [](const TUltimaVenda &a, const TUltimaVenda &b) { return a.codPrd < b.codPrd; });
        std::stable_sort(estoque.begin(), estoque.end(), [](const auto &a, const auto &b) {
            return a.first->CodPrd.GetValue() < b.first->CodPrd.GetValue();
        });
        for (const auto &venda : ultimasVendas)
            RegistraUltimaVenda(c, cfg.empresa, venda.codPrd, cfg.filial, venda.preco, venda.data);
        for (const auto &[item, conj] : estoque) {
            const TMovimentoEstoque movido = MovimentaEstoque(c, cfg.empresa, cfg.filial, conj->codLoc, conj->operacao,
                                                              item->CodPrd.GetValue(), item->Quantidade.GetValue());
            item->Quantidade = movido.quantidade;
        }
        // A copy's sales are recorded as a copy's before they are committed
        // (a line of a batch rolled back names no stored sale): the holder's
        // sale under the same number is stored beside each.
        if (daCopia && copias)
            for (const auto &mov : s.Movimento)
                if (mov->IdMov.GetValue() > 0)
                    copias->Anota({banco, mov->IdMov.GetValue(), mov->CodPontoVenda.GetValue(), mov->Serie.GetValue(),
                                   mov->NumeroMov.GetValue(), mov->Id.GetValue(), Trim(mov->ChaveAcesso.GetValue())});
        // Everything of the batch is written and nothing is committed: the
        // back office must show none of it after a crash here.
        ZEL_FAULT_POINT("halvex.upload-in-transaction");
        try {
            transaction.commit();
        } catch (const std::exception &e) {
            throw std::runtime_error("GravaVendasRetaguarda/CommitWork " + std::string(e.what()));
        }
        for (const auto &[mov, aviso] : avisos)
            if (mov->IdMov.GetValue() > 0)
                WriteLog(aviso);
    }

    struct TUltimaVenda {
        std::string codPrd;
        double preco;
        TDate data;
    };

    db::Connection &c;
    db::Connection &ids;
    TSetClassesRetorno &s;
    std::string pdv;
    const TVendasDeCopias *copias;
    std::string banco;
    bool daCopia;
    TConfigPdv cfg;
    bool formaDinheiroLida = false;
    std::string primeiraForma;
    bool cnpjFilialLido = false;
    std::string cnpjFilial;
    std::vector<const TRetornoMov *> jaIntegradas;
    std::vector<std::string> conflitos;
    // The holder's sales stored beside a copy's under the same number, and
    // what the log says of each for support.
    std::vector<std::pair<const TRetornoMov *, std::string>> avisos;
    // The batch's sessions refused whole: an id out of the range, or every
    // sale of theirs out of these books.
    std::vector<int> sessoesForaDaFaixa;
    struct TSessaoDoLote {
        int vendas = 0, fora = 0;
        std::string motivo;
    };
    std::map<int, TSessaoDoLote> sessoesForaDosLivros;
    std::vector<std::pair<std::string, std::string>> series;
    std::vector<std::pair<int, int>> links;
    std::vector<TUltimaVenda> ultimasVendas;
    std::vector<std::pair<TRetornoMovItens *, const TConjunto *>> estoque;
};

void marcaFalha(TSetClassesRetorno &set, const std::vector<const TRetornoMov *> &jaIntegradas)
{
    for (auto &sessao : set.SessaoCaixa)
        sessao->ErroIntegracao = std::string("T");
    for (auto &mov : set.Movimento) {
        if (std::find(jaIntegradas.begin(), jaIntegradas.end(), mov.get()) != jaIntegradas.end())
            continue;
        mov->ErroIntegracao = std::string("T");
        mov->VendaJaIntegrada = std::string("F");
    }
}

// What became of a copy's sales, said to its agent and in this log: they
// are the store's, and none may go unnamed.
std::string VendasDeCopia(const TSetClassesRetorno &set, const std::string &pdv)
{
    int gravadas = 0, jaIntegradas = 0, novoId = 0, pendentes = 0, recusadas = 0;
    for (const auto &mov : set.Movimento) {
        if (mov->VendaJaIntegrada.GetValue() == "T")
            ++jaIntegradas;
        else if (mov->VendaRecusadaDaCopia.GetValue() == "T")
            ++recusadas;
        else if (mov->IdUsadoPorOutraVenda.GetValue() == "T")
            ++novoId;
        else if (mov->IdMov.GetValue() > 0 && mov->ErroIntegracao.GetValue() != "T")
            ++gravadas;
        else
            ++pendentes;
    }
    std::string texto = "O ponto de venda " + PeerText(pdv) +
                        " é de outro computador: este PDV, uma cópia dele, não vende mais, e as vendas que fez vão"
                        " para a retaguarda. Deste envio: " +
                        std::to_string(gravadas) + " venda(s) gravada(s), " + std::to_string(jaIntegradas) +
                        " já estava(m) na retaguarda";
    if (novoId > 0)
        texto += ", " + std::to_string(novoId) + " com o ID de outra venda (vão com um novo ID no próximo envio)";
    if (recusadas > 0)
        texto += ", " + std::to_string(recusadas) +
                 " recusada(s) de vez: o número já é de outra venda (ficam nesta cópia para o Suporte Técnico, que "
                 "lança cada uma na retaguarda e emite uma nota nova para ela)";
    if (pendentes > 0)
        texto += ", " + std::to_string(pendentes) + " não gravada(s) (vão de novo no próximo envio)";
    return texto + ".";
}

std::string pontoDeVenda(const TSetClassesRetorno &set)
{
    if (!set.SessaoCaixa.empty() && !set.SessaoCaixa.front()->CodPdv.GetValue().empty())
        return set.SessaoCaixa.front()->CodPdv.GetValue();
    if (!set.Movimento.empty())
        return set.Movimento.front()->CodPontoVenda.GetValue();
    return {};
}

} // namespace

std::string IdBandeiraDoCodigo(int codigo)
{
    if (codigo >= 11 && codigo <= 22)
        return PadZerosLeft(std::to_string(codigo + 4), 4);
    if (codigo >= 10021 && codigo <= 10023)
        return "0005";
    if (codigo >= 10028 && codigo <= 10032)
        return "0006";
    if (codigo >= 10024 && codigo <= 10027)
        return "0010";
    static const std::map<int, const char *> mapa = {
        {1, "0001"}, {20002, "0001"}, {2, "0002"}, {20001, "0002"}, {6, "0003"}, {31, "0003"}, {20032, "0003"},
        {41, "0004"}, {20042, "0004"}, {10, "0005"}, {23, "0006"}, {10003, "0006"}, {4, "0007"}, {10037, "0007"},
        {20071, "0007"}, {9, "0008"}, {30, "0008"}, {10012, "0008"}, {20003, "0008"}, {20012, "0008"},
        {5, "0009"}, {27, "0010"}, {10001, "0010"}, {10054, "0010"}, {3, "0012"}, {7, "0013"}, {8, "0014"},
        {24, "0027"}, {25, "0028"}, {26, "0029"},
    };
    const auto it = mapa.find(codigo);
    return it == mapa.end() ? std::string{} : std::string(it->second);
}

TDocumentoPessoa DocumentoPessoa(const std::string &documento)
{
    const std::string digitos = OnlyDigits(documento);
    const std::string cpf = "###.###.###-##";
    if (digitos.size() == 11)
        return {ApplyMask(cpf, digitos), "F"};
    if (digitos.size() == 14)
        return {documento, "J"};
    if (documento.size() > 14)
        return {documento, "J"};
    return {ApplyMask(cpf, documento), "F"};
}

std::string NumeroDocumento(const std::string &numeroDoc, int largura)
{
    return PadZerosLeft(numeroDoc, largura);
}

std::string ProcessaVendasRetaguarda(THalvexModule &module, const std::string &payload, const std::string &database,
                                     const std::string &pdvDeOutro)
{
    // A copy's reply names the point of sale its agent keeps refused.
    std::vector<std::pair<std::string, std::string>> membros;
    if (!pdvDeOutro.empty())
        membros.emplace_back(kMembroPdvDeOutro, pdvDeOutro);
    std::unique_ptr<TSetClassesRetorno> set;
    if (payload.empty()) {
        WriteLog("\r\n" + DataHoraLog() + "\r\nErro ao converter JSON ->  Objeto\r\nJson Vazio");
    } else {
        set = TSetClassesRetorno::FromRequest(Cp1252ToUtf8(payload));
        if (!set)
            WriteLog("\r\n" + DataHoraLog() + "\r\nErro ao converter JSON ->  Objeto" + "\r\n" + PeerText(payload, kLogPayload));
    }
    if (!set) {
        set = std::make_unique<TSetClassesRetorno>();
        auto sessao = std::make_unique<TRetornoSessaoCaixa>();
        sessao->ErroIntegracao = std::string("T");
        set->SessaoCaixa.push_back(std::move(sessao));
        WriteLog("\r\n" + DataHoraLog() + "\r\nCriou posicao 0 para sessao\r\n Colocou erro na integracao posicao 0 = T");
        LogErroIntegracao(payload.empty() ? "Erro ao converter JSON ->  Json Vazio"
                                          : "Erro ao converter JSON ->  " + PeerText(payload, kLogPayload));
        return set->ToReply(payload.empty() ? "Erro ao converter JSON ->  Json Vazio"
                                            : "Erro ao converter JSON ->  Objeto",
                            membros);
    }

    const std::string pdv = pontoDeVenda(*set);
    std::lock_guard<std::mutex> lock(lockDoPdv(database + "|" + pdv));
    std::optional<TVendasDeCopias> copias;
    if (!module.Settings().pasta.empty())
        copias.emplace(module.Settings().pasta);
    std::vector<const TRetornoMov *> jaIntegradas;
    // Why the batch was refused, for the agent: this log is not on its machine.
    std::string erro;
    try {
        // The batch's attachment and a second one for the ids, each kept
        // for later requests when the upload ends.
        std::unique_ptr<TDMConexao> dm, dmIds;
        std::string motivo;
        if (!module.ConectaRetaguarda(dm, database, &motivo) || !module.ConectaRetaguarda(dmIds, database, &motivo))
            throw std::runtime_error(motivo);
        // A row another upload holds until its commit (a stock balance, the
        // series' last number) is waited for; when it still conflicts, the
        // whole batch, rolled back, is written again after a pause that grows,
        // for a bounded time: a busy back office is no refusal.
        const auto limite = std::chrono::steady_clock::now() + kEsperaLinhaEstoque;
        for (int tentativa = 1;; ++tentativa) {
            TGravacao gravacao(dm->ConexaoRetaguarda(), dmIds->ConexaoRetaguarda(), *set, pdv,
                               copias ? &*copias : nullptr, database, !pdvDeOutro.empty());
            try {
                gravacao.Executa();
                // The first few by name (the agent shows them in a message
                // box), the rest counted; this log names every one.
                const auto &conflitos = gravacao.Conflitos();
                for (std::size_t i = 0; i < conflitos.size() && i < kConflitosNomeados; ++i)
                    erro += (erro.empty() ? "" : "\r\n") + conflitos[i];
                if (conflitos.size() > kConflitosNomeados)
                    erro += "\r\nE mais " + std::to_string(conflitos.size() - kConflitosNomeados) +
                            " venda(s) ou sessão(ões) de caixa recusada(s) pelo mesmo motivo.";
                break;
            } catch (const db::TransactionConflict &e) {
                if (std::chrono::steady_clock::now() >= limite) {
                    jaIntegradas = gravacao.JaIntegradas();
                    throw;
                }
                WriteLog("GravaVendasRetaguarda: lote do ponto de venda " + PeerText(pdv) +
                         " em conflito com outro envio; gravado de novo (" + std::to_string(tentativa) + "): " +
                         PeerText(e.what(), kErrorTextLogBytes));
            } catch (...) {
                jaIntegradas = gravacao.JaIntegradas();
                throw;
            }
            // What this try marked and numbered is the request's again.
            set = TSetClassesRetorno::FromRequest(Cp1252ToUtf8(payload));
            if (!set)
                throw std::runtime_error("Erro ao converter JSON ->  Objeto");
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(2000, 50 << std::min(tentativa, 6))));
        }
    } catch (const std::exception &e) {
        marcaFalha(*set, jaIntegradas);
        if (!pdv.empty())
            WriteLog("Erro na integração de venda do Ponto de venda = " + PeerText(pdv) + "\r\n" +
                     PeerText(e.what(), kErrorTextLogBytes));
        LogErroIntegracao(e.what());
        erro = e.what();
    }
    if (!pdvDeOutro.empty()) {
        const std::string recebidas = VendasDeCopia(*set, pdvDeOutro);
        WriteLog("\r\n" + recebidas);
        erro = recebidas + (erro.empty() ? "" : "\r\n" + erro);
    }
    return set->ToReply(erro, membros);
}

void GravaVendasRetaguarda(THalvexModule &module, const std::string &payload, const net::PClientStruct &client,
                           const std::string &database, const std::string &pdvDeOutro)
{
    const std::string reply = ProcessaVendasRetaguarda(module, payload, database, pdvDeOutro);
    // Committed (or refused) but unanswered: the agent sends the batch
    // again, and its sales are already integrated.
    ZEL_FAULT_POINT("halvex.upload-committed");
    module.Server()->Write(client, "enviar_vendas_retaguarda", reply);
}

} // namespace zel::halvex
