// The card service through libferrant.so: sales against fake-tef-gp (a
// separate program exchanging files with the library), the SiTef client on
// the fake SiTef library, the vouchers printed on the fake receipt printer.

#include "common/log/log.h"
#include "common/util/datetime.h"
#include "module/payments/tests/pagamento_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace zel::ferrant;
using namespace zel::ferrant::test;
using zel::testing::readFile;
using zel::testing::writeFile;

/// What a caller's message callback saw.
struct Mensagens {
    // Both callback() and contem() hold this lock, so a message may arrive on another thread while
    // the test searches. Code that touches textos directly has to take it too.
    std::mutex mtx;
    std::vector<std::string> textos;
    TTEFExibeMsg callback()
    {
        // The lambda keeps a bare pointer to this object, so a Mensagens has to outlive each ITef
        // that holds its callback. The tests declare it before their Ref, which makes it die after
        // it. The TModalResult is left as it came.
        return [this](const std::string &m, std::int32_t, TModalResult &) {
            std::lock_guard l{mtx};
            textos.push_back(m);
        };
    }
    bool contem(const std::string &t)
    {
        std::lock_guard l{mtx};
        for (const auto &m : textos)
            if (m.find(t) != std::string::npos)
                return true;
        return false;
    }
};

class ServicoTef : public ::testing::Test {
protected:
    void SetUp() override
    {
        ambiente();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing fake-tef-gp
        // is reported here rather than as a sale that gets no answer.
        ASSERT_TRUE(fs::exists(kFakeGp));
        fs::create_directories(m_tef);
    }

    /// Starts fake-tef-gp on this test's exchange folder.
    void iniciarGp(const std::string &script = "")
    {
        std::vector<std::string> args{kFakeGp.string(), "--dir", m_tef.string()};
        if (!script.empty()) {
            args.push_back("--script");
            args.push_back(script);
        }
        m_gp = std::make_unique<Processo>(args);
        // The process starts on its own time, and its pid file is the sign that it is up; a sale
        // begun earlier could find nobody watching the folder. ASSERT_TRUE needs a function that
        // returns void.
        ASSERT_TRUE(esperar([&] { return fs::exists(m_tef / "fake-tef-gp.pid"); }));
    }

    /// The requests fake-tef-gp received, as journalled.
    std::vector<nlohmann::json> requisicoes(const std::string &header) const
    {
        // The journal is read from its start on each call, one JSON object per line. If the file
        // does not exist yet, the first getline fails and the result is empty, which lets a test
        // poll this method while it waits for a request.
        std::vector<nlohmann::json> r;
        std::ifstream in(m_tef / "fake-tef-gp.journal");
        std::string linha;
        while (std::getline(in, linha)) {
            auto j = nlohmann::json::parse(linha);
            if (j["header"] == header)
                r.push_back(std::move(j));
        }
        return r;
    }

    // A sale of 50.00 out of a subtotal of 200.00 with nothing paid so far, in six instalments.
    // The operator chooses the route: 3 gives requests naming REDECARD, 4 goes to the SiTef
    // client.
    TTefDialData dados(int operadora = 3)
    {
        TTefDialData d;
        d.OperadoraTef = static_cast<std::int16_t>(operadora);
        d.PathTef = m_tef.string();
        d.NumeroVias = 2;
        d.NumeroMaximoCartoes = 5;
        d.Valor = 50.0;
        d.ValorSubTotal = 200.0;
        d.ValorJaPago = 0.0;
        d.TipoTransacao = 3;
        d.QtdParcela = 6;
        return d;
    }

    // Order matters here: m_tef is built from m_dir, and members are destroyed in reverse, so the
    // manager process is let go before its folder.
    zel::testing::TempDir m_dir{"servico-tef"};
    fs::path m_tef = m_dir.path() / "tef";
    std::unique_ptr<Processo> m_gp;
};

