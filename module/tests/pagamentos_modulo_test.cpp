// The pieces of the card and PIX services that need no peer: the terminal
// read from a TEF response, the total the simulated printer reports, the
// Banco do Brasil v1 answer hook and the QR-code picture.

#include "module/boundary/dm_nfce.h"
#include "module/payments/servico_pix.h"
#include "module/payments/servico_tef.h"

#include "common/util/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace zel::ferrant;

// The order of the lines comes first, and the rank of the tags counts only within one line.
TEST(TerminalTef, TagsInPrecedencePerLine)
{
    struct Caso {
        std::vector<std::string> linhas;
        std::string esperado;
    };
    // POS on the first line beats PDV on the second, yet in "POS=X TERM=Y PDV:LONGO123456" PDV
    // wins although it stands last. That value is also cut to nine characters, LONGO1234. A value
    // ends at a blank, so "TERM: 12345678 LOJA 2" gives 12345678, and a tag with only blanks after
    // it passes the search on to the next line.
    const Caso casos[] = {
        {{"029-001 = \"TERM: 12345678 LOJA 2\""}, "12345678"},
        {{"029-001 = PDV=0001 "}, "0001"},
        {{"029-001 = POS=ABC123 ", "029-002 = PDV:999"}, "ABC123"},
        {{"029-001 = POS=X TERM=Y PDV:LONGO123456"}, "LONGO1234"},
        {{"029-001 = PDV:   ", "029-002 = TERM=T1"}, "T1"},
        {{"029-001 = \"sem terminal\""}, ""},
        {{}, ""},
    };
    for (const auto &c : casos)
        EXPECT_EQ(TTef::ObterTerminalTef(c.linhas), c.esperado) << c.linhas.size();
}

TEST(ImpressoraSimulada, TotalToPayRoundsCentsHalfToEven)
{
    zel::tef::TZarTEFD tefd(zel::systemClock());
    zel::tef::TDMNFCeTef dm;
    dm.Ligar(tefd);
    std::string r;
    // Only ValorJaPago is set, so it alone drives the total. 10.125 lies midway and goes to the
    // even cent, 10.12, while 10.135 goes up to 10.14 because 3 is odd. PIX charges round
    // differently: there 10.125 becomes 10.13.
    dm.ValorJaPago = 10.125;
    dm.ZarTEFDInfoECF(zel::tef::TZarTEFDInfoECF::ineTotalAPagar, r);
    EXPECT_EQ(r, "10.12");
    dm.ValorJaPago = 10.135;
    dm.ZarTEFDInfoECF(zel::tef::TZarTEFDInfoECF::ineTotalAPagar, r);
    EXPECT_EQ(r, "10.14");
}

TEST(GanchoBancoDoBrasilV1, FoldsThePayerIntoEachPix)
{
    const std::string corpo =
        R"({"parametros":{"paginaAtual":0},"pix":[{"endToEndId":"E1","txid":"T1","infoPagador":"Obrigado","pagador":{"cpf":"12345678909","nome":"Fulano"}},{"endToEndId":"E2","txid":"T2","infoPagador":"Sem pagador"}]})";
    std::string resposta = corpo;
    // The hook rewrites the body in place through its last argument, so the parse below reads the
    // changed text. The first entry gets "CPF - name" appended to its infoPagador; the second has
    // no pagador, and its infoPagador is emptied while its other fields stay.
    TDMNFCe::ZarPSPBancoDoBrasilV1QuandoReceberRespostaHttp("https://api.bb/pix/v1/pix?inicio=x", "GET", 200, resposta);
    const auto j = nlohmann::ordered_json::parse(resposta);
    EXPECT_EQ(j["pix"][0]["infoPagador"], "Obrigado 12345678909 - Fulano");
    EXPECT_EQ(j["pix"][1]["infoPagador"], "");
    EXPECT_EQ(j["pix"][1]["txid"], "T2");
    EXPECT_EQ(j["parametros"]["paginaAtual"], 0);

    // One PIX at the root.
    std::string unico = R"({"endToEndId":"E3","pagador":{"cnpj":"11222333000181","nome":"Loja"}})";
    TDMNFCe::ZarPSPBancoDoBrasilV1QuandoReceberRespostaHttp("https://api.bb/pix/v1/pix/E3", "GET", 200, unico);
    // This entry had no infoPagador, so the appended text follows an empty string and keeps its
    // leading blank.
    EXPECT_EQ(nlohmann::json::parse(unico)["infoPagador"], " 11222333000181 - Loja");

    // Other methods, statuses and URLs pass byte for byte.
    for (const auto &[url, metodo, status] : {std::tuple{"https://api.bb/pix/v1/pix", "POST", 200},
                                              std::tuple{"https://api.bb/pix/v1/pix", "GET", 404},
                                              std::tuple{"https://api.bb/cobranca/v1/cob/T1", "GET", 200}}) {
        // The two trailing blanks would be lost if the body were parsed and written again, so
        // equality shows that the hook left the text alone.
        std::string intacta = corpo + "  ";
        TDMNFCe::ZarPSPBancoDoBrasilV1QuandoReceberRespostaHttp(url, metodo, status, intacta);
        EXPECT_EQ(intacta, corpo + "  ") << metodo << status;
    }
    // Valid JSON with an array at the root is not passed through: the hook throws, and its caller
    // must be ready for that.
    std::string naoObjeto = "[1,2]";
    EXPECT_ANY_THROW(
        TDMNFCe::ZarPSPBancoDoBrasilV1QuandoReceberRespostaHttp("https://api.bb/pix/v1/pix", "GET", 200, naoObjeto));
}

