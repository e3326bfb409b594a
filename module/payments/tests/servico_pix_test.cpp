// The PIX service through libferrant.so against the fake bank (Itaú's API in
// production, client certificate from the files the library writes).

#include "module/payments/tests/pagamento_fixture.h"

#include "testing/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

using namespace zel::ferrant;
using namespace zel::ferrant::test;
using zel::testing::FakeBankPixFault;
using zel::testing::readFile;
using zel::testing::writeFile;

// Must equal the secret the shared environment registers at the fake bank, or no charge is
// accepted. The certificate test also searches the log for it.
const std::string kSegredo = "segredo-loja-9f8e7d";
// Looked for in the log at the end of the certificate test, accented letters included.
const std::string kSenhaPfx = "senha-pfx-çã";

// Gives each test a new PIX object, while the fake bank, the home folder and the log belong to the
// whole process. Poll settings and log entries therefore carry over from one test to the next, and
// assertions have to allow for that.
class ServicoPix : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Forgets the requests of earlier tests, so that chamadas counts this test's alone.
        ambiente().banco.clearRequests();
        ASSERT_TRUE(CreatePix(m_pix.put()));
    }

    /// Bank 2 in production with the test store's certificate.
    TPixData dados(const std::string &codigo = "PIX01")
    {
        // The certificate and key must be the real test pair, because the fake bank is reached
        // with a client certificate. The code names the files written from them, so a test that
        // writes dummy text uses a code of its own.
        const auto &certs = zel::testing::testCertificates();
        TPixData d;
        d.BancoIntegracaoPix = 2;
        d.AmbientePix = 1;
        d.ApiClientId = "cliente-loja";
        d.ApiClientSecret = kSegredo;
        d.ApiCertificadoCrt = readFile(certs.storePem);
        d.ApiCertificadoKey = readFile(certs.storeKey);
        d.ChavePix = "fulano@example.com";
        d.RecebedorNome = "Fulano de Tal";
        d.RecebedorCidade = "BRASILIA";
        d.CodFormaPagamento = codigo;
        d.ValorPagamento = 10.50;
        return d;
    }

    static fs::path pasta() { return ambiente().home / "PixCertificados"; }
    // Permission bits only, without the file type. A missing file leaves the zeroed struct
    // untouched and gives 0, which fails the comparisons instead of passing by chance.
    static unsigned modo(const fs::path &p)
    {
        struct stat st{};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }

    /// The requests to the charge API (token requests left out).
    static std::vector<zel::testing::FakeBankPixRequest> chamadas()
    {
        // Leaving token requests out keeps the counts independent of when the library fetches a
        // token.
        std::vector<zel::testing::FakeBankPixRequest> r;
        for (auto &q : ambiente().banco.requests())
            if (!q.tokenRequest)
                r.push_back(q);
        return r;
    }

    Ref<IPixCobranca> m_pix;
};

/// A 24-bit BMP's pixels as rows of 0 (black) / 1 (white), top first.
std::vector<std::vector<int>> pixels(const TMemoryStream &bmp, int &lado)
{
    // BMP header numbers are little-endian. The top byte is widened to unsigned before the shift,
    // since moving it 24 places as an int could run into the sign bit.
    const auto u32 = [&](std::size_t p) {
        return bmp[p] | bmp[p + 1] << 8 | bmp[p + 2] << 16 | static_cast<std::uint32_t>(bmp[p + 3]) << 24;
    };
    // Standard BMP offsets: width at 18, height at 22, bits per pixel at 28, start of the pixel
    // data at 10. A height equal to the width is also positive, which means the rows are stored
    // bottom-up.
    lado = static_cast<int>(u32(18));
    EXPECT_EQ(static_cast<int>(u32(22)), lado);
    EXPECT_EQ(bmp[28], 24);
    const std::size_t inicio = u32(10);
    // Rows are padded to a multiple of 4 bytes: a side of 37 takes 111 bytes of pixels and 112 in
    // the file.
    const std::size_t linha = (static_cast<std::size_t>(lado) * 3 + 3) / 4 * 4;
    std::vector<std::vector<int>> r(static_cast<std::size_t>(lado));
    // Row y is read from stored row lado - 1 - y, which turns the picture top first. One of a
    // pixel's three bytes is enough to tell black from white.
    for (int y = 0; y < lado; ++y)
        for (int x = 0; x < lado; ++x)
            r[static_cast<std::size_t>(y)].push_back(
                bmp[inicio + static_cast<std::size_t>(lado - 1 - y) * linha + static_cast<std::size_t>(x) * 3] ? 1 : 0);
    return r;
}

