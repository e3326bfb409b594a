// Write, prepare, read, write: the reader gives back a model from which the
// writer produces the same text byte for byte, for every sample document,
// bare or wrapped with its protocol.
#include "nfe/model/nfe_document.h"
#include "nfe/reader/nfe_reader.h"
#include "nfe/tests/sample_documents.h"
#include "nfe/writer/nfe_w.h"
#include "nfe/xml/proc_nfe.h"

#include "common/util/datetime.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::nfe;
namespace ex = zel::nfe::exemplos;

// Opcoes is set before GerarXml so that the options are in place when the text is built. The text
// is returned by value because the writer that holds it ends with this call.
std::string escrever(TNFe &nfe)
{
    TNFeW escritor(nfe);
    escritor.Opcoes = ex::opcoesExemplo();
    escritor.GerarXml();
    return escritor.Gerador.ArquivoFormatoXML;
}

// Where two texts part, with some context, for a readable failure.
std::string diferenca(const std::string &a, const std::string &b)
{
    // Stops at the first differing byte, or at the end of the shorter text when one is a prefix of
    // the other.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    if (i == a.size() && i == b.size())
        return "iguais";
    // The test on i keeps the unsigned subtraction from wrapping near the start. With i = 200 the
    // window begins at 120 and its 160 bytes reach 279, so 80 come before the difference. As
    // inicio never exceeds i, it lies within both texts and substr cannot throw.
    const std::size_t inicio = i > 80 ? i - 80 : 0;
    return "posição " + std::to_string(i) + "\n  " + a.substr(inicio, 160) + "\n  " + b.substr(inicio, 160);
}

class NFeIdaEVolta : public ::testing::TestWithParam<ex::Exemplo> {};

TEST_P(NFeIdaEVolta, EscreverLerEscreverDaOMesmoTexto)
{
    TNFe original = GetParam().criar();
    const std::string primeira = ex::escreverCompleto(original);
    ASSERT_NE(primeira.find("<infNFe"), std::string::npos);

    TNFe lida;
    // A failed read ends the test here, since comparing a half-filled model would only add noise.
    ASSERT_TRUE(LerXmlNFe(lida, primeira));
    EXPECT_EQ(lida.Det.Count(), original.Det.Count());
    {
        const std::string segunda = escrever(lida);
        // Comparing inside EXPECT_TRUE keeps a failure down to the window from diferenca, where
        // EXPECT_EQ would print both whole texts.
        EXPECT_TRUE(segunda == primeira) << diferenca(primeira, segunda);
    }
}

TEST_P(NFeIdaEVolta, DentroDoNfeProcDaAMesmaNotaEOProtocolo)
{
    TNFe original = GetParam().criar();
    const std::string primeira = ex::escreverCompleto(original);

    TProcNFe proc;
    proc.XML_NFe = primeira;
    // The protocol repeats the note's own key and digest, so the checks below can compare them
    // with the original. substr(3) drops the three-character prefix of the ID and needs an ID at
    // least that long.
    proc.XML_prot = R"(<protNFe versao="4.00"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic>)"
                    "<chNFe>" + original.infNFe.ID.substr(3) +
                    "</chNFe><dhRecbto>2025-03-01T10:21:00-03:00</dhRecbto><nProt>135250000000042</nProt>"
                    "<digVal>" + original.signature.DigestValue +
                    "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
    ASSERT_TRUE(proc.GerarXML());

    TNFe lida;
    ASSERT_TRUE(LerXmlNFe(lida, proc.Gerador.ArquivoFormatoXML));
    EXPECT_EQ(lida.procNFe.nProt, "135250000000042");
    EXPECT_EQ(lida.procNFe.cStat, 100);
    EXPECT_EQ(lida.procNFe.chNFe, original.infNFe.ID.substr(3));
    EXPECT_EQ(lida.procNFe.digVal, original.signature.DigestValue);
    // The expected value is the clock time as written, 10:21, with the -03:00 offset not applied.
    EXPECT_DOUBLE_EQ(lida.procNFe.dhRecbto.value, zel::EncodeDate(2025, 3, 1) + zel::EncodeTime(10, 21, 0));
    // Without its protocol the note is the bare one.
    lida.procNFe.Assign(TNFe().procNFe);
    {
        const std::string segunda = escrever(lida);
        EXPECT_TRUE(segunda == primeira) << diferenca(primeira, segunda);
    }
}

// The lambda's result becomes part of the test name, so each nome must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Exemplos, NFeIdaEVolta, ::testing::ValuesIn(ex::todosExemplos()),
                         [](const auto &info) { return std::string(info.param.nome); });

} // namespace
