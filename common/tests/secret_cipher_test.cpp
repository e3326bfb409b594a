/*
 * Checks how secrets are encrypted for storage in a database column and which key files are
 * accepted. A cipher is given only a path: the first Encrypt of a non-empty text makes the key
 * file, while Decrypt only reads it. Both calls take the column name, which must be the same for
 * the value to open. Refusals arrive as SecretKeyError, and the tests search its message for the
 * cause. Acceptance depends on Unix modes and groups, so real folders are used, and the last test
 * switches accounts in child processes.
 */
#include "common/entities/secret_cipher.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <functional>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using zel::entities::SecretCipher;
using zel::entities::SecretKeyError;
using zel::testing::TempDir;

// Drops the file type and keeps the permission, set-id and sticky bits. If stat fails the zeroed
// struct gives 0, which no expected mode equals.
mode_t modeOf(const fs::path &p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The message of the SecretKeyError that `f` throws.
template <class F>
std::string keyError(F &&f)
{
    // Only SecretKeyError is caught; another exception type passes through and fails the test by
    // itself.
    try {
        f();
    } catch (const SecretKeyError &e) {
        return e.what();
    }
    // A fatal assertion cannot be used in a function that returns a value. The empty text returned
    // next also makes the caller's search fail.
    ADD_FAILURE() << "no SecretKeyError";
    return {};
}

TEST(SecretCipher, RoundTripWithAKeyFileMadeOnFirstUse)
{
    TempDir dir;
    // The suffix is added to the whole file name, so .FDB stays in it.
    const fs::path keyFile = SecretCipher::KeyFileFor(dir / "ZELOFF.FDB");
    EXPECT_EQ(keyFile.filename(), "ZELOFF.FDB.key");

    SecretCipher cipher(keyFile);
    EXPECT_EQ(cipher.Encrypt("", "PONTOVENDA.CODIGOTOKEN"), "");  // empty stays NULL
    // Empty text needs no encryption, so it does not make a key file either.
    EXPECT_FALSE(fs::exists(keyFile));

    const std::string stored = cipher.Encrypt("A1B2-csc-token", "PONTOVENDA.CODIGOTOKEN");
    EXPECT_TRUE(stored.starts_with("ZENC1:"));
    EXPECT_EQ(stored.find("csc"), std::string::npos);
    EXPECT_EQ(modeOf(keyFile), 0600u);
    EXPECT_EQ(cipher.Decrypt(stored, "PONTOVENDA.CODIGOTOKEN"), "A1B2-csc-token");
    // A fresh nonce each time.
    EXPECT_NE(cipher.Encrypt("A1B2-csc-token", "PONTOVENDA.CODIGOTOKEN"), stored);

    // Another program on the same database uses the same key.
    SecretCipher other(keyFile);
    EXPECT_EQ(other.Decrypt(stored, "PONTOVENDA.CODIGOTOKEN"), "A1B2-csc-token");
    // The length is given because the first byte is zero and would end a plain C string. Four
    // escaped bytes and "pfx" make 7.
    const std::string bytes("\x00\x01\xff\x80pfx", 7);
    EXPECT_EQ(cipher.Decrypt(other.Encrypt(bytes, "FORMAPAGAMENTO.APICERTIFICADOPFX"),
                             "FORMAPAGAMENTO.APICERTIFICADOPFX"),
              bytes);
}

TEST(SecretCipher, ValueStoredBeforeEncryptionReadsAsItIs)
{
    TempDir dir;
    SecretCipher cipher(dir / "db.key");
    // The text lacks the ZENC1: prefix, which is what marks a value as encrypted.
    EXPECT_EQ(cipher.Decrypt("minhasenha", "PONTOVENDA.SENHAPOSCONTROLE"), "minhasenha");
    EXPECT_EQ(cipher.Decrypt("", "PONTOVENDA.SENHAPOSCONTROLE"), "");
    EXPECT_FALSE(fs::exists(dir / "db.key"));  // reading clear values needs no key
}

TEST(SecretCipher, WrongMissingOrUnsafeKeyGivesAClearError)
{
    TempDir dir;
    SecretCipher cipher(dir / "a.key");
    const std::string stored = cipher.Encrypt("segredo", "FORMAPAGAMENTO.APICLIENTSECRET");

    // Another database's key.
    SecretCipher otherKey(dir / "b.key");
    // This call is made only to create b.key. Without it the next step would report a missing key
    // instead of a wrong one.
    otherKey.Encrypt("x", "T.C");
    std::string message = keyError([&] { otherKey.Decrypt(stored, "FORMAPAGAMENTO.APICLIENTSECRET"); });
    EXPECT_NE(message.find("does not decrypt"), std::string::npos) << message;
    EXPECT_NE(message.find("FORMAPAGAMENTO.APICLIENTSECRET"), std::string::npos);
    // The message names the column so that it can be found, but must not show the secret.
    EXPECT_EQ(message.find("segredo"), std::string::npos);

    // The value moved to another column.
    message = keyError([&] { cipher.Decrypt(stored, "FORMAPAGAMENTO.CHAVEBASIC"); });
    // The key is the right one here. The column name takes part in the encryption, so a value
    // copied to another column does not open.
    EXPECT_NE(message.find("does not decrypt"), std::string::npos) << message;

    // Missing key file: reading never makes a new key.
    SecretCipher missing(dir / "missing.key");
    message = keyError([&] { missing.Decrypt(stored, "FORMAPAGAMENTO.APICLIENTSECRET"); });
    EXPECT_NE(message.find("missing"), std::string::npos) << message;
    // A new key could not open the stored value, and would hide that the old one is gone.
    EXPECT_FALSE(fs::exists(dir / "missing.key"));

    // A key file others may read is refused, and so is one that is no key.
    zel::testing::writeFile(dir / "open.key", zel::testing::readFile(dir / "a.key"));
    // The content is the working key from a.key, so only the mode 0640 can cause the refusal. The
    // same mode is accepted in a folder shared with its group, as a later test shows.
    fs::permissions(dir / "open.key", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    message = keyError([&] { SecretCipher(dir / "open.key").Decrypt(stored, "FORMAPAGAMENTO.APICLIENTSECRET"); });
    EXPECT_NE(message.find("0600"), std::string::npos) << message;

    zel::testing::writeFile(dir / "junk.key", "not a key\n");
    // With the mode set to 0600, the refusal has to come from the content.
    fs::permissions(dir / "junk.key", fs::perms::owner_read | fs::perms::owner_write);
    message = keyError([&] { SecretCipher(dir / "junk.key").Decrypt(stored, "FORMAPAGAMENTO.APICLIENTSECRET"); });
    EXPECT_NE(message.find("not a key file"), std::string::npos) << message;

    // Damaged values.
    for (const std::string &damaged : {std::string{"ZENC1:"}, std::string{"ZENC1:@@@@"},
                                      stored.substr(0, stored.size() - 4)}) {
        // The three values have nothing after the prefix, only @ signs after it, or the last four
        // characters cut off. The error's wording is left open; only its presence is checked.
        message = keyError([&] { cipher.Decrypt(damaged, "FORMAPAGAMENTO.APICLIENTSECRET"); });
        EXPECT_FALSE(message.empty()) << damaged;
    }
}

TEST(SecretCipher, KeyFolderWritableByOthersIsRefused)
{
    TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    // Set after creation because the process umask would trim a mode given while creating. Whoever
    // can write to a folder can replace the files in it, whatever their own mode.
    fs::permissions(shared, fs::perms::all);
    const std::string message = keyError([&] { SecretCipher(shared / "db.key").Encrypt("x", "T.C"); });
    EXPECT_NE(message.find("writable by others"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(shared / "db.key"));
}

// Two accounts of a store share DADOS through its group (02770): the key is
// made readable by that group and read back; a folder open to others is
// still refused, shared or not.
TEST(SecretCipher, AFolderSharedWithItsOwnGroupOnlyHoldsTheGroupsKey)
{
    TempDir dir;
    struct Case {
        const char *name;
        fs::perms mode;
        const char *refusal;   // nullptr: accepted
    };
    // Adds up to 02770. The set-group-id bit makes files created in the folder take its group, so
    // a key made by one account belongs to the shared group.
    const fs::perms groupShared = fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid;
    // In 02775 others may only read and enter the folder, yet that is enough for a refusal, and
    // the message names the mode to use. In the third case others may also write.
    for (const Case &c : {Case{"02770", groupShared, nullptr},
                          Case{"02775", groupShared | fs::perms::others_read | fs::perms::others_exec, "02770"},
                          Case{"0777", fs::perms::all, "writable by others"}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directory(folder);
        fs::permissions(folder, c.mode);
        const fs::path key = folder / "db.key";
        if (!c.refusal) {
            const std::string stored = SecretCipher(key).Encrypt("segredo", "T.C");
            EXPECT_EQ(fs::status(key).permissions() & fs::perms::mask,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            // A new cipher object has to load the key from disk, so this also checks that mode
            // 0640 is accepted when reading.
            EXPECT_EQ(SecretCipher(key).Decrypt(stored, "T.C"), "segredo");
            // A key made 0600 before the folder was shared becomes the group's.
            fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(SecretCipher(key).Decrypt(stored, "T.C"), "segredo");
            // Decrypt itself added the group's read bit, so reading can change the mode of the key
            // file.
            EXPECT_EQ(fs::status(key).permissions() & fs::perms::group_all, fs::perms::group_read);
            // Writable by the group is more than reading it.
            fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::group_write);
            // The mode is 0660 now. It is refused rather than narrowed, and the message names
            // 0640.
            const std::string message = keyError([&] { SecretCipher(key).Decrypt(stored, "T.C"); });
            EXPECT_NE(message.find("0640"), std::string::npos) << message;
        } else {
            const std::string message = keyError([&] { SecretCipher(key).Encrypt("x", "T.C"); });
            EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
            EXPECT_FALSE(fs::exists(key));
        }
    }
}

// Runs `body` in a child process as `uid` with the one group `gid`; its
// exit status (0 when body answered true).
int runAs(uid_t uid, gid_t gid, const std::function<bool()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The groups must be changed while the process is still root, because after setuid it may
        // no longer do so. Status 126 tells a failed switch from a body that answered false.
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        // An exception must not leave the child, which would otherwise go on running the tests as
        // a second copy of the program. It is printed and counts as false.
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which differs from success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The second account of a store, in the group the first shares DADOS with,
// reads the key the first one made; an account outside that group cannot.
TEST(SecretCipher, TheSecondAccountOfTheFoldersGroupReadsTheKeyTheFirstMade)
{
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root (to act as two other accounts) and the account nobody";
    // The neighbouring ids need no account entries, since root can switch to any number.
    const uid_t first = nobody->pw_uid, second = nobody->pw_uid - 1, outsider = nobody->pw_uid - 2;
    const gid_t store = nobody->pw_gid, other = nobody->pw_gid - 1;
    // Root owns this folder. The mode 0711 set next lets the other accounts pass through to names
    // they know, without listing it or creating files in it.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0711);
    const fs::path data = dir / "DADOS";
    fs::create_directory(data);
    ASSERT_EQ(::chown(data.c_str(), first, store), 0);
    ::chmod(data.c_str(), 02770);
    // A child's memory is not shared with its parent, so the encrypted value comes back through a
    // file. It lies outside DADOS.
    const fs::path key = SecretCipher::KeyFileFor(data / "ZELOFF.FDB"), stored = dir / "stored";
    // Made by root and then handed over, because the first account cannot create files in the
    // outer folder.
    zel::testing::writeFile(stored, "");
    ASSERT_EQ(::chown(stored.c_str(), first, store), 0);

    ASSERT_EQ(runAs(first, store, [&] {
                  zel::testing::writeFile(stored, SecretCipher(key).Encrypt("segredo", "T.C"));
                  return true;
              }),
              0);
    // The key must belong to the account that made it and to the folder's group, with mode 0640.
    // The group's read bit is what the second account depends on.
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, first);
    EXPECT_EQ(info.st_gid, store);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    const std::string value = zel::testing::readFile(stored);
    EXPECT_EQ(runAs(second, store, [&] { return SecretCipher(key).Decrypt(value, "T.C") == "segredo"; }), 0);
    // The outsider has neither the owner nor the group, and mode 02770 gives others no way into
    // the folder.
    EXPECT_NE(runAs(outsider, other, [&] { return SecretCipher(key).Decrypt(value, "T.C") == "segredo"; }), 0);
}

} // namespace