// Two sales are left pending and printed together, then a third is made and cancelled, all on one
// ITef, so leftovers from one step would show in the next.
TEST_F(ServicoTef, CardSalesReadTheirResponsesAndPrintFourVouchers)
{
    // These fields override the manager's usual answer. The terminal text has three parts joined
    // by underscores, and just the middle one, 12345678, is expected in TerminalTef.
    iniciarGp("CRT 601-000=7 521-001=TX1 521-002=E2E1 029-003=\"TERM:_12345678_LOJA\"");
    Mensagens a;
    Ref<ITef> tef;
    ASSERT_TRUE(CreateTef(tef.put()));
    TTefDialData d = dados();
    d.OnExibeMsgTef = a.callback();
    Ref<IError> erro;
    ASSERT_TRUE(tef->CarregarConfiguracaoTEF(d, erro.put())) << describe(erro);

    const TDadosRetornoTef primeiro = tef->IniciarTEF(d);
    ASSERT_TRUE(primeiro.StatusTEF) << primeiro.Msg;
    EXPECT_EQ(primeiro.Msg, "");
    EXPECT_FALSE(primeiro.NSU.empty());
    // The fake derives the authorisation from the NSU, so a match shows that both values were read
    // from the same response.
    EXPECT_EQ(primeiro.CodigoAutorizacaoTransacao, "AUT" + primeiro.NSU);
    EXPECT_EQ(primeiro.TerminalTef, "12345678");
    EXPECT_EQ(primeiro.IdBandeiraCartaoSefaz, 7);
    EXPECT_EQ(primeiro.TxIdPix, "TX1");
    EXPECT_EQ(primeiro.E2eIdPix, "E2E1");
    // The six instalments of dados() do go out, in field 018-000 checked below, but they are not
    // copied into the result.
    EXPECT_EQ(primeiro.QtdParcelas, 1); // the answer names none

    const auto crt = requisicoes("CRT");
    ASSERT_EQ(crt.size(), 1u);
    EXPECT_EQ(crt[0]["campos"]["777-777"], "REDECARD");
    EXPECT_EQ(crt[0]["campos"]["011-000"], "11");
    EXPECT_EQ(crt[0]["campos"]["018-000"], "6");
    // The amount travels without a decimal separator: 50.00 becomes 5000.
    EXPECT_EQ(crt[0]["campos"]["003-000"], "5000");
    EXPECT_FALSE(crt[0]["campos"].contains("565-008"));

    const TDadosRetornoTef segundo = tef->IniciarTEF(d);
    ASSERT_TRUE(segundo.StatusTEF) << segundo.Msg;
    EXPECT_NE(segundo.NSU, primeiro.NSU); // response 1, not response 0 again

    // The library hands back a pointer to a list; the test empties that list when done and does
    // not delete it.
    TStringList *vias = nullptr;
    ASSERT_TRUE(tef->ImprimirTransacoesPendentes(&vias, erro.put())) << describe(erro);
    ASSERT_NE(vias, nullptr);
    // Two pending sales times NumeroVias 2.
    ASSERT_EQ(vias->size(), 4u);
    EXPECT_NE((*vias)[0].find("VIA ESTABELECIMENTO\r\nNSU: " + primeiro.NSU), std::string::npos) << (*vias)[0];
    // The last two characters are compared, so a voucher must not end in a line break. One shorter
    // than two characters would make substr throw and fail the test as well.
    for (const auto &via : *vias)
        EXPECT_NE(via.substr(via.size() - 2), "\r\n") << via;
    EXPECT_TRUE(a.contem("Destaque a 1ª Via"));

    auto &impressora = ambiente().impressora;
    // Bytes from earlier printing are dropped first, so that the searches below can match just
    // these vouchers.
    impressora.limpar();
    Ref<INFCe> nfce;
    ASSERT_TRUE(CreateNFCe(nfce.put()));
    nfce->ImprimirViasTef(*vias, 1);
    ASSERT_TRUE(impressora.aguardarBytes(1, 5000));
    // The first byte says printing has begun, not that the text is complete, hence the polling for
    // a line further on.
    EXPECT_TRUE(esperar([&] { return impressora.recebido().find("VIA CLIENTE") != std::string::npos; }));
    EXPECT_NE(impressora.recebido().find("NSU: " + segundo.NSU), std::string::npos);
    vias->clear();

    const TDadosRetornoTef terceiro = tef->IniciarTEF(d);
    ASSERT_TRUE(terceiro.StatusTEF) << terceiro.Msg;
    EXPECT_NE(terceiro.NSU, segundo.NSU);
    ASSERT_TRUE(tef->CancelarTransacoesPendentes(erro.put())) << describe(erro);
}

