// The cobrel program answers a kept note only to the sale it belongs to:
// another sale with that series and number is refused before anything is
// signed or sent; and a certificate the tax authority refuses in the TLS
// handshake is a failure naming it, never an offline note.

#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/sale_fixture.h"
#include "testing/cobrel_child.h"
#include "testing/fake_sefaz.h"
#include "testing/sefaz_service_table.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;
using zel::cobrel::test::campo;
using zel::cobrel::test::CobrelClient;
using zel::cobrel::test::vendaJson;
using zel::testing::FakeSefaz;
using zel::testing::TempDir;
using zel::testing::writeFile;

const std::string kProgram = std::string(ZEL_BINARY_DIR) + "/invoice_service/cobrel";

/// cobrel on a free port of its own home, its tax authority `fake`.
class Cobrel {
public:
    explicit Cobrel(const FakeSefaz &fake)
    {
        writeFile(home / "Cobrel.ini",
                  "[Servico]\nPorta=0\nSchemasNFe="
                      + (zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4").string() + "\nCAFile="
                      + zel::testing::testCertificates().caPem.string()
                      + "\n[RespTec]\nCNPJ=99888777000100\nContato=Suporte ZEL\nEmail=suporte@zel.com.br\n"
                        "Fone=1140041234\n");
        writeFile(home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(fake.url("")));
        program = std::make_unique<zel::testing::CobrelChild>(kProgram, home.path());
        port = program->port();
    }

    std::string envia(const std::string &venda)
    {
        CobrelClient client(port);
        EXPECT_TRUE(client.connected());
        const auto frames = client.request("EnviaNFCe", venda, 60s);
        return frames.size() == 2 ? frames[0].second : std::string();
    }

    /// The files of the kept notes.
    std::size_t guardadas() const
    {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(home / "NFCe" / "Autorizadas", ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    TempDir home{"cobrel-numero"};
    std::unique_ptr<zel::testing::CobrelChild> program;
    std::uint16_t port = 0;
};

using Muda = std::function<void(zel::sale::TNota &)>;

struct OutraVenda {
    const char *nome;
    Muda muda;
};

// Sale B (another id, other items and payment), the same sale's id with
// other content, and another id with the very same content: each is
// another sale and gets nothing of the note of 57.
const std::vector<OutraVenda> kOutrasVendas = {
    {"another sale", [](zel::sale::TNota &n) {
         n.Id = 4322;
         n.Itens[0]->Quantidade = 5;
         n.Itens[0]->PrecoTotal = 75;
         n.ValorBruto = n.ValorLiquido = 75;
         n.Pagamento[0]->ValorBaixado = n.Pagamento[0]->ValorOriginal = 75;
     }},
    {"the same id, other content", [](zel::sale::TNota &n) {
         n.Itens[0]->Quantidade = 2;
         n.Itens[0]->PrecoTotal = 30;
         n.ValorBruto = n.ValorLiquido = 30;
         n.Pagamento[0]->ValorBaixado = n.Pagamento[0]->ValorOriginal = 30;
     }},
    {"another id, the same content", [](zel::sale::TNota &n) { n.Id = 9999; }},
};

void confereRecusa(const std::string &reply, const zel::sale::TNota &venda)
{
    EXPECT_EQ(campo(reply, "CStat"), "539") << reply;
    EXPECT_EQ(campo(reply, "TipoEmissao"), "0");
    EXPECT_EQ(campo(reply, "ChaveAcesso"), "");
    EXPECT_EQ(campo(reply, "XmlNfe"), "");
    EXPECT_EQ(campo(reply, "DigestValue"), "");
    EXPECT_EQ(campo(reply, "Protocolo"), "");
    EXPECT_EQ(campo(reply, "MovimentoId"), std::to_string(venda.Id));
    EXPECT_NE(campo(reply, "XMotivo").find("o número 57 da série 1 já foi usado por outra venda"), std::string::npos)
        << reply;
}

TEST(CobrelNumeroUsado, AKeptNoteIsAnsweredOnlyToItsOwnSale)
{
    FakeSefaz fake;
    Cobrel cobrel(fake);
    const std::string venda = vendaJson();
    const std::string primeira = cobrel.envia(venda);
    ASSERT_EQ(campo(primeira, "CStat"), "100") << primeira;
    EXPECT_EQ(cobrel.envia(venda), primeira);
    const std::size_t pedidos = fake.requests().size();

    for (const auto &outra : kOutrasVendas) {
        SCOPED_TRACE(outra.nome);
        const std::string json = vendaJson(zel::testing::testCertificates().password, outra.muda);
        auto nota = zel::cobrel::test::vendaBasica();
        outra.muda(nota);
        const std::string reply = cobrel.envia(json);
        confereRecusa(reply, nota);
        EXPECT_EQ(reply.find(campo(primeira, "ChaveAcesso")), std::string::npos);
    }
    // Nothing of them reached the authority, and the kept note is still
    // its sale's.
    EXPECT_EQ(fake.requests().size(), pedidos);
    EXPECT_EQ(fake.authorizations().size(), 1u);
    EXPECT_EQ(cobrel.envia(venda), primeira);
}

// The note of 57 went to the authority and its answer was lost: it is kept
// as sent, and another sale cannot take its number either.
TEST(CobrelNumeroUsado, ANoteSentWithoutAnAnswerKeepsItsNumber)
{
    FakeSefaz fake;
    fake.setAuthorization(FakeSefaz::Authorization::LostClosed);
    fake.setSituation(FakeSefaz::Situation::Unknown217);
    Cobrel cobrel(fake);
    const std::string perdida = cobrel.envia(vendaJson());
    ASSERT_EQ(campo(perdida, "AguardandoSefaz"), "T") << perdida;
    const std::size_t pedidos = fake.requests().size();
    const std::string json = vendaJson(zel::testing::testCertificates().password, kOutrasVendas[0].muda);
    auto nota = zel::cobrel::test::vendaBasica();
    kOutrasVendas[0].muda(nota);
    confereRecusa(cobrel.envia(json), nota);
    EXPECT_EQ(fake.requests().size(), pedidos);
}

// The authority's TLS refuses the store's certificate (issued by a CA it
// does not trust): a failure that names the certificate, no offline note,
// nothing kept; the sale sent again is tried again, not answered from a
// note.
TEST(CobrelNumeroUsado, ACertificateTheAuthorityRefusesIsAFailureNamingIt)
{
    zel::testing::FakeSefazOptions opcoes;
    opcoes.clientCaPem = zel::testing::testCertificates().otherCaPem;
    FakeSefaz fake(opcoes);
    Cobrel cobrel(fake);
    for (int vez = 0; vez < 2; ++vez) {
        const std::string reply = cobrel.envia(vendaJson());
        EXPECT_EQ(campo(reply, "TipoEmissao"), "0") << reply;
        EXPECT_EQ(campo(reply, "CStat"), "0") << reply;
        EXPECT_EQ(campo(reply, "Protocolo"), "");
        const std::string motivo = campo(reply, "XMotivo");
        EXPECT_NE(motivo.find("Certificado digital recusado pelo servidor"), std::string::npos) << motivo;
        EXPECT_NE(motivo.find(zel::testing::testCertificates().storeName), std::string::npos) << motivo;
        EXPECT_NE(motivo.find("unknown ca"), std::string::npos) << motivo;
        EXPECT_EQ(cobrel.guardadas(), 0u);
    }
    EXPECT_EQ(fake.authorizations().size(), 0u);
}

// A sale the service cannot take (an environment that is neither 1 nor 2)
// is answered with its own id, so the checkout stores the reason on it.
TEST(CobrelNumeroUsado, EveryFailureNamesTheSale)
{
    FakeSefaz fake;
    Cobrel cobrel(fake);
    const std::string reply = cobrel.envia(
        vendaJson(zel::testing::testCertificates().password, [](zel::sale::TNota &n) { n.FilialAmbienteNFe = 3; }));
    EXPECT_EQ(campo(reply, "MovimentoId"), "4321") << reply;
    EXPECT_NE(campo(reply, "XMotivo").find("Erro nos Dados enviados"), std::string::npos) << reply;
    // An object that is no sale, still naming its id.
    EXPECT_EQ(campo(cobrel.envia(R"({"Id": 77, "Itens": 5})"), "MovimentoId"), "77");
    EXPECT_EQ(campo(cobrel.envia("not json"), "MovimentoId"), "");
}

} // namespace
