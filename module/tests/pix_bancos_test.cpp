// PIX charges through the module's charge service, each on a data module of
// its own pointed at a fake bank over TLS: the eight banks with the client
// certificate the bank expects (PFX files made here with the openssl command
// line), the amount a charge asks for, and no credential over plain http.

#include "module/boundary/dm_nfce.h"
#include "module/payments/servico_pix.h"

#include "testing/fake_bank_pix.h"
#include "testing/run_program.h"
#include "testing/tcp_relay.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace zel::ferrant;
using zel::testing::FakeBankPix;
using zel::testing::FakeBankPixRequest;
using zel::testing::readFile;
using zel::testing::TempDir;

namespace fs = std::filesystem;

const std::string kClientId = "cliente-loja-71c2";
const std::string kSegredo = "segredo-loja-5e9a0b";
const std::string kChaveBasic = "devkey-loja-3d8f21";
// The letters outside ASCII make the password's encoding matter, both when openssl writes the PFX
// and when the module opens it.
const std::string kSenhaPfx = "senha-pfx-çã";
// Compared as a whole with the subject the fake bank saw, so the order of the parts and the commas
// count.
const std::string kTitular = "CN=ZEL COMERCIO LTDA:11222333000181,OU=Teste,O=ICP-Brasil,C=BR";

/// The store's key and certificate as a PFX under kSenhaPfx, made with the
/// openssl command line in one of the two encryptions banks hand out.
std::string fazerPfx(const fs::path &destino, bool legado)
{
    // The CA certificate goes in through -certfile, so the PFX carries the chain as well as the
    // store's own key and certificate.
    const auto &certs = zel::testing::testCertificates();
    std::vector<std::string> args{"openssl", "pkcs12", "-export", "-inkey", certs.storeKey.string(),
                                  "-in", certs.storePem.string(), "-certfile", certs.caPem.string(),
                                  "-out", destino.string(), "-passout", "pass:" + kSenhaPfx};
    // The two option sets differ in the cipher for key and certificate and in the digest of the
    // integrity check: 3DES with SHA-1 for the old form, AES-256 with SHA-256 for the new one.
    for (const char *a : legado ? std::vector<const char *>{"-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES",
                                                            "-macalg", "sha1"}
                                : std::vector<const char *>{"-keypbe", "AES-256-CBC", "-certpbe", "AES-256-CBC",
                                                            "-macalg", "sha256"})
        args.emplace_back(a);
    const auto feito = zel::testing::runProgram(args);
    // A helper that returns a value cannot use ASSERT, so a failed openssl run ends the test by an
    // exception that carries the program's output.
    if (feito.exitCode != 0)
        throw std::runtime_error("openssl pkcs12: " + feito.output);
    return readFile(destino);
}

/// A data module as the library makes one, its PIX hosts replaced by
/// `servidor`, its certificate files in `pasta`.
std::unique_ptr<TDMNFCe> dataModule(const std::string &servidor, const fs::path &pasta)
{
    // CAFile names the test CA, without which the TLS connection to the fake bank could not be
    // verified. Servidor sends every bank's calls to the one given address.
    TFerrantSettings s;
    s.pix.CAFile = zel::testing::testCertificates().caPem.string();
    s.pix.Servidor = servidor;
    s.pix.PastaCertificados = pasta.string();
    s.pix.TimeOutTotal = 20000;
    return std::make_unique<TDMNFCe>(std::move(s));
}

/// What the checkout hands over for a bank in production.
TPixData dados(int banco, double valor = 10.50)
{
    const auto &certs = zel::testing::testCertificates();
    // Every kind of credential is filled in except the PFX, which tests add for the banks that
    // need it. CodFormaPagamento matters beyond display: for bank 4 it is "PIX4", and the
    // certificate file written from the PFX takes that name.
    TPixData d;
    d.BancoIntegracaoPix = static_cast<std::int16_t>(banco);
    d.AmbientePix = 1;
    d.ApiClientId = kClientId;
    d.ApiClientSecret = kSegredo;
    d.ChaveBasic = kChaveBasic;
    d.ApiCertificadoCrt = readFile(certs.storePem);
    d.ApiCertificadoKey = readFile(certs.storeKey);
    d.SenhaCertificadoPfx = kSenhaPfx;
    d.ChavePix = "fulano@example.com";
    d.RecebedorNome = "Fulano de Tal";
    d.RecebedorCidade = "BRASILIA";
    d.CodFormaPagamento = "PIX" + std::to_string(banco);
    d.ValorPagamento = valor;
    return d;
}

std::vector<FakeBankPixRequest> chamadas(const FakeBankPix &banco)
{
    // Token requests are left out, so tests can count the charge calls whether or not a bank asks
    // for a token first.
    std::vector<FakeBankPixRequest> r;
    for (auto &q : banco.requests())
        if (!q.tokenRequest)
            r.push_back(q);
    return r;
}

// A null error gives an empty string, so the result can go straight into an assertion message when
// the call succeeded.
std::string mensagem(const Ref<IError> &erro) { return erro ? erro->GetMessage() : std::string(); }

