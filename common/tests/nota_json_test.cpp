/*
 * Compares the JSON text of a sale note with a fixed expected string and reads that text back into
 * a note. One builder fills the sample note, a golden literal holds the exact text it must give,
 * and a small helper does the writing. The tests take a fresh note each, so one can empty its
 * lists without touching another. The sample and the literal describe the same data and have to be
 * changed together.
 */
#include "common/json/basic_json.h"
#include "common/sale/nota.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;
using namespace zel::json;
using namespace zel::sale;

// Builds the sample note by value. Members that are not assigned here stay at their defaults on
// purpose, so the golden text also shows how those are written: an empty text as "", a number as 0
// and EAvista as false.
TNota goldenNota()
{
    TNota n;
    n.FilialRazaoSocial = "ZEL COMÉRCIO LTDA";
    n.FilialNomeFantasia = "Zel";
    n.FilialInscricaoEstadual = "123456";
    n.FilialCRT = 1;
    n.FilialCnpj = "11222333000181";
    n.FilialRua = "Rua A";
    n.FilialNumero = "10";
    n.FilialCidadeNome = "São Paulo";
    n.FilialCidadeIbge = "3550308";
    n.FilialEstado = "SP";
    // The slash matters here: the writer escapes it, so the golden text holds TUlJ\/w==.
    n.FilialCertificadoDigitalPfx = "TUlJ/w==";
    n.FilialSenhaCertificado = "x";
    n.FilialCodigoClienteConsumidor = "1";
    n.FilialCodigoToken = "CSC";
    n.FilialNumeroToken = 2;
    n.FilialCodClienteConsumidor = "1";
    n.PontoVendaCodigo = "001";
    n.FilialSerie = "1";
    n.FilialAmbienteNFe = 2;
    // The fifth of March tells day and month apart. The JSON has the day first, 05/03/2024 with
    // its slashes escaped, so a swapped order would show.
    n.FilialDataEventoFiscal = TDate(EncodeDate(2024, 3, 5));
    n.FilialUfEventoFiscal = "SP";
    n.ClienteCodigo = "1";
    n.ClienteRazaoSocial = "CONSUMIDOR";
    n.Id = 1234;
    n.DataEmissao = TDate(EncodeDate(2024, 12, 31));
    n.Serie = "1";
    n.Numero = "57";
    n.CondicaoPagamentoCodigo = "001";
    n.Desconto = 1.5;
    n.ValorBruto = 30.9;
    n.ValorLiquido = 29.4;
    // The inner quotes have to come out as \" or the member's text would end early.
    n.NomeUsuario = "Caixa \"1\"";

    auto &cafe = n.AddItem();
    cafe.CFOP = "5102";
    cafe.ProdutoCodigo = "10";
    cafe.ProdutoNomeFantasia = "CAFÉ 1/2 KG";
    cafe.OrigemMercadoria = "0";
    cafe.Quantidade = 2;
    cafe.PrecoUnitario = 10.45;
    cafe.ValorDesc = 1;
    cafe.PrecoTotal = 20.9;
    cafe.Unidade = "UN";
    cafe.CodigoBarras = "7891234567895";
    cafe.TipoNatIcms = "T";
    cafe.BaseCalculoIcms = 19.9;
    cafe.AliquotaIcms = 18;
    cafe.CstIcms = "102";
    cafe.ValorIcms = 3.58;
    cafe.NCM = "09012100";
    cafe.ValorTributoNacional = 2.63;
    cafe.ChaveIbpt = "ABC";
    // This item leaves its tax fields, unit and bar code unset, to show that an item writes all
    // these keys with "" or 0 rather than dropping them.
    auto &acucar = n.AddItem();
    acucar.CFOP = "5102";
    acucar.ProdutoCodigo = "20";
    acucar.ProdutoNomeFantasia = "AÇÚCAR";
    acucar.OrigemMercadoria = "1";
    acucar.Quantidade = 1.5;
    acucar.PrecoUnitario = 6.6;
    acucar.ValorDesc = 0.5;
    acucar.PrecoTotal = 9.9;
    // A value this small is written with an exponent, 1E-6, and must read back as exactly the same
    // double.
    acucar.ValorRateioDespesa = 0.000001;

    auto &dinheiro = n.AddPagto();
    dinheiro.ValorBaixado = 29.4;
    dinheiro.TipoPrimitivo = 1;
    // A whole amount is written without a decimal part, 30, next to 29.4 for ValorBaixado.
    dinheiro.ValorOriginal = 30;
    dinheiro.IntegracaoSmart = "F";
    return n;
}

