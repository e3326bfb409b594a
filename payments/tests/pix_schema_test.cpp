// The PIX JSON bodies: the charge request as the banks receive it, the
// answers read leniently, the problem body, enumerations and validators.
#include "common/util/datetime.h"
#include "payments/pix/pix_cob.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace zel::pix;
using zel::Currency;

std::string errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

void fillRequest(TZarPIXCobSolicitada &cob, const std::string &key, Currency amount)
{
    cob.Clear();
    cob.setChave(key);
    cob.calendario.expiracao = 3600;
    cob.setSolicitacaoPagador("Cobranca dos servicos prestados");
    cob.valor.original = amount;
    cob.valor.modalidadeAlteracao = false;
}

TEST(PixSchema, ChargeRequestBodyAsTheBankReceivesIt)
{
    TZarPIXCobSolicitada cob;
    fillRequest(cob, "fulano@example.com", Currency(10.5));
    EXPECT_EQ(cob.AsJSON(), R"({"calendario":{"expiracao":3600},"valor":{"original":"10.50"},)"
                            R"("chave":"fulano@example.com","solicitacaoPagador":"Cobranca dos servicos prestados"})");

    struct Case {
        Currency amount;
        const char *expected;
    };
    for (const Case &c : {Case{Currency(12.5), R"("valor":{"original":"12.50"})"}, Case{Currency(0.5), R"("original":"0.50")"},
                          Case{Currency::fromRaw(123455), R"("original":"12.35")"}}) {
        fillRequest(cob, "fulano@example.com", c.amount);
        EXPECT_NE(cob.AsJSON().find(c.expected), std::string::npos) << cob.AsJSON();
    }
    fillRequest(cob, "fulano@example.com", Currency());
    EXPECT_EQ(cob.AsJSON().find("valor"), std::string::npos);
    cob.Clear();
    cob.calendario.expiracao = 60;
    EXPECT_EQ(cob.AsJSON(), R"({"calendario":{"expiracao":60}})");   // no "chave", no "devedor"
    cob.Clear();
    EXPECT_EQ(cob.AsJSON(), "{}");
}

TEST(PixSchema, RequestSettersKeepTheirRules)
{
    TZarPIXCobSolicitada cob;
    cob.setChave("fulano@example.com");
    EXPECT_EQ(errorOf([&] { cob.setChave("fulano@"); }), "Chave Inválida: fulano@");
    EXPECT_EQ(cob.chave(), "fulano@example.com");
    cob.setSolicitacaoPagador(std::string(141, 'a'));
    EXPECT_EQ(cob.solicitacaoPagador().size(), 140u);
    cob.setSolicitacaoPagador(std::string(141, 'a') + "ção");   // characters, not bytes
    EXPECT_EQ(cob.solicitacaoPagador(), std::string(140, 'a'));
}

