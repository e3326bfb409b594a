#include "store_server/estoque.h"

#include "common/db/database_error.h"
#include "common/log/log.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zel::halvex {

namespace {

std::mutex &idLock()
{
    static std::mutex lock;
    return lock;
}

// Runs one statement again when another transaction held its row; the
// statement is atomic, so a failed try leaves nothing behind. Each try
// waits for the row (the connection's lock wait) and fails only once the
// other upload has committed it, often seconds later; when every checkout
// sends its backlog at once a row may pass through several uploads before
// this one gets it. What bounds the wait is the time, not the tries.
template <class F>
auto comRetentativa(F &&work, bool insereLinha = false)
{
    using Relogio = std::chrono::steady_clock;
    const auto limite = Relogio::now() + kEsperaLinhaEstoque;
    for (int tentativa = 1;; ++tentativa) {
        try {
            return work();
        } catch (const db::DatabaseError &e) {
            // A row another upload was inserting with the same key is
            // there once it commits: the statement then finds and updates it.
            const bool conflito = dynamic_cast<const db::TransactionConflict *>(&e) != nullptr ||
                                  (insereLinha && dynamic_cast<const db::UniqueViolation *>(&e) != nullptr);
            if (!conflito || Relogio::now() >= limite)
                throw;
            // The others that waited for the same row go first, in turn.
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * std::min(tentativa, 10)));
        }
    }
}

// "COL = NULLIF(COALESCE(COL, 0) + ?, 0)" for every position that moves,
// with the signed quantity of each.
struct Atualizacao {
    std::string sets;
    db::Params params;
};

Atualizacao atualizacao(const std::string &operacao, double quantidade, const char *prefixo, bool primeiraSemNumero)
{
    Atualizacao a;
    for (int i = 0; i < 10; ++i) {
        const char letra = operacao[static_cast<std::size_t>(i)];
        if (letra != 'A' && letra != 'D')
            continue;
        std::string coluna = prefixo;
        if (!(primeiraSemNumero && i == 0))
            coluna += std::to_string(i + 1);
        if (!a.sets.empty())
            a.sets += ", ";
        a.sets += coluna + " = NULLIF(COALESCE(" + coluna + ", 0) + ?, 0)";
        a.params.add(letra == 'A' ? quantidade : -quantidade);
    }
    return a;
}

} // namespace

int GeraSequencial(db::Connection &conexao, const std::string &tabela, const std::string &campo, int empresa)
{
    std::lock_guard<std::mutex> guard(idLock());
    try {
        db::Transaction transaction(conexao);
        auto incrementa = [&] {
            return comRetentativa([&] {
                db::ResultSet rows = conexao.execute(
                    "UPDATE GAUTOINC SET VALOR = COALESCE(VALOR, 0) + 1"
                    " WHERE TABELA = ? AND CAMPO = ? AND CODEMPRESA = ? RETURNING VALOR",
                    db::Params{tabela, campo, empresa});
                return rows.empty() || rows.isNull(std::size_t{0}) ? 0 : rows.getInt(std::size_t{0});
            });
        };
        int id = incrementa();
        if (id == 0) {
            try {
                conexao.execute("INSERT INTO GAUTOINC (TABELA, CAMPO, CODEMPRESA, VALOR) VALUES (?, ?, ?, 1)",
                                db::Params{tabela, campo, empresa});
                id = 1;
            } catch (const db::UniqueViolation &) {
                // Another writer made the row meanwhile: count on from it.
                id = incrementa();
            }
        }
        if (id <= 0)
            throw std::runtime_error("GAUTOINC sem valor para " + tabela + "." + campo);
        transaction.commit();
        return id;
    } catch (const std::exception &e) {
        WriteLog("GravaVendasRetaguarda/GeraSequencial: " + PeerText(e.what(), kErrorTextLogBytes));
        return 0;
    }
}

std::string OperacaoEstoque(const std::string &letras)
{
    std::string operacao = letras.substr(0, 10);
    operacao.resize(10, 'N');
    return operacao;
}