const char *const kGoldenNota =
    R"({"FilialRazaoSocial":"ZEL COM\u00C9RCIO LTDA","FilialNomeFantasia":"Zel","FilialInscricaoEstadual":"123456",)"
    R"("FilialInscricaoEstadualST":"","FilialInscricaoMunicipal":"","FilialCRT":1,"FilialCnpj":"11222333000181",)"
    R"("FilialRua":"Rua A","FilialNumero":"10","FilialBairro":"","FilialComplemento":"",)"
    R"("FilialCidadeNome":"S\u00E3o Paulo","FilialCidadeIbge":"3550308","FilialEstado":"SP","FilialCep":"",)"
    R"("FilialTelefone":"","FilialEmail":"","FilialCertificadoDigitalPfx":"TUlJ\/w==","FilialSenhaCertificado":"x",)"
    R"("FilialCodigoClienteConsumidor":"1","FilialTipoDocumentoFinanceiro":"","FilialCodigoToken":"CSC",)"
    R"("FilialNumeroToken":2,"FilialCNAE":"","FilialCodClienteConsumidor":"1","PontoVendaCodigo":"001",)"
    R"("FilialSerie":"1","FilialAmbienteNFe":2,"FilialDadosProcon":"","FilialDataEventoFiscal":"05\/03\/2024",)"
    R"("FilialUfEventoFiscal":"SP","ClienteCodigo":"1","ClienteRazaoSocial":"CONSUMIDOR","ClienteCpf":"",)"
    R"("ClienteRua":"","ClienteNumero":"","ClienteBairro":"","ClienteComplemento":"","ClienteCidadeNome":"",)"
    R"("ClienteCidadeIbge":"","ClienteEstado":"","ClienteCep":"","ClientePais":"","ClienteTelefone":"",)"
    R"("ClienteEmail":"","Id":1234,"DataEmissao":"31\/12\/2024","Serie":"1","Numero":"57",)"
    R"("CondicaoPagamentoCodigo":"001","EAvista":false,"Desconto":1.5,"PercentualDesconto":0,"ValorBruto":30.9,)"
    R"("ValorLiquido":29.4,"Itens":[)"
    R"({"CFOP":"5102","ProdutoCodigo":"10","ProdutoNomeFantasia":"CAF\u00C9 1\/2 KG","OrigemMercadoria":"0",)"
    R"("Cest":"","Quantidade":2,"PrecoUnitario":10.45,"ValorDesc":1,"PrecoTotal":20.9,"Unidade":"UN",)"
    R"("CodigoBarras":"7891234567895","NaturezaCodigo":"","TipoNatIcms":"T","BaseCalculoIcms":19.9,)"
    R"("AliquotaIcms":18,"CstIcms":"102","ValorIcms":3.58,"BaseCalculoPis":0,"AliquotaPis":0,"ValorPis":0,)"
    R"("CstPis":"","BaseCalculoCofins":0,"AliquotaCofins":0,"ValorCofins":0,"NCM":"09012100",)"
    R"("ValorTributoNacional":2.63,"ValorTributoImportado":0,"ValorTributoEstadual":0,)"
    R"("ValorTributoMunicipal":0,"ChaveIbpt":"ABC","ValorRateioDespesa":0},)"
    R"({"CFOP":"5102","ProdutoCodigo":"20","ProdutoNomeFantasia":"A\u00C7\u00DACAR","OrigemMercadoria":"1",)"
    R"("Cest":"","Quantidade":1.5,"PrecoUnitario":6.6,"ValorDesc":0.5,"PrecoTotal":9.9,"Unidade":"",)"
    R"("CodigoBarras":"","NaturezaCodigo":"","TipoNatIcms":"","BaseCalculoIcms":0,)"
    R"("AliquotaIcms":0,"CstIcms":"","ValorIcms":0,"BaseCalculoPis":0,"AliquotaPis":0,"ValorPis":0,)"
    R"("CstPis":"","BaseCalculoCofins":0,"AliquotaCofins":0,"ValorCofins":0,"NCM":"",)"
    R"("ValorTributoNacional":0,"ValorTributoImportado":0,"ValorTributoEstadual":0,)"
    R"("ValorTributoMunicipal":0,"ChaveIbpt":"","ValorRateioDespesa":1E-6}],)"
    R"("Pagamento":[{"ValorBaixado":29.4,"TipoPrimitivo":1,"TipoTransacaoCartao":0,"TipoGpTef":0,)"
    R"("NumeroAutorizacao":"","NumeroNSU":"","BandeiraCartao":0,"ValorOriginal":30,"CnpjAdmCartao":"",)"
    R"("EndToEndIdPix":"","IdBandeiraCartaoSefaz":0,"IntegracaoSmart":"F","TerminalTef":""}],)"
    R"("Despesa":0,"NomeUsuario":"Caixa \"1\"","DataHoraAbertura":""})";