TEST(PixSchema, QueriedChargeIsReadLeniently)
{
    TZarPIXCobCompleta cob;
    cob.SetAsJSON(R"({"calendario":{"criacao":"2020-09-09T20:15:00.358-03:00","expiracao":3600},"txid":"T1",)"
                  R"("revisao":2,"loc":{"id":7,"location":"pix.example.com/qr/9d36","tipoCob":"cob"},)"
                  R"("location":"pix.example.com/qr/9d36","status":"concluida ","valor":{"original":"567.89",)"
                  R"("modalidadeAlteracao":1},"chave":"a","solicitacaoPagador":"x","infoAdicionais":[{"nome":"n","valor":"v"}],)"
                  R"("pix":[{"endToEndId":"E1","txid":"T1","valor":12.5,"horario":"2020-09-10T13:03:33.902Z",)"
                  R"("componentesValor":{"original":{"valor":"10.00"}},"devolucoes":[{"id":"D1","valor":"1.00",)"
                  R"("status":"devolvido","natureza":"ORIGINAL"}]},{"endToEndId":"E2","valor":"12.50",)"
                  R"("componentesValor":{"original":"10.00","saque":{"valor":"1,50","modalidadeAgente":"agtec",)"
                  R"("prestadorDeServicoDeSaque":"12345678"}}}]})");
    EXPECT_EQ(cob.status, TZarPIXStatusCobranca::stcCONCLUIDA);
    EXPECT_EQ(cob.txId, "T1");
    EXPECT_EQ(cob.revisao, 2);
    EXPECT_EQ(cob.calendario.expiracao, 3600);
    EXPECT_EQ(cob.calendario.criacao_Bias, 180);
    EXPECT_EQ(cob.loc.id, 7);
    EXPECT_EQ(cob.loc.tipoCob, TZarPIXTipoCobranca::tcoCob);
    EXPECT_EQ(cob.valor.original, Currency(567.89));
    EXPECT_TRUE(cob.valor.modalidadeAlteracao);
    EXPECT_EQ(cob.chave(), "a");   // stored as read, without the setter's check
    ASSERT_EQ(cob.pix.Count(), 2u);
    const TZarPIX &first = cob.pix[0];
    EXPECT_EQ(first.endToEndId, "E1");
    EXPECT_EQ(first.valor, Currency(12.5));
    EXPECT_EQ(first.horario_Bias, 0);
    EXPECT_EQ(first.componentesValor.original.valor, Currency(10));
    ASSERT_EQ(first.devolucoes.Count(), 1u);
    EXPECT_EQ(first.devolucoes[0].status, TZarPIXStatusDevolucao::stdDEVOLVIDO);
    EXPECT_EQ(first.devolucoes[0].horario.solicitacao, 0);   // no "horario": both times empty
    const TZarPIX &second = cob.pix[1];
    EXPECT_EQ(second.valor, Currency(12.5));
    EXPECT_EQ(second.componentesValor.original.valor, Currency(10));
    EXPECT_EQ(second.componentesValor.saque.valor, Currency(1.5));
    EXPECT_EQ(second.componentesValor.saque.modalidadeAgente, TZarPIXModalidadeAgente::maAGTEC);
    EXPECT_EQ(second.componentesValor.saque.prestadorDoServicoDeSaque, 12345678);
    EXPECT_EQ(second.componentesValor.troco.prestadorDoServicoDeSaque, -1);

    cob.SetAsJSON(R"({"status":"PAGA","txid":"T2"})");
    EXPECT_EQ(cob.status, TZarPIXStatusCobranca::stcNENHUM);
    EXPECT_TRUE(cob.loc.IsEmpty());
    EXPECT_TRUE(cob.devedor.IsEmpty());
    EXPECT_TRUE(cob.calendario.IsEmpty());
    EXPECT_EQ(cob.pix.Count(), 0u);
    EXPECT_FALSE(cob.valor.modalidadeAlteracao);
}

TEST(PixSchema, AdditionalInformationLimitAndBadDates)
{
    const auto body = [](int entries) {
        std::string list;
        for (int i = 0; i < entries; ++i)
            list += std::string(i ? "," : "") + R"({"nome":"n)" + std::to_string(i) + R"(","valor":"v"})";
        return R"({"txid":"T","infoAdicionais":[)" + list + "]}";
    };
    TZarPIXCobGerada cob;
    cob.SetAsJSON(body(50));
    EXPECT_EQ(cob.infoAdicionais.Count(), 50u);
    EXPECT_EQ(errorOf([&] { cob.SetAsJSON(body(51)); }), "Limite de infoAdicionais atingido (50)");
    EXPECT_NE(errorOf([&] { cob.SetAsJSON(R"({"calendario":{"criacao":"2020-13-40T10:00:00Z"}})"); }), "(no error)");
    EXPECT_NE(errorOf([&] { cob.SetAsJSON(R"({"calendario":{"criacao":"abcd-01-01T10:00:00Z"}})"); }), "(no error)");
    EXPECT_NE(errorOf([&] { cob.SetAsJSON("[1,2]"); }), "(no error)");
    EXPECT_NE(errorOf([&] { cob.SetAsJSON("não é json"); }), "(no error)");
}

TEST(PixSchema, ProblemReadAndWritten)
{
    TZarPIXProblema problema;
    problema.SetAsJSON(R"({"title":"X","status":400})");
    EXPECT_EQ(problema.AsJSON(), R"({"type":"","title":"X","status":400})");
    problema.SetAsJSON(R"({"type":"t","title":"X","status":400,"detail":"d","correlationId":"c",)"
                       R"("violacoes":[{"razao":"r","propriedade":"p"},{"valor":"v"}]})");
    EXPECT_EQ(problema.AsJSON(), R"({"type":"t","title":"X","status":400,"detail":"d","correlationId":"c",)"
                                 R"("violacoes":[{"razao":"r","propriedade":"p"},{"valor":"v"}]})");
    problema.Clear();
    EXPECT_EQ(problema.AsJSON(), "{}");
}

