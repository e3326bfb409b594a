// Paths walked one folder at a time: a link is followed only where nobody
// but root can change it or the way to it (the udev names of
// /dev/serial/by-id), and refused anywhere another account could have put
// it, at the last name or on the way.

#include "common/util/folder_walk.h"
#include "common/util/write_all.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOutraConta = 65534; // nobody: an account that is not root

std::string conteudo(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void pasta(const fs::path &p, mode_t modo, uid_t dono = 0)
{
    fs::create_directories(p);
    ASSERT_EQ(::chown(p.c_str(), dono, 0), 0) << p;
    ASSERT_EQ(::chmod(p.c_str(), modo), 0) << p;
}

void link(const fs::path &alvo, const fs::path &nome, uid_t dono = 0)
{
    fs::create_symlink(alvo, nome);
    ASSERT_EQ(::lchown(nome.c_str(), dono, 0), 0) << nome;
}

// The same link to a port, put where only root can change it and where
// another account can: opened through in the first places (the device's
// pulse reaches it), refused and named in the others, the file it names
// untouched. Needs root, to give the folders and links their owners.
TEST(FolderWalk, ALinkIsFollowedOnlyWhereNobodyButRootCanChangeIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root makes the folders of root and of another account";
    zel::testing::TempDir dir{"folder-walk"};
    const fs::path t = dir.path();
    ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
    // The printer: a pseudo-terminal this test holds.
    int mestre = -1, escravo = -1;
    char nomePty[256] = {};
    ASSERT_EQ(::openpty(&mestre, &escravo, nomePty, nullptr, nullptr), 0);
    ::fcntl(mestre, F_SETFL, ::fcntl(mestre, F_GETFL) | O_NONBLOCK);
    std::ofstream(t / "alvo") << "intacto";
    ::chmod((t / "alvo").c_str(), 0600);

    pasta(t / "dev/serial/by-id", 0755);
    pasta(t / "dev/serial", 0755);
    pasta(t / "dev", 0755);
    link(nomePty, t / "dev/serial/by-id/usb-Impressora-if00");
    std::ofstream(t / "dev/porta-fixa") << "";
    link("../../porta-fixa", t / "dev/serial/by-id/usb-relativo");
    link("serial/by-id", t / "dev/atalho"); // a folder on the way, root's
    pasta(t / "tmp", 01777);
    link(nomePty, t / "tmp/link-de-root");
    link(nomePty, t / "tmp/link-de-outro", kOutraConta);
    pasta(t / "compartilhada", 02770);
    link(nomePty, t / "compartilhada/gaveta");
    pasta(t / "privada", 0700);
    link(t / "privada", t / "compartilhada/PDF");
    pasta(t / "do-caixa", 0755, kOutraConta);
    link(nomePty, t / "do-caixa/gaveta");
    pasta(t / "do-caixa/fixa", 0755);
    link(nomePty, t / "do-caixa/fixa/gaveta");
    link(t / "alvo", t / "compartilhada/alvo");

    struct Caso {
        const char *nome;
        bool abre;
        const char *recusado; // the link the refusal names
    };
    const Caso casos[] = {
        {"dev/serial/by-id/usb-Impressora-if00", true, nullptr},
        {"dev/atalho/usb-Impressora-if00", true, nullptr},
        {"dev/serial/by-id/usb-relativo", true, nullptr},
        {"tmp/link-de-root", true, nullptr},
        {"tmp/link-de-outro", false, "tmp/link-de-outro"},
        {"compartilhada/gaveta", false, "compartilhada/gaveta"},
        {"compartilhada/alvo", false, "compartilhada/alvo"},
        {"compartilhada/PDF/comprovantes.txt", false, "compartilhada/PDF"},
        {"do-caixa/gaveta", false, "do-caixa/gaveta"},
        // root's folder, but in an account's that can rename it
        {"do-caixa/fixa/gaveta", false, "do-caixa/fixa/gaveta"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        const fs::path caminho = t / c.nome;
        try {
            const int fd = zel::OpenPortPath(caminho, false, true, 0640);
            EXPECT_TRUE(c.abre) << "opened";
            EXPECT_TRUE(zel::WriteAll(fd, "pulso"));
            ::close(fd);
        } catch (const std::runtime_error &e) {
            ASSERT_FALSE(c.abre) << e.what();
            EXPECT_EQ(std::string(e.what()), zel::LinkRefused(t / c.recusado));
        }
    }
    // Each opening through the pseudo-terminal's links reached it.
    std::string lido;
    char buf[256];
    for (ssize_t n; (n = ::read(mestre, buf, sizeof buf)) > 0;)
        lido.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(lido, "pulsopulsopulso");
    EXPECT_EQ(conteudo(t / "dev/porta-fixa"), "pulso");
    EXPECT_EQ(conteudo(t / "alvo"), "intacto");
    EXPECT_TRUE(fs::is_empty(t / "privada"));

    // A folder: the link in place of it is refused, never made through.
    try {
        zel::OpenFolderNoFollow(t / "compartilhada/PDF", true, 0700);
        ADD_FAILURE() << "entered";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), zel::LinkRefused(t / "compartilhada/PDF"));
    }
    EXPECT_THROW(zel::WriteFileWhole(t / "compartilhada/PDF/x.cob", "x", 0600, true), std::runtime_error);
    EXPECT_FALSE(zel::AppendNoFollow(t / "compartilhada/PDF/x.txt", "x", 0600));
    EXPECT_TRUE(fs::is_empty(t / "privada"));
    struct stat st {};
    ASSERT_EQ(::stat((t / "privada").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ::close(escravo);
    ::close(mestre);
}

// What a walk makes and answers: the missing folders made, the last with
// the mode asked and told so, its parent's status given; a system link only
// root can change (/bin/sh on a merged /usr) is followed to what it names.
TEST(FolderWalk, MakesWhatIsMissingAndFollowsTheSystemsOwnLinks)
{
    zel::testing::TempDir dir{"folder-walk"};
    {
        const zel::WalkedFolder f = zel::OpenFolderNoFollow(dir.path() / "a/b/c/", true, 0700);
        EXPECT_TRUE(f.made());
        struct stat st {}, pai {};
        ASSERT_EQ(::stat((dir.path() / "a/b/c").c_str(), &st), 0);
        ASSERT_EQ(::stat((dir.path() / "a/b").c_str(), &pai), 0);
        EXPECT_EQ(f.info().st_ino, st.st_ino);
        EXPECT_EQ(f.parentInfo().st_ino, pai.st_ino);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(::fchmod(f.fd(), 0750), 0) << "opened for reading, so its mode can be set";
    }
    EXPECT_FALSE(zel::OpenFolderNoFollow(dir.path() / "a/b/c", true).made());
    EXPECT_THROW(zel::OpenFolderNoFollow(dir.path() / "ausente"), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir.path() / "ausente"));

    const zel::LastName sh = zel::WalkToLastName("/bin/sh");
    struct stat real {}, achado {};
    ASSERT_EQ(::stat("/bin/sh", &real), 0);
    ASSERT_EQ(::fstatat(sh.folder.fd(), sh.name.c_str(), &achado, AT_SYMLINK_NOFOLLOW), 0) << sh.name;
    EXPECT_EQ(achado.st_ino, real.st_ino) << sh.folder.path() << " " << sh.name;
    EXPECT_EQ(achado.st_dev, real.st_dev);
}

} // namespace