TEST(QrCodePix, VersionOneIsTwentyNinePixelsSquare)
{
    // A version 1 code has 21 modules a side; with a border of 4 on each side that makes 29, at
    // one pixel per module.
    const TMemoryStream bmp = TPixCobranca::GerarBmpQrCode("A");
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // Offsets 18 and 22 hold the low bytes of width and height in the BMP header, which takes 54
    // bytes in all. Three bytes per pixel give rows of 87, and BMP rows are padded to a multiple
    // of four.
    EXPECT_EQ(bmp[18], 29);
    EXPECT_EQ(bmp[22], 29);
    EXPECT_EQ(bmp.size(), 54u + 29u * 88u); // rows of 87 bytes padded to 88
}

} // namespace

namespace {

/// A data module of its own, never destroyed (as the library's).
TDMNFCe &dmProprio()
{
    // Built on the first call and then shared by the tests below, so a setting changed on it would
    // carry over from one test to the next.
    static TDMNFCe *dm = new TDMNFCe(TFerrantSettings{});
    return *dm;
}

TEST(LogPix, OnlyAnHttp500MarksThePaymentFailed)
{
    struct Caso {
        const char *linha;
        bool erro;
    };
    // The match is on exact text at the end of the line: 5000 fails, as does anything after "500
    // -", and the case of ResultCode counts.
    const Caso casos[] = {
        {"  ResultCode:500", true},   {"ResultCode: 500 -", true}, {"  ResultCode:5000", false},
        {"  resultcode:500", false},  {"  ResultCode:200", false}, {"ResultCode: 500 - x", false},
    };
    for (const auto &c : casos) {
        Ref<TPixCobranca> pix{new TPixCobranca(dmProprio())};
        bool tratado = false;
        pix->VerificarLogPix(c.linha, tratado);
        EXPECT_EQ(tratado, c.erro) << c.linha;
    }
}

TEST(ConfiguracaoPix, UnknownBankWithoutAnEarlierOneFailsTheChargeCleanly)
{
    Ref<TPixCobranca> pix{new TPixCobranca(dmProprio())};
    TPixData d;
    d.BancoIntegracaoPix = 9;
    d.RecebedorNome = "Fulano";
    d.RecebedorCidade = "BRASILIA";
    d.TxIdGerado = "abc";
    // Configurar returns true even for a bank number it does not know. The failure appears only in
    // the next calls: GerarCobranca returns false and fills the error object, while ConsultaPix
    // reports it through ErroCobranca in its result.
    EXPECT_TRUE(pix->Configurar(d));
    TPixRetorno r;
    Ref<IError> erro;
    EXPECT_FALSE(pix->GerarCobranca(d, r, erro.put()));
    ASSERT_TRUE(erro);
    EXPECT_NE(erro->GetMessage().find("Nenhum banco"), std::string::npos);
    EXPECT_TRUE(pix->ConsultaPix(d).ErroCobranca);
}

} // namespace