TMovimentoEstoque MovimentaEstoque(db::Connection &conexao, int empresa, int filial, const std::string &codLoc,
                                   const std::string &operacao, const std::string &codPrd, double quantidade)
{
    TMovimentoEstoque movimento{codPrd, quantidade};
    db::ResultSet fracionado = conexao.execute(
        "SELECT CODPRDPRINCIPAL, QTDEMBALAGEM FROM TPRODUTO WHERE CODEMPRESA = ? AND CODPRD = ?",
        db::Params{empresa, codPrd});
    const bool existe = !fracionado.empty();
    if (existe && !fracionado.isNull(std::size_t{0}) && !fracionado.getString(std::size_t{0}).empty()) {
        const std::string principal = fracionado.getString(std::size_t{0});
        const double embalagem = fracionado.isNull(std::size_t{1}) ? 0.0 : fracionado.getDouble(std::size_t{1});
        if (embalagem > 0) {
            movimento.codPrd = principal;
            movimento.quantidade = quantidade * embalagem;
        } else {
            // Without a pack size the main product's units are unknown: the
            // item's own product moves, and the back office is told.
            WriteLog("GravaVendasRetaguarda/Estoque: o produto " + PeerText(codPrd) + " tem produto principal " + principal +
                     " sem QTDEMBALAGEM; o saldo movido é o do próprio produto");
        }
    }
    const std::string op = OperacaoEstoque(operacao);

    bool produtoExiste = existe;
    if (movimento.codPrd != codPrd)
        produtoExiste = !conexao.execute("SELECT 1 FROM TPRODUTO WHERE CODEMPRESA = ? AND CODPRD = ?",
                                         db::Params{empresa, movimento.codPrd}).empty();
    if (produtoExiste) {
        Atualizacao produto = atualizacao(op, movimento.quantidade, "SALDOGERALFISICO", true);
        if (!produto.sets.empty()) {
            produto.params.add(empresa).add(movimento.codPrd);
            comRetentativa([&] {
                return conexao.execute("UPDATE TPRODUTO SET " + produto.sets + " WHERE CODEMPRESA = ? AND CODPRD = ?",
                                       produto.params);
            });
        }
        comRetentativa(
            [&] {
                return conexao.execute("UPDATE OR INSERT INTO TPRODSALDO (CODEMPRESA, CODFILIAL, CODLOC, CODPRD)"
                                       " VALUES (?, ?, ?, ?) MATCHING (CODEMPRESA, CODFILIAL, CODLOC, CODPRD)",
                                       db::Params{empresa, filial, codLoc, movimento.codPrd});
            },
            true);
    }
    Atualizacao saldo = atualizacao(op, movimento.quantidade, "SALDOFISICO", false);
    if (!saldo.sets.empty()) {
        saldo.params.add(empresa).add(filial).add(codLoc).add(movimento.codPrd);
        comRetentativa([&] {
            return conexao.execute("UPDATE TPRODSALDO SET " + saldo.sets +
                                       " WHERE CODEMPRESA = ? AND CODFILIAL = ? AND CODLOC = ? AND CODPRD = ?",
                                   saldo.params);
        });
    }
    return movimento;
}

void RegistraUltimaVenda(db::Connection &conexao, int empresa, const std::string &codPrd, int filial, double preco,
                         TDate data)
{
    comRetentativa([&] {
        return conexao.execute("UPDATE TPRODUTO SET DTULTIMAVENDA = ?, ULTPRECOVENDA = ?"
                               " WHERE CODEMPRESA = ? AND CODPRD = ?",
                               db::Params{data, preco, empresa, codPrd});
    });
    db::ResultSet custo = conexao.execute(
        "SELECT COALESCE(USARCUSTOPORFILIAL, 'F') FROM GFILIAL WHERE CODEMPRESA = ? AND CODFILIAL = ?",
        db::Params{empresa, filial});
    if (!custo.empty() && custo.getString(std::size_t{0}) == "T")
        comRetentativa(
            [&] {
                return conexao.execute("UPDATE OR INSERT INTO TPRODFIL (CODPRD, CODEMPRESA, CODFILIAL, DTULTIMAVENDA,"
                                       " ULTPRECOVENDA) VALUES (?, ?, ?, ?, ?) MATCHING (CODPRD, CODEMPRESA, CODFILIAL)",
                                       db::Params{codPrd, empresa, filial, data, preco});
            },
            true);
}

} // namespace zel::halvex
