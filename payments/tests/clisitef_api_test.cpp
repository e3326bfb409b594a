// The SiTef library binding against the fake library, a real shared object
// loaded with dlopen, and its build that lacks one export.
#include "common/app/home.h"
#include "payments/tef/clisitef_api.h"
#include "payments/tef/tef_erros.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using zel::tef::EZarTEFErro;
using zel::tef::TZarTEFCliSiTefAPI;

// ZEL_BINARY_DIR is a macro the build must define, because the fake libraries are loaded as real
// files from the build tree. The expected error texts are also built from this path.
const fs::path kPastaFake = fs::path(ZEL_BINARY_DIR) / "testing" / "fake_clisitef";

// Each test gets its own temporary folder and its own unloaded wrapper. The fake is steered
// through a script file and observed through a journal file, both in that folder and both found
// through environment variables.
class CliSiTefApiTest : public ::testing::Test {
protected:
    // The variables and the empty script must be in place before a test loads the library. The
    // final 1 makes setenv overwrite the value left by the previous test, whose folder was a
    // different one.
    void SetUp() override
    {
        ::setenv("ZEL_FAKE_CLISITEF_SCRIPT", (m_dir / "roteiro").c_str(), 1);
        ::setenv("ZEL_FAKE_CLISITEF_JOURNAL", (m_dir / "journal").c_str(), 1);
        zel::testing::writeFile(m_dir / "roteiro", "");
        m_api.PathDLL = kPastaFake.string();
        m_api.NomeDLL = "libfakeclisitef.so";
    }

    // Reads the journal afresh on each call, one JSON object per line, and keeps the records whose
    // "funcao" matches; an empty name keeps them all. A line that is not JSON throws and so fails
    // the test.
    std::vector<nlohmann::json> journal(const std::string &funcao = {}) const
    {
        std::vector<nlohmann::json> linhas;
        std::error_code ec;
        // No journal file simply means nothing was recorded, so the result is an empty list and
        // tests can assert that no call arrived.
        if (!fs::exists(m_dir / "journal", ec))
            return linhas;
        std::istringstream in{zel::testing::readFile(m_dir / "journal")};
        std::string linha;
        while (std::getline(in, linha)) {
            auto j = nlohmann::json::parse(linha);
            if (funcao.empty() || j["funcao"] == funcao)
                linhas.push_back(j);
        }
        return linhas;
    }

    /// The PIN pad answers `saida` with `status`; the result for `tipo`.
    std::string pinPad(int tipo, int status, const std::string &saida)
    {
        // Replaces the whole script with a single line such as "pinpad 0 ABCD123", so an earlier
        // answer cannot leak into the next call.
        zel::testing::writeFile(m_dir / "roteiro", "pinpad " + std::to_string(status) + " " + saida + "\n");
        // Needed because the PIN pad call does not load the library by itself; on later calls the
        // library is already loaded and this changes nothing.
        m_api.SetInicializada(true);
        m_api.ConfiguraIntSiTefInterativo("", "", "", 0, ""); // reads the script again
        return m_api.ObtemDadoPinPadDiretoEx(tipo, "chave", "ident");
    }

    // Declared before m_api and therefore destroyed after it, so the script and journal folder
    // still exists while the wrapper is torn down.
    zel::testing::TempDir m_dir{"clisitef-api"};
    TZarTEFCliSiTefAPI m_api;
};

// Both switches are repeated to show that the second one has no effect; the journal's load and
// unload records prove it from the library's side.
TEST_F(CliSiTefApiTest, LoadsOnceAndUnloadsOnce)
{
    m_api.SetInicializada(true);
    m_api.SetInicializada(true);
    EXPECT_TRUE(m_api.Inicializada());
    m_api.SetInicializada(false);
    m_api.SetInicializada(false);
    EXPECT_FALSE(m_api.Inicializada());
    // Counted here on purpose: the Finaliza call further down loads the library again.
    EXPECT_EQ(journal("carregada").size(), 1u);
    EXPECT_EQ(journal("descarregada").size(), 1u);

    // A wrapper loads on its own; the PIN pad call does not.
    EXPECT_EQ(m_api.ObtemDadoPinPadDiretoEx(1, "", ""), "");
    EXPECT_FALSE(m_api.Inicializada());
    m_api.FinalizaFuncaoSiTefInterativo(1, "1", "20261217", "102030", "");
    EXPECT_TRUE(m_api.Inicializada());
    EXPECT_EQ(journal("Finaliza").size(), 1u);
}

// Both failures give the same form of message. For a library that lacks an export it names that
// export; for a file that does not exist it names ConfiguraIntSiTefInterativoEx.
TEST_F(CliSiTefApiTest, LibraryMissingAnExportOrMissingAltogetherCannotBeUsed)
{
    struct Caso {
        const char *arquivo;
        const char *funcao;
    };
    for (const Caso &c : {Caso{"libfakeclisitef_sem_ledigito.so", "LeDigitoPinPad"},
                          Caso{"libnaoexiste.so", "ConfiguraIntSiTefInterativoEx"}}) {
        SCOPED_TRACE(c.arquivo);
        // A fresh wrapper per case, so no loading state carries over from the case before or from
        // m_api.
        TZarTEFCliSiTefAPI api;
        api.PathDLL = kPastaFake.string();
        api.NomeDLL = c.arquivo;
        const std::string esperado =
            std::string("Erro ao carregar a função:") + c.funcao + " de: " + (kPastaFake / c.arquivo).string();
        try {
            api.SetInicializada(true);
            // Reached only when loading did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "loaded";
        } catch (const EZarTEFErro &e) {
            EXPECT_EQ(std::string(e.what()), esperado);
        }
        EXPECT_FALSE(api.Inicializada());
        // Every call tries again and fails the same way: nothing reaches the library.
        EXPECT_THROW(api.ConfiguraIntSiTefInterativo("", "", "", 0, ""), EZarTEFErro);
        EXPECT_THROW(api.FinalizaFuncaoSiTefInterativo(1, "", "", "", ""), EZarTEFErro);
        // The PIN pad call differs from the two above: without a loaded library it returns an
        // empty text instead of throwing.
        EXPECT_EQ(api.ObtemDadoPinPadDiretoEx(1, "", ""), "");
    }
    EXPECT_TRUE(journal("Configura").empty());
    EXPECT_TRUE(journal("Finaliza").empty());
}