// The canned 201 answer has a location but no copy-and-paste text, so the library has to compose
// the payload itself. The test then follows that text into the request, the picture and a separate
// decoder.
TEST_F(ServicoPix, ChargeSendsTheRequestAndBuildsThePayloadFromTheLocation)
{
    // A created charge without a copy-and-paste text.
    ambiente().banco.pushFault(FakeBankPixFault{
        FakeBankPixFault::Kind::Status, 201,
        R"({"txid":"2353c790eefb11eaadc10242ac120002","status":"ATIVA","location":"https://pix.example.com/qr/v2/2353c790eefb11eaadc10242ac120002","calendario":{"criacao":"2026-12-17T10:00:00Z","expiracao":3600},"valor":{"original":"10.50"},"chave":"fulano@example.com"})"});
    TPixRetorno r;
    Ref<IError> erro;
    ASSERT_TRUE(m_pix->GerarCobranca(dados(), r, erro.put())) << describe(erro);
    EXPECT_EQ(r.TxId, "2353c790eefb11eaadc10242ac120002") << r.MsgCobranca << logDaBiblioteca();
    EXPECT_EQ(r.QrCode, "00020101021226760014br.gov.bcb.pix2554pix.example.com/qr/v2/"
                        "2353c790eefb11eaadc10242ac1200025204000053039865802BR5913Fulano de Tal6008BRASILIA"
                        "62070503***63040968");
    const auto api = chamadas();
    ASSERT_EQ(api.size(), 1u);
    EXPECT_EQ(api[0].method, "POST");
    // Compared as exact text: the amount 10.50 must travel as a string with two decimals.
    EXPECT_EQ(api[0].body, R"({"calendario":{"expiracao":3600},"valor":{"original":"10.50"},"chave":"fulano@example.com","solicitacaoPagador":"Cobranca dos servicos prestados"})");
    EXPECT_FALSE(api[0].clientSubject.empty()); // the certificate from the written files

    // The picture: modules + 8 pixels square, white border of 4, readable.
    ASSERT_TRUE(r.StreamQrCode);
    int lado = 0;
    const auto px = pixels(*r.StreamQrCode, lado);
    ASSERT_GT(lado, 8);
    // Taking off the two borders of 4 and the smallest side of 21 must leave a multiple of 4: a
    // picture of 33 pixels leaves 4, a code of 25 modules.
    EXPECT_EQ((lado - 8 - 21) % 4, 0); // a QR side is 21 + 4k modules
    for (int i = 0; i < lado; ++i)
        for (int b = 0; b < 4; ++b) {
            // One step covers a pixel in the top, bottom, left and right border in turn.
            EXPECT_EQ(px[static_cast<std::size_t>(b)][static_cast<std::size_t>(i)], 1);
            EXPECT_EQ(px[static_cast<std::size_t>(lado - 1 - b)][static_cast<std::size_t>(i)], 1);
            EXPECT_EQ(px[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)], 1);
            EXPECT_EQ(px[static_cast<std::size_t>(i)][static_cast<std::size_t>(lado - 1 - b)], 1);
        }
    // With a border of 4, the code's first module lies at row 4, column 4.
    EXPECT_EQ(px[4][4], 0); // the finder pattern's corner
    // The skip comes after the assertions above, which therefore count even without the decoder.
    if (!zel::testing::haveProgram("zbarimg"))
        GTEST_SKIP() << "zbarimg not installed";
    // Scaled ×8 as a PGM, read by an independent decoder.
    zel::testing::TempDir dir{"pix-qr"};
    std::string pgm = "P5\n" + std::to_string(lado * 8) + " " + std::to_string(lado * 8) + "\n255\n";
    // Dividing by 8 repeats each module over an 8 by 8 block: output column 17 shows module column
    // 2.
    for (int y = 0; y < lado * 8; ++y)
        for (int x = 0; x < lado * 8; ++x)
            pgm += px[static_cast<std::size_t>(y / 8)][static_cast<std::size_t>(x / 8)] ? '\xff' : '\0';
    writeFile(dir / "qr.pgm", pgm);
    const auto lido = zel::testing::runProgram({"zbarimg", "--raw", "-q", (dir / "qr.pgm").string()});
    // The decoder ends its text with a line break; including it in the search rejects a longer
    // text that merely starts with the payload.
    EXPECT_NE(lido.output.find(r.QrCode + "\n"), std::string::npos) << lido.output;
}

// Moves one charge from open to paid with two queries, then feeds a removal status.
TEST_F(ServicoPix, PollingFollowsTheChargeStatus)
{
    TPixRetorno criada;
    Ref<IError> erro;
    // With one poll before payment, the first query finds the charge open and the second finds it
    // paid.
    ambiente().banco.setPollsUntilPaid(1);
    ASSERT_TRUE(m_pix->GerarCobranca(dados(), criada, erro.put())) << describe(erro);
    ASSERT_FALSE(criada.TxId.empty()) << logDaBiblioteca();
    TPixData d = dados();
    // Queries find the charge by this id, so without it the rest of the test has nothing to ask
    // about.
    d.TxIdGerado = criada.TxId;
    TPixRetorno r = m_pix->ConsultaPix(d);
    EXPECT_FALSE(r.ErroCobranca);
    EXPECT_FALSE(r.CobrancoConcluida);
    EXPECT_EQ(r.MsgCobranca, "Cobrança está disponível, porém ainda não ocorreu pagamento!");
    r = m_pix->ConsultaPix(d);
    EXPECT_TRUE(r.CobrancoConcluida);
    EXPECT_EQ(r.MsgCobranca, "Cobrança encontra-se paga!");
    EXPECT_EQ(r.TxId, criada.TxId);
    EXPECT_FALSE(r.E2eId.empty());

    // Removed by the bank: not paid, an error naming the status.
    ambiente().banco.pushFault(FakeBankPixFault{
        FakeBankPixFault::Kind::Status, 200,
        R"({"txid":")" + criada.TxId + R"(","status":"REMOVIDA_PELO_PSP","calendario":{"criacao":"2026-12-17T10:00:00Z","expiracao":3600},"valor":{"original":"10.50"},"chave":"fulano@example.com"})"});
    // The fake bank already holds this charge as paid, so a removed result shows that the verdict
    // comes from the latest answer and not from the previous query.
    r = m_pix->ConsultaPix(d);
    EXPECT_FALSE(r.CobrancoConcluida);
    EXPECT_TRUE(r.ErroCobranca);
    EXPECT_NE(r.MsgCobranca.find("REMOVIDA_PELO_PSP"), std::string::npos) << r.MsgCobranca;
}

// Ending a charge: one still awaiting payment is ended at the bank by a
// revision of its status, after which the payer's payment is refused; one
// the payer concluded first refuses the end and comes back paid.
TEST_F(ServicoPix, EndingAChargeEndsItUnlessThePayerConcludedItFirst)
{
    // Queries alone must not conclude a charge here; the count is so high that payment happens
    // only through pay.
    ambiente().banco.setPollsUntilPaid(1000000);
    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a lambda
    // that returns one. The caller checks the id instead.
    const auto cria = [&] {
        TPixRetorno criada;
        Ref<IError> erro;
        EXPECT_TRUE(m_pix->GerarCobranca(dados(), criada, erro.put())) << describe(erro);
        TPixData d = dados();
        d.TxIdGerado = criada.TxId;
        return d;
    };
    const TPixData ativa = cria();
    ASSERT_FALSE(ativa.TxIdGerado.empty()) << logDaBiblioteca();
    EXPECT_EQ(m_pix->ConsultaPix(ativa).StatusCobranca, "ATIVA");
    // Drops the creation and the first query, so that the two calls counted below come from
    // EncerraCobranca.
    ambiente().banco.clearRequests();
    TPixRetorno r = m_pix->EncerraCobranca(ativa);
    EXPECT_FALSE(r.CobrancoConcluida);
    EXPECT_EQ(r.StatusCobranca, "REMOVIDA_PELO_USUARIO_RECEBEDOR") << r.MsgCobranca << logDaBiblioteca();
    const auto api = chamadas();
    // Ending takes two requests: the PATCH that changes the status, then a GET that reads the
    // charge back.
    ASSERT_EQ(api.size(), 2u);
    EXPECT_EQ(api[0].method, "PATCH");
    EXPECT_EQ(api[0].path.substr(api[0].path.rfind('/') + 1), ativa.TxIdGerado);
    EXPECT_EQ(api[0].body, R"({"status":"REMOVIDA_PELO_USUARIO_RECEBEDOR"})");
    EXPECT_EQ(api[1].method, "GET");
    // Confirms the end on the bank's side too, not just in the returned status.
    EXPECT_EQ(ambiente().banco.pay(ativa.TxIdGerado), zel::testing::FakeBankPix::Payment::Refused);

    const TPixData paga = cria();
    // The payer gets in before the end is asked for, which makes the bank refuse the revision.
    ASSERT_EQ(ambiente().banco.pay(paga.TxIdGerado), zel::testing::FakeBankPix::Payment::Paid);
    r = m_pix->EncerraCobranca(paga);
    // The refused end is not reported as a failure: the result carries the payment and its E2eId,
    // and the refusal is found in the log.
    EXPECT_TRUE(r.CobrancoConcluida);
    EXPECT_EQ(r.StatusCobranca, "CONCLUIDA");
    EXPECT_FALSE(r.E2eId.empty());
    EXPECT_NE(logDaBiblioteca().find("Encerramento da cobrança PIX recusado pelo banco. TxId: " + paga.TxIdGerado),
              std::string::npos);
    // The bank outlives this test, so the poll count is put back for those that follow.
    ambiente().banco.setPollsUntilPaid(1);
}

// The first query meets the 500 and still reports no error; it marks the object, and the second
// query fails at once without asking the bank. The mark belongs to one object, so another can
// still query the same id.
TEST_F(ServicoPix, AFiveHundredEndsThisPaymentsPollingOnly)
{
    TPixData d = dados();
    d.TxIdGerado = "semcobranca0000000000000000000001";
    ambiente().banco.pushFault(FakeBankPixFault{FakeBankPixFault::Kind::Status, 500, R"({"title":"erro"})"});
    TPixRetorno r = m_pix->ConsultaPix(d);
    EXPECT_FALSE(r.ErroCobranca); // an HTTP error keeps the caller polling
    // Taken after the failed query, so the comparison below shows whether the second one sent
    // anything.
    const auto antes = chamadas().size();
    r = m_pix->ConsultaPix(d);
    EXPECT_TRUE(r.ErroCobranca);
    EXPECT_EQ(r.MsgCobranca,
              "Erro ao carregar cobrança via PIX!\r\nVerifique suas credenciais ou sua conexão com a internet.");
    EXPECT_EQ(chamadas().size(), antes); // no request reached the bank

    Ref<IPixCobranca> outro;
    ASSERT_TRUE(CreatePix(outro.put()));
    // The result is ignored; what matters is that one more request arrived.
    outro->ConsultaPix(d);
    EXPECT_EQ(chamadas().size(), antes + 1);
}

TEST_F(ServicoPix, RefusedChargeLogsTheProblem)
{
    ambiente().banco.pushFault(FakeBankPixFault{
        FakeBankPixFault::Kind::Status, 400,
        R"({"type":"https://pix.bcb.gov.br/api/v2/error/CobOperacaoInvalida","title":"Cobrança inválida.","status":400,"detail":"A requisição que busca alterar ou criar uma cobrança não respeita o schema."})"});
    TPixRetorno r;
    Ref<IError> erro;
    // A refusal by the bank is no error of the call: it returns true, and the caller learns of it
    // from the empty TxId and QrCode, the message and the absent picture.
    ASSERT_TRUE(m_pix->GerarCobranca(dados(), r, erro.put()));
    EXPECT_EQ(r.TxId, "");
    EXPECT_EQ(r.QrCode, "");
    EXPECT_EQ(r.MsgCobranca, "Verifique suas credenciais ou sua conexão com a internet.");
    EXPECT_FALSE(r.StreamQrCode);
    const std::string log = logDaBiblioteca();
    // The log holds the entries of earlier tests as well, so the search takes the last match and
    // looks for the bank's error type from there on.
    const auto linha = log.rfind(".dll -> Dados do envio PIX incorretos. Retorno: \r\n");
    ASSERT_NE(linha, std::string::npos) << log;
    EXPECT_NE(log.find("CobOperacaoInvalida", linha), std::string::npos);
}

// Checks the certificate files for content, permissions, names by bank and refused codes, and
// finally that no secret reached the log.
TEST_F(ServicoPix, CertificateFilesArePrivateAndFollowTheirText)
{
    // A separate code, because the dummy texts would otherwise replace the working certificate
    // that PIX01 stands for.
    TPixData d = dados("CERT2");
    d.ApiCertificadoCrt = "PRIMEIRO";
    d.ApiCertificadoKey = "CHAVE1";
    ASSERT_TRUE(m_pix->Configurar(d));
    d.ApiCertificadoCrt = "SEGUNDO";
    ASSERT_TRUE(m_pix->Configurar(d));
    // The second text has replaced the first, and the file ends with a line break that the given
    // text did not have.
    EXPECT_EQ(readFile(pasta() / "CERT2.cer"), "SEGUNDO\r\n");
    EXPECT_EQ(modo(pasta()), 0700u);
    EXPECT_EQ(modo(pasta() / "CERT2.cer"), 0600u);
    EXPECT_EQ(modo(pasta() / "CERT2.key"), 0600u);

    // The same text leaves the file alone.
    const auto quando = fs::last_write_time(pasta() / "CERT2.cer");
    // A rewrite goes through a temporary file and a rename, which gives the path a new inode.
    // Comparing it catches a rewrite that falls within the resolution of the file time.
    const auto inode = [](const fs::path &p) {
        struct stat st{};
        ::stat(p.c_str(), &st);
        return st.st_ino;
    };
    const auto antes = inode(pasta() / "CERT2.cer");
    ASSERT_TRUE(m_pix->Configurar(d));
    EXPECT_EQ(fs::last_write_time(pasta() / "CERT2.cer"), quando);
    EXPECT_EQ(inode(pasta() / "CERT2.cer"), antes);

    // Bank 5 without a key: only the certificate is written.
    TPixData s = dados("SICOOB5");
    s.BancoIntegracaoPix = 5;
    s.ApiCertificadoKey.clear();
    ASSERT_TRUE(m_pix->Configurar(s));
    EXPECT_TRUE(fs::exists(pasta() / "SICOOB5.pem"));
    EXPECT_FALSE(fs::exists(pasta() / "SICOOB5.key"));

    // A code that is no plain file name is refused.
    TPixData mau = dados("../x");
    // Joined to the folder, "../x" would land one level above it, so both places a file could have
    // appeared are checked.
    EXPECT_FALSE(m_pix->Configurar(mau));
    EXPECT_FALSE(fs::exists(pasta() / ".." / "x.cer"));
    EXPECT_FALSE(fs::exists(pasta() / ".." / "x.key"));
    EXPECT_NE(logDaBiblioteca().find("Forma de pagamento: ../x"), std::string::npos);

    // Santander with a PFX password: the secrets reach no log.
    TPixData santander = dados("SANT4");
    santander.BancoIntegracaoPix = 4;
    santander.ApiCertificadoPfx = "PFXTEXTO";
    santander.SenhaCertificadoPfx = kSenhaPfx;
    ASSERT_TRUE(m_pix->Configurar(santander));
    EXPECT_TRUE(fs::exists(pasta() / "SANT4.pfx"));

    // An unknown bank keeps the earlier provider (Itaú, which the charge
    // then goes to).
    ASSERT_TRUE(m_pix->Configurar(dados()));
    TPixData nove = dados();
    nove.BancoIntegracaoPix = 9;
    // An unknown bank is not a failure: Configurar returns true and the number is noted in the
    // log.
    EXPECT_TRUE(m_pix->Configurar(nove));
    TPixRetorno r;
    Ref<IError> erro;
    ASSERT_TRUE(m_pix->GerarCobranca(nove, r, erro.put())) << describe(erro);
    EXPECT_FALSE(r.TxId.empty()) << logDaBiblioteca();
    // Read once, after the last step, so the search for secrets covers the configurations above
    // and whatever earlier tests logged.
    const std::string log = logDaBiblioteca();
    EXPECT_NE(log.find("desconhecido: 9"), std::string::npos);
    for (const std::string &segredo : {kSegredo, kSenhaPfx, std::string("PRIVATE KEY"), std::string("CHAVE1")})
        EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
}

// The fake bank holds its answer for 3000 ms against a limit of 1500 ms. Returning in under 3 s
// shows that the library's own limit ended the wait, not the late answer.
TEST_F(ServicoPix, AStalledBankEndsTheQueryInTime)
{
    // The home's Ferrant.ini gives every exchange 1.5 s.
    TPixData d = dados();
    d.TxIdGerado = "semcobranca0000000000000000000002";
    ambiente().banco.pushFault(FakeBankPixFault{FakeBankPixFault::Kind::Stall, 0, "", "application/json", "", 1, 0,
                                                3000});
    // Also the base for the wait at the end: 3500 ms from here lies past the 3000 ms of the stall,
    // however long the query took.
    const auto inicio = std::chrono::steady_clock::now();
    TPixRetorno r = m_pix->ConsultaPix(d);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(3));
    // No answer is no verdict: the polling goes on and asks again.
    EXPECT_FALSE(r.ErroCobranca);
    EXPECT_FALSE(r.CobrancoConcluida);
    // The message must carry both the general outcome and its cause, the time limit.
    EXPECT_NE(r.MsgCobranca.find("Sem resposta do banco"), std::string::npos) << r.MsgCobranca;
    EXPECT_NE(r.MsgCobranca.find("O banco não respondeu no tempo"), std::string::npos) << r.MsgCobranca;
    // The fake bank refuses new handshakes for a while after a stall, so
    // this test comes last; it waits for the stalled answer to end.
    std::this_thread::sleep_until(inicio + std::chrono::milliseconds(3500));
}

} // namespace
