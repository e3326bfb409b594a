/*
 * Checks the password digest and the user lookup that the checkout login rests on. The digest test
 * compares PasswordDigest with a table and has the openssl program confirm that table. The lookup
 * test then uses PasswordDigest to build the digests it passes to VerificaUsuario, against a
 * seeded temporary database.
 */
#include "checkout/login/verifica_usuario.h"
#include "testing/checkout_seed.h"
#include "testing/run_program.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zel;
using zel::checkout::PasswordDigest;
using zel::checkout::VerificaUsuario;

namespace {

// What `openssl md5` says of the bytes the digest is taken over.
std::string opensslMd5(const std::string &bytes)
{
    zel::testing::TempDir dir("zel-md5");
    const auto file = dir.path() / "senha";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // openssl reads them.
    std::ofstream(file, std::ios::binary) << bytes;
    const auto result = zel::testing::runProgram({"openssl", "md5", "-r", file.string()});
    // With -r the digest comes first on the line, as 32 hex digits; they are upper-cased below to
    // match PasswordDigest.
    std::string hex = result.output.substr(0, 32);
    for (char &c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

} // namespace

TEST(PasswordDigest, FirstTenCharactersUpperCasedAsUtf8)
{
    struct Case {
        const char *typed;
        const char *hashedBytes;  // what the digest covers
        const char *digest;
    };
    const Case cases[] = {
        {"", "", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "ABC", "902FBDD2B1DF0C4F70B4A5D23525E932"},
        {"abcdefghijkl", "ABCDEFGHIJ", "E86410FA2D6E2634FD8AC5F4B3AFE7F3"},
        // Ten characters, not ten bytes: the accents take two bytes each.
        {"açúcarmel123", "AÇÚCARMEL1", "7200DB133D3983FBA5CF61EB7C917C38"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(PasswordDigest(c.typed), c.digest);
        // Checks the table itself: the expected digest must be the MD5 of the bytes listed beside
        // it.
        EXPECT_EQ(opensslMd5(c.hashedBytes), c.digest);
    }
    // Both inputs come down to ABCDEFGHIJ: one by upper-casing, the other by losing its last two
    // characters.
    EXPECT_EQ(PasswordDigest("abcdefghij"), PasswordDigest("ABCDEFGHIJXY"));
}

TEST(VerificaUsuario, FilterRowsAndQuotedInput)
{
    zel::testing::TempDatabase db(zel::testing::TempDatabase::Schema::Checkout);
    zel::testing::seed::PointOfSale(db.connection());
    auto &c = db.connection();
    const std::string d1234 = PasswordDigest("1234"), d9999 = PasswordDigest("9999");

    struct Case {
        const char *what;
        std::string name, digest;
        bool supervisor;
        // 0 in the rows that search by name and digest; otherwise the id to look up.
        int idUser;
        // The id of the user found, or 0 when nobody matches.
        int expected;
    };
    const Case cases[] = {
        {"name and digest", "MARIA", d1234, false, 0, 1},
        {"wrong digest", "MARIA", d9999, false, 0, 0},
        {"name compared upper-cased", "maria", d1234, false, 0, 1},
        {"digest compared upper-cased", "MARIA", "81dc9bdb52d04dc20036dbd8313ed055", false, 0, 1},
        {"operator is no supervisor", "MARIA", d1234, true, 0, 0},
        {"supervisor by name", "JOSE", d9999, true, 0, 2},
        {"by id", "", "", false, 1, 1},
        {"by id, supervisor", "", "", true, 2, 2},
        {"by id, not a supervisor", "", "", true, 1, 0},
        {"unknown id", "", "", false, 99, 0},
        {"apostrophe found as typed", "O'BRIEN", d1234, false, 0, 3},
        {"quotes are a value, not SQL", "X' OR '1'='1", d1234, false, 0, 0},
        {"digest text is a value too", "MARIA", "' OR '1'='1", false, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(VerificaUsuario(c, k.name, k.digest, k.supervisor, k.idUser), k.expected);
    }
}
