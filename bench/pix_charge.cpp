// Creating a PIX charge: 100 charges through the module's charge object
// (configuration, charge, QR picture) beside 100 bare creations on a bank
// provider set up the same way, against the same fake bank (Itaú's API).
// Prints the best time of each side and their ratio; exits 1 when the ratio
// is above 1.2.
#include "bench/bench_table.h"
#include "common/app/home.h"
#include "module/boundary/dm_nfce.h"
#include "module/payments/servico_pix.h"
#include "payments/pix/psp_bancos.h"
#include "testing/fake_bank_pix.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

constexpr int kCharges = 100;
constexpr double kLimit = 1.2;
// An even count, so each side goes first in three of the six rounds.
constexpr int kRounds = 6;

using Relogio = std::chrono::steady_clock;

} // namespace

int main()
{
    using namespace zel;
    const auto &certs = testing::testCertificates();
    // The bank number 2 is repeated in BancoIntegracaoPix below. The two must agree, or the module
    // would be set up for another bank than the one this fake imitates.
    testing::FakeBankPix bank(testing::FakeBankPix::profileFor(2, true));
    bank.setCredentials("cliente-bench", "segredo-bench");

    testing::TempDir home("bench-pix-charge");
    // The settings file is in place before the home folder is set and DMNFCe() is called, so the
    // module finds the fake bank's address and its CA whenever it reads them.
    testing::writeFile(home / "Ferrant.ini", "[PIX]\r\nCAFile=" + certs.caPem.string() +
                                                 "\r\nServidor=" + bank.origin() + "\r\n");
    setHomeFolder(home.path());
    ferrant::TDMNFCe &dm = ferrant::DMNFCe();

    ferrant::TPixData dados;
    dados.BancoIntegracaoPix = 2;
    dados.AmbientePix = 1;
    dados.ApiClientId = "cliente-bench";
    dados.ApiClientSecret = "segredo-bench";
    // The module is given the text of the certificate and key, while the bare provider below is
    // given the paths of the same two files.
    dados.ApiCertificadoCrt = testing::readFile(certs.storePem);
    dados.ApiCertificadoKey = testing::readFile(certs.storeKey);
    dados.ChavePix = "fulano@example.com";
    dados.RecebedorNome = "Fulano de Tal";
    dados.RecebedorCidade = "BRASILIA";
    dados.CodFormaPagamento = "BENCH";
    dados.ValorPagamento = 10.50;

    // The bare side: its own component and provider, the same files.
    pix::TZarPixCD bare;
    bare.CAFile = certs.caPem.string();
    bare.TimeOut = 0;
    bare.Ambiente = pix::TZarPixCDAmbiente::ambProducao;
    pix::TZarPSPItau itau("ItauBench");
    // Each host role the provider lists gets the fake bank's origin, so no request of this side
    // goes to the real bank.
    for (const std::string &role : itau.PapeisDeHost())
        itau.Hosts[role] = bank.origin();
    itau.SetChavePIX("fulano@example.com");
    itau.SetClientID("cliente-bench");
    itau.SetClientSecret("segredo-bench");
    itau.SetArquivoChavePrivada(certs.storeKey.string());
    itau.SetArquivoCertificado(certs.storePem.string());
    bare.SetPSP(&itau);

    // Each round builds a new charge object over the shared dm, whereas the bare side keeps one
    // provider for all its rounds. A negative result marks a failed round, since elapsed time
    // cannot be negative.
    const auto timeModule = [&]() -> double {
        ferrant::TPixCobranca cobranca(dm);
        cobranca.AddRef();
        ferrant::TPixRetorno r;
        cobranca.GerarCobranca(dados, r, nullptr);   // token and connection outside the timing
        const auto start = Relogio::now();
        for (int i = 0; i < kCharges; ++i) {
            ferrant::TPixRetorno retorno;
            // A charge counts only with a transaction id and a QR stream, so the picture is part
            // of the time measured on this side.
            if (!cobranca.GerarCobranca(dados, retorno, nullptr) || retorno.TxId.empty() || !retorno.StreamQrCode) {
                std::fprintf(stderr, "charge %d failed\n", i);
                return -1;
            }
        }
        return std::chrono::duration<double>(Relogio::now() - start).count();
    };
    const auto timeBare = [&]() -> double {
        auto &cob = itau.epCob();
        // Refills the request from empty for every creation. It also runs inside the timed loop,
        // so the bare side pays for filling in its data too. The amount matches ValorPagamento
        // above.
        const auto preparar = [&] {
            cob.CobSolicitada.Clear();
            cob.CobSolicitada.setChave(itau.ChavePIX());
            cob.CobSolicitada.calendario.expiracao = 3600;
            cob.CobSolicitada.setSolicitacaoPagador("Cobranca dos servicos prestados");
            cob.CobSolicitada.valor.original = Currency(10.50);
            cob.CobSolicitada.valor.modalidadeAlteracao = false;
        };
        preparar();
        // Untimed, like the module's first charge. Its result is not checked here, but the loop
        // below checks every timed creation.
        cob.CriarCobrancaImediata();
        const auto start = Relogio::now();
        for (int i = 0; i < kCharges; ++i) {
            preparar();
            if (!cob.CriarCobrancaImediata()) {
                std::fprintf(stderr, "bare charge %d failed\n", i);
                return -1;
            }
        }
        return std::chrono::duration<double>(Relogio::now() - start).count();
    };

    // Starting values far above any real round, so the first successful round replaces both.
    double module = 1e9, reference = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // Even rounds time the module first, odd rounds the bare side. In round 1, first holds the
        // bare time and second the module's, and the next line swaps them back into m and b.
        const double first = round % 2 == 0 ? timeModule() : timeBare();
        const double second = round % 2 == 0 ? timeBare() : timeModule();
        const double m = round % 2 == 0 ? first : second, b = round % 2 == 0 ? second : first;
        // Exit code 2 means a charge failed, which keeps it apart from 1, a ratio over the limit.
        if (m < 0 || b < 0)
            return 2;
        // Each side keeps its own minimum, so the two best times may come from different rounds.
        module = std::min(module, m);
        reference = std::min(reference, b);
    }
    // What the QR pictures alone take of the module's side.
    const auto inicioQr = Relogio::now();
    // As many pictures as charges in a round, so this total can be set directly against the
    // module's time. It is only printed and does not enter the ratio.
    for (int i = 0; i < kCharges; ++i)
        ferrant::TPixCobranca::GerarBmpQrCode("00020101021226760014br.gov.bcb.pix2554pix.example.com/qr/v2/"
                                              "2353c790eefb11eaadc10242ac1200025204000053039865802BR5913Fulano de "
                                              "Tal6008BRASILIA62070503***63040968");
    const double qr = std::chrono::duration<double>(Relogio::now() - inicioQr).count();
    std::printf("pix_charge: %d QR pictures alone %.3f s\n", kCharges, qr);
    // With 0.55 s for the module and 0.50 s bare the ratio is 1.10 and the run passes; with 0.65 s
    // it is 1.30 and the run exits 1.
    const double ratio = module / reference;
    std::printf("pix_charge: %d charges through the module %.3f s, %d bare creations %.3f s, ratio %.2f (limit %.1f)\n",
                kCharges, module, kCharges, reference, ratio, kLimit);
    zel::bench::tableRow("PIX charge through the module (" + std::to_string(kCharges) + ")",
                    zel::bench::formatted("%.3f s", module), zel::bench::formatted("bare creation %.3f s", reference), ratio,
                    zel::bench::formatted("<= %.1f", kLimit), ratio <= kLimit);
    return ratio <= kLimit ? 0 : 1;
}