// The false argument selects the compact form that kGoldenNota is written in.
std::string toJson(const TNota &nota)
{
    return ObjectToBasicJson(&nota)->ToJson(false);
}

TEST(NotaJson, WritesKeysInDeclaredOrderAndReadsBackEqual)
{
    const TNota nota = goldenNota();
    const std::string text = toJson(nota);
    // An assertion that stops the test, because the reading below is only meaningful from the
    // expected text.
    ASSERT_EQ(text, kGoldenNota);

    TNota back;
    ASSERT_TRUE(StrToBasicJson(text)->ToObject(&back));
    // Writing the note again compares all the written members at once, so a member lost in reading
    // shows up as a difference. The checks after it look at values directly, which catches an
    // error that writing and reading would both make and so cancel out.
    EXPECT_EQ(toJson(back), text);
    ASSERT_EQ(back.Itens.size(), 2u);
    EXPECT_EQ(back.Itens[0]->ProdutoNomeFantasia, "CAFÉ 1/2 KG");
    EXPECT_EQ(back.Itens[1]->ValorRateioDespesa, 0.000001);
    EXPECT_EQ(back.DataEmissao.value, EncodeDate(2024, 12, 31));
    EXPECT_EQ(back.NomeUsuario, "Caixa \"1\"");
    EXPECT_FALSE(back.EAvista);
}

// Empty lists are left out of the text altogether, not written as [], while empty strings keep
// their key.
TEST(NotaJson, EmptyItemsAndPaymentsWriteNoMember)
{
    // A sale whose only item was cancelled and that has no payment entries.
    TNota nota = goldenNota();
    nota.Itens.clear();
    nota.Pagamento.clear();
    const std::string text = toJson(nota);
    EXPECT_EQ(text.find("\"Itens\""), std::string::npos);
    EXPECT_EQ(text.find("\"Pagamento\""), std::string::npos);
    // Itens normally sits between ValorLiquido and Despesa, with Pagamento after it. With both
    // gone the neighbours must join with a single comma.
    EXPECT_NE(text.find(R"("ValorLiquido":29.4,"Despesa":0,)"), std::string::npos);

    TNota back;
    // The target starts with one payment, so the missing member has to clear the list; a reader
    // that skipped absent members would leave that payment in place.
    back.AddPagto();
    ASSERT_TRUE(StrToBasicJson(text)->ToObject(&back));
    EXPECT_TRUE(back.Itens.empty());
    EXPECT_TRUE(back.Pagamento.empty());
}

// Text that cannot be converted throws instead of quietly becoming 0 or another date. The second
// text has the right shape, but February has no 31st day. A null target is answered with false,
// not an exception.
TEST(NotaJson, RefusesTextThatIsNoNumber)
{
    TNota back;
    EXPECT_THROW(StrToBasicJson(R"({"Id":"abc"})")->ToObject(&back), std::invalid_argument);
    EXPECT_THROW(StrToBasicJson(R"({"DataEmissao":"31/02/2024"})")->ToObject(&back), std::invalid_argument);
    EXPECT_FALSE(StrToBasicJson("{}")->ToObject(static_cast<TNota *>(nullptr)));
}

} // namespace
