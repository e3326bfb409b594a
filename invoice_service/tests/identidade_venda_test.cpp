// What tells one sale from another at the invoice service: the note's
// numeric code derived from the sale alone, and the digest that hands a
// kept note only to the sale it answered.

#include "invoice_service/notas_autorizadas.h"
#include "invoice_service/sale_document.h"
#include "invoice_service/tests/sale_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace zel;
using namespace zel::cobrel;

// Codes the authority refuses as a note's numeric code, written out here
// apart from the service's own rule.
const std::set<std::string> kCodigosRecusados = {
    "00000000", "11111111", "22222222", "33333333", "44444444", "55555555", "66666666", "77777777",
    "88888888", "99999999", "12345678", "23456789", "34567890", "45678901", "56789012", "67890123",
    "78901234", "89012345", "90123456", "01234567", "87654321", "98765432", "09876543", "10987654",
    "21098765", "32109876", "43210987", "54321098", "65432109", "76543210"};

std::string oitoDigitos(int codigo)
{
    char texto[16];
    std::snprintf(texto, sizeof texto, "%08d", codigo);
    return texto;
}

TEST(CodigoNumerico, TheSalesIdWhereAllowedElseDerivedFromTheSaleAloneAndNeverRefused)
{
    std::set<int> derivados;
    for (int id : {1, 2, 9, 10, 4711, 11111111, 12345678, 87654321, 1234567, 99999999, 100000000, 2000000000}) {
        for (int numero : {1, 2, 9, 10, 4711, 999999999}) {
            SCOPED_TRACE(std::to_string(id) + " / " + std::to_string(numero));
            const int codigo = CodigoNumericoDaVenda(id, numero, 1);
            EXPECT_EQ(CodigoNumericoDaVenda(id, numero, 1), codigo) << "the same on every sending";
            EXPECT_EQ(kCodigosRecusados.count(oitoDigitos(codigo)), 0u);
            EXPECT_NE(codigo, numero);
            EXPECT_GE(codigo, 0);
            EXPECT_LT(codigo, 100000000);
            const bool permitido = id != numero && id < 100000000 && kCodigosRecusados.count(oitoDigitos(id)) == 0;
            if (permitido)
                EXPECT_EQ(codigo, id);
            else
                derivados.insert(codigo);
        }
    }
    // Sales whose ids are refused get codes of their own, not one shared.
    EXPECT_GT(derivados.size(), 20u);
    EXPECT_NE(CodigoNumericoDaVenda(1, 1, 1), CodigoNumericoDaVenda(1, 1, 2));
}

TEST(IdentidadeVenda, TheMomentTheSaleWasOpenedTellsTwoSalesApart)
{
    sale::TNota a = test::vendaBasica();
    sale::TNota b = test::vendaBasica();
    a.DataHoraAbertura = "2026-12-25 09:14:03";
    b.DataHoraAbertura = "2026-12-25 09:14:03";
    EXPECT_TRUE(TNotasAutorizadas::Identidade(a).Mesma(TNotasAutorizadas::Identidade(b)));
    b.DataHoraAbertura = "2026-12-25 09:15:03";
    EXPECT_FALSE(TNotasAutorizadas::Identidade(a).Mesma(TNotasAutorizadas::Identidade(b)));
    // The operator and the certificate may change between two sendings.
    b.DataHoraAbertura = a.DataHoraAbertura;
    b.NomeUsuario = "JOANA";
    EXPECT_TRUE(TNotasAutorizadas::Identidade(a).Mesma(TNotasAutorizadas::Identidade(b)));
}

TEST(IdentidadeVenda, AKeptReplyWithoutADigestConfirmsNoSale)
{
    const TIdentidadeVenda venda = TNotasAutorizadas::Identidade(test::vendaBasica());
    const TIdentidadeVenda semResumo{venda.movimentoId, ""};
    EXPECT_FALSE(semResumo.Mesma(venda));
    EXPECT_FALSE(venda.Mesma(semResumo));
    EXPECT_FALSE(semResumo.Mesma(semResumo));
    EXPECT_TRUE(venda.Mesma(venda));
    EXPECT_FALSE(venda.Mesma({venda.movimentoId + 1, venda.resumo}));
}

// A record kept by the previous release holds its digest without the moment
// the sale was opened: it is compared in that form, and only its own sale
// matches it; a record of this release is compared in its own form alone.
TEST(IdentidadeVenda, ARecordIsComparedInTheFormItWasMadeWith)
{
    sale::TNota nota = test::vendaBasica();
    nota.DataHoraAbertura = "2026-12-25 09:14:03";
    const TIdentidadeVenda venda = TNotasAutorizadas::Identidade(nota);
    ASSERT_NE(venda.resumo, venda.resumoSemAbertura);
    TIdentidadeVenda anterior{venda.movimentoId, venda.resumoSemAbertura};
    anterior.formaAnterior = true;
    EXPECT_TRUE(anterior.Mesma(venda));
    EXPECT_TRUE(venda.Mesma(anterior));
    const TIdentidadeVenda marcada{venda.movimentoId, venda.resumoSemAbertura};
    EXPECT_FALSE(marcada.Mesma(venda)) << "this release's record holds the moment";
    sale::TNota outra = test::vendaBasica();
    outra.DataHoraAbertura = nota.DataHoraAbertura;
    outra.ValorLiquido += 1;
    EXPECT_FALSE(anterior.Mesma(TNotasAutorizadas::Identidade(outra)));
    // A sale without the moment has one digest in both forms.
    const TIdentidadeVenda semMomento = TNotasAutorizadas::Identidade(test::vendaBasica());
    EXPECT_EQ(semMomento.resumo, semMomento.resumoSemAbertura);
}

} // namespace
