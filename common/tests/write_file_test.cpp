// Files written and read in a folder other accounts may write: a name
// planted there (a link, a file, a FIFO) is never written or read through.

#include "common/util/write_all.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

namespace {

// A port's path (a printer's "FILE:" port, the cash drawer) in a folder
// other accounts may write: what they plant there is refused at once and
// named, never written through, never emptied; a plain file and a character
// device are taken.
TEST(OpenPortPath, TakesAPlainFileOrADeviceAndRefusesWhatWasPlanted)
{
    zel::testing::TempDir dir{"port-path"};
    // A folder others may write: a link there is never followed, even one
    // root put (FolderWalk has where one is).
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path alvo = dir.path() / "alvo";
    std::ofstream(alvo) << "intacto";
    ::chmod(alvo.c_str(), 0600);
    // A FIFO someone holds open for reading, and a listening socket.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo-lida").c_str(), 0600), 0);
    const int leitor = ::open((dir.path() / "fifo-lida").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(leitor, 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    const std::string caminhoSock = (dir.path() / "sock").string();
    ASSERT_LT(caminhoSock.size(), sizeof sun.sun_path);
    std::copy(caminhoSock.begin(), caminhoSock.end(), sun.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&sun), sizeof sun), 0);
    ASSERT_EQ(::listen(sock, 1), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(alvo, dir.path() / "link");
    fs::create_symlink("/dev/null", dir.path() / "link-dispositivo");
    fs::create_directory(dir.path() / "pasta");
    std::ofstream(dir.path() / "existente") << "antes|";

    struct Caso {
        const char *nome;   // under the folder, or an absolute path
        const char *recusa; // what the error says; nullptr: opened
    };
    const Caso casos[] = {
        {"existente", nullptr},
        {"novo", nullptr},
        {"/dev/null", nullptr},
        {"link", "é um link"},
        {"link-dispositivo", "é um link"},
        {"fifo", "não é um arquivo comum nem um dispositivo"},
        {"fifo-lida", "não é um arquivo comum nem um dispositivo"},
        {"sock", "não é um arquivo comum nem um dispositivo"},
        {"pasta", "não é um arquivo comum nem um dispositivo"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        const fs::path caminho = c.nome[0] == '/' ? fs::path(c.nome) : dir.path() / c.nome;
        try {
            const int fd = zel::OpenPortPath(caminho, false, true, 0640);
            EXPECT_EQ(c.recusa, nullptr) << "opened";
            EXPECT_TRUE(zel::WriteAll(fd, "pulso"));
            ::close(fd);
        } catch (const std::runtime_error &e) {
            ASSERT_NE(c.recusa, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(caminho.string() + ": " + c.recusa), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(conteudo(dir.path() / "existente"), "antes|pulso") << "appended, never emptied";
    EXPECT_EQ(conteudo(dir.path() / "novo"), "pulso");
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "novo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0137, 0u) << "made with the mode asked, under the umask";
    EXPECT_EQ(conteudo(alvo), "intacto");
    // Without `create` a missing path is an error naming it, and nothing is made.
    EXPECT_THROW(zel::OpenPortPath(dir.path() / "ausente", false, false, 0640), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir.path() / "ausente"));
    ::close(leitor);
    ::close(sock);
}

} // namespace
