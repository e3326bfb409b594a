#pragma once

// The five vouchers without fiscal value, read from the checkout's own
// database: the sale, a cash movement, the cash-session closing, the
// instalments of a sale on credit and its PIX payments. Each builder runs
// its queries on the connection it is given and answers the document.

#include "common/db/connection.h"
#include "common/report/receipt_doc.h"

#include <optional>
#include <string>

namespace zel::ferrant {

/// "DAV - DOCUMENTO AUXILIAR DE VENDA" of a sale.
report::ReceiptDoc MontarImpMov(db::Connection &conexao, int id);
/// The voucher of one cash movement ("A" opening, "S" withdrawal, "D" supply).
report::ReceiptDoc MontarImpSangriaSuprimento(db::Connection &conexao, int id, int idUsuario,
                                              const std::string &operacao);
/// The closing of a cash session; `identificacao` is the software house's
/// line at its top.
report::ReceiptDoc MontarImpSessaoCaixa(db::Connection &conexao, int idSessao, const std::string &identificacao);
/// The still open instalments of a sale; nothing when the sale was paid in
/// full at the checkout (up to 9 cents over) or every instalment is paid.
std::optional<report::ReceiptDoc> MontarImpDuplicatas(db::Connection &conexao, int idMovimento);
/// One block per PIX payment of a sale; nothing without PIX payments.
std::optional<report::ReceiptDoc> MontarImpPix(db::Connection &conexao, int idMovimento);

} // namespace zel::ferrant
