// The whole road of a sale through the invoice service, against the fake tax
// authority on loopback: authorization, offline contingency, rejection,
// schema failure, and two checkouts at once.

#include "invoice_service/componente_zar_nfe.h"
#include "common/util/cript_senha.h"
#include "invoice_service/service_nota.h"
#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/nota_conferida.h"
#include "invoice_service/tests/sale_fixture.h"

#include "common/app/home.h"
#include "common/log/log.h"
#include "common/util/datetime.h"
#include "common/json/basic_json.h"
#include "common/util/base64.h"
#include "nfe/reader/nfe_reader.h"
#include "nfe/tests/nfe_test_support.h"
#include "testing/fake_sefaz.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"
#include "testing/sefaz_service_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <regex>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace zel;
using namespace zel::cobrel;
using zel::cobrel::test::CobrelClient;
using zel::cobrel::test::campo;
using zel::cobrel::test::vendaJson;
using zel::testing::FakeSefaz;
using zel::testing::readFile;
using zel::testing::sharedFolder;
using zel::testing::TempDir;
using zel::testing::writeFile;


// Looks at presence alone, so a field with an empty value counts too. The failure checks need
// this: there "Protocolo" must be missing, not just empty.
bool temCampo(const std::string &json, const std::string &key)
{
    return json::StrToBasicJson(json)->Find(key) != nullptr;
}


/// Sets or clears the immutable flag of a file, which makes writing it fail
/// even for root; false where the file system has no such flag.
bool setImmutable(const std::filesystem::path &file, bool on)
{
    // Read-only is enough for the flag calls, and an immutable file cannot be opened for writing
    // when the flag has to be cleared again. It also opens a folder, as the row that locks "Docs"
    // needs.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first and written back with one bit changed, so the file's other
    // attributes survive. Setting this bit needs a privilege on Linux, so an ordinary user gets
    // false here as well.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Gives each test a temporary home and settings that point at the shared schemas and the test
// certificate. A test creates its fake authority, hands the address to start(), sends sales with
// enviar() and may pass the returned XML to verificar().
class EmissaoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setHomeFolder(m_home.path());
        // Port 0 lets the system pick a free port; the clients ask Port() for it once the service
        // has started.
        m_settings.port = 0;
        m_settings.schemaPackage = sharedFolder() / "nfe-schemas" / "PL_009_V4";
        m_settings.caFile = zel::testing::testCertificates().caPem;
        // The first value comes back as the CNPJ inside <infRespTec>, which the authorized sale
        // looks for.
        m_settings.respTec = {"99888777000100", "Suporte ZEL", "suporte@zel.com.br", "1140041234"};
    }
    // Runs before the members are destroyed, so the home folder setting does not outlive m_home.
    void TearDown() override { setHomeFolder({}); }

    std::unique_ptr<TServiceNota> start(const std::string &base)
    {
        // The address table has to be in the home before the service starts. Changes to m_settings
        // likewise belong before start(), since the service and its component are built from them
        // here.
        writeFile(m_home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(base));
        auto service = std::make_unique<TServiceNota>(m_settings, m_home.path(), NovoComponenteNFCe(m_settings));
        service->ServiceStart();
        return service;
    }

    // Sends one sale over a connection of its own and returns the body of the "DadosNotaEnviada"
    // frame, which must be the first of two. A function that returns a value cannot use ASSERT, so
    // an empty string tells the caller that this reply did not come.
    std::string enviar(TServiceNota &service, const std::string &venda)
    {
        CobrelClient client(service.Port());
        EXPECT_TRUE(client.connected());
        const auto frames = client.request("EnviaNFCe", venda);
        EXPECT_EQ(frames.size(), 2u);
        if (frames.empty() || frames[0].first != "DadosNotaEnviada")
            return {};
        cobrel::test::conferirNotaEmitida(frames[0].second);
        return frames[0].second;
    }

    /// Runs an outside checker on the reply's XML.
    nfe::test::RunResult verificar(const std::string &xml, std::vector<std::string> command)
    {
        const auto file = m_home / "reply.xml";
        writeFile(file, xml);
        // Both checkers take the document as their last argument. The command is a copy, so the
        // caller's list stays as it was.
        command.push_back(file.string());
        return nfe::test::runProgram(command);
    }

    TempDir m_home{"cobrel-emissao"};
    TServiceSettings m_settings;
};

