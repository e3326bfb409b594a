/*
 * Reads a checkout database, a back-office database and records kept by outside services, and
 * turns each disagreement between them into one text entry. Most checks take their rows from one
 * side, look each up on the other and compare counts or rounded amounts; an empty result means
 * nothing disagreed. Some work in pairs: FinishedSales feeds AuthorisationsHeld, Balances taken
 * before and after a run feeds StockMovedOnce, and two LoadedTables snapshots feed
 * DifferentTables. The snapshots are plain text built by Rows, so they can be compared as strings.
 * No state is kept between calls, so the caller must hold the earlier snapshot itself.
 */
#include "faults/referees.h"

#include "common/datamodule/upload_queries.h"
#include "common/entities/secret_cipher.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zel::faults {

namespace {

// Changes only the bytes a to z, so the result does not depend on the locale and accented or
// multibyte text passes through untouched. Rows uses it on column names before looking them up in
// its skip list.
std::string upper(std::string text)
{
    for (char &ch : text)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

// The tables a full load writes and the columns that order their rows.
const std::pair<const char *, const char *> kLoadedTables[] = {
    {"CONDICAOPAGAMENTO", "CODIGO"}, {"CLIENTE", "CODIGO"},       {"TABELAPRECO", "CODIGO"},
    {"PRODUTO", "CODIGO"},           {"PROMOCAOITEM", "PRODUTOCODIGO"}, {"FORMAPAGAMENTO", "CODIGO"},
    {"PONTOVENDA", "CODIGO"},        {"REGRAPRECO", "PRODUTOCODIGO"},  {"USUARIO", "CODIGO"},
    {"CONTACAIXA", "CODIGO"},        {"IBPT", "NCM"},             {"BANCO", "CODIGOBANCO"},
    {"BANDEIRACARTAO", "CODIGO"},
};

// A secret column is encrypted with a fresh nonce on every write: two
// databases holding the same secret hold different bytes.
std::string shown(const std::string &value)
{
    // The fixed marker lets two snapshots match wherever both hold an encrypted value, whatever
    // the secret is. A value encrypted on one side and plain on the other still shows as a
    // difference.
    return entities::SecretCipher::IsEncrypted(value) ? std::string("<cifrado>") : value;
}

} // namespace

std::vector<FinishedSale> FinishedSales(db::Connection &checkout)
{
    std::vector<FinishedSale> sales;
    // The LEFT JOIN keeps a finished sale that has no NFE row; its XML is then null and becomes an
    // empty string below. A sale with two NFE rows comes out as two entries.
    db::ResultSet r = checkout.execute(
        "SELECT M.ID, N.XMLNFE FROM MOVIMENTO M LEFT JOIN NFE N ON N.MOVIMENTOID = M.ID"
        " WHERE M.STATUS = 'F' ORDER BY M.ID");
    // A result set already stands on its first row when execute returns, so the loop tests empty()
    // first and calls next() only after reading. Calling next() up front would skip a row. The
    // other loops here follow the same pattern.
    for (bool more = !r.empty(); more; more = r.next())
        sales.push_back({r.getString(std::size_t{0}), r.isNull(std::size_t{1}) ? std::string() : r.getString(std::size_t{1})});
    return sales;
}

Findings AuthorisationsHeld(const std::vector<testing::FakeSefazAuthorization> &authorised,
                            const std::vector<FinishedSale> &sales)
{
    Findings findings;
    // Counts how often each key was authorised. The test for exactly 2 reports a repeated key
    // once, even when it turns up a third time.
    std::map<std::string, int> perKey;
    for (const auto &a : authorised) {
        if (++perKey[a.key] == 2)
            findings.push_back("chave " + a.key + " autorizada mais de uma vez");
        // Key and protocol must be in the same XML for a sale to count as a holder. If one key was
        // authorised with protocols P1 and P2 and a single sale holds P1, P1 has one holder and P2
        // has none, so P2 is reported as well as the repeated key.
        int holders = 0;
        for (const auto &sale : sales)
            if (sale.xml.find(a.key) != std::string::npos
                && sale.xml.find("<nProt>" + a.protocol + "</nProt>") != std::string::npos)
                ++holders;
        if (holders != 1)
            findings.push_back("chave " + a.key + " protocolo " + a.protocol + " em " + std::to_string(holders)
                               + " vendas finalizadas");
    }
    return findings;
}

Findings SalesOnceInBackOffice(db::Connection &checkout, db::Connection &backOffice, const std::string &pdv)
{
    Findings findings;
    db::ResultSet sales = checkout.execute(
        "SELECT M.ID, (SELECT COUNT(*) FROM MOVIMENTOITEM I WHERE I.MOVIMENTOID = M.ID AND I.STATUS <> 'C'),"
        " (SELECT COUNT(*) FROM NFE N WHERE N.MOVIMENTOID = M.ID AND N.CHAVEACESSO IS NOT NULL)"
        " FROM MOVIMENTO M WHERE M.STATUS = 'F' ORDER BY M.ID");
    for (bool more = !sales.empty(); more; more = sales.next()) {
        const int id = sales.getInt(std::size_t{0});
        const int items = sales.getInt(std::size_t{1});
        // The checkout's sale id is matched together with the point of sale, so a row with the
        // same IDTESSIK from another point of sale is not counted.
        db::ResultSet movs = backOffice.execute("SELECT IDMOV FROM TMOV WHERE IDTESSIK = ? AND CODPONTOVENDA = ?",
                                                db::Params{id, pdv});
        std::vector<int> idmovs;
        for (bool m = !movs.empty(); m; m = movs.next())
            idmovs.push_back(movs.getInt(std::size_t{0}));
        // The item and note checks below need one IDMOV to look under. With 0 rows there is none
        // and with 2 it would be ambiguous, so the count itself is the finding and the sale goes
        // no further.
        if (idmovs.size() != 1) {
            findings.push_back("venda " + std::to_string(id) + " na retaguarda " + std::to_string(idmovs.size())
                               + " vezes");
            continue;
        }
        const int backItems = backOffice.execute("SELECT COUNT(*) FROM TMOVITENS WHERE IDMOV = ?",
                                                 db::Params{idmovs[0]}).getInt(std::size_t{0});
        if (backItems != items)
            findings.push_back("venda " + std::to_string(id) + " com " + std::to_string(backItems)
                               + " itens na retaguarda, " + std::to_string(items) + " no PDV");
        const int notes = backOffice.execute("SELECT COUNT(*) FROM TNFE WHERE IDMOV = ?", db::Params{idmovs[0]})
                              .getInt(std::size_t{0});
        // The checkout may hold several note rows with a key for one sale, but the back office is
        // expected to hold one at most: 0 stays 0, while 1 or 3 both give 1.
        const int expectedNotes = std::min(sales.getInt(std::size_t{2}), 1);
        if (notes != expectedNotes)
            findings.push_back("venda " + std::to_string(id) + " com " + std::to_string(notes) +
                               " notas (TNFE) na retaguarda, " + std::to_string(expectedNotes) + " no PDV");
    }
    return findings;
}

Findings PaymentsOnceInBackOffice(db::Connection &checkout, db::Connection &backOffice, const std::string &pdv)
{
    // A COUNT(*) without GROUP BY returns one row even when nothing matches, so the value can be
    // read without testing for an empty result.
    const auto count = [](db::Connection &c, const std::string &sql, const db::Params &params) {
        return c.execute(sql, params).getInt(std::size_t{0});
    };
    Findings findings;
    db::ResultSet sales = checkout.execute("SELECT ID FROM MOVIMENTO WHERE STATUS = 'F' ORDER BY ID");
    for (bool more = !sales.empty(); more; more = sales.next()) {
        const int id = sales.getInt(std::size_t{0});
        db::ResultSet movs = backOffice.execute("SELECT IDMOV FROM TMOV WHERE IDTESSIK = ? AND CODPONTOVENDA = ?",
                                                db::Params{id, pdv});
        if (movs.rowCount() != 1)
            continue; // SalesOnceInBackOffice tells
        const int idmov = movs.getInt(std::size_t{0});
        const std::string venda = "venda " + std::to_string(id) + ": ";
        // The instalments as the upload sends them, each one receivable.
        const auto parcelas = checkout.execute(upload::UploadQueries(std::to_string(id))[4].sql).rowCount();
        // The number of instalments comes from the upload's own query, picked by its position 4 in
        // the list UploadQueries returns. Reordering that list changes what is compared here, so
        // keep the two in step.
        const int recebimentos = count(backOffice, "SELECT COUNT(*) FROM FLAN WHERE IDMOV = ?", db::Params{idmov});
        if (static_cast<std::size_t>(recebimentos) != parcelas)
            findings.push_back(venda + std::to_string(recebimentos) + " recebimentos (FLAN) na retaguarda, " +
                               std::to_string(parcelas) + " parcelas no PDV");
        // Only lines with a settlement date, a nonzero settled amount and no cash-session
        // operation code count as payments. COALESCE makes a null code equal to an empty one; the
        // lines with codes A, S and D are checked separately after this loop.
        const int pagas = count(checkout,
                                "SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = ? AND DATABAIXA IS NOT NULL"
                                " AND VALORBAIXADO <> 0 AND COALESCE(SESSAOCAIXAOPERACAO, '') = ''",
                                db::Params{id});
        // The cash lines are reached from the sale's FLAN rows through FEXTRATOLANC, and the joins
        // count links. One FEXTRATO row linked to two receivables of the sale therefore counts as
        // 2.
        const int linhas = count(backOffice,
                                 "SELECT COUNT(*) FROM FEXTRATOLANC X JOIN FEXTRATO E ON E.CODEMPRESA = X.CODEMPRESA"
                                 " AND E.IDEXTRATO = X.IDEXTRATO JOIN FLAN L ON L.CODEMPRESA = X.CODEMPRESA"
                                 " AND L.IDLAN = X.IDLAN WHERE L.IDMOV = ?",
                                 db::Params{idmov});
        if (linhas != pagas)
            findings.push_back(venda + std::to_string(linhas) + " linhas de caixa (FEXTRATO) na retaguarda, " +
                               std::to_string(pagas) + " pagamentos no PDV");
    }
    // This second pass does not go through sales. Only lines of sessions marked INTEGRADO = 'T'
    // are read, so a session without that mark causes no finding.
    db::ResultSet operacoes = checkout.execute(
        "SELECT L.ID, L.SESSAOCAIXAOPERACAO FROM LANCAMENTO L JOIN SESSAOCAIXA S ON S.ID = L.SESSAOCAIXAID"
        " WHERE L.SESSAOCAIXAOPERACAO IN ('A', 'S', 'D') AND S.INTEGRADO = 'T' ORDER BY L.ID");
    for (bool more = !operacoes.empty(); more; more = operacoes.next()) {
        const std::string chave = pdv + "/" + operacoes.getString(std::size_t{0});
        const int linhas = count(backOffice, "SELECT COUNT(*) FROM FEXTRATO WHERE KEYPDV = ?", db::Params{chave});
        if (linhas != 1)
            findings.push_back("linha de caixa " + operacoes.getString(std::size_t{1}) + " " + chave + " na retaguarda " +
                               std::to_string(linhas) + " vezes");
    }
    return findings;
}

std::map<std::string, double> Balances(db::Connection &backOffice)
{
    std::map<std::string, double> balances;
    db::ResultSet r = backOffice.execute("SELECT CODPRD, SALDOGERALFISICO FROM TPRODUTO WHERE CODEMPRESA = 1");
    // A null balance becomes 0, so a product without one can still be compared as a number in
    // StockMovedOnce.
    for (bool more = !r.empty(); more; more = r.next())
        balances[r.getString(std::size_t{0})] = r.isNull(std::size_t{1}) ? 0.0 : r.getDouble(std::size_t{1});
    return balances;
}

Findings StockMovedOnce(db::Connection &checkout, const std::map<std::string, double> &before,
                        const std::map<std::string, double> &after)
{
    std::map<std::string, double> sold;
    // IS DISTINCT FROM also keeps item lines whose status is null, which a plain <> would drop.
    // Grouping by product gives one sum per product over the finished sales.
    db::ResultSet r = checkout.execute(
        "SELECT I.PRODUTOCODIGO, SUM(I.QUANTIDADE) FROM MOVIMENTOITEM I JOIN MOVIMENTO M ON M.ID = I.MOVIMENTOID"
        " WHERE M.STATUS = 'F' AND I.STATUS IS DISTINCT FROM 'C' GROUP BY I.PRODUTOCODIGO");
    for (bool more = !r.empty(); more; more = r.next())
        sold[r.getString(std::size_t{0})] = r.getDouble(std::size_t{1});
    Findings findings;
    // The products in `before` drive the comparison. One without sales must keep its balance, and
    // one absent from `after` counts as 0. With 10 before and 2.5 sold, 7.5 is expected; 5 would
    // mean the sale was taken off twice. Both sides are rounded to thousandths, 7500 against 5000
    // here, so binary fractions cause no false finding.
    for (const auto &[product, balance] : before) {
        const auto it = sold.find(product);
        const double expected = balance - (it == sold.end() ? 0.0 : it->second);
        const auto now = after.find(product);
        const double actual = now == after.end() ? 0.0 : now->second;
        // Whole cents of a unit are the precision the store works in.
        if (std::llround(expected * 1000) != std::llround(actual * 1000))
            findings.push_back("produto " + product + ": saldo " + std::to_string(actual) + ", esperado "
                               + std::to_string(expected));
    }
    return findings;
}

Findings CardsSettled(const std::string &ledgerJson, db::Connection &checkout)
{
    Findings findings;
    nlohmann::json ledger;
    // A ledger that does not parse is itself the finding and ends the check, since there are no
    // states left to compare.
    try {
        ledger = nlohmann::json::parse(ledgerJson);
    } catch (const std::exception &e) {
        return {std::string("livro do gerenciador TEF ilegível: ") + e.what()};
    }
    // The contains() test comes first because operator[] on a non-const json object inserts a null
    // entry for a missing key.
    if (ledger.contains("erros") && !ledger["erros"].empty())
        findings.push_back("erros do gerenciador TEF: " + ledger["erros"].dump());
    if (!ledger.contains("nsus"))
        return findings;
    for (const auto &[nsu, state] : ledger["nsus"].items()) {
        // Counts payment lines with this NSU on finished sales, so two lines on one sale give 2
        // just as two sales would.
        const int booked = checkout
                               .execute("SELECT COUNT(*) FROM LANCAMENTO L JOIN MOVIMENTO M ON M.ID = L.MOVIMENTOID"
                                        " WHERE L.NUMERONSU = ? AND M.STATUS = 'F'",
                                        db::Params{nsu})
                               .getInt(std::size_t{0});
        const std::string s = state.get<std::string>();
        // A confirmed card needs exactly one booking, so both 0 and 2 are reported. An undone one
        // needs none. A pending one is reported whatever its bookings are.
        if (s == "confirmado" && booked != 1)
            findings.push_back("cartão NSU " + nsu + " confirmado e lançado em " + std::to_string(booked)
                               + " vendas finalizadas");
        else if ((s == "nao_confirmado" || s == "cancelado") && booked != 0)
            findings.push_back("cartão NSU " + nsu + " desfeito mas lançado em venda finalizada");
        else if (s == "pendente")
            findings.push_back("cartão NSU " + nsu + " ficou pendente");
    }
    return findings;
}

Findings SalesPaidOnce(db::Connection &checkout)
{
    Findings findings;
    // All sales are read, not just the finished ones, because the unfinished ones are checked for
    // payments they should not hold. SUM gives null when a sale has no matching lines, which is
    // read below as 0.
    db::ResultSet vendas = checkout.execute(
        "SELECT M.ID, M.NUMERO, M.STATUS, M.VALORLIQUIDO,"
        " (SELECT SUM(L.VALORBAIXADO) FROM LANCAMENTO L WHERE L.MOVIMENTOID = M.ID AND L.FORMAPAGAMENTOID > 0),"
        " (SELECT COUNT(*) FROM LANCAMENTO L WHERE L.MOVIMENTOID = M.ID AND L.FORMAPAGAMENTOID > 0"
        "  AND L.SESSAOCAIXAID IS NULL)"
        " FROM MOVIMENTO M ORDER BY M.ID");
    for (bool more = !vendas.empty(); more; more = vendas.next()) {
        const std::string numero = vendas.isNull(1) ? std::string("?") : vendas.getString(1);
        const std::string status = vendas.isNull(2) ? std::string() : vendas.getString(2);
        // Amounts are rounded to whole cents before they are compared. In binary 0.29 * 100 falls
        // just under 29, and cutting it off would give 28.
        const long long total = vendas.isNull(3) ? 0 : std::llround(vendas.getDouble(3) * 100);
        const long long pago = vendas.isNull(4) ? 0 : std::llround(vendas.getDouble(4) * 100);
        if (status == "F" && pago != total)
            findings.push_back("venda " + numero + " de " + std::to_string(total) + " centavos paga com " +
                               std::to_string(pago));
        else if (status != "F" && pago != 0)
            findings.push_back("venda " + numero + (status == "C" ? " cancelada" : " em aberto (" + status + ")") +
                               " com pagamentos de " + std::to_string(pago) + " centavos");
        // This test stands apart from the amounts, so one sale can yield two findings.
        if (vendas.getInt(5) > 0)
            findings.push_back("venda " + numero + " com pagamentos fora de uma sessão de caixa");
    }
    return findings;
}

// Exactly one booking is enough, whether or not the operator saw the charge. With none, the txid
// must occur somewhere in `shown`; more than one is a finding even if it was shown. The parameter
// `shown` hides the helper function of that name within this body.
Findings PixChargesAccounted(const std::vector<std::string> &txids, db::Connection &checkout,
                             const std::string &shown)
{
    Findings findings;
    for (const std::string &txid : txids) {
        const int booked = checkout
                               .execute("SELECT COUNT(*) FROM LANCAMENTO L JOIN MOVIMENTO M ON M.ID = L.MOVIMENTOID"
                                        " WHERE L.IDTRANSACAOPIX = ? AND M.STATUS = 'F'",
                                        db::Params{txid})
                               .getInt(std::size_t{0});
        if (booked > 1)
            findings.push_back("PIX " + txid + " lançado em " + std::to_string(booked) + " vendas");
        else if (booked == 0 && shown.find(txid) == std::string::npos)
            findings.push_back("PIX " + txid + " concluído, nem lançado nem mostrado");
    }
    return findings;
}

Findings PricesAsInBackOffice(db::Connection &checkout, db::Connection &backOffice)
{
    // Prices to a tenth of a cent: the back office keeps four decimals.
    const auto preco = [](const db::ResultSet &r, std::size_t i) {
        // Returning text lets null be compared too: two nulls match, while null against a price of
        // 0 gives nulo against 0 and differs. A price of 12.3456 becomes 12346.
        return r.isNull(i) ? std::string("nulo") : std::to_string(std::llround(r.getDouble(i) * 1000));
    };
    Findings findings;
    db::ResultSet produtos = checkout.execute("SELECT CODIGO, PRECO, PRECOPRAZO FROM PRODUTO ORDER BY CODIGO");
    for (bool more = !produtos.empty(); more; more = produtos.next()) {
        const std::string codigo = produtos.getString(std::size_t{0});
        db::ResultSet r = backOffice.execute("SELECT PRECO1, PRECO2 FROM TPRODUTO WHERE CODEMPRESA = 1 AND CODPRD = ?",
                                             db::Params{codigo});
        if (r.empty()) {
            findings.push_back("produto " + codigo + " no PDV e não na retaguarda");
            continue;
        }
        // The checkout row has the product code in column 0, so its prices sit one column further
        // on than in the back-office row: PRECO is compared with PRECO1 and PRECOPRAZO with
        // PRECO2.
        for (std::size_t i = 0; i < 2; ++i)
            if (preco(produtos, i + 1) != preco(r, i))
                findings.push_back("produto " + codigo + ": " + (i ? "preço a prazo " : "preço ") +
                                   preco(produtos, i + 1) + " no PDV, " + preco(r, i) + " na retaguarda (milésimos)");
    }
    return findings;
}

Findings FlagsRaised(db::Connection &backOffice, const std::string &pdv)
{
    Findings findings;
    db::ResultSet r = backOffice.execute("SELECT ORIGEM, CHAVE, CODEMPRESA FROM TINTEGRACAOEXP"
                                         " WHERE CODPONTOVENDA = ? AND SYNC_FLAG = 1 ORDER BY ORIGEM, CHAVE, CODEMPRESA",
                                         db::Params{pdv});
    for (bool more = !r.empty(); more; more = r.next())
        findings.push_back("alteração " + r.getString(std::size_t{0}) + " " + r.getString(std::size_t{1}) +
                           " (empresa " + r.getString(std::size_t{2}) + ") ainda por carregar no PDV " + pdv);
    return findings;
}

std::string RowCounts(db::Connection &c)
{
    std::vector<std::string> tables;
    // The table list comes from Firebird's own catalogue, so a new table is counted without a
    // change here. Views are left out by their non-null RDB$VIEW_BLR, a null system flag counts as
    // a user table, and TRIM removes the padding that would otherwise end up inside the quoted
    // name.
    db::ResultSet r = c.execute("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS"
                                " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL"
                                " ORDER BY RDB$RELATION_NAME");
    for (bool more = !r.empty(); more; more = r.next())
        tables.push_back(r.getString(std::size_t{0}));
    std::string text;
    for (const auto &table : tables)
        text += table + " "
                + std::to_string(c.execute("SELECT COUNT(*) FROM \"" + table + "\"").getInt64(std::size_t{0})) + "\n";
    return text;
}

std::string Rows(db::Connection &c, const std::string &query, const std::vector<std::string> &skip)
{
    db::ResultSet r = c.execute(query);
    std::vector<bool> keep;
    std::string text;
    for (const auto &column : r.columns()) {
        const bool skipped = std::find(skip.begin(), skip.end(), upper(column.name)) != skip.end();
        keep.push_back(!skipped);
        if (!skipped)
            text += column.name + "|";
    }
    text += "\n";
    for (bool more = !r.empty(); more; more = r.next()) {
        // Null is written as ~ so that it differs from an empty string, which leaves nothing
        // before the bar.
        for (std::size_t i = 0; i < r.columnCount(); ++i)
            if (keep[i])
                text += (r.isNull(i) ? std::string("~") : shown(r.getString(i))) + "|";
        text += "\n";
    }
    return text;
}

std::string Stock(db::Connection &backOffice)
{
    return Rows(backOffice, "SELECT * FROM TPRODUTO ORDER BY CODEMPRESA, CODPRD")
           + Rows(backOffice, "SELECT * FROM TPRODSALDO ORDER BY CODEMPRESA, CODFILIAL, CODLOC, CODPRD");
}

std::map<std::string, std::string> LoadedTables(db::Connection &checkout)
{
    std::map<std::string, std::string> tables;
    // ID is the last sort key but stays out of the text. It settles the order of rows that share
    // the first key, for example several REGRAPRECO rows of one product, and two databases with
    // different ids still match if those rows were inserted in the same order.
    for (const auto &[table, order] : kLoadedTables)
        tables[table] = Rows(checkout, std::string("SELECT * FROM ") + table + " ORDER BY " + order + ", ID", {"ID"});
    return tables;
}

Findings DifferentTables(const std::map<std::string, std::string> &expected,
                         const std::map<std::string, std::string> &actual)
{
    Findings findings;
    // The tables of `expected` drive the comparison. One missing from `actual` is reported with an
    // empty obtained part, and one present only in `actual` is not looked at.
    for (const auto &[table, text] : expected) {
        const auto it = actual.find(table);
        if (it == actual.end() || it->second != text)
            findings.push_back("tabela " + table + " difere:\n--- esperado\n" + text + "--- obtido\n"
                               + (it == actual.end() ? std::string() : it->second));
    }
    return findings;
}

} // namespace zel::faults
