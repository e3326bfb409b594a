// The sales upload's record set: the request as the checkout writes it, the
// reply as the sync agent reads it.

#include "common/retorno/set_classes_retorno.h"

#include "common/json/basic_json.h"
#include "common/util/base64.h"
#include "common/util/datetime.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;
using namespace zel::retorno;

// Keys in capitals and in small letters fill the same fields, and an unknown key is passed over.
// Record types missing from the request leave their lists empty.
TEST(SetClassesRetorno, ReadsTheRequestWhateverTheKeysCase)
{
    const std::string xml = "<NFe><xNome>Comércio</xNome></NFe>";
    // In a request "dados" is a list of objects, each holding one named array of records. Dates
    // are written day first.
    const std::string request =
        R"({"dados":[{"SessaoCaixa":[{"ID":1,"IDSESSAO":0,"CODCAIXA":"01","DATAHORAABERTURA":"16\/12\/2026 08:00:00",)"
        R"("CODPDV":"003","DESCONHECIDA":"x"}]},)"
        R"({"Movimento":[{"ID":10,"IDTESSIK":10,"NUMEROMOV":"45","DATAEMISSAO":"16\/12\/2026","VALORBRUTO":10.5,)"
        R"("CODUSUARIO":7,"FISCAL":"T","CODCAIXA":0},{"id":11,"numeromov":"46"}]},)"
        R"({"Nota":[{"MOVIMENTOID":10,"CHAVEACESSO":"3526","XMLNFE":")" + EncodeBase64(xml) + R"("}]}]})";
    const auto set = TSetClassesRetorno::FromRequest(request);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->SessaoCaixa.size(), 1u);
    const TRetornoSessaoCaixa &s = *set->SessaoCaixa[0];
    EXPECT_EQ(s.Id.GetValue(), 1);
    EXPECT_FALSE(s.IdSessao.GetHasValue());  // 0 counts as unset
    EXPECT_EQ(s.CodPdv.GetValue(), "003");
    // "16/12/2026 08:00:00" is 16 December. Date and time are encoded apart and added to make one
    // value.
    EXPECT_EQ(s.DataHoraAbertura.GetValue().value, EncodeDate(2026, 12, 16) + EncodeTime(8, 0, 0));
    ASSERT_EQ(set->Movimento.size(), 2u);
    // Numbers sent for text fields are kept as text: 7 becomes "7", and 0 stays "0" instead of
    // counting as unset, as it does for the integer IDSESSAO.
    EXPECT_EQ(set->Movimento[0]->CodUsuario.GetValue(), "7");
    EXPECT_EQ(set->Movimento[0]->CodCaixa.GetValue(), "0");
    EXPECT_DOUBLE_EQ(set->Movimento[0]->ValorBruto.GetValue(), 10.5);
    EXPECT_EQ(set->Movimento[1]->Id.GetValue(), 11);
    EXPECT_EQ(set->Movimento[1]->NumeroMov.GetValue(), "46");
    EXPECT_TRUE(set->MovimentoItem.empty());
    EXPECT_TRUE(set->RbMov.empty());
    ASSERT_EQ(set->Nota.size(), 1u);
    // The field holds the bytes decoded from Base64, so they match the XML before it was encoded.
    const TBytes bytes = set->Nota[0]->XmlNfe.GetValue();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), xml);
    EXPECT_EQ(set->Nota[0]->MovimentoID.GetValue(), 10);

    // Empty text, text that is not JSON and JSON cut short give an empty result, not an exception.
    for (const char *ruim : {"", "nao e json", "{\"dados\":[{\"SessaoCaixa\":"})
        EXPECT_FALSE(TSetClassesRetorno::FromRequest(ruim)) << ruim;
}