TEST_F(EmissaoTest, AuthorizedSaleCarriesTheProcessedSignedDocument)
{
    // Declared before the service and therefore destroyed after it, so the authority still answers
    // while the service shuts down.
    FakeSefaz fake;
    auto service = start(fake.url(""));
    const std::string reply = enviar(*service, vendaJson());
    ASSERT_EQ(campo(reply, "CStat"), "100") << reply;
    EXPECT_EQ(campo(reply, "TipoEmissao"), "0");
    EXPECT_FALSE(campo(reply, "Protocolo").empty());
    EXPECT_TRUE(std::regex_match(campo(reply, "DataAutorizacao"), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d)")));
    EXPECT_EQ(campo(reply, "MovimentoId"), "4321");
    const std::string chave = campo(reply, "ChaveAcesso");
    // Must stop the test on a wrong length, because the next check reads index 34.
    ASSERT_EQ(chave.size(), 44u);
    // The digit for the emission type: state 2, year and month 4, CNPJ 14, model 2, series 3 and
    // number 9 make 34 digits before it. Normal emission is 1, offline contingency 9.
    EXPECT_EQ(chave[34], '1');
    const std::string xml = DecodeBase64(campo(reply, "XmlNfe"));
    EXPECT_NE(xml.find("<nfeProc"), std::string::npos);
    EXPECT_NE(xml.find("<infRespTec><CNPJ>99888777000100</CNPJ>"), std::string::npos);

    // The field checks above have run by now, so without xmlsec1 the test gives up just the
    // signature and schema checks.
    if (!nfe::test::haveProgram("xmlsec1"))
        GTEST_SKIP() << "xmlsec1 is not installed";
    // The signature refers to the signed element by its Id. Without a DTD xmlsec1 does not know
    // that this attribute is an identifier, so --id-attr names it together with the namespace and
    // element.
    const auto verified = verificar(xml, {"xmlsec1", "--verify", "--trusted-pem",
                                          zel::testing::testCertificates().caPem.string(), "--id-attr:Id",
                                          "http://www.portalfiscal.inf.br/nfe:infNFe"});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    const auto valid = verificar(xml, {"xmllint", "--noout", "--schema",
                                       (sharedFolder() / "nfe-schemas" / "PL_009_V4" / "procNFe_v4.00.xsd").string()});
    EXPECT_EQ(valid.exitCode, 0) << valid.output;
}

TEST_F(EmissaoTest, AuthorityDownGivesOfflineContingencyWithinSeconds)
{
    std::string base;
    {
        // Started just to obtain a real address. It is destroyed at the end of the block, so the
        // service later finds nobody listening there.
        FakeSefaz gone;
        base = gone.url("");
    }
    auto service = start(base);
    // Taken after start(), so the limit covers the sale and not the service's start. The steady
    // clock is not moved by a change of the system time.
    const auto started = std::chrono::steady_clock::now();
    const std::string reply = enviar(*service, vendaJson());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The reply has its own code for the emission: 8 here goes with tpEmis 9 in the document, and
    // 0 in an authorized reply goes with tpEmis 1.
    EXPECT_EQ(campo(reply, "TipoEmissao"), "8") << reply;
    EXPECT_EQ(campo(reply, "CStat"), "0");
    EXPECT_EQ(campo(reply, "IdLote"), "0");
    const std::string chave = campo(reply, "ChaveAcesso");
    ASSERT_EQ(chave.size(), 44u);
    EXPECT_EQ(chave[34], '9');
    const std::string xml = DecodeBase64(campo(reply, "XmlNfe"));
    EXPECT_NE(xml.find("<tpEmis>9</tpEmis>"), std::string::npos);
    EXPECT_NE(xml.find("<dhCont>"), std::string::npos);
    EXPECT_NE(xml.find("<xJust>Problemas tecnicos ou internet inativa</xJust>"), std::string::npos);
    // The contingency QR code carries the issue day, the value and the digest.
    const auto qr = xml.find("<qrCode>");
    ASSERT_NE(qr, std::string::npos);
    const std::string code = xml.substr(qr, xml.find("</qrCode>") - qr);
    // Seven bars separate eight fields: key, version, environment, day, value, digest, token
    // number and hash. The online form has no day, value or digest and so just four bars, which
    // makes the count tell the two apart.
    EXPECT_EQ(std::count(code.begin(), code.end(), '|'), 7) << code;
    // The note must also be on disk under its key, since the authority has not received it.
    EXPECT_TRUE(std::filesystem::exists(m_home / "NFCe" / "NFCe" / (chave + "-nfe.xml")));
    const std::string log = readFile(LogFilePath(Now()));
    EXPECT_NE(log.find("contingência"), std::string::npos) << log;
}

TEST_F(EmissaoTest, FailureRepliesOfTheIssuing)
{
    FakeSefaz fake;
    auto service = start(fake.url(""));

    // A refusal as a duplicate is checked with the situation query first;
    // the authority does not hold this key.
    fake.setAuthorization(FakeSefaz::Authorization::Rejected539);
    fake.setSituation(FakeSefaz::Situation::Recorded);
    const std::string rejected = enviar(*service, vendaJson());
    EXPECT_EQ(campo(rejected, "TipoEmissao"), "0");
    EXPECT_EQ(campo(rejected, "CStat"), "539");
    EXPECT_FALSE(campo(rejected, "XMotivo").empty());
    EXPECT_FALSE(temCampo(rejected, "Protocolo"));

    // The schema allows a unit of at most 6 characters and "UNIDADES" has 8, so the note fails
    // validation before it can be sent.
    const std::string schema = enviar(*service, vendaJson(zel::testing::testCertificates().password, [](sale::TNota &n) { n.Itens[0]->Unidade = "UNIDADES"; }));
    EXPECT_EQ(campo(schema, "CStat"), "0") << schema;
    const std::string motivo = campo(schema, "XMotivo");
    // A search with rfind from position 0 can match nowhere but at the start, so this tests a
    // prefix.
    EXPECT_EQ(motivo.rfind("Falha na validação dos dados da nota: 57", 0), 0u) << motivo;
    // The limit counts characters while size() counts bytes. A UTF-8 character takes up to 4
    // bytes, so 499 characters fit in 1996.
    EXPECT_LE(motivo.size(), 499u * 4);
    EXPECT_EQ(motivo.find_first_of("\r\n"), std::string::npos);
}

// Every road a sale can take when something goes wrong, and what the
// checkout is told: a failure never has the shape of an offline note
// ("TipoEmissao" 8 with "CStat" "0"), and a note the authority authorized is
// answered with its protocol.
TEST_F(EmissaoTest, ReplyTable)
{
    // One row: script prepares the authority, change alters the sale, and the last two fields give
    // the outcome. An empty function means nothing to do. With authorityDown set there is no fake
    // left, so script is not called.
    struct Case {
        const char *name;
        bool authorityDown;
        std::function<void(FakeSefaz &, const std::filesystem::path &home)> script;
        std::function<void(sale::TNota &)> change;
        bool authorized;
        const char *motivo;   // part of "XMotivo" of a failure
    };
    const auto &certs = zel::testing::testCertificates();
    const std::string expired = EncodeBase64(readFile(certs.expiredPfx));
    // Filled by the request hooks while a sale is served, and read in the loop after both the
    // service and the fake are gone.
    std::vector<std::filesystem::path> lockedFiles;
    // The first two rows have the authority down and a faulty sale as well: the fault must be
    // reported, not covered by an offline note.
    const std::vector<Case> cases = {
        {"down + schema error", true, {}, [](sale::TNota &n) { n.Itens[0]->Unidade = "UNIDADES"; }, false,
         "Falha na validação dos dados da nota"},
        {"down + CNPJ not the certificate's", true, {}, [](sale::TNota &n) { n.FilialCnpj = "11.444.777/0001-61"; },
         false, "CNPJ do Certificado"},
        {"expired certificate", false, {}, [&](sale::TNota &n) { n.FilialCertificadoDigitalPfx = expired; }, false,
         "expirou"},
        {"send times out, authorized", false,
         [](FakeSefaz &f, const std::filesystem::path &) { f.setAuthorization(FakeSefaz::Authorization::Hang); }, {},
         true, ""},
        {"105, then authorized", false,
         [](FakeSefaz &f, const std::filesystem::path &) {
             f.setAuthorization(FakeSefaz::Authorization::Receipt103);
             // The send brings a receipt (103), and the first question about it is answered 105,
             // still in process. The service has to ask again to reach the authorization.
             f.setReceiptAnswers({105});
         },
         {}, true, ""},
        {"send times out, unknown to the authority", false,
         [](FakeSefaz &f, const std::filesystem::path &) {
             // After a timeout the service cannot know whether the note arrived. An offline note
             // would carry another key, because the emission type is part of it, and could record
             // the sale twice. With 217 from the query the reply therefore says that the answer is
             // still awaited.
             f.setAuthorization(FakeSefaz::Authorization::Hang);
             f.setSituation(FakeSefaz::Situation::Unknown217);
         },
         {}, false, "aguardando a resposta da SEFAZ (217 - Rejeicao: NF-e nao consta"},
        {"answer unreadable, authorized", false,
         [](FakeSefaz &f, const std::filesystem::path &) {
             // This answer yields no protocol, so the one in the reply has to come from asking the
             // authority again.
             f.setAuthorization(FakeSefaz::Authorization::LostUnreadable);
         },
         {}, true, ""},
        {"answer lost, unknown to the authority", false,
         [](FakeSefaz &f, const std::filesystem::path &) {
             f.setAuthorization(FakeSefaz::Authorization::LostClosed);
             f.setSituation(FakeSefaz::Situation::Unknown217);
         },
         {}, false, "aguardando a resposta da SEFAZ"},
        {"status up, authority gone before the send", false,
         [](FakeSefaz &f, const std::filesystem::path &) {
             // Just the send and the query are broken. The status path still answers, so the
             // service takes the authority as up and goes on to send.
             f.setAnswer("/ws/NFeAutorizacao4.asmx", {404, "nada", "text/plain"});
             f.setAnswer("/ws/NFeConsultaProtocolo4.asmx", {404, "nada", "text/plain"});
         },
         {}, false, "aguardando a resposta da SEFAZ"},
        {"saving fails after the authorization", false,
         [&](FakeSefaz &f, const std::filesystem::path &home) {
             // The hook runs after this function has returned, so it keeps its own copy of home.
             // It refers to lockedFiles, which is declared outside the loop and outlives every
             // fake.
             f.setOnRequest([&, home](const zel::testing::FakeSefazRequest &request) {
                 if (request.path.find("NFeAutorizacao4") == std::string::npos)
                     return;
                 const auto start = request.body.find("Id=\"NFe");
                 // Adding 7 skips the characters Id="NFe and lands on the 44 digits of the key,
                 // which also name the saved file.
                 const auto file = home / "NFCe" / "NFCe" / (request.body.substr(start + 7, 44) + "-nfe.xml");
                 // A file can be locked only once it exists, so this row relies on the note being
                 // saved before it is sent. If the lock fails nothing is recorded, and the row is
                 // judged as a plain authorization.
                 if (setImmutable(file, true))
                     lockedFiles.push_back(file);
             });
         },
         {}, true, ""},
        {"saving the answer fails after the authorization", false,
         [&](FakeSefaz &f, const std::filesystem::path &home) {
             f.setOnRequest([&, home](const zel::testing::FakeSefazRequest &request) {
                 // An immutable folder accepts no new entries directly inside it, so storing the
                 // answer there fails although the note's own file can still be written.
                 if (request.path.find("NFeAutorizacao4") != std::string::npos && setImmutable(home / "Docs", true))
                     lockedFiles.push_back(home / "Docs");
             });
         },
         {}, true, ""},
        {"no environment", false, {}, [](sale::TNota &n) { n.FilialAmbienteNFe = 0; }, false, "FilialAmbienteNFe"},
        // Nothing left for the authority: our own fault, not contingency.
        {"no address for the state", false, {}, [](sale::TNota &n) { n.FilialEstado = "RJ"; }, false,
         "não encontrada"},
    };

    // Keeps the rows with a hanging send short. The services are built from m_settings inside the
    // loop, so it has to be set before.
    m_settings.timeOutAutorizacaoMs = 600;
    int numero = 100;
    int savesRefused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With a home per row, the log searched below cannot hold a message from an earlier row.
        TempDir home("cobrel-reply");
        setHomeFolder(home.path());
        std::string base;
        std::unique_ptr<FakeSefaz> fake = std::make_unique<FakeSefaz>();
        if (c.authorityDown) {
            base = fake->url("");
            fake.reset();
        } else {
            base = fake->url("");
            // Calling an empty std::function throws, hence this test and the one for change. The
            // script runs before the service starts, so the first request already meets the
            // prepared authority.
            if (c.script)
                c.script(*fake, home.path());
        }
        writeFile(home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(base));
        auto service = std::make_unique<TServiceNota>(m_settings, home.path(), NovoComponenteNFCe(m_settings));
        service->ServiceStart();
        const std::string reply = enviar(*service, vendaJson(certs.password, [&](sale::TNota &n) {
            // Each row sells under its own number, starting at 101.
            n.Numero = std::to_string(++numero);
            if (c.change)
                c.change(n);
        }));
        // The service goes first, while its authority still exists. The fake follows, so no hook
        // can add to lockedFiles during the loop below.
        service.reset();
        fake.reset();
        // The flags must be cleared before the row's home is removed, as an immutable file cannot
        // be deleted. It is done ahead of the ASSERT below, which could leave the test early.
        for (const auto &file : lockedFiles)
            setImmutable(file, false);
        // True when a flag was really set. It decides whether the log must mention the refused
        // save; the row with "answer" in its name is exempt from that.
        const bool locked = !lockedFiles.empty();
        savesRefused += locked ? 1 : 0;
        lockedFiles.clear();

        ASSERT_FALSE(reply.empty());
        EXPECT_FALSE(campo(reply, "TipoEmissao") == "8" && campo(reply, "CStat") == "0") << reply;
        if (c.authorized) {
            EXPECT_EQ(campo(reply, "CStat"), "100") << reply;
            EXPECT_FALSE(campo(reply, "Protocolo").empty()) << reply;
            EXPECT_TRUE(std::regex_match(campo(reply, "DataAutorizacao"), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d)")));
            EXPECT_NE(DecodeBase64(campo(reply, "XmlNfe")).find("<nfeProc"), std::string::npos);
            // Where the file system cannot make a file immutable the save
            // succeeds and the row shows only the plain authorization.
            if (locked && std::string(c.name).find("answer") == std::string::npos)
                EXPECT_NE(readFile(LogFilePath(Now())).find("não foi gravado"), std::string::npos);
        } else {
            EXPECT_NE(campo(reply, "CStat"), "100") << reply;
            EXPECT_FALSE(temCampo(reply, "Protocolo")) << reply;
            EXPECT_TRUE(temCampo(reply, "TipoEmissao")) << reply;
            EXPECT_EQ(campo(reply, "TipoEmissao"), "0") << reply;
            EXPECT_FALSE(campo(reply, "XMotivo").empty()) << reply;
            EXPECT_NE(campo(reply, "XMotivo").find(c.motivo), std::string::npos) << reply;
        }
    }
    // The last row's home is gone by now, so the setting goes back to the folder that lives as
    // long as the fixture.
    setHomeFolder(m_home.path());
    // Comes after the loop so that the checks of every row have run before the test is reported as
    // skipped.
    if (savesRefused == 0)
        GTEST_SKIP() << "the file system cannot make a file immutable: the failed save was not shown";
}

TEST_F(EmissaoTest, MarkupQuotesAndControlsInTextsRoundTrip)
{
    // Production, where the texts are written as given.
    FakeSefaz fake;
    // start() is not used because it writes the table without "P", and this sale asks for
    // environment 1, production.
    writeFile(m_home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(fake.url(""), "P"));
    TServiceNota service(m_settings, m_home.path(), NovoComponenteNFCe(m_settings));
    service.ServiceStart();
    // The names imitate tags of the document, so code that searches or cuts the XML as plain text
    // would be caught. XML 1.0 has no way to write \b, not even as a reference, so that character
    // must be dropped while the markup and quotes are escaped.
    const std::vector<std::string> nomes = {"CAFE <total>\b & \"forte\"", "LEITE </det> 1L", "ACUCAR 'x' <det nItem=\"9\">"};
    const std::string reply = enviar(service, vendaJson(zel::testing::testCertificates().password, [&](sale::TNota &n) {
        n.FilialAmbienteNFe = 1;
        n.ClienteCpf = "529.982.247-25";
        n.ClienteRazaoSocial = "ANA \"<total>\" & </det>\b";
        n.Itens[0]->ProdutoNomeFantasia = nomes[0];
        n.Itens[0]->Quantidade = 1;
        n.Itens[0]->PrecoTotal = 15;
        for (int i = 1; i < 3; ++i) {
            auto &item = n.AddItem();
            // Copies the first item after its quantity and price were set, so the three items
            // differ in name alone.
            item = *n.Itens[0];
            item.ProdutoNomeFantasia = nomes[static_cast<std::size_t>(i)];
        }
    }));
    ASSERT_EQ(campo(reply, "CStat"), "100") << reply;
    const std::string xml = DecodeBase64(campo(reply, "XmlNfe"));
    EXPECT_EQ(xml.find('\b'), std::string::npos);

    const auto valid = verificar(xml, {"xmllint", "--noout", "--schema",
                                       (sharedFolder() / "nfe-schemas" / "PL_009_V4" / "procNFe_v4.00.xsd").string()});
    EXPECT_EQ(valid.exitCode, 0) << valid.output;

    nfe::TNFe lida;
    ASSERT_TRUE(nfe::LerXmlNFe(lida, xml));
    // An unescaped <det nItem="9"> in the third name could upset this count. It must hold before
    // the items are read by index.
    ASSERT_EQ(lida.Det.Count(), 3);
    EXPECT_EQ(lida.Det[0].Prod.xProd, "CAFE <total> & \"forte\"");
    EXPECT_EQ(lida.Det[1].Prod.xProd, nomes[1]);
    EXPECT_EQ(lida.Det[2].Prod.xProd, nomes[2]);
    EXPECT_EQ(lida.Dest.xNome, "ANA \"<total>\" & </det>");
    // Comes from the protocol part, so the wrapper around the note was read as well.
    EXPECT_EQ(lida.procNFe.cStat, 100);
}

TEST_F(EmissaoTest, ChangingTheSeriesKeepsTheCertificate)
{
    FakeSefaz fake;
    auto service = start(fake.url(""));
    // Both sales go to the same running service, so the second shows what it kept from the first.
    // The series is part of the key, so the two notes have different keys even under the same
    // number.
    for (const char *serie : {"1", "2"}) {
        const std::string reply = enviar(*service, vendaJson(zel::testing::testCertificates().password,
                                                             [&](sale::TNota &n) {
                                                                 n.FilialSerie = serie;
                                                                 n.Serie = serie;
                                                             }));
        EXPECT_EQ(campo(reply, "CStat"), "100") << serie << reply;
        EXPECT_FALSE(campo(reply, "Protocolo").empty()) << serie;
    }
}

TEST_F(EmissaoTest, TwoCheckoutsAtOnceAreServedOneAfterTheOther)
{
    FakeSefaz fake;
    auto service = start(fake.url(""));
    CobrelClient first(service->Port());
    CobrelClient second(service->Port());
    ASSERT_TRUE(first.connected() && second.connected());
    // Both sales are sent before either reply is awaited, so they are pending together. The
    // different Ids show that each reply went back to its own checkout.
    first.send("EnviaNFCe", vendaJson(zel::testing::testCertificates().password, [](sale::TNota &n) { n.Id = 1001; n.Numero = "58"; }));
    second.send("EnviaNFCe", vendaJson(zel::testing::testCertificates().password, [](sale::TNota &n) { n.Id = 2002; n.Numero = "59"; }));
    // Each client waits on its own connection, so it does not matter which sale is served first.
    // The one served second also waits for the other to finish.
    const auto a = first.next(20s);
    const auto b = second.next(20s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(campo(a->second, "MovimentoId"), "1001");
    EXPECT_EQ(campo(b->second, "MovimentoId"), "2002");
    EXPECT_EQ(campo(a->second, "CStat"), "100");
    EXPECT_EQ(campo(b->second, "CStat"), "100");
    EXPECT_NE(campo(a->second, "ChaveAcesso"), campo(b->second, "ChaveAcesso"));
    // Each sale's probe and send run before the other sale's begin.
    std::string order;
    // A path with "Status" in it counts as a probe, any other as a send. Mixed sales would give an
    // order such as "SSAA".
    for (const auto &request : fake.requests())
        order += request.path.find("Status") != std::string::npos ? 'S' : 'A';
    EXPECT_EQ(order, "SASA");
}

} // namespace