TEST(PixBancos, EachBankChargesAndIsPaidWithTheCertificateItExpects)
{
    TempDir pasta{"pix-bancos"};
    // One PFX of each encryption: the modern one goes to bank 4 and the old one to bank 8, so both
    // forms are opened in the loop below.
    const std::string pfxSantander = fazerPfx(pasta / "santander-origem.pfx", false);
    const std::string pfxBradesco = fazerPfx(pasta / "bradesco-origem.pfx", true);
    for (int codigo = 1; codigo <= 8; ++codigo) {
        SCOPED_TRACE("banco " + std::to_string(codigo));
        auto perfil = FakeBankPix::profileFor(codigo, true);
        // Banco do Brasil's first API takes no client certificate; every
        // other bank admits only the store's.
        if (codigo != 1) {
            perfil.requireClientCertificate = true;
            perfil.expectedClientCertificate = zel::testing::testCertificates().storePem;
        }
        FakeBankPix banco(perfil);
        // Bank 5 is set up with an empty secret although dados still hands one over, so its charge
        // has to succeed without that secret being matched.
        banco.setCredentials(kClientId, codigo == 5 ? "" : kSegredo);
        // One query must find the charge still open before the next finds it paid, which fixes the
        // order of the two ConsultaPix calls below.
        banco.setPollsUntilPaid(1);
        // The test never creates the certificados folder; it only names it in the settings and
        // later reads the PFX from it.
        auto dm = dataModule(banco.origin(), pasta / "certificados");
        Ref<TPixCobranca> pix{new TPixCobranca(*dm)};

        TPixData d = dados(codigo);
        if (codigo == 4)
            d.ApiCertificadoPfx = pfxSantander;
        if (codigo == 8)
            d.ApiCertificadoPfx = pfxBradesco;
        TPixRetorno r;
        Ref<IError> erro;
        // A true result alone does not prove that a charge exists, as a refused amount also
        // returns true. The TxId has to be checked as well.
        ASSERT_TRUE(pix->GerarCobranca(d, r, erro.put())) << mensagem(erro);
        ASSERT_FALSE(r.TxId.empty()) << r.MsgCobranca;
        EXPECT_FALSE(r.QrCode.empty());
        const auto api = chamadas(banco);
        // Exactly one call apart from tokens, so a charge is not sent twice.
        ASSERT_EQ(api.size(), 1u);
        EXPECT_NE(api[0].body.find(R"("valor":{"original":"10.50"})"), std::string::npos) << api[0].body;
        // The subject comes from the certificate presented in the TLS handshake. It is empty for
        // bank 1, which asks for none.
        EXPECT_EQ(api[0].clientSubject, codigo == 1 ? "" : kTitular);
        if (!d.ApiCertificadoPfx.empty()) {
            // The module keeps the PFX as a file named after the payment form, for example
            // PIX8.pfx, and its bytes must equal those handed over.
            EXPECT_EQ(readFile(pasta / "certificados" / (d.CodFormaPagamento + ".pfx")), d.ApiCertificadoPfx);
        }

        // The query finds its charge through TxIdGerado, so the id returned by the charge has to
        // be copied into the request data first.
        d.TxIdGerado = r.TxId;
        TPixRetorno consulta = pix->ConsultaPix(d);
        EXPECT_FALSE(consulta.ErroCobranca) << consulta.MsgCobranca;
        // An open charge is no error: both flags are false until the bank reports the payment.
        EXPECT_FALSE(consulta.CobrancoConcluida);
        consulta = pix->ConsultaPix(d);
        EXPECT_FALSE(consulta.ErroCobranca) << consulta.MsgCobranca;
        EXPECT_TRUE(consulta.CobrancoConcluida);
        EXPECT_EQ(consulta.TxId, r.TxId);
        EXPECT_FALSE(consulta.E2eId.empty());
    }
}

TEST(PixBancos, ABankRefusesAnotherCertificateBeforeReadingAnything)
{
    TempDir pasta{"pix-outro"};
    // A self-signed certificate of another holder. Its PFX is well formed and opens with the usual
    // password, so only the identity can cause the refusal.
    const auto feito = zel::testing::runProgram(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (pasta / "outro.key").string(),
         "-out", (pasta / "outro.pem").string(), "-days", "2", "-subj", "/CN=Outra Loja"});
    ASSERT_EQ(feito.exitCode, 0) << feito.output;
    const auto exportado = zel::testing::runProgram(
        {"openssl", "pkcs12", "-export", "-inkey", (pasta / "outro.key").string(), "-in", (pasta / "outro.pem").string(),
         "-out", (pasta / "outro.pfx").string(), "-passout", "pass:" + kSenhaPfx});
    ASSERT_EQ(exportado.exitCode, 0) << exportado.output;

    auto perfil = FakeBankPix::profileFor(4, true);
    // The bank still expects the store's certificate while the module presents the other one.
    perfil.expectedClientCertificate = zel::testing::testCertificates().storePem;
    FakeBankPix banco(perfil);
    banco.setCredentials(kClientId, kSegredo);
    auto dm = dataModule(banco.origin(), pasta / "certificados");
    Ref<TPixCobranca> pix{new TPixCobranca(*dm)};
    TPixData d = dados(4);
    d.ApiCertificadoPfx = readFile(pasta / "outro.pfx");
    TPixRetorno r;
    Ref<IError> erro;
    EXPECT_FALSE(pix->GerarCobranca(d, r, erro.put()));
    EXPECT_TRUE(r.TxId.empty());
    // The list includes token requests, so an empty one means the handshake failed before any HTTP
    // request, and no credential, was read.
    EXPECT_TRUE(banco.requests().empty());
}

