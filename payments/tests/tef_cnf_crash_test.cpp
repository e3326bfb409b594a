// A card killed while it is being confirmed: tef-sale runs in a process of
// its own against fake-tef-gp (or the fake SiTef library) and dies by a kill
// point before the CNF is written, while its status is awaited, or once the
// manager took it. The next start, in a new sale, must finish the
// confirmation: the manager may repeat a CNF, but it never sees an NCN (or
// any undoing) of a card it was asked to confirm.
#include "payments/tests/tef_processos.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace zel::tef::test;

/// How a killed sale is set up.
enum class Roteiro {
    Impressao,     // one card, vouchers printed, then confirmed
    SegundoCartao, // the first card confirmed as the second one starts
    Inicializacao, // a start with the receipt closed confirms a card left by a crash
};

const char *const kPontos[] = {"tef.cnf-marked", "tef.cnf-handed-over", "tef.cnf-answered"};

class ConfirmacaoMorta : public ::testing::Test {
protected:
    std::vector<std::string> base() const
    {
        return {kTefSale, "--home", m_home.string(), "--tef", m_tef.string(), "--espera-sleep", "20", "--documento",
                "000123"};
    }

    /// Runs tef-sale with `args` and waits for its end: its exit status
    /// (128 + signal when killed).
    int rodar(const std::vector<std::string> &args, const std::vector<std::string> &extra, const fs::path &saida)
    {
        std::vector<std::string> todos = base();
        todos.insert(todos.end(), args.begin(), args.end());
        const pid_t pid = zel::testing::spawn(todos, ambiente(extra), saida);
        return zel::testing::reap(pid, true).value_or(-1);
    }

    /// Every CNF, NCN and CNC the manager got, "HEADER NSU", in order.
    std::vector<std::string> liquidacoes() const
    {
        std::vector<std::string> r;
        std::istringstream linhas{lido(m_tef / "fake-tef-gp.journal")};
        for (std::string linha; std::getline(linhas, linha);) {
            const auto j = nlohmann::json::parse(linha);
            const std::string header = j["header"];
            if (header == "CNF" || header == "NCN" || header == "CNC")
                r.push_back(header + " " + j["campos"].value("012-000", std::string{}));
        }
        return r;
    }

    zel::testing::TempDir m_dir{"tef-cnf-crash"};
    fs::path m_tef = m_dir.path() / "tef";
    fs::path m_home = m_dir.path() / "home";
};

class ConfirmacaoMortaGP : public ConfirmacaoMorta,
                           public ::testing::WithParamInterface<std::tuple<Roteiro, const char *>> {};

TEST_P(ConfirmacaoMortaGP, NextStartConfirmsTheCardAndNeverUndoesIt)
{
#if !defined(ZEL_FAULT_POINTS)
    GTEST_SKIP() << "the kill points exist only in builds with ZEL_FAULT_POINTS";
#endif
    const auto [roteiro, ponto] = GetParam();
    ASSERT_TRUE(fs::exists(kTefSale) && fs::exists(kFakeGp));
    fs::create_directories(m_tef);
    const pid_t gp = zel::testing::spawn({kFakeGp, "--dir", m_tef.string()}, ambiente({}), m_dir / "gp.out");
    ASSERT_TRUE(esperar([&] { return fs::exists(m_tef / "fake-tef-gp.pid"); })) << lido(m_dir / "gp.out");

    const std::vector<std::string> morte{std::string("ZEL_FAULT_POINT=") + ponto,
                                         "ZEL_FAULT_JOURNAL=" + (m_dir / "faults.journal").string()};
    if (roteiro == Roteiro::Impressao) {
        EXPECT_EQ(rodar({"--valor", "10", "--imprimir"}, morte, m_dir / "venda.out"), 128 + SIGKILL)
            << lido(m_dir / "venda.out");
    } else if (roteiro == Roteiro::SegundoCartao) {
        EXPECT_EQ(rodar({"--valor", "30", "--valor", "20", "--imprimir"}, morte, m_dir / "venda.out"), 128 + SIGKILL)
            << lido(m_dir / "venda.out");
    } else {
        // A sale killed once approved, then a start with the receipt closed
        // that confirms it and is killed in its turn.
        std::vector<std::string> args = base();
        for (const char *a : {"--valor", "10", "--parar-apos-aprovacao"})
            args.emplace_back(a);
        const pid_t venda = zel::testing::spawn(args, ambiente({}), m_dir / "venda.out");
        const bool parado = esperar([&] { return lido(m_dir / "venda.out").find("PARADO") != std::string::npos; });
        ::kill(venda, SIGKILL);
        zel::testing::reap(venda, true);
        ASSERT_TRUE(parado) << lido(m_dir / "venda.out");
        EXPECT_EQ(rodar({"--confirmar-antes", "--estado", "L"}, morte, m_dir / "inicio.out"), 128 + SIGKILL)
            << lido(m_dir / "inicio.out");
    }
    EXPECT_EQ(lido(m_dir / "faults.journal"), std::string(ponto) + "\n");

    // The next sale starts: the client settles what the crash left.
    EXPECT_EQ(rodar({"--estado", "V"}, {}, m_dir / "retomada.out"), 0) << lido(m_dir / "retomada.out");
    EXPECT_EQ(lido(m_dir / "retomada.out").find("foi cancelada"), std::string::npos) << lido(m_dir / "retomada.out");

    ::kill(gp, SIGTERM);
    zel::testing::reap(gp, true);
    const std::vector<std::string> feitas = liquidacoes();
    ASSERT_FALSE(feitas.empty());
    for (const std::string &f : feitas)
        EXPECT_EQ(f, "CNF 1001") << ::testing::PrintToString(feitas);
    const auto ledger = nlohmann::json::parse(lido(m_tef / "fake-tef-gp.ledger"));
    EXPECT_EQ(ledger["nsus"], nlohmann::json::parse(R"({"1001":"confirmado"})")) << ledger.dump();
    EXPECT_TRUE(ledger["erros"].empty()) << ledger.dump();
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(m_home / "TEF", ec) || fs::is_empty(m_home / "TEF", ec));
}

