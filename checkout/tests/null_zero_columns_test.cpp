// Columns whose 0 is a value of its own, not the absence of one, and
// columns whose 0 stands for "not set": each place that writes or reads
// them, with the stored NULL, the stored 0 and an ordinary value side by
// side.

#include "checkout/sale/closing.h"
#include "checkout/sale/invoice_answer.h"
#include "checkout/tests/sale_test_support.h"
#include "common/datamodule/dm_conexao.h"
#include "testing/fake_invoice_service.h"
#include "testing/loopback_port.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

class NullZeroColumnsTest : public ::testing::Test, public SaleFixture {
public:
    TFechamentoVenda fecha{pdv};

    NullZeroColumnsTest() { pdv.vCodPontoVenda = "001"; }

    /// The NFE row of a new sale with this stored status (none: NULL) and
    /// emission type; answers whether the checkout takes it for a note that
    /// went through.
    bool notaEmitida(std::optional<int> status, int tipo)
    {
        const int id = insertSale(std::to_string(++m_numero), "F");
        cx.execute("INSERT INTO NFE (MOVIMENTOID, STATUSNFE, TIPOEMISSAO, CSTAT) VALUES (?, ?, ?, '0')",
                   {id, status ? db::Value(*status) : db::Value(), tipo});
        return NotaEmitida(cx.execute("SELECT STATUSNFE, TIPOEMISSAO FROM NFE WHERE MOVIMENTOID = ?", {id}));
    }
    /// The point of sale's highest total without CPF stored as given (none:
    /// NULL); answers whether `total` passes without the consumer's CPF.
    bool semCpf(std::optional<double> maximo, double total)
    {
        cx.execute("UPDATE PONTOVENDA SET VALORMAXIMOSEMCPF = ?", {maximo ? db::Value(*maximo) : db::Value()});
        return fecha.ValidaValorMaxSemCPF(total);
    }

private:
    int m_numero = 0;
};

TEST_F(NullZeroColumnsTest, NullAndZeroMeanWhatTheColumnSays)
{
    struct Case {
        const char *name;
        std::function<bool()> decide;
        bool expected;
    };
    const Case cases[] = {
        // NFE.STATUSNFE: 0 with emission type 8 is the offline-contingency
        // note; NULL is how earlier versions stored that 0.
        {"status_1_authorised", [&] { return notaEmitida(1, 0); }, true},
        {"status_0_contingency", [&] { return notaEmitida(0, 8); }, true},
        {"status_null_contingency", [&] { return notaEmitida(std::nullopt, 8); }, true},
        {"status_0_normal_emission", [&] { return notaEmitida(0, 0); }, false},
        {"status_null_normal_emission", [&] { return notaEmitida(std::nullopt, 0); }, false},
        {"status_5_rejected", [&] { return notaEmitida(5, 0); }, false},
        {"status_5_type_8", [&] { return notaEmitida(5, 8); }, false},
        {"status_2_cancelled", [&] { return notaEmitida(2, 0); }, false},
        // PONTOVENDA.VALORMAXIMOSEMCPF: NULL and 0 both leave the default
        // 10000.00; any other value is the limit.
        {"cpf_limit_null_at_default", [&] { return semCpf(std::nullopt, 10000.00); }, true},
        {"cpf_limit_null_above_default", [&] { return semCpf(std::nullopt, 10000.01); }, false},
        {"cpf_limit_0_at_default", [&] { return semCpf(0.0, 10000.00); }, true},
        {"cpf_limit_0_above_default", [&] { return semCpf(0.0, 10000.01); }, false},
        {"cpf_limit_500_at_limit", [&] { return semCpf(500.0, 500.00); }, true},
        {"cpf_limit_500_above_limit", [&] { return semCpf(500.0, 500.01); }, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.decide(), c.expected) << c.name;
}

// The answer of a note issued in offline contingency is stored with its
// status 0 as a value: the row says 0, not NULL, and the checkout prints it.
TEST_F(NullZeroColumnsTest, ContingencyAnswerIsStoredWithItsZero)
{
    SetInvoiceServicePort(zel::testing::freeLoopbackPort());  // nothing answers: the answer is handed in below
    TDMConexao dm;
    dm.ConexaoParams() = db.params();
    dm.Conectar();
    const int id = insertSale("77", "I");
    zel::testing::InvoiceReply reply = zel::testing::InvoiceReply::Contingency();
    reply.MovimentoId = std::to_string(id);
    EXPECT_TRUE(dm.VerificaNotaEnviada(reply.toJson()));
    auto row = cx.execute("SELECT STATUSNFE, TIPOEMISSAO FROM NFE WHERE MOVIMENTOID = ?", {id});
    ASSERT_FALSE(row.empty()) << log();
    EXPECT_FALSE(row.isNull("STATUSNFE"));
    EXPECT_EQ(row.getInt("STATUSNFE"), 0);
    EXPECT_TRUE(NotaEmitida(row));
    SetInvoiceServicePort(2525);
}

} // namespace