// One ITef goes through a refusal, an approval with an unreadable brand and a failure. A refusal
// has a false status and an empty Msg; a failure has a false status and a Msg that says why.
TEST_F(ServicoTef, DeclinedAndFailingSales)
{
    iniciarGp("CRT#1 answer=decline");
    Ref<ITef> tef;
    ASSERT_TRUE(CreateTef(tef.put()));
    TTefDialData d = dados(1);
    Ref<IError> erro;
    ASSERT_TRUE(tef->CarregarConfiguracaoTEF(d, erro.put())) << describe(erro);
    const TDadosRetornoTef negada = tef->IniciarTEF(d);
    EXPECT_FALSE(negada.StatusTEF);
    EXPECT_EQ(negada.Msg, "");

    // A brand that is not a number: approved, brand 0.
    m_gp.reset();
    // The old manager is gone by now and its folder is wiped, since a leftover pid file would
    // satisfy the wait in iniciarGp before the new process is ready.
    fs::remove_all(m_tef);
    fs::create_directories(m_tef);
    iniciarGp("CRT 601-000=XX");
    d.OperadoraTef = 3;
    ASSERT_TRUE(tef->CarregarConfiguracaoTEF(d, erro.put())) << describe(erro);
    const TDadosRetornoTef semBandeira = tef->IniciarTEF(d);
    EXPECT_TRUE(semBandeira.StatusTEF) << semBandeira.Msg;
    EXPECT_EQ(semBandeira.IdBandeiraCartaoSefaz, 0);
    ASSERT_TRUE(tef->CancelarTransacoesPendentes(erro.put())) << describe(erro);

    // No manager at all: the initialisation fails, then the request raises.
    m_gp.reset();
    // This data goes straight to IniciarTEF, with no CarregarConfiguracaoTEF before it, and its
    // path names a folder that the test does not create.
    TTefDialData semGp = dados(1);
    semGp.PathTef = (m_dir / "sem-gerenciador").string();
    const TDadosRetornoTef falha = tef->IniciarTEF(semGp);
    EXPECT_FALSE(falha.StatusTEF);
    EXPECT_NE(falha.Msg, "");
    EXPECT_NE(falha.Msg, "GP para tipo de pagamento solicitado não instalado.");
    // As the log writes it: the lines after the first indented.
    const std::string linha = zel::FormatLogLine(zel::Now(), "Erro na transação TEF.\r\n" + falha.Msg);
    // With " ] " at position 20 of a 50-character line, the text starts at 23 and runs for 25
    // characters, up to 48. That drops the time, which differs from the logged one, and the last
    // two characters.
    const std::string texto = linha.substr(linha.find(" ] ") + 3, linha.size() - linha.find(" ] ") - 5);
    EXPECT_NE(logDaBiblioteca().find(texto), std::string::npos) << texto;
}

// The admin object is configured after the sale object and released before the sale, so the
// messages have to go back to the first caller's callback.
TEST_F(ServicoTef, ReleasedAdminObjectIsNeverCalledAgain)
{
    iniciarGp();
    Mensagens a, b;
    Ref<ITef> venda;
    ASSERT_TRUE(CreateTef(venda.put()));
    TTefDialData d = dados();
    d.OnExibeMsgTef = a.callback();
    Ref<IError> erro;
    ASSERT_TRUE(venda->CarregarConfiguracaoTEF(d, erro.put())) << describe(erro);
    {
        Ref<ITef> adm;
        ASSERT_TRUE(CreateTef(adm.put()));
        TTefDialData da = dados();
        da.OnExibeMsgTef = b.callback();
        ASSERT_TRUE(adm->CarregarConfiguracaoTEF(da, erro.put())) << describe(erro);
        adm->ADM(7);
        const auto pedidos = requisicoes("ADM");
        ASSERT_EQ(pedidos.size(), 1u);
        // An administrative request carries none of these three fields, though the sale request in
        // the first test has them all.
        EXPECT_FALSE(pedidos[0]["campos"].contains("777-777"));
        EXPECT_FALSE(pedidos[0]["campos"].contains("011-000"));
        EXPECT_FALSE(pedidos[0]["campos"].contains("018-000"));
    }
    ASSERT_TRUE(venda->IniciarTEF(d).StatusTEF);
    {
        // Whatever b received up to here, during ADM or the sale, is not judged; the check covers
        // the voucher printing that follows.
        std::lock_guard l{b.mtx};
        b.textos.clear();
    }
    TStringList *vias = nullptr;
    ASSERT_TRUE(venda->ImprimirTransacoesPendentes(&vias, erro.put())) << describe(erro);
    EXPECT_TRUE(a.contem("Destaque a 1ª Via"));
    // Held to the end of the test. The mutex is not recursive, so b.contem() must not be called
    // from here on.
    std::lock_guard l{b.mtx};
    EXPECT_TRUE(b.textos.empty());
    vias->clear();
}