// With no folder set the library is looked for beside the program, and a relative folder is
// resolved against the program's folder, not the current directory. An absolute folder is kept,
// and its trailing slash does not matter.
TEST_F(CliSiTefApiTest, LibraryPathIsAlwaysAbsolute)
{
    TZarTEFCliSiTefAPI api;
    const fs::path programa = zel::executableFolder();
    EXPECT_EQ(api.CaminhoBiblioteca(), programa / "libclisitef.so");
    api.PathDLL = "sitef/lib";
    EXPECT_EQ(api.CaminhoBiblioteca(), programa / "sitef" / "lib" / "libclisitef.so");
    api.PathDLL = "/opt/sitef/";
    EXPECT_EQ(api.CaminhoBiblioteca(), fs::path("/opt/sitef/libclisitef.so"));
}

TEST_F(CliSiTefApiTest, TranslatesConfigurationStatuses)
{
    // An empty text does not mean success: 0 gives it, but so do 4, 5, 9, 14 and the unknown -1.
    // Callers must test the status itself.
    for (int status : {0, 4, 5, 9, 14, -1})
        EXPECT_EQ(TZarTEFCliSiTefAPI::TraduzirErroInicializacao(status), "") << status;
    const std::pair<int, const char *> textos[] = {
        {1, "Endereço IP inválido ou não resolvido"},
        {2, "Código da loja inválido"},
        {3, "Código de terminal inválido"},
        {6, "Erro na inicialização do TCP/IP"},
        {7, "Falta de memória"},
        {8, "Não encontrou a CliSiTef ou ela está com problemas"},
        {10, "Erro de acesso na pasta CliSiTef (possível falta de permissão para escrita) \r\nou o PinPad não está "
             "devidamente configurado no arquivo CliSiTef.ini \r\nou parâmetros IdLoja e IdTerminal inválidos"},
        {11, "Dados inválidos passados pela automação."},
        {12, "Modo seguro não ativo (possível falta de configuração no servidor SiTef do arquivo .cha)."},
        {13, "Caminho da DLL inválido (o caminho completo das bibliotecas está muito grande)."},
    };
    for (const auto &[status, texto] : textos)
        EXPECT_EQ(TZarTEFCliSiTefAPI::TraduzirErroInicializacao(status), texto) << status;
}

TEST_F(CliSiTefApiTest, PinPadAnswerFillingTheWholeAreaIsCutSafely)
{
    // 23 bytes and no NUL from the library (ASan catches a read past them).
    const std::string cheia = "ABCD12345678901234XYZWV";
    ASSERT_EQ(cheia.size(), 23u);
    // Types 1 and 3 skip the first four characters and keep at most 14: "ABCD" goes,
    // "12345678901234" stays and "XYZWV" is cut off.
    EXPECT_EQ(pinPad(1, 0, cheia), "12345678901234");
    EXPECT_EQ(pinPad(3, 0, cheia), "12345678901234");
    // Type 2 also skips "ABCD", keeps "12345678", drops the next two characters "90" and keeps the
    // rest, "1234XYZWV".
    EXPECT_EQ(pinPad(2, 0, cheia), "123456781234XYZWV");
    // A status other than 0 discards the answer even though the area was filled; the request still
    // reached the library and counts in the journal below.
    EXPECT_EQ(pinPad(1, 5, cheia), "");
    EXPECT_EQ(pinPad(4, 0, cheia), "");
    // Trailing blanks go before the cut: a short answer gives what it has.
    EXPECT_EQ(pinPad(1, 0, "ABCD123"), "123");

    // Records stand in call order, so index 0 is type 1, index 1 is type 3 and index 2 is type 2.
    // Six calls were made and type 4 was stopped early, which leaves five.
    const auto chamadas = journal("ObtemDadoPinPad");
    ASSERT_EQ(chamadas.size(), 5u); // the unknown type never reaches the library
    // The request has fixed columns: 6 leading digits, a 32-column prompt, a 16-column
    // confirmation, the bar and a 16-column mask, 71 in all. A text of the wrong length would
    // shift what follows it.
    const std::string cpf = "011111DIGITE O CPF                    CONFIRME O CPF  |xxx.xxx.xxx-xx  ";
    EXPECT_EQ(cpf.size(), 71u);
    EXPECT_EQ(chamadas[0]["requisicao"], cpf);
    EXPECT_EQ(chamadas[0]["chave"], "chave");
    EXPECT_EQ(chamadas[0]["identificador"], "ident");
    EXPECT_EQ(chamadas[1]["requisicao"],
              "011111NUMERO CELULAR                  CONFIRME NUMERO |(xx) xxxxx-xxxx ");
    // The 33-character prompt is cut to its 32 columns, so the rest stays in place.
    EXPECT_EQ(chamadas[2]["requisicao"], "020808CNPJ Entre os 8 digitos iniciaisConfirma os 8 ? |xx.xxx.xxx/     "
                                         "0606CNPJ Entre os 6 digitos finais  Confirma os 6 ? |xxxx-xx         ");
}

} // namespace