TEST(PixSchema, EnumerationTexts)
{
    EXPECT_EQ(StatusCobrancaDoTexto("ativa "), TZarPIXStatusCobranca::stcATIVA);
    EXPECT_EQ(StatusCobrancaDoTexto("PAGA"), TZarPIXStatusCobranca::stcNENHUM);
    EXPECT_EQ(StatusCobrancaComoTexto(TZarPIXStatusCobranca::stcNENHUM), "");
    EXPECT_EQ(StatusCobrancaComoTexto(TZarPIXStatusCobranca::stcREMOVIDA_PELO_PSP), "REMOVIDA_PELO_PSP");
    EXPECT_EQ(TipoCobrancaDoTexto("COBV"), TZarPIXTipoCobranca::tcoCobV);
    EXPECT_EQ(TipoCobrancaComoTexto(TZarPIXTipoCobranca::tcoCob), "cob");
    EXPECT_EQ(NaturezaDevolucaoDoTexto(" retirada"), TZarPIXNaturezaDevolucao::ndRETIRADA);
}

TEST(PixSchema, KeysTxIdsAndAmounts)
{
    struct KeyCase {
        std::string key;
        TZarPIXTipoChave kind;
    };
    const KeyCase keys[] = {
        {"fulano@example.com", TZarPIXTipoChave::tchEmail},
        {"fulano@example", TZarPIXTipoChave::tchNenhuma},
        {"52998224725", TZarPIXTipoChave::tchCPF},
        {"52998224724", TZarPIXTipoChave::tchNenhuma},
        {"11222333000181", TZarPIXTipoChave::tchCNPJ},
        {"+5511987654321", TZarPIXTipoChave::tchCelular},
        {"+551198765432", TZarPIXTipoChave::tchNenhuma},
        {"123e4567-e12b-12d1-a456-426655440000", TZarPIXTipoChave::tchAleatoria},
        {"123e4567-e12b-12d1-a456-42665544000#", TZarPIXTipoChave::tchNenhuma},
        {"123e4567e12b-12d1-a456-4266554400000", TZarPIXTipoChave::tchNenhuma},
        {"", TZarPIXTipoChave::tchNenhuma},
    };
    for (const KeyCase &c : keys)
        EXPECT_EQ(TipoDaChavePix(c.key), c.kind) << c.key;

    EXPECT_EQ(ValidacaoDoTxId(std::string(25, 'A'), 35, 26), "Chave TxId inferior a 26 Caracteres");
    EXPECT_EQ(ValidacaoDoTxId(std::string(15, 'A') + "-" + std::string(14, 'B'), 35, 26), "Caracteres inválidos no TxId");
    EXPECT_EQ(ValidacaoDoTxId(std::string(30, 'A'), 35, 26), "");
    const std::string txid = NovoTxId();
    EXPECT_EQ(txid.size(), 32u);
    EXPECT_EQ(txid.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(NovoTxId(), txid);
    EXPECT_EQ(ValidacaoDoEndToEndId(""), "");
    EXPECT_EQ(ValidacaoDoEndToEndId(std::string(31, 'E')), "EndToEndIdentification deve ser 32 caracteres alfanuméricos");
    EXPECT_EQ(ValidacaoDoIspb(99999999), "");
    EXPECT_EQ(ValidacaoDoIspb(100000000), "Código ISPB fora da Faixa, 0-99999999");

    EXPECT_EQ(ValorPixComoTexto(Currency(0.5)), "0.50");
    EXPECT_EQ(ValorPixComoTexto(Currency(1234567.891)), "1234567.89");
    EXPECT_EQ(ValorPixComoTexto(Currency::fromRaw(50)), "0.01");   // 0.005, half away from zero
    EXPECT_EQ(TextoLivreParaValor("1.234,56"), Currency(1234.56));
    EXPECT_EQ(TextoLivreParaValor("abc"), Currency());
    EXPECT_EQ(DataHoraPixComoTexto(zel::EncodeDate(2020, 9, 9) + zel::EncodeTime(20, 15, 0, 358), 180),
              "2020-09-09T20:15:00.358-03:00");
    EXPECT_EQ(DataHoraPixComoTexto(zel::EncodeDate(2020, 9, 9), -90), "2020-09-09T00:00:00.000+01:30");
    EXPECT_EQ(DataHoraPixComoTexto(0, 0), "");
}

} // namespace
