// How long the invoice service takes to issue an NFC-e, against references
// timed in the same run on the same machine: one RSA-2048 signature with
// OpenSSL, and signing and validating the same document with the xmlsec1 and
// xmllint programs. Sales go over TCP to a running service; the tax
// authority is the fake one on 127.0.0.1 (normal issue) or a closed port
// (offline contingency). Also times reading a long document against a short
// one, which shows whether reading grows linearly with the items.
//
//   bench-nfce-emissao [N [contingencia]]   (N sales of each kind, 20 by
//   default; with "contingencia", only the contingency issue is timed)

#include "bench/bench_table.h"
#include "common/app/home.h"
#include "common/util/base64.h"
#include "invoice_service/componente_zar_nfe.h"
#include "invoice_service/service_nota.h"
#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/sale_fixture.h"
#include "nfe/model/nfe_document.h"
#include "nfe/reader/nfe_reader.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/writer/nfe_w.h"
#include "testing/fake_sefaz.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"
#include "testing/sefaz_service_table.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zel;
using namespace zel::cobrel;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The processor time of the last secondsOf, per run: the service and the
// client run in this process, so it counts all the work of a sale and is
// less at the mercy of other loads on the machine than the wall clock.
double g_cpuPorVez = 0;

double secondsOf(const std::function<void()> &work, int times)
{
    const double cpu = cpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < times; ++i)
        work();
    g_cpuPorVez = (cpuSeconds() - cpu) / times;
    return std::chrono::duration<double>(Clock::now() - start).count() / times;
}

/// One RSA-2048 PKCS#1 v1.5 signature of a SHA-1 digest, the kind an NF-e
/// carries, with the test store's key.
double rsaSignatureSeconds(int times = 200)
{
    const auto &certs = testing::testCertificates();
    FILE *file = std::fopen(certs.storeKey.c_str(), "rb");
    if (file == nullptr)
        return 0;
    EVP_PKEY *key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (key == nullptr)
        return 0;
    const std::string data(600, 'x');
    unsigned char signature[512];
    const double seconds = secondsOf([&] {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        std::size_t size = sizeof signature;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key);
        EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char *>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
    }, times);
    EVP_PKEY_free(key);
    return seconds;
}

class Servico {
public:
    Servico(const std::string &base, const std::filesystem::path &schemas)
    {
        setHomeFolder(m_home.path());
        testing::writeFile(m_home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(base));
        TServiceSettings settings;
        settings.port = 0;
        settings.schemaPackage = schemas;
        settings.caFile = testing::testCertificates().caPem;
        settings.respTec = {"99888777000100", "Suporte ZEL", "suporte@zel.com.br", "1140041234"};
        m_service = std::make_unique<TServiceNota>(settings, m_home.path(), NovoComponenteNFCe(settings));
        m_service->ServiceStart();
        m_client = std::make_unique<test::CobrelClient>(m_service->Port());
        if (!m_client->connected())
            throw std::runtime_error("the service does not answer");
    }
    ~Servico()
    {
        m_client.reset();
        m_service.reset();
        setHomeFolder({});
    }

    std::string enviar(const std::string &venda)
    {
        const auto frames = m_client->request("EnviaNFCe", venda);
        return frames.empty() ? std::string() : frames[0].second;
    }
    const testing::TempDir &home() const { return m_home; }

private:
    testing::TempDir m_home{"bench-cobrel"};
    std::unique_ptr<TServiceNota> m_service;
    std::unique_ptr<test::CobrelClient> m_client;
};

std::string venda(int numero, int itens = 1)
{
    return test::vendaJson(testing::testCertificates().password, [&](sale::TNota &n) {
        n.Numero = std::to_string(numero);
        if (itens <= 1)
            return;
        n.Itens[0]->Quantidade = 1;
        n.Itens[0]->PrecoTotal = 15;
        for (int i = 1; i < itens; ++i)
            n.AddItem() = *n.Itens[0];
        n.ValorBruto = n.ValorLiquido = 15.0 * itens;
        n.Pagamento[0]->ValorBaixado = n.Pagamento[0]->ValorOriginal = 15.0 * itens;
    });
}