TEST(PixBancos, TheAmountIsRoundedOnceToCentsAndNothingIsNeverCharged)
{
    TempDir pasta{"pix-valores"};
    FakeBankPix banco(FakeBankPix::profileFor(2, true));
    banco.setCredentials(kClientId, kSegredo);
    auto dm = dataModule(banco.origin(), pasta.path());
    struct Caso {
        double valor;
        const char *original;   // nullptr: refused
    };
    // Halves go up by the decimal value as written: 1.005 is stored slightly below that in binary
    // and must still give 1.01. 10.00499 guards against rounding twice, since 10.005 on the way
    // would end at 10.01. 0.005 is the smallest charge accepted here, while 0.004 rounds to zero
    // and is refused like zero, negative amounts and NaN.
    const Caso casos[] = {
        {10.00499, "10.00"},      {10.005, "10.01"}, {1.005, "1.01"},   {0.285, "0.29"},
        {10.125, "10.13"},        {19.99, "19.99"},  {0.005, "0.01"},   {1234567.891, "1234567.89"},
        {0.004, nullptr},         {0.0, nullptr},    {-5.0, nullptr},   {-0.004, nullptr},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(std::to_string(c.valor));
        Ref<TPixCobranca> pix{new TPixCobranca(*dm)};
        // The bank is shared by all rows, so its list is emptied to make the counts below belong
        // to this row alone.
        banco.clearRequests();
        TPixRetorno r;
        Ref<IError> erro;
        // A refused amount is not a failed call: GerarCobranca returns true, and only the empty
        // TxId and MsgCobranca tell the caller.
        ASSERT_TRUE(pix->GerarCobranca(dados(2, c.valor), r, erro.put())) << mensagem(erro);
        const auto api = chamadas(banco);
        if (c.original == nullptr) {
            EXPECT_TRUE(r.TxId.empty());
            EXPECT_EQ(r.MsgCobranca, "O valor da cobrança PIX deve ser maior que zero.");
            // Checked on the full list and not on api, so that not even a token was requested for
            // a refused amount.
            EXPECT_TRUE(banco.requests().empty());
            continue;
        }
        EXPECT_FALSE(r.TxId.empty()) << r.MsgCobranca;
        ASSERT_EQ(api.size(), 1u);
        EXPECT_NE(api[0].body.find(std::string(R"("valor":{"original":")") + c.original + "\"}"), std::string::npos)
            << api[0].body;
    }
}

TEST(PixBancos, AnHttpServerIsRefusedBeforeAnyConnection)
{
    TempDir pasta{"pix-http"};
    FakeBankPix banco(FakeBankPix::profileFor(2, true));
    // Whatever connects to the relay is counted (and would reach the bank).
    zel::testing::TcpRelay escuta("127.0.0.1", 0, static_cast<std::uint16_t>(banco.port()));
    const std::string servidor = "http://127.0.0.1:" + std::to_string(escuta.port());
    auto dm = dataModule(servidor, pasta.path());
    for (int codigo : {1, 2, 8}) {
        SCOPED_TRACE("banco " + std::to_string(codigo));
        Ref<TPixCobranca> pix{new TPixCobranca(*dm)};
        TPixData d = dados(codigo);
        // Bank 8 gets a PFX so that a missing certificate cannot be the reason for the failure.
        if (codigo == 8)
            d.ApiCertificadoPfx = readFile(zel::testing::testCertificates().storePfx);
        TPixRetorno r;
        Ref<IError> erro;
        EXPECT_FALSE(pix->GerarCobranca(d, r, erro.put()));
        const std::string texto = mensagem(erro);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The message must name the full address that was refused.
        EXPECT_EQ(texto.rfind("Endereço do serviço não é https: " + servidor + "/", 0), 0u) << texto;
        // The message may reach a log or the operator, so neither the client secret nor the basic
        // key may appear in it.
        for (const std::string &segredo : {kSegredo, kChaveBasic})
            EXPECT_EQ(texto.find(segredo), std::string::npos) << texto;
        // A made-up id, as no charge was created. It lets the query run and meet the same refusal,
        // which it reports by ErroCobranca.
        d.TxIdGerado = "semcobranca0000000000000000000003";
        const TPixRetorno consulta = pix->ConsultaPix(d);
        EXPECT_TRUE(consulta.ErroCobranca);
        EXPECT_FALSE(consulta.CobrancoConcluida);
    }
    // Zero accepted connections is stronger than zero requests: the scheme is checked before a
    // socket is opened.
    EXPECT_EQ(escuta.accepted(), 0);
    EXPECT_TRUE(banco.requests().empty());
}

} // namespace
