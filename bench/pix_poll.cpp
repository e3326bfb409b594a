// Polling a PIX charge: 200 queries through the bank provider beside 200 bare
// libcurl GETs of the same charge on one handle, against the same fake bank.
// Prints the best time of each side and their ratio; exits 1 when the ratio
// is above 1.5.
#include "bench/bench_table.h"
#include "payments/pix/psp_bancos.h"
#include "testing/fake_bank_pix.h"
#include "testing/test_certificates.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

constexpr int kQueries = 200;
constexpr double kLimit = 1.5;
// Each round opens its own connections (a new provider, a new handle) and
// the best round of each side counts: on a busy machine one connection's
// server thread may sit on a slow core for the whole of a round.
constexpr int kRounds = 8;

using Clock = std::chrono::steady_clock;

size_t discard(char *, size_t size, size_t count, void *userData)
{
    static_cast<std::string *>(userData)->append(size * count, ' ');
    return size * count;
}

std::unique_ptr<zel::pix::TZarPSPInter> makeInter(const zel::testing::FakeBankPix &bank)
{
    const auto &certs = zel::testing::testCertificates();
    auto inter = std::make_unique<zel::pix::TZarPSPInter>();
    for (const std::string &role : inter->PapeisDeHost())
        inter->Hosts[role] = bank.origin();
    inter->SetChavePIX("fulano@example.com");
    inter->SetClientID("cliente-bench");
    inter->SetClientSecret("segredo-bench");
    inter->SetArquivoChavePrivada(certs.storeKey.string());
    inter->SetArquivoCertificado(certs.storePem.string());
    return inter;
}

} // namespace

int main()
{
    using namespace zel::pix;
    const auto &certs = zel::testing::testCertificates();

    zel::testing::FakeBankPix bank(zel::testing::FakeBankPix::profileFor(7, false));
    bank.setCredentials("cliente-bench", "segredo-bench");
    bank.setPollsUntilPaid(1 << 30);   // stays ATIVA

    TZarPixCD pix;
    pix.CAFile = certs.caPem.string();
    pix.TimeOut = 0;
    pix.NivelLog = 1;
    auto creator = makeInter(bank);
    pix.SetPSP(creator.get());
    creator->epCob().CobSolicitada.setChave("fulano@example.com");
    creator->epCob().CobSolicitada.valor.original = zel::Currency(10);
    if (!creator->epCob().CriarCobrancaImediata()) {
        std::fprintf(stderr, "charge not created: %s\n", creator->epCob().Problema.AsJSON().c_str());
        return 2;
    }
    const std::string txid = creator->epCob().CobGerada.txId;
    const std::string url = bank.origin() + "/pix/v2/cob/" + txid;
    const std::string auth = "Authorization: Bearer " + bank.tokensIssued().back();

    const auto timeComponent = [&]() -> double {
        auto inter = makeInter(bank);
        pix.SetPSP(inter.get());
        inter->epCob().ConsultarCobrancaImediata(txid);   // token and connection outside the timing
        const auto start = Clock::now();
        for (int i = 0; i < kQueries; ++i)
            if (!inter->epCob().ConsultarCobrancaImediata(txid)) {
                std::fprintf(stderr, "query %d failed\n", i);
                return -1;
            }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        pix.SetPSP(nullptr);
        return elapsed;
    };
    const auto timeBare = [&]() -> double {
        CURL *curl = curl_easy_init();
        curl_slist *headers = curl_slist_append(nullptr, auth.c_str());
        std::string sink;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_CAINFO, certs.caPem.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLCERT, certs.storePem.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLKEY, certs.storeKey.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_perform(curl);
        const auto start = Clock::now();
        double elapsed = -1;
        for (int i = 0; i <= kQueries; ++i) {
            if (i == kQueries) {
                elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                break;
            }
            sink.clear();
            long status = 0;
            if (curl_easy_perform(curl) != CURLE_OK
                || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
                std::fprintf(stderr, "bare GET %d failed\n", i);
                break;
            }
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return elapsed;
    };

    // The sides take turns going first, so neither keeps the same server
    // worker thread for every round.
    double component = 1e9, bare = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const double first = round % 2 == 0 ? timeComponent() : timeBare();
        const double second = round % 2 == 0 ? timeBare() : timeComponent();
        const double c = round % 2 == 0 ? first : second, b = round % 2 == 0 ? second : first;
        if (c < 0 || b < 0)
            return 2;
        component = std::min(component, c);
        bare = std::min(bare, b);
    }

    const double ratio = component / bare;
    std::printf("pix_poll: %d queries %.3f s, %d bare libcurl GETs %.3f s, ratio %.2f (limit %.1f)\n", kQueries,
                component, kQueries, bare, ratio, kLimit);
    zel::bench::tableRow("PIX charge queries (" + std::to_string(kQueries) + ")", zel::bench::formatted("%.3f s", component),
                    zel::bench::formatted("bare libcurl GET %.3f s", bare), ratio, zel::bench::formatted("<= %.1f", kLimit),
                    ratio <= kLimit);
    return ratio <= kLimit ? 0 : 1;
}