TEST_F(ServicoTef, OperatorCancelEndsAWaitOnASilentManager)
{
    iniciarGp("CRT status=none");
    Ref<ITef> tef;
    ASSERT_TRUE(CreateTef(tef.put()));
    TTefDialData d = dados(1);
    Ref<IError> erro;
    ASSERT_TRUE(tef->CarregarConfiguracaoTEF(d, erro.put())) << describe(erro);
    // Lowered before the thread starts, so that the sale does not begin with a cancel already
    // standing.
    tef->CancelaOperacaoTefViaOperador(false);
    // Polled from this thread while the other one sets it, so it is atomic. The result r is a
    // plain object and is read after the join.
    std::atomic<bool> fim{false};
    TDadosRetornoTef r;
    std::thread venda([&] {
        r = tef->IniciarTEF(d);
        fim = true;
    });
    // The cancel waits until the request is in the journal, so it lands while the sale is waiting
    // for its answer. Both outcomes are kept in variables and checked after the join: a fatal
    // assertion here would leave the test with the thread still joinable, and its destructor would
    // end the program.
    const bool pedido = esperar([&] { return !requisicoes("CRT").empty(); });
    tef->CancelaOperacaoTefViaOperador(true);
    const bool terminou = esperar([&] { return fim.load(); });
    venda.join();
    tef->CancelaOperacaoTefViaOperador(false);
    EXPECT_TRUE(pedido);
    EXPECT_TRUE(terminou);
    EXPECT_FALSE(r.StatusTEF);
}

TEST_F(ServicoTef, SiTefOperatorSendsBothCnpjsAndTheInstalmentRestrictions)
{
    const fs::path roteiro = m_dir / "roteiro";
    // The script plays the part of the terminal, so no manager process is started. The values it
    // feeds come back in the result: 123456 from step 134 as the NSU, and 2 from step 951 as the
    // brand.
    writeFile(roteiro, "configura 0\ninicia 10000\n"
                       "passo 10000 0 100 0 0 | 0200 | | 0\n"
                       "passo 10000 0 121 0 0 | VIA CLIENTE | | 0\n"
                       "passo 10000 0 133 0 0 | 777001 | | 0\n"
                       "passo 10000 0 134 0 0 | 123456 | | 0\n"
                       "passo 10000 0 135 0 0 | AUT001 | | 0\n"
                       "passo 10000 0 951 0 0 | 2 | | 0\n"
                       "passo 0 0 0 0 0 | |\n");
    ::setenv("ZEL_FAKE_CLISITEF_SCRIPT", roteiro.c_str(), 1);
    ::setenv("ZEL_FAKE_CLISITEF_JOURNAL", (m_dir / "journal").c_str(), 1);
    Ref<ITef> tef;
    ASSERT_TRUE(CreateTef(tef.put()));
    TTefDialData d = dados(4);
    d.CnpjEmpresa = "11222333000181";
    d.CnpjSoftwareHouse = "44555666000199";
    d.CodigoLojaSitef = "00000000";
    d.EnderecoIpSitef = "127.0.0.1";
    d.NumeroTerminalSitef = "ZL000001";
    // Both callbacks are supplied but do nothing, as no step in the script depends on an answer
    // from them.
    d.OnExibeMenuSitef = [](const std::string &, const TStringList &, std::int32_t &, bool &) {};
    d.OnObtemCampoSitef = [](const std::string &, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                             std::string &, bool &, bool &) {};
    Ref<IError> erro;
    ASSERT_TRUE(tef->CarregarConfiguracaoTEF(d, erro.put())) << describe(erro);
    const TDadosRetornoTef r = tef->IniciarTEF(d);
    ASSERT_TRUE(r.StatusTEF) << r.Msg << logDaBiblioteca();
    EXPECT_EQ(r.IdBandeiraCartaoSefaz, 2);
    EXPECT_EQ(r.NSU, "123456");
    std::string configura, inicia;
    std::istringstream linhas{readFile(m_dir / "journal")};
    // The last Configura and Inicia entries that have parameters are kept. value() with a default
    // passes over lines without a funcao instead of throwing.
    for (std::string linha; std::getline(linhas, linha);) {
        const auto j = nlohmann::json::parse(linha);
        if (j.value("funcao", "") == "Configura" && j.contains("parametros"))
            configura = j["parametros"];
        if (j.value("funcao", "") == "Inicia" && j.contains("parametros"))
            inicia = j["parametros"];
    }
    // Company first, software house second; the comparison is exact, so swapped numbers fail.
    EXPECT_EQ(configura, "[ParmsClient=1=11222333000181;2=44555666000199]");
    EXPECT_EQ(inicia, "[10;16;24;26;34;28;3988]");
    ASSERT_TRUE(tef->CancelarTransacoesPendentes(erro.put())) << describe(erro);
}

} // namespace
