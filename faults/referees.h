#pragma once

// The referees of the crash harness: what the store must hold after every
// crash, restart, recovery and retry. Each answers the faults it found, one
// line each; none means the store is sound.

#include "common/db/connection.h"
#include "testing/fake_sefaz.h"

#include <map>
#include <string>
#include <vector>

namespace zel::faults {

using Findings = std::vector<std::string>;

/// A sale as it ended, with the XML it holds (nfeProc).
struct FinishedSale {
    std::string id;
    std::string xml;
};

/// The checkout's finished sales (MOVIMENTO STATUS "F") with their note's XML.
std::vector<FinishedSale> FinishedSales(db::Connection &checkout);

/// Each note the authority authorised belongs to exactly one finished sale,
/// whose XML holds its key and protocol; no key is authorised twice.
Findings AuthorisationsHeld(const std::vector<testing::FakeSefazAuthorization> &authorised,
                            const std::vector<FinishedSale> &sales);

/// Each of the checkout's finished sales of point of sale `pdv` is in the
/// back office once (TMOV by IDTESSIK), with as many items as it has active
/// ones, and one note (TNFE) when it holds one with its key, else none.
Findings SalesOnceInBackOffice(db::Connection &checkout, db::Connection &backOffice, const std::string &pdv);

/// Each of the checkout's uploaded payments in the back office once: per
/// finished sale (found once in TMOV) as many receivables (FLAN) as the
/// instalments the upload sends of it, and one cash line (FEXTRATO, linked
/// in FEXTRATOLANC) per settled payment line; each cash line of an uploaded
/// session (opening, withdrawal, supply) once, by its key.
Findings PaymentsOnceInBackOffice(db::Connection &checkout, db::Connection &backOffice, const std::string &pdv);

/// Each product's back-office balance (TPRODUTO.SALDOGERALFISICO, none as 0).
std::map<std::string, double> Balances(db::Connection &backOffice);

/// Each product's balance moved once by what the checkout's finished sales
/// hold of it (their active items): `before` minus those quantities.
Findings StockMovedOnce(db::Connection &checkout, const std::map<std::string, double> &before,
                        const std::map<std::string, double> &after);

/// Each card the TEF manager approved (its ledger, the JSON of fake-tef-gp:
/// {"nsus": {nsu: state}, "erros": [...]}) is either confirmed and booked on
/// a finished sale (LANCAMENTO.NUMERONSU), or undone and booked nowhere;
/// none is left pending, and the manager saw no protocol error.
Findings CardsSettled(const std::string &ledgerJson, db::Connection &checkout);

/// Each finished sale is paid once: its settled payments (the change row
/// included) add up to its total, each in a cash session; no sale left
/// open, closing, handed off or cancelled holds a payment.
Findings SalesPaidOnce(db::Connection &checkout);

/// Each PIX charge the bank concluded (`txids`) is booked on a finished sale
/// (LANCAMENTO.IDTRANSACAOPIX) or was shown to the operator (a text of
/// `shown` names it).
Findings PixChargesAccounted(const std::vector<std::string> &txids, db::Connection &checkout,
                             const std::string &shown);

/// Each product the checkout holds has the prices the back office gives it
/// (PRECO1 and PRECO2 of company 1).
Findings PricesAsInBackOffice(db::Connection &checkout, db::Connection &backOffice);

/// The change flags of point of sale `pdv` still raised, one line each.
Findings FlagsRaised(db::Connection &backOffice, const std::string &pdv);

/// The number of rows of every table of a database, one "TABLE n" line
/// each: a batch taken twice shows as a table with more rows than in a
/// database that took it once.
std::string RowCounts(db::Connection &c);

/// Every row of a query as text, one line per row, columns named in
/// `skip` left out (ids that generators hand out differ between runs);
/// encrypted values show as "<cifrado>".
std::string Rows(db::Connection &c, const std::string &query, const std::vector<std::string> &skip = {});

/// The back office's stock: product balances and branch balances.
std::string Stock(db::Connection &backOffice);

/// The tables a full load writes, each as text without its ID column,
/// keyed by table name.
std::map<std::string, std::string> LoadedTables(db::Connection &checkout);

/// The tables whose text differs between two snapshots, named.
Findings DifferentTables(const std::map<std::string, std::string> &expected,
                         const std::map<std::string, std::string> &actual);

} // namespace zel::faults
