// Typed answers through tef-sale and the fake SiTef library, as processes:
// a card number typed into an ordinary field, bare or with any signs between
// its digits (blanks, no-break blanks, dashes, dots, slashes, underscores),
// reaches the library but no file the client leaves (backup, TEF log with
// the exchanged contents, daily log), nor its output or vouchers; other
// answers are kept as typed. The files that may hold card data (the kept
// answers and the TEF log) are the owner's alone (0600), whatever the umask.
#include "payments/tests/tef_processos.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>


namespace {

namespace fs = std::filesystem;
using namespace zel::tef::test;
using zel::testing::readFile;

struct Digitado {
    const char *nome;
    const char *texto;
    bool cartao; // a card number: kept nowhere
};

std::ostream &operator<<(std::ostream &os, const Digitado &d)
{
    return os << d.nome;
}

/// Every file below `pasta`, "name:\n" and its bytes.
std::string tudoEm(const fs::path &pasta)
{
    std::string texto;
    std::error_code ec;
    for (fs::recursive_directory_iterator it{pasta, ec}, fim; !ec && it != fim; it.increment(ec))
        if (it->is_regular_file())
            texto += it->path().string() + ":\n" + readFile(it->path()) + "\n";
    return texto;
}

class CartaoDigitadoTest : public ::testing::TestWithParam<Digitado> {
protected:
    // Whatever the umask, the files that may hold card data are 0600.
    void TearDown() override { ::umask(m_umask); }
    void SetUp() override
    {
        m_umask = ::umask(0);
        // After the menu the library asks field 4711, no card field the
        // client knows: only the typed text tells.
        std::string roteiro = kVendaSiTef;
        const std::string menu = "| 1 | 0\n";
        roteiro.insert(roteiro.find(menu) + menu.size(), "passo 10000 30 4711 0 30 | Numero | * | 0\n");
        zel::testing::writeFile(m_dir / "roteiro", roteiro);
    }

    /// tef-sale for one card sale answering the menu and then `digitado`,
    /// with `extra` arguments; its output.
    pid_t iniciar(const std::string &digitado, const std::vector<std::string> &extra, const fs::path &saida)
    {
        std::vector<std::string> args{kTefSale, "--home", m_home.string(), "--gp", "clisitef", "--lib", kFakeSiTef,
                                      "--documento", "000123", "--log", (m_home / "tef.log").string(),
                                      "--valor", "10", "--respostas", "1," + digitado};
        args.insert(args.end(), extra.begin(), extra.end());
        return zel::testing::spawn(args,
                                   ambiente({"ZEL_FAKE_CLISITEF_SCRIPT=" + (m_dir / "roteiro").string(),
                                             "ZEL_FAKE_CLISITEF_JOURNAL=" + (m_dir / "journal").string()}),
                                   saida);
    }

    /// What the library received for the typed field, in order.
    std::vector<std::string> recebidos() const
    {
        std::vector<std::string> r;
        for (const auto &j : chamadas(m_dir / "journal", "Continua"))
            if (j.contains("buffer") && j["buffer"] != "" && j["buffer"] != "1")
                r.push_back(j["buffer"]);
        return r;
    }

    mode_t m_umask = 022;
    zel::testing::TempDir m_dir{"clisitef-digitado"};
    fs::path m_home = m_dir.path() / "home";
};

TEST_P(CartaoDigitadoTest, ACardNumberIsKeptNowhereElseTheAnswerIsKept)
{
    const Digitado &d = GetParam();
    ASSERT_TRUE(fs::exists(kTefSale) && fs::exists(kFakeSiTef));
    const std::string digitos = [&] {
        std::string s;
        for (const char *c = d.texto; *c; ++c)
            if (*c >= '0' && *c <= '9')
                s += *c;
        return s;
    }();

    // Killed once approved: the backup of the pending card stays on disk.
    const fs::path parada = m_dir / "parada.out";
    const pid_t venda = iniciar(d.texto, {"--parar-apos-aprovacao"}, parada);
    const bool parado = esperar([&] { return lido(parada).find("PARADO") != std::string::npos; });
    ::kill(venda, SIGKILL);
    zel::testing::reap(venda, true);
    ASSERT_TRUE(parado) << lido(parada);
    const std::string pendente = tudoEm(m_home);
    ASSERT_NE(pendente.find("Zar_CliSiTef_001.tef"), std::string::npos) << pendente;
    const auto modo = [](const fs::path &f) {
        struct stat st {};
        return ::stat(f.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    EXPECT_EQ(modo(m_home / "TEF" / "Zar_CliSiTef_001.tef"), 0600);
    EXPECT_EQ(modo(m_home / "tef.log"), 0600);

    // The same answer in a sale that prints its vouchers and confirms.
    const fs::path impressa = m_dir / "impressa.out";
    ASSERT_EQ(zel::testing::reap(iniciar(d.texto, {"--imprimir"}, impressa), true).value_or(-1), 0) << lido(impressa);
    ASSERT_NE(lido(impressa).find("VIA\n"), std::string::npos) << lido(impressa);

    EXPECT_EQ(recebidos(), (std::vector<std::string>{d.texto, d.texto}));
    const std::string deixado = pendente + tudoEm(m_home) + lido(parada) + lido(impressa);
    if (d.cartao) {
        EXPECT_EQ(deixado.find(d.texto), std::string::npos) << deixado;
        EXPECT_EQ(deixado.find(digitos), std::string::npos) << deixado;
        EXPECT_NE(pendente.find("<" + std::to_string(std::string(d.texto).size()) + " caracteres>"),
                  std::string::npos)
            << pendente;
    } else {
        // Kept as typed in the pending card's backup.
        EXPECT_NE(pendente.find(std::string("4711-000 = ") + d.texto), std::string::npos) << pendente;
    }
}

INSTANTIATE_TEST_SUITE_P(Digitados, CartaoDigitadoTest,
                         ::testing::Values(Digitado{"Junto", "4111111111111111", true},
                                           Digitado{"ComEspacos", "4111 1111 1111 1111", true},
                                           Digitado{"ComTracos", "4111-1111-1111-1111", true},
                                           Digitado{"ComPontos", "4111.1111.1111.1111", true},
                                           Digitado{"ComBarras", "4111/1111/1111/1111", true},
                                           Digitado{"ComSublinhados", "4111_1111_1111_1111", true},
                                           Digitado{"ComEspacosInseparaveis", "4111\u00a01111\u00a01111\u00a01111", true},
                                           Digitado{"Misturados", "4111 / 1111 * 1111 + 1111", true},
                                           Digitado{"ComLetra", "4111 1111 1111 1111 A", false},
                                           Digitado{"NaoCartao", "20261218", false},
                                           Digitado{"LuhnInvalido", "4111 1111 1111 1112", false}),
                         [](const ::testing::TestParamInfo<Digitado> &info) { return std::string(info.param.nome); });

} // namespace
