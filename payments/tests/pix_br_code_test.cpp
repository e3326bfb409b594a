// The BR Code of dynamic PIX charges and its CRC, checked against known
// payloads and against Python's binascii.crc_hqx as an independent CRC.
#include "payments/pix/br_code.h"
#include "payments/pix/pix_cd.h"
#include "payments/pix/pix_types.h"
#include "testing/br_code_tlv.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::pix;
using zel::Currency;

std::string qrCode(const std::string &nome, const std::string &cidade, const std::string &cep,
                   const std::string &location, const std::string &txid = {}, Currency valor = {})
{
    TZarPixCD pix;
    pix.Recebedor.SetNome(nome);
    pix.Recebedor.SetCidade(cidade);
    pix.Recebedor.SetCEP(cep);
    return pix.GerarQRCodeDinamico(location, txid, valor);
}

/// CRC-16/CCITT-FALSE by Python's binascii over the bytes of the text.
std::string pythonCrc(const std::string &text)
{
    std::string hex;
    for (unsigned char c : text) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    const auto result = zel::testing::runProgram(
        {"python3", "-c", "import binascii,sys; print('%04X' % binascii.crc_hqx(bytes.fromhex(sys.argv[1]), 0xFFFF))", hex});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::string out = result.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

struct KnownPayload {
    const char *nome, *cidade, *cep, *location, *txid;
    double valor;
    const char *expected;
};

const KnownPayload kKnown[] = {
    {"Fulano de Tal", "BRASILIA", "", "https://pix.example.com/qr/v2/2353c790eefb11eaadc10242ac120002", "", 0,
     "00020101021226760014br.gov.bcb.pix2554pix.example.com/qr/v2/2353c790eefb11eaadc10242ac1200025204000053039865802BR"
     "5913Fulano de Tal6008BRASILIA62070503***63040968"},
    {"LOJA EXEMPLO LTDA", "CUIABA", "78.000-000", "https://pix.example.com/qr/v2/cobv/9d36b84fc70b478fb95c12729b90ca25",
     "", 0,
     "00020101021226810014br.gov.bcb.pix2559pix.example.com/qr/v2/cobv/9d36b84fc70b478fb95c12729b90ca255204000053039865802BR"
     "5917LOJA EXEMPLO LTDA6006CUIABA61087800000062070503***6304BCF7"},
    {"Padaria São João Comércio de Alimentos", "São José dos Campos do Sul", "12.245-000",
     "https://qr.banco.example/v2/cob/7f3e2c1a", "", 0,
     "00020101021226540014br.gov.bcb.pix2532qr.banco.example/v2/cob/7f3e2c1a5204000053039865802BR"
     "5925Padaria Sao Joao Comercio6015Sao Jose dos Ca61081224500062070503***6304B8B8"},
    {"Fulano de Tal", "BRASILIA", "70.040-010", "https://pix.example.com/qr/v2/2353c790eefb11eaadc10242ac120002",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 12.5,
     "00020101021226760014br.gov.bcb.pix2554pix.example.com/qr/v2/2353c790eefb11eaadc10242ac1200025204000053039865"
     "40512.505802BR5913Fulano de Tal6008BRASILIA61087004001062300526ABCDEFGHIJKLMNOPQRSTUVWXYZ6304996C"},
};

TEST(PixBrCode, KnownPayloadsAndTheirCrcCheckedByPython)
{
    for (const KnownPayload &k : kKnown) {
        const std::string payload = qrCode(k.nome, k.cidade, k.cep, k.location, k.txid, Currency(k.valor));
        EXPECT_EQ(payload, k.expected);
        EXPECT_EQ(pythonCrc(payload.substr(0, payload.size() - 4)), payload.substr(payload.size() - 4)) << payload;
    }
}

TEST(PixBrCode, CrcOfReferenceTexts)
{
    const std::string bacenStatic = "00020126580014br.gov.bcb.pix0136123e4567-e12b-12d1-a456-4266554400005204000053039865802BR"
                                    "5913Fulano de Tal6008BRASILIA62070503***6304";
    EXPECT_EQ(Crc16ComoTexto(bacenStatic), "1D3D");
    EXPECT_EQ(Crc16ComoTexto("123456789"), "29B1");
    EXPECT_EQ(pythonCrc(bacenStatic), "1D3D");
    // CP1252 bytes, not UTF-8: "é" is one byte 0xE9.
    EXPECT_EQ(Crc16ComoTexto("café"), pythonCrc(std::string("caf\xE9")));
}

TEST(PixBrCode, ReceiverTextsAreCutAndPlain)
{
    TZarPIXQRCodeDinamico qr;
    qr.SetMerchantName("  Mercearia Aparecida dos Santos  ");   // 30 characters after trimming
    qr.SetMerchantCity("Sao Jose do Rio Preto");                // 21
    EXPECT_EQ(qr.MerchantName(), "Mercearia Aparecida dos S");
    EXPECT_EQ(qr.MerchantCity(), "Sao Jose do Rio");
    qr.SetMerchantCity("Maringá");
    EXPECT_EQ(qr.MerchantCity(), "Maringa");
    qr.SetMerchantName("1ª Loja");
    EXPECT_EQ(qr.MerchantName(), "1  Loja");
    qr.SetMerchantName("Œuvre €");   // in the code page, but no letter of the table
    EXPECT_EQ(qr.MerchantName(), " uvre  ");
}

TEST(PixBrCode, LocationRules)
{
    struct Case {
        std::string location, field26Value;
    };
    const std::string forty(40, 'x');
    const Case cases[] = {
        {"https://" + forty, forty},
        {"HTTPS://" + forty, "HTTPS://" + forty},
        {"http://" + forty, "http://" + forty},
        {"  https://a.b/c  ", "a.b/c"},
    };
    for (const Case &c : cases) {
        TZarPIXQRCodeDinamico qr;
        qr.SetMerchantName("Loja");
        qr.SetMerchantCity("Cidade");
        qr.SetURL(c.location);
        const std::string payload = qr.AsString();
        char length[3];
        std::snprintf(length, sizeof length, "%02zu", c.field26Value.size());
        EXPECT_NE(payload.find("25" + std::string(length) + c.field26Value), std::string::npos)
            << payload;
    }
}

TEST(PixBrCode, ALocationOutsideAsciiKeepsTheCrcOfTheBytesHandedOut)
{
    // The payload travels (QR code, copy and paste) as the UTF-8 bytes the
    // builder answers: its CRC is theirs, or the payer's bank refuses it.
    for (const std::string location : {"pix.example.com/cobran\xC3\xA7" "a/1", "pix.example.com/\x83x/\xE1mp"}) {
        TZarPIXQRCodeDinamico qr;
        qr.SetMerchantName("Loja");
        qr.SetMerchantCity("Cidade");
        qr.SetURL(location);
        const std::string payload = qr.AsString();
        EXPECT_EQ(pythonCrc(payload.substr(0, payload.size() - 4)), payload.substr(payload.size() - 4)) << payload;
        EXPECT_EQ(zel::testing::readBrCode(payload).error, "") << payload;
    }
}

TEST(PixBrCode, LongestLocationRendersOneMoreFails)
{
    TZarPIXQRCodeDinamico qr;
    qr.SetMerchantName("Loja");
    qr.SetMerchantCity("Cidade");
    qr.SetURL("https://" + std::string(77, 'a'));
    const std::string payload = qr.AsString();
    EXPECT_NE(payload.find("2699" "0014br.gov.bcb.pix2577"), std::string::npos);
    qr.SetURL("https://" + std::string(78, 'a'));
    try {
        qr.AsString();
        FAIL() << "78 characters rendered";
    } catch (const EZarPixException &e) {
        EXPECT_STREQ(e.what(), "O tamanho máximo para conteúdo EMV é 99");
    }
}

TEST(PixBrCode, RequiredFieldsAndRuleMessages)
{
    const auto messageOf = [](auto &&action) {
        try {
            action();
        } catch (const EZarPixException &e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    TZarPIXQRCodeDinamico qr;
    qr.SetMerchantCity("Cidade");
    qr.SetURL("https://a.b/c");
    EXPECT_EQ(messageOf([&] { qr.AsString(); }), "Campo obrigatório, não informado: MerchantName");
    qr.SetMerchantName("Loja");
    qr.SetURL("");
    EXPECT_EQ(messageOf([&] { qr.AsString(); }), "Campo obrigatório, não informado: URL");
    EXPECT_EQ(messageOf([&] { qr.SetMerchantCategoryCode(99); }), "MCC fora da Faixa, 0100-9999");
    EXPECT_EQ(messageOf([&] { qr.SetMerchantCategoryCode(10000); }), "MCC fora da Faixa, 0100-9999");
    EXPECT_EQ(messageOf([&] { qr.SetTxId(std::string(25, 'A')); }), "Chave TxId inferior a 26 Caracteres");
    EXPECT_EQ(messageOf([&] { qr.SetTxId(std::string(36, 'A')); }), "Chave TxId excede 35 Caracteres");
    EXPECT_EQ(messageOf([&] { qr.SetValueID(100, "x"); }), "O ID máximo para EMV é 99");
    EXPECT_EQ(messageOf([&] { qr.SetValueID(70, std::string(100, 'x')); }), "O tamanho máximo para conteúdo EMV é 99");

    TZarPixCD pix;
    EXPECT_EQ(messageOf([&] { pix.GerarQRCodeDinamico("https://a.b/c"); }),
              "Nome do Recebedor não informado\r\nCidade do Recebedor não informada\r\n");
}

TEST(PixBrCode, FieldOrderAndRecomputation)
{
    TZarPIXQRCodeDinamico qr;
    qr.SetMerchantName("  Loja  ");
    qr.SetMerchantCity("Cidade");
    qr.SetPostalCode("sem digitos");
    qr.SetURL("https://a.b/c");
    const std::string first = qr.AsString();
    const std::string body = "00020101021226270014br.gov.bcb.pix2505a.b/c520400005303986"
                             "5802BR5904Loja6006Cidade62070503***6304";
    EXPECT_EQ(first, body + Crc16ComoTexto(body));   // no field 61 without digits
    EXPECT_EQ(qr.AsString(), first);   // reading again gives the same text
    TZarTLV tlv;
    tlv.T = 0;
    tlv.SetV("01");
    EXPECT_EQ(tlv.AsString(), "000201");
}

} // namespace

namespace {

// A name or city typed with a line break, a tab or another control
// character still gives a payload of printable ASCII only: each becomes a
// blank, and the payload still reads back with a valid CRC.
TEST(PixBrCode, ControlCharactersInTheReceiverBecomeBlanks)
{
    const struct {
        std::string nome, cidade, nomeNoPayload, cidadeNoPayload;
    } casos[] = {
        {"Loja\nCentro", "Sao\r\nPaulo", "Loja Centro", "Sao  Paulo"},
        {"Loja\tdo\bZe", "Rio\x01" "Claro", "Loja do Ze", "Rio Claro"},
        {"Mercado\x7F" "Bom", "Santos\x1B", "Mercado Bom", "Santos"},
        // U+0085, a C1 control outside the code page: "?" as any such character
        {"Caf\xC3\xA9\xC2\x85" "Bar", "Jundia\xC3\xAD", "Cafe?Bar", "Jundiai"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.nomeNoPayload);
        const std::string payload = qrCode(c.nome, c.cidade, "01310-100", "https://pix.example.com/qr/v2/abc");
        for (unsigned char ch : payload)
            EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << static_cast<int>(ch);
        const auto lido = zel::testing::readBrCode(payload);
        EXPECT_EQ(lido.error, "") << payload;
        EXPECT_EQ(lido.fields.at(59), c.nomeNoPayload);
        EXPECT_EQ(lido.fields.at(60), c.cidadeNoPayload);
    }
}

} // namespace