// Fills three record types, checks the exact text of the reply, then reads it back. Unlike the
// request, the reply has "dados" as a single object that holds the arrays.
TEST(SetClassesRetorno, ReplyIsCompactWithMonthFirstDatesAndFlags)
{
    TSetClassesRetorno set;
    auto sessao = std::make_unique<TRetornoSessaoCaixa>();
    sessao->Id = 1;
    sessao->ErroIntegracao = std::string("T");
    sessao->DataHoraAbertura = TDateTime(EncodeDate(2026, 12, 16) + EncodeTime(8, 5, 9));
    // A date at midnight: the reply shows it without a time, as 12/17/2026, while the opening date
    // above keeps its 08:05:09.
    sessao->DataHoraFechamento = TDateTime(EncodeDate(2026, 12, 17));
    set.SessaoCaixa.push_back(std::move(sessao));
    auto mov = std::make_unique<TRetornoMov>();
    mov->IdTessik = 0;  // a zero integer is unset: null
    mov->VendaJaIntegrada = std::string("T");
    set.Movimento.push_back(std::move(mov));
    auto nota = std::make_unique<TRetornoNfe>();
    const std::string xml = "<NFe/>";
    // Filled on purpose: the reply must still show XmlNfe as null, so the document is not sent
    // back.
    nota->XmlNfe = TBytes(xml.begin(), xml.end());
    nota->XMotivo = std::string("Autorização");
    set.Nota.push_back(std::move(nota));

    const std::string reply = set.ToReply();
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests the prefix. Unset fields are written as null, not left out.
    EXPECT_EQ(reply.rfind(R"({"dados":{"SessaoCaixa":[{"CodEmpresa":null,"IdSessao":null,)", 0), 0u) << reply;
    EXPECT_NE(reply.find(R"("DataHoraAbertura":"12\/16\/2026 08:05:09","DataHoraFechamento":"12\/17\/2026",)"),
              std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("ErroIntegracao":"T")"), std::string::npos);
    EXPECT_NE(reply.find(R"("IdTessik":null)"), std::string::npos);
    EXPECT_NE(reply.find(R"("VendaJaIntegrada":"T")"), std::string::npos);
    EXPECT_NE(reply.find(R"("XmlNfe":null)"), std::string::npos);
    EXPECT_NE(reply.find(R"("XMotivo":"Autoriza\u00E7\u00E3o")"), std::string::npos) << reply;
    // Arrays in order, the empty ones left out.
    const std::size_t s = reply.find("\"SessaoCaixa\""), m = reply.find("\"Movimento\""), n = reply.find("\"Nota\"");
    EXPECT_LT(s, m);
    EXPECT_LT(m, n);
    for (const char *vazio : {"SessaoFechamento", "MovimentoItem", "Lancamento", "Extrato", "RatCCusto", "RbMov"})
        EXPECT_EQ(reply.find(std::string("\"") + vazio + "\""), std::string::npos) << vazio;
    for (unsigned char ch : reply)
        EXPECT_LT(ch, 128u);
    // The reply reads back as a record set (the sync agent's side).
    const auto lido = TSetClassesRetorno::FromReply(reply);
    ASSERT_TRUE(lido);
    ASSERT_EQ(lido->SessaoCaixa.size(), 1u);
    EXPECT_EQ(lido->SessaoCaixa[0]->ErroIntegracao.GetValue(), "T");
    // The month-first dates are read back to the same day. The comparison allows for rounding,
    // since the value is a floating-point sum.
    EXPECT_DOUBLE_EQ(lido->SessaoCaixa[0]->DataHoraAbertura.GetValue().value,
                     EncodeDate(2026, 12, 16) + EncodeTime(8, 5, 9));
    EXPECT_DOUBLE_EQ(lido->SessaoCaixa[0]->DataHoraFechamento.GetValue().value, EncodeDate(2026, 12, 17));
    EXPECT_EQ(lido->Movimento[0]->VendaJaIntegrada.GetValue(), "T");
    // The null written for XmlNfe reads back as a field without a value, not as empty bytes.
    EXPECT_FALSE(lido->Nota[0]->XmlNfe.GetHasValue());
    EXPECT_EQ(lido->Nota[0]->XMotivo.GetValue(), "Autorização");
}

} // namespace