INSTANTIATE_TEST_SUITE_P(
    Mortes, ConfirmacaoMortaGP,
    ::testing::Combine(::testing::Values(Roteiro::Impressao, Roteiro::SegundoCartao, Roteiro::Inicializacao),
                       ::testing::ValuesIn(kPontos)),
    [](const ::testing::TestParamInfo<ConfirmacaoMortaGP::ParamType> &info) {
        const Roteiro r = std::get<0>(info.param);
        std::string nome = r == Roteiro::Impressao       ? "Impressao_"
                           : r == Roteiro::SegundoCartao ? "SegundoCartao_"
                                                         : "Inicializacao_";
        for (const char *c = std::get<1>(info.param) + 4; *c; ++c)
            nome += *c == '-' ? '_' : *c;
        return nome;
    });

// The SiTef library client keeps the same backup: a kill around its
// confirmation call leaves a card the next start confirms again.
class ConfirmacaoMortaSiTef : public ConfirmacaoMorta, public ::testing::WithParamInterface<const char *> {};

TEST_P(ConfirmacaoMortaSiTef, NextStartConfirmsTheCardAndNeverUndoesIt)
{
#if !defined(ZEL_FAULT_POINTS)
    GTEST_SKIP() << "the kill points exist only in builds with ZEL_FAULT_POINTS";
#endif
    ASSERT_TRUE(fs::exists(kTefSale) && fs::exists(kFakeSiTef));
    zel::testing::writeFile(m_dir / "roteiro", kVendaSiTef);
    const std::vector<std::string> biblioteca{"ZEL_FAKE_CLISITEF_SCRIPT=" + (m_dir / "roteiro").string(),
                                              "ZEL_FAKE_CLISITEF_JOURNAL=" + (m_dir / "journal").string()};
    auto rodarSiTef = [&](std::vector<std::string> args, std::vector<std::string> extra, const fs::path &saida) {
        std::vector<std::string> todos{kTefSale, "--home", m_home.string(), "--gp", "clisitef", "--lib", kFakeSiTef,
                                       "--documento", "000123"};
        todos.insert(todos.end(), args.begin(), args.end());
        extra.insert(extra.end(), biblioteca.begin(), biblioteca.end());
        return zel::testing::reap(zel::testing::spawn(todos, ambiente(extra), saida), true).value_or(-1);
    };
    const std::string ponto = GetParam();
    EXPECT_EQ(rodarSiTef({"--valor", "1234.50", "--respostas", "1", "--imprimir"},
                         {"ZEL_FAULT_POINT=" + ponto, "ZEL_FAULT_JOURNAL=" + (m_dir / "faults.journal").string()},
                         m_dir / "venda.out"),
              128 + SIGKILL)
        << lido(m_dir / "venda.out");
    EXPECT_EQ(lido(m_dir / "faults.journal"), ponto + "\n");

    EXPECT_EQ(rodarSiTef({"--estado", "V"}, {}, m_dir / "retomada.out"), 0) << lido(m_dir / "retomada.out");
    EXPECT_EQ(lido(m_dir / "retomada.out").find("não efetuada"), std::string::npos) << lido(m_dir / "retomada.out");
    std::vector<int> finalizacoes;
    for (const auto &j : chamadas(m_dir / "journal", "Finaliza"))
        finalizacoes.push_back(j["confirma"].get<int>());
    // Confirmed before the crash when the library was reached, and again
    // by the next start; never finished without confirming.
    EXPECT_EQ(finalizacoes, (ponto == "tef.cnf-marked" ? std::vector<int>{1} : std::vector<int>{1, 1}));
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(m_home / "TEF", ec));
}

INSTANTIATE_TEST_SUITE_P(Mortes, ConfirmacaoMortaSiTef, ::testing::Values("tef.cnf-marked", "tef.cnf-answered"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param[8] == 'm' ? "Marcada" : "Respondida");
                         });

} // namespace
