#include "common/app/home.h"
#include "common/log/log.h"
#include "common/util/datetime.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using zel::testing::TempDir;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zel::setHomeFolder(m_home / "deep" / "home");
        zel::SetLogProgramName("Tessik");
    }
    void TearDown() override
    {
        zel::setHomeFolder({});
        zel::SetLogProgramName({});
    }
    std::string todaysLog() const { return zel::testing::readFile(zel::LogFilePath(zel::Now())); }

    TempDir m_home{"log"};
};

TEST_F(LogTest, FirstLineCreatesFoldersAndFileWithExactBytes)
{
    zel::WriteLog("Venda 12 finalizada");
    const auto file = zel::LogFilePath(zel::Now());
    EXPECT_EQ(file.parent_path(), m_home.path() / "deep" / "home" / "Log");
    EXPECT_EQ(file.filename().string(), "Tessik_" + zel::FormatDateTime("dd_mm_yyyy", zel::Now()) + ".log");
    const std::regex line{R"(\[ \d\d/\d\d/\d{4}( \d\d:\d\d:\d\d)? \] Venda 12 finalizada\r\n)"};
    EXPECT_TRUE(std::regex_match(todaysLog(), line)) << todaysLog();
}

TEST_F(LogTest, LineBreaksEmptyTextAndUtf8AreWrittenAsGiven)
{
    zel::WriteLog("primeira\r\nsegunda");
    zel::WriteLog("");
    zel::WriteLog("Não há conexão");
    const std::string text = todaysLog();
    const std::regex all{R"(\[ [^\]]+ \] primeira\r\nsegunda\r\n\[ [^\]]+ \] \r\n\[ [^\]]+ \] Não há conexão\r\n)"};
    EXPECT_TRUE(std::regex_match(text, all)) << text;
}

TEST(LogLine, StampIsFixedFormatAndDateAloneAtMidnight)
{
    const double when = zel::EncodeDate(2026, 12, 16) + zel::EncodeTime(14, 5, 9, 300);
    EXPECT_EQ(zel::FormatLogLine(when, "x"), "[ 16/12/2026 14:05:09 ] x\r\n");
    EXPECT_EQ(zel::FormatLogLine(zel::EncodeDate(2026, 12, 16), ""), "[ 16/12/2026 ] \r\n");
    EXPECT_EQ(zel::FormatLogLine(zel::EncodeDate(2026, 12, 16) + zel::EncodeTime(0, 0, 0, 1), "y"),
              "[ 16/12/2026 00:00:00 ] y\r\n");
}

TEST_F(LogTest, ThreadsAndASecondProcessWriteOnlyWholeLines)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    const std::string filler(120, 'x');
    // The second process is forked before any thread exists, then both write at once.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kLines; ++i)
            zel::WriteLog("P " + std::to_string(i) + " " + filler);
        _exit(0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &filler] {
            for (int i = 0; i < kLines; ++i)
                zel::WriteLogFmt("T%d %d %s", t, i, filler);
        });
    }
    for (auto &thread : threads)
        thread.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::regex line{R"(\[ [^\]]+ \] (T\d|P) (\d+) x{120}\r)"};
    std::map<std::string, int> perWriter;
    std::istringstream in{todaysLog()};
    std::string text;
    int count = 0;
    while (std::getline(in, text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << "torn line: " << text;
        ++perWriter[m[1].str()];
        ++count;
    }
    EXPECT_EQ(count, (kThreads + 1) * kLines);
    for (const auto &[writer, lines] : perWriter)
        EXPECT_EQ(lines, kLines) << writer;
}

TEST_F(LogTest, UnwritableFolderGoesToStandardErrorWithoutThrowing)
{
    // A file where the Log folder should be: the folder cannot be made,
    // even by root.
    zel::testing::writeFile(m_home / "deep" / "home" / "Log", "not a folder");
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(zel::WriteLog("perdida no disco"));
    EXPECT_NO_THROW(zel::WriteLogFmt("%d itens", "não é número"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] perdida no disco\r\n"), std::string::npos) << err;
    EXPECT_NE(err.find("] %d itens\r\n"), std::string::npos) << err;
}

} // namespace
