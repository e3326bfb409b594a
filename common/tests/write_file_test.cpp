// Files written and read in a folder other accounts may write: a name
// planted there (a link, a file, a FIFO) is never written or read through.

#include "common/util/write_all.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string conteudo(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteFileWhole, ReplacesWhatWasPlantedInTheNameAndLeavesItsTargetAsItWas)
{
    zel::testing::TempDir dir{"write-file"};
    const fs::path alvo = dir.path() / "alvo";
    struct Caso {
        const char *nome;
        void (*planta)(const fs::path &nome, const fs::path &alvo);
    };
    const Caso casos[] = {
        {"nada", [](const fs::path &, const fs::path &) {}},
        {"link", [](const fs::path &n, const fs::path &a) { fs::create_symlink(a, n); }},
        {"arquivo", [](const fs::path &n, const fs::path &) { std::ofstream(n) << "velho"; }},
        {"fifo", [](const fs::path &n, const fs::path &) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        std::ofstream(alvo, std::ios::trunc) << "intacto";
        const fs::path nome = dir.path() / (std::string(c.nome) + ".txt");
        c.planta(nome, alvo);
        ASSERT_NO_THROW(zel::WriteFileWhole(nome, "novo", 0640, true));
        EXPECT_FALSE(fs::is_symlink(nome));
        EXPECT_EQ(conteudo(nome), "novo");
        EXPECT_EQ(conteudo(alvo), "intacto");
        struct stat st {};
        ASSERT_EQ(::stat(nome.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    // Nothing of the attempts is left beside them.
    int arquivos = 0;
    for (const auto &e : fs::directory_iterator(dir.path()))
        arquivos += e.path().filename().string().front() == '.';
    EXPECT_EQ(arquivos, 0);
    // A folder that cannot be written: a clear error naming the file.
    try {
        zel::WriteFileWhole(dir.path() / "nao-existe" / "x.txt", "novo", 0640, false);
        ADD_FAILURE() << "written into a missing folder";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("x.txt"), std::string::npos) << e.what();
    }
}

TEST(ReadPlainFile, ReadsOnlyAPlainFileNeverThroughALink)
{
    zel::testing::TempDir dir{"read-file"};
    const fs::path segredo = dir.path() / "segredo";
    std::ofstream(segredo) << "segredo";
    std::ofstream(dir.path() / "comum") << "comum";
    fs::create_symlink(segredo, dir.path() / "link");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(zel::ReadPlainFile(dir.path() / "comum"), std::optional<std::string>("comum"));
    EXPECT_EQ(zel::ReadPlainFile(dir.path() / "ausente"), std::nullopt);
    for (const char *nome : {"link", "fifo"}) {
        SCOPED_TRACE(nome);
        try {
            zel::ReadPlainFile(dir.path() / nome);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(nome), std::string::npos) << e.what();
        }
    }
    // Appending goes through no link either.
    EXPECT_FALSE(zel::AppendNoFollow(dir.path() / "link", "mais", 0600));
    EXPECT_TRUE(zel::AppendNoFollow(dir.path() / "comum", " mais", 0600));
    EXPECT_EQ(conteudo(segredo), "segredo");
    EXPECT_EQ(conteudo(dir.path() / "comum"), "comum mais");
}

} // namespace
