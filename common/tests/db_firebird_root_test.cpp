#include "common/db/firebird_root.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zel::db::layOutFirebirdRoot;

TEST(FirebirdRoot, LaidOutOnceByManyAtOnce)
{
    zel::testing::TempDir dir;
    const fs::path root = dir.path() / "fb";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            try {
                layOutFirebirdRoot(root);
            } catch (...) {
                ++failures;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures, 0);

    EXPECT_NE(zel::testing::readFile(root / "firebird.conf").find("ServerMode = SuperClassic"), std::string::npos);
    for (const char *entry : {"firebird.msg", "plugins", "plugins.conf"}) {
        EXPECT_TRUE(fs::is_symlink(root / entry)) << entry;
        EXPECT_TRUE(fs::exists(root / entry)) << entry << " resolves";
    }
    // The character-set library is a file of the root, its settings linked.
    EXPECT_TRUE(fs::is_directory(root / "intl") && !fs::is_symlink(root / "intl"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "intl" / "libfbintl.so")));
    EXPECT_TRUE(fs::exists(root / "intl" / "fbintl.conf"));
    EXPECT_TRUE(fs::is_directory(root / "lock"));
    // Only the final entries remain: no temporary names left behind.
    for (const auto &e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    // A second lay-out is harmless.
    EXPECT_EQ(layOutFirebirdRoot(root), root);
}

TEST(FirebirdRoot, RefusesAFolderOthersCanWrite)
{
    zel::testing::TempDir dir;
    const fs::path root = dir.path() / "fb";
    fs::create_directory(root);
    ::chmod(root.c_str(), 0777);
    EXPECT_THROW(layOutFirebirdRoot(root), std::runtime_error);

    const fs::path link = dir.path() / "link";
    fs::create_directory_symlink(dir.path(), link);
    EXPECT_THROW(layOutFirebirdRoot(link), std::runtime_error);
}

TEST(FirebirdRoot, PreparedRootIsTheEngineEnvironment)
{
    const fs::path root = zel::db::prepareFirebirdRoot();
    EXPECT_EQ(root, zel::db::firebirdRootFolder());
    ASSERT_NE(std::getenv("FIREBIRD"), nullptr);
    EXPECT_EQ(fs::path{std::getenv("FIREBIRD")}, root);
    EXPECT_EQ(fs::path{std::getenv("FIREBIRD_LOCK")}, root / "lock");
}

TEST(FirebirdRoot, ARootFromBeforeGetsItsCharacterSetFolder)
{
    zel::testing::TempDir dir;
    const fs::path root = dir.path() / "fb";
    fs::create_directory(root);
    ::chmod(root.c_str(), 0700);
    fs::create_directory_symlink(zel::db::systemFirebirdFolder() / "intl", root / "intl");
    layOutFirebirdRoot(root);
    EXPECT_FALSE(fs::is_symlink(root / "intl"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "intl" / "libfbintl.so")));
}

TEST(FirebirdRoot, CharacterSetsBesideUtf8AreInstalled)
{
    zel::testing::TempDatabase db;
    db.connection().executeRaw("CREATE TABLE T (NOME VARCHAR(20) CHARACTER SET WIN1252 COLLATE PXW_INTL)");
    db.connection().execute("INSERT INTO T (NOME) VALUES (?)", {"Ação"});
    EXPECT_EQ(db.connection().execute("SELECT NOME FROM T").getString(0), "Ação");
}

} // namespace
