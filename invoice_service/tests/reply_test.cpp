/*
 * Checks the JSON replies that the resposta functions build: the order of the members, their
 * types, the fixed texts, the Base64 of the XML and the cut of the reason. Replies are parsed
 * again through keys() and value(), or compared as raw text where the JSON type matters, since
 * value() returns text and a number 0 would look like "0" there. The tests share no state.
 */
#include "invoice_service/reply.h"

#include "common/json/basic_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zel;
using namespace zel::cobrel;

std::vector<std::string> keys(const std::string &json)
{
    const auto tree = json::StrToBasicJson(json);
    std::vector<std::string> out;
    // Goes by index, so the names come out in the order of the text; a lookup by name would not
    // notice a moved member.
    for (std::size_t i = 0; i < tree->Count(); ++i)
        out.push_back(tree->Child(i).Key());
    return out;
}

std::string value(const std::string &json, const std::string &key)
{
    return json::StrToBasicJson(json)->GetValues(key).AsString();
}

TDadosDocumento documento(int tipoEmissao)
{
    TDadosDocumento d;
    d.chaveAcesso = "35250511222333000181650010000000571000043210";
    d.xml = "<NFe>ção</NFe>";
    d.digestValue = "abc=";
    d.movimentoId = 4321;
    d.tipoEmissao = tipoEmissao;
    return d;
}

using Keys = std::vector<std::string>;

TEST(Reply, KeyOrderOfEveryPath)
{
    const Keys failure{"TipoEmissao", "ChaveAcesso", "XmlNfe", "DigestValue", "MovimentoId", "CStat", "XMotivo"};
    EXPECT_EQ(keys(resposta::FalhaJson()), failure);
    EXPECT_EQ(keys(resposta::SemSchemas()), failure);
    EXPECT_EQ(keys(resposta::ErroDados("x")), failure);
    EXPECT_EQ(keys(resposta::FalhaCertificado(1, "x")),
              (Keys{"TipoEmissao", "ChaveAcesso", "XmlNfe", "DigestValue", "MovimentoId", "CStat", "XMotivo"}));
    EXPECT_EQ(keys(resposta::FalhaGeracao(documento(8), "0", "x")),
              (Keys{"TipoEmissao", "ChaveAcesso", "XmlNfe", "DigestValue", "MovimentoId", "CStat", "XMotivo"}));
    EXPECT_EQ(keys(resposta::Autorizada(documento(0), TDadosAutorizacao{})),
              (Keys{"ChaveAcesso", "XmlNfe", "DigestValue", "MovimentoId", "TipoEmissao", "IdLote", "CStat", "XMotivo",
                    "NumeroRecibo", "DataAutorizacao", "Protocolo"}));
    EXPECT_EQ(keys(resposta::FalhaEnvio(documento(0), "539", "x")),
              (Keys{"ChaveAcesso", "XmlNfe", "DigestValue", "MovimentoId", "TipoEmissao", "CStat", "XMotivo"}));
    // With emission type 8 and code 0 the same function answers in another shape: IdLote and
    // NumeroRecibo join in, and CStat moves to the end.
    EXPECT_EQ(keys(resposta::FalhaEnvio(documento(8), "0", "")),
              (Keys{"ChaveAcesso", "XmlNfe", "DigestValue", "MovimentoId", "TipoEmissao", "IdLote", "XMotivo",
                    "NumeroRecibo", "CStat"}));
}

TEST(Reply, FixedTextsAndTypes)
{
    EXPECT_EQ(resposta::FalhaJson(), R"({"TipoEmissao":0,"ChaveAcesso":"","XmlNfe":"","DigestValue":"","MovimentoId":"",)"
                                     R"("CStat":"",)"
                                     R"("XMotivo":"Erro ao validar dados JSON"})");
    EXPECT_EQ(value(resposta::SemSchemas(), "XMotivo"), "Arquivos de Validação - Schemas (*.xsd) não encontrados !");
    EXPECT_EQ(value(resposta::ErroDados("CST do PIS inválida !"), "XMotivo"),
              "Erro nos Dados enviados para o serviço de Nota \r\nCST do PIS inválida !");
    // CR LF stands at the start, middle and end: the pairs go without a space in their place and
    // the outer blanks are trimmed, which joins "ler" and "senha".
    const std::string cert = resposta::FalhaCertificado(4321, "\r\n Erro ao ler\r\nsenha errada \r\n");
    // These 32 characters end at the opening quote of ChaveAcesso, so TipoEmissao is proved a
    // number and the 0 of ChaveAcesso a string.
    EXPECT_EQ(cert.substr(0, 32), R"({"TipoEmissao":0,"ChaveAcesso":")");
    EXPECT_EQ(value(cert, "ChaveAcesso"), "0");
    EXPECT_EQ(value(cert, "MovimentoId"), "4321");
    EXPECT_EQ(value(cert, "CStat"), "0");
    EXPECT_EQ(value(cert, "XMotivo"), "Erro ao lersenha errada");
}

TEST(Reply, AuthorizedCarriesTheProcessedDocumentAndTheProtocol)
{
    TDadosAutorizacao a;
    a.cStat = "100";
    a.xMotivo = "Autorizado o uso da NF-e";
    a.numeroRecibo = "";
    a.xmlProcessado = "<nfeProc/>";
    a.chaveAcesso = documento(0).chaveAcesso;
    // The 59 seconds show that the date text drops them and does not round up to 09:06.
    a.dhRecbto = TDateTime(EncodeDate(2025, 5, 1) + EncodeTime(9, 5, 59));
    a.nProt = "135250000000001";
    const std::string reply = resposta::Autorizada(documento(0), a);
    EXPECT_NE(reply.find(R"("TipoEmissao":0,"IdLote":0,"CStat":"100")"), std::string::npos) << reply;
    EXPECT_EQ(value(reply, "XmlNfe"), "PG5mZVByb2MvPg==");  // <nfeProc/>
    EXPECT_EQ(value(reply, "DataAutorizacao"), "01/05/2025 09:05");
    EXPECT_EQ(value(reply, "Protocolo"), "135250000000001");
    EXPECT_EQ(value(reply, "MovimentoId"), "4321");
}

// The 14 characters are 16 bytes, as ç and ã take two each, which gives 24 Base64 characters; a
// one-byte encoding would give 20.
TEST(Reply, XmlIsTheBase64OfTheUtf8Bytes)
{
    // "<NFe>ção</NFe>" in UTF-8.
    EXPECT_EQ(value(resposta::FalhaEnvio(documento(0), "0", ""), "XmlNfe"), "PE5GZT7Dp8OjbzwvTkZlPg==");
}

TEST(Reply, MotivoIsCompactedAndCutAtCharacters)
{
    // 600 characters of two bytes, cut to 499, leave 998 bytes. A cut by bytes would split an é,
    // and the leading blanks, if kept, would take two of the 499 places.
    std::string longo;
    for (int i = 0; i < 600; ++i)
        longo += "é\r\n";
    const std::string motivo = MotivoCompacto("  " + longo);
    EXPECT_EQ(motivo.size(), 499u * 2);  // 499 two-byte characters, no CR LF
    EXPECT_EQ(motivo.find('\r'), std::string::npos);
    // A lone LF is not a CR LF pair; the send path only cuts.
    EXPECT_EQ(MotivoCompacto("a\nb\r\nc"), "a\nbc");
    const std::string envio = resposta::FalhaEnvio(documento(0), "539", std::string(600, 'x'));
    EXPECT_EQ(value(envio, "XMotivo").size(), 499u);
}

} // namespace
