// The plain sale document (DAV) as the module lays it out from a sale in a
// real checkout database.

#include "module/receipts/comprovantes.h"

#include "testing/checkout_seed.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

namespace {

// The change is stored as negative entries; the document says what the
// customer got back, as a positive amount.
TEST(DocumentoAuxiliarVenda, TheChangeIsPrintedAsTheAmountGivenBack)
{
    zel::testing::TempDatabase db(zel::testing::TempDatabase::Schema::Checkout);
    auto &cx = db.connection();
    zel::testing::seed::PointOfSale(cx);
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, ATIVO) VALUES (1, '1', 'DINHEIRO', 1, 'T')");
    cx.execute("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO, CANCELADORETAGUARDA,"
               " VALORBRUTO, VALORLIQUIDO, DESCONTO) VALUES ('77', '1', 'F', 1, '001', 'F', 43.15, 43.15, 0)");
    const int id = cx.execute("SELECT MAX(ID) FROM MOVIMENTO").getInt(0);
    for (const double valor : {50.0, -6.85})
        cx.execute("INSERT INTO LANCAMENTO (ID, MOVIMENTOID, FORMAPAGAMENTOID, VALORBAIXADO, VALORLANCAMENTO, STATUS)"
                   " VALUES ((SELECT COALESCE(MAX(ID), 0) + 1 FROM LANCAMENTO), ?, 1, ?, ?, 'B')",
                   {id, valor, valor});
    const auto doc = zel::ferrant::MontarImpMov(cx, id);
    EXPECT_TRUE(doc.Contem("6,85"));
    EXPECT_FALSE(doc.Contem("-6,85"));
    EXPECT_TRUE(doc.Contem("Troco R$"));
}

} // namespace
