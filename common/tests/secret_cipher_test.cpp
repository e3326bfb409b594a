#include "common/entities/secret_cipher.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using zel::entities::SecretCipher;
using zel::entities::SecretKeyError;
using zel::testing::TempDir;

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
    try {
        f();
    } catch (const SecretKeyError &e) {
        return e.what();
    }
    ADD_FAILURE() << "no SecretKeyError";
    return {};
}

TEST(SecretCipher, RoundTripWithAKeyFileMadeOnFirstUse)
{
    TempDir dir;
    const fs::path keyFile = SecretCipher::KeyFileFor(dir / "ZELOFF.FDB");
    EXPECT_EQ(keyFile.filename(), "ZELOFF.FDB.key");

    SecretCipher cipher(keyFile);
    EXPECT_EQ(cipher.Encrypt("", "PONTOVENDA.CODIGOTOKEN"), "");  // empty stays NULL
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
    const std::string bytes("\x00\x01\xff\x80pfx", 7);
    EXPECT_EQ(cipher.Decrypt(other.Encrypt(bytes, "FORMAPAGAMENTO.APICERTIFICADOPFX"),
                             "FORMAPAGAMENTO.APICERTIFICADOPFX"),
              bytes);
}

TEST(SecretCipher, ValueStoredBeforeEncryptionReadsAsItIs)
{
    TempDir dir;
    SecretCipher cipher(dir / "db.key");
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
    otherKey.Encrypt("x", "T.C");
    std::string message = keyError([&] { otherKey.Decrypt(stored, "FORMAPAGAMENTO.APICLIENTSECRET"); });
    EXPECT_NE(message.find("does not decrypt"), std::string::npos) << message;
    EXPECT_NE(message.find("FORMAPAGAMENTO.APICLIENTSECRET"), std::string::npos);
    EXPECT_EQ(message.find("segredo"), std::string::npos);

    // The value moved to another column.
    message = keyError([&] { cipher.Decrypt(stored, "FORMAPAGAMENTO.CHAVEBASIC"); });
    EXPECT_NE(message.find("does not decrypt"), std::string::npos) << message;

    // Missing key file: reading never makes a new key.
    SecretCipher missing(dir / "missing.key");
    message = keyError([&] { missing.Decrypt(stored, "FORMAPAGAMENTO.APICLIENTSECRET"); });
    EXPECT_NE(message.find("missing"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "missing.key"));

    // A key file others may read is refused, and so is one that is no key.
    zel::testing::writeFile(dir / "open.key", zel::testing::readFile(dir / "a.key"));
    fs::permissions(dir / "open.key", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    message = keyError([&] { SecretCipher(dir / "open.key").Decrypt(stored, "FORMAPAGAMENTO.APICLIENTSECRET"); });
    EXPECT_NE(message.find("0600"), std::string::npos) << message;

    zel::testing::writeFile(dir / "junk.key", "not a key\n");
    fs::permissions(dir / "junk.key", fs::perms::owner_read | fs::perms::owner_write);
    message = keyError([&] { SecretCipher(dir / "junk.key").Decrypt(stored, "FORMAPAGAMENTO.APICLIENTSECRET"); });
    EXPECT_NE(message.find("not a key file"), std::string::npos) << message;

    // Damaged values.
    for (const std::string &damaged : {std::string{"ZENC1:"}, std::string{"ZENC1:@@@@"},
                                      stored.substr(0, stored.size() - 4)}) {
        message = keyError([&] { cipher.Decrypt(damaged, "FORMAPAGAMENTO.APICLIENTSECRET"); });
        EXPECT_FALSE(message.empty()) << damaged;
    }
}

TEST(SecretCipher, KeyFolderWritableByOthersIsRefused)
{
    TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    const std::string message = keyError([&] { SecretCipher(shared / "db.key").Encrypt("x", "T.C"); });
    EXPECT_NE(message.find("writable by others"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(shared / "db.key"));
}

} // namespace
