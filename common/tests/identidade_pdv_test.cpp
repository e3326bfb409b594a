// Which running copy of a checkout this is, and the refusal it keeps.

#include "common/app/identidade_pdv.h"
#include "common/tests/net_test_support.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using zel::testing::TempDir;

// One image in two folders (or on two PCs) is two copies; the same folder
// reached through a link, or the image put back into it, is the same copy.
TEST(IdentidadePdv, TellsTwoCopiesOfOneImageApart)
{
    TempDir pasta("identidade-pdv");
    fs::create_directories(pasta / "PC1" / "Tessik");
    fs::create_directories(pasta / "PC2" / "Tessik");
    fs::create_directory_symlink(pasta / "PC1" / "Tessik", pasta / "atalho");

    const std::string pc1 = zel::IdentidadePdv(pasta / "PC1" / "Tessik");
    EXPECT_TRUE(zel::IdentidadeValida(pc1)) << pc1;
    EXPECT_EQ(zel::IdentidadePdv(pasta / "PC1" / "Tessik"), pc1);
    EXPECT_EQ(zel::IdentidadePdv(pasta / "atalho"), pc1);
    EXPECT_EQ(zel::IdentidadePdv(pasta / "PC1" / "." / "Tessik"), pc1);
    EXPECT_NE(zel::IdentidadePdv(pasta / "PC2" / "Tessik"), pc1);

    for (const std::string texto : {std::string(), std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A'),
                                    std::string(31, 'a') + "\n", std::string(31, 'a') + "g"})
        EXPECT_FALSE(zel::IdentidadeValida(texto)) << texto;
}

// The refusal binds to the copy that was refused: the same file carried by
// the next image to another PC refuses nothing there; a file that is not
// the program's (a link, one too big) is not read.
TEST(IdentidadePdv, TheKeptRefusalIsTheRefusedCopysOnly)
{
    zel::nettest::TempLog log;
    TempDir pasta("recusa-pdv");
    const std::string eu(32, 'a'), outro(32, 'b');
    EXPECT_FALSE(zel::LeRecusaPdv(pasta.path(), eu));
    ASSERT_TRUE(zel::GravaRecusaPdv(pasta.path(), eu, {"001", zel::MensagemPdvDeOutro("001")}));
    struct stat st{};
    ASSERT_EQ(::stat((pasta / zel::kArquivoRecusaPdv).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const auto recusa = zel::LeRecusaPdv(pasta.path(), eu);
    ASSERT_TRUE(recusa);
    EXPECT_EQ(recusa->codPdv, "001");
    EXPECT_NE(recusa->mensagem.find("O ponto de venda 001 já está em uso em outro computador"), std::string::npos);
    EXPECT_NE(recusa->mensagem.find("halvex --libera-ponto-venda 001"), std::string::npos);
    EXPECT_FALSE(zel::LeRecusaPdv(pasta.path(), outro));
    EXPECT_EQ(recusa->vendasEnviadas, 0);

    // The copy's sales the store server stored are counted with it; a file
    // of the previous release (two lines) counts none.
    ASSERT_TRUE(zel::GravaRecusaPdv(pasta.path(), eu, {"001", "", 3}));
    EXPECT_EQ(zel::LeRecusaPdv(pasta.path(), eu)->vendasEnviadas, 3);
    ASSERT_TRUE(zel::GravaRecusaPdv(pasta.path(), eu, {"001", ""}));
    EXPECT_EQ(zel::LeRecusaPdv(pasta.path(), eu)->vendasEnviadas, 0);

    zel::ApagaRecusaPdv(pasta.path());
    EXPECT_FALSE(fs::exists(pasta / zel::kArquivoRecusaPdv));
    zel::ApagaRecusaPdv(pasta.path()); // nothing to forget: no error

    // A link planted in its place is not followed.
    TempDir alvo("recusa-alvo");
    ASSERT_TRUE(zel::GravaRecusaPdv(alvo.path(), eu, {"001", ""}));
    fs::create_symlink(alvo / zel::kArquivoRecusaPdv, pasta / zel::kArquivoRecusaPdv);
    EXPECT_FALSE(zel::LeRecusaPdv(pasta.path(), eu));
    ASSERT_TRUE(zel::GravaRecusaPdv(pasta.path(), eu, {"002", ""}));
    EXPECT_FALSE(fs::is_symlink(pasta / zel::kArquivoRecusaPdv));
    EXPECT_EQ(zel::LeRecusaPdv(alvo.path(), eu)->codPdv, "001");
    EXPECT_EQ(zel::LeRecusaPdv(pasta.path(), eu)->codPdv, "002");
}

} // namespace

namespace {

// The refused copy's cashier reads how many of its sales went and what is
// left to do; its database is never to be thrown away with sales unsent.
TEST(IdentidadePdv, TheRefusalSaysWhatBecameOfTheCopysSales)
{
    const struct {
        int enviadas, pendentes;
        const char *diz;
        bool novoBanco; // "a further checkout: a new database" at once
    } casos[] = {
        {0, 0, nullptr, true},
        {2, 0, "As 2 venda(s) feita(s) neste PDV já estão na retaguarda", true},
        {1, 3, "Vendas feitas neste PDV: 1 já na retaguarda, 3 ainda por enviar.", false},
    };
    for (const auto &caso : casos) {
        const std::string texto = zel::MensagemPdvDeOutro("001", caso.enviadas, caso.pendentes);
        SCOPED_TRACE(texto);
        EXPECT_NE(texto.find("halvex --libera-ponto-venda 001"), std::string::npos);
        if (caso.diz)
            EXPECT_NE(texto.find(caso.diz), std::string::npos);
        else
            EXPECT_EQ(texto.find("venda(s)"), std::string::npos);
        EXPECT_EQ(texto.find("Se é um caixa a mais: instale-o com um banco de dados novo") != std::string::npos,
                  caso.novoBanco);
    }
}

} // namespace