/// The sales as the checkout sends them, made before the clock runs.
std::vector<std::string> vendasDe(int primeiro, int quantas)
{
    std::vector<std::string> vendas;
    for (int i = 0; i < quantas; ++i)
        vendas.push_back(venda(primeiro + i));
    return vendas;
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const auto schemas = testing::sharedFolder() / "nfe-schemas" / "PL_009_V4";
    const auto &certs = testing::testCertificates();

    const double rsa = rsaSignatureSeconds();
    const double rsaCpu = g_cpuPorVez;
    std::printf("one RSA-2048 signature (OpenSSL):      %8.3f ms\n", rsa * 1e3);

    // Offline contingency: the authority's port is closed.
    std::string closed;
    {
        testing::FakeSefaz gone;
        closed = gone.url("");
    }
    std::string contingencia;
    double porContingencia = 0;
    // The same sales again, each right after a few reference signatures: on
    // a machine others share, the ratio of the medians holds steadier than
    // one reference taken before every sale.
    double vendaIntercalada = 0, rsaIntercalada = 0;
    {
        Servico servico(closed, schemas);
        contingencia = servico.enviar(venda(1));   // the first sale compiles the schemas
        const auto vendas = vendasDe(2, n);
        std::size_t i = 0;
        porContingencia = secondsOf([&] { (void)servico.enviar(vendas[i++]); }, n);
        const auto outras = vendasDe(2 + n, n);
        std::vector<double> tVendas, tRsa;
        for (const auto &outra : outras) {
            tRsa.push_back(rsaSignatureSeconds(5));
            tVendas.push_back(secondsOf([&] { (void)servico.enviar(outra); }, 1));
        }
        const auto mediana = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        vendaIntercalada = mediana(tVendas);
        rsaIntercalada = mediana(tRsa);
    }
    std::printf("contingency issue, per sale:           %8.3f ms  (%.1f RSA signatures; goal at most 10)\n",
                porContingencia * 1e3, porContingencia / rsa);
    std::printf("  processor time, service and client:  %8.3f ms  (%.1f RSA signatures)\n", g_cpuPorVez * 1e3,
                g_cpuPorVez / rsaCpu);
    std::printf("  interleaved with the reference:      %8.3f ms  (%.1f RSA signatures of %.3f ms; medians)\n",
                vendaIntercalada * 1e3, vendaIntercalada / rsaIntercalada, rsaIntercalada * 1e3);
    zel::bench::tableRow("NFC-e contingency issue per sale (interleaved)",
                         zel::bench::formatted("%.3f ms", vendaIntercalada * 1e3),
                         zel::bench::formatted("one RSA-2048 signature %.3f ms", rsaIntercalada * 1e3),
                         vendaIntercalada / rsaIntercalada, "<= 10", vendaIntercalada / rsaIntercalada <= 10);
    if (argc > 2 && std::string(argv[2]) == "contingencia")
        return 0;

    double porNormal = 0;
    {
        testing::FakeSefaz fake;
        Servico servico(fake.url(""), schemas);
        (void)servico.enviar(venda(1));
        const auto vendas = vendasDe(2, n);
        std::size_t i = 0;
        porNormal = secondsOf([&] { (void)servico.enviar(vendas[i++]); }, n);
    }
    std::printf("normal issue against the fake, per sale: %6.3f ms  (%.1f RSA signatures)\n", porNormal * 1e3,
                porNormal / rsa);

    // The same document signed and validated in process, and by the outside
    // programs.
    const std::string xml = DecodeBase64(test::campo(contingencia, "XmlNfe"));
    {
        nfe::TDFeSSL ssl;
        ssl.SetSSLCryptLib(nfe::TSSLCryptLib::cryOpenSSL);
        ssl.SetSSLXmlSignLib(nfe::TSSLXmlSignLib::xsLibXml2);
        ssl.SetArquivoPFX(certs.storePfx.string());
        ssl.SetSenha(certs.password);
        ssl.CarregarCertificado();
        const auto inicio = xml.find("<NFe");
        const std::string nota = xml.substr(inicio, xml.find("</NFe>") + 6 - inicio);
        const double assinar = secondsOf([&] { (void)ssl.Assinar(nota, "NFe", "infNFe"); }, 50);
        std::string erro;
        const std::string schema = (schemas / "nfe_v4.00.xsd").string();
        (void)ssl.Validar(nota, schema, erro);
        const double validar = secondsOf([&] { (void)ssl.Validar(nota, schema, erro); }, 50);
        nfe::TNFe lida;
        (void)nfe::LerXmlNFe(lida, xml);
        const double escrever = secondsOf([&] {
            nfe::TNFeW escritor(lida);
            (void)escritor.GerarXml();
        }, 50);
        std::printf("signing in process: %.3f ms (%.1f RSA); validating: %.3f ms (%.1f RSA); writing: %.3f ms\n",
                    assinar * 1e3, assinar / rsa, validar * 1e3, validar / rsa, escrever * 1e3);
    }
    testing::TempDir dir("bench-xmlsec");
    testing::writeFile(dir / "nfe.xml", xml);
    if (testing::haveProgram("xmlsec1") && testing::haveProgram("xmllint") && !xml.empty()) {
        const double xmlsec = secondsOf([&] {
            (void)testing::runProgram({"xmlsec1", "--sign", "--privkey-pem",
                                       certs.storeKey.string() + "," + certs.storePem.string(), "--id-attr:Id",
                                       "http://www.portalfiscal.inf.br/nfe:infNFe", "--output",
                                       (dir / "signed.xml").string(), (dir / "nfe.xml").string()});
        }, 5);
        const double xmllint = secondsOf([&] {
            (void)testing::runProgram({"xmllint", "--noout", "--schema", (schemas / "nfe_v4.00.xsd").string(),
                                       (dir / "nfe.xml").string()});
        }, 5);
        std::printf("xmlsec1 --sign of the document:         %7.3f ms\n", xmlsec * 1e3);
        std::printf("xmllint --schema of the document:       %7.3f ms\n", xmllint * 1e3);
        std::printf("contingency issue / (xmlsec1 + xmllint): %6.2f\n", porContingencia / (xmlsec + xmllint));
        const double razao = porContingencia / (xmlsec + xmllint);
        zel::bench::tableRow("NFC-e contingency issue per sale", zel::bench::formatted("%.3f ms", porContingencia * 1e3),
                        zel::bench::formatted("xmlsec1 --sign + xmllint --schema %.1f ms", (xmlsec + xmllint) * 1e3), razao,
                        "<= 0.2", razao <= 0.2);
    } else {
        std::printf("xmlsec1 or xmllint not installed: no program reference\n");
    }

    // Reading grows with the items, not with their square.
    std::string curto, longo;
    {
        Servico servico(closed, schemas);
        curto = DecodeBase64(test::campo(servico.enviar(venda(900, 50)), "XmlNfe"));
        longo = DecodeBase64(test::campo(servico.enviar(venda(901, 500)), "XmlNfe"));
    }
    const auto ler = [](const std::string &documento) {
        nfe::TNFe nota;
        (void)nfe::LerXmlNFe(nota, documento);
    };
    const double lerCurto = secondsOf([&] { ler(curto); }, 20);
    const double lerLongo = secondsOf([&] { ler(longo); }, 4);
    std::printf("reading 50 items: %.3f ms; 500 items: %.3f ms; ratio %.1f (linear: about 10)\n", lerCurto * 1e3,
                lerLongo * 1e3, lerLongo / lerCurto);
    return 0;
}
