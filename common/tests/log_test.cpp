#include "common/app/home.h"
#include "common/log/log.h"
#include "common/util/datetime.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using zel::testing::TempDir;

bool matchesShape(std::string_view text, std::string_view shape)
{
    // "9" stands for a digit; every other character must be equal.
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (shape[i] == '9' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != shape[i])
            return false;
    }
    return true;
}

/// Splits "[ <stamp> ] <text>" (CR LF removed before) into its text, checking
/// the stamp's form; nullopt when the line is not such a line.
std::optional<std::string> textOfLine(std::string_view line)
{
    const std::size_t close = line.find(" ] ");
    if (close == std::string_view::npos || line.substr(0, 2) != "[ ")
        return std::nullopt;
    const std::string_view stamp = line.substr(2, close - 2);
    if (!matchesShape(stamp, "99/99/9999 99:99:99") && !matchesShape(stamp, "99/99/9999"))
        return std::nullopt;
    return std::string{line.substr(close + 3)};
}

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
    const std::string text = todaysLog();
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "exactly one line";
    EXPECT_EQ(textOfLine(text.substr(0, text.size() - 2)), "Venda 12 finalizada") << text;
}

// A text's line breaks stay, each line after the first indented: only a
// stamp starts a line of the file.
TEST_F(LogTest, LineBreaksEmptyTextAndUtf8AreWrittenAsGiven)
{
    zel::WriteLog("primeira\r\nsegunda");
    zel::WriteLog("");
    zel::WriteLog("Não há conexão");
    std::vector<std::string> lines;
    std::istringstream in{todaysLog()};
    for (std::string line; std::getline(in, line);) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(textOfLine(lines[0]), "primeira");
    EXPECT_EQ(lines[1], "    segunda");
    EXPECT_EQ(textOfLine(lines[2]), "");
    EXPECT_EQ(textOfLine(lines[3]), "Não há conexão");
}

TEST(LogLine, StampIsFixedFormatAndDateAloneAtMidnight)
{
    const double when = zel::EncodeDate(2026, 12, 16) + zel::EncodeTime(14, 5, 9, 300);
    EXPECT_EQ(zel::FormatLogLine(when, "x"), "[ 16/12/2026 14:05:09 ] x\r\n");
    EXPECT_EQ(zel::FormatLogLine(zel::EncodeDate(2026, 12, 16), ""), "[ 16/12/2026 ] \r\n");
    EXPECT_EQ(zel::FormatLogLine(zel::EncodeDate(2026, 12, 16) + zel::EncodeTime(0, 0, 0, 1), "y"),
              "[ 16/12/2026 00:00:00 ] y\r\n");
}

TEST(LogLine, PeerTextStaysOnePrintableBoundedPiece)
{
    struct Case {
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"001", "001"},
        {"Jo\xC3\xA3o \xE2\x82\xAC", "Jo\xC3\xA3o \xE2\x82\xAC"},
        {"001\r\n[ 18/12/2026 10:00:00 ] forjada", "001\\r\\n[ 18/12/2026 10:00:00 ] forjada"},
        {std::string("a\0b\tc\x1B\x7F", 7), "a\\x00b\\tc\\x1B\\x7F"},
        // Not UTF-8: a lone continuation byte, an overlong form, a surrogate,
        // a cut character and a C1 control.
        {"\x80\xC0\xAF\xED\xA0\x80\xC3", "\\x80\\xC0\\xAF\\xED\\xA0\\x80\\xC3"},
        {"\xC2\x85", "\\xC2\\x85"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zel::PeerText(c.text), c.logged) << c.logged;

    const std::string mega(1024 * 1024, 'x');
    EXPECT_EQ(zel::PeerText(mega), std::string(200, 'x') + "... (1048576 bytes)");
    // The cut never splits a character or an escape.
    EXPECT_EQ(zel::PeerText("\xC3\xA3\xC3\xA3", 3), "\xC3\xA3... (4 bytes)");
    EXPECT_EQ(zel::PeerText("ab\n", 3), "ab... (3 bytes)");
}

TEST(LogLine, ControlCharactersAndBrokenUtf8NeverReachTheFile)
{
    const double when = zel::EncodeDate(2026, 12, 16) + zel::EncodeTime(14, 5, 9);
    EXPECT_EQ(zel::FormatLogLine(when, std::string("a\0b\r\nc\td\x01\xFF", 10)),
              "[ 16/12/2026 14:05:09 ] a\\x00b\r\n    c\td\\x01\\xFF\r\n");
    // Whatever breaks a text holds, none starts a line that passes for an entry.
    EXPECT_EQ(zel::FormatLogLine(when, "pasta\n[ 01/01/2001 00:00:01 ] forjada\rde novo\r\n"),
              "[ 16/12/2026 14:05:09 ] pasta\r\n    [ 01/01/2001 00:00:01 ] forjada\r\n    de novo\r\n    \r\n");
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

    std::map<std::string, int> perWriter;
    std::istringstream in{todaysLog()};
    std::string text;
    int count = 0;
    while (std::getline(in, text)) {
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\r') << "torn line: " << text;
        text.pop_back();
        const auto body = textOfLine(text);
        ASSERT_TRUE(body) << "torn line: " << text;
        const std::size_t blank = body->find(' ');
        ASSERT_NE(blank, std::string::npos) << text;
        ASSERT_EQ(body->substr(body->size() - 121), " " + filler) << "torn line: " << text;
        ++perWriter[body->substr(0, blank)];
        ++count;
    }
    EXPECT_EQ(count, (kThreads + 1) * kLines);
    for (const auto &[writer, lines] : perWriter)
        EXPECT_EQ(lines, kLines) << writer;
}

// Started with umask 0 (outside its unit, say), a program still makes its
// log folder 0750 and its files 0640; a folder of its own left open to all
// by an earlier such run is closed again.
TEST_F(LogTest, FolderAndFileModesAreFixedWhateverTheUmask)
{
    const auto folder = m_home / "deep" / "home" / "Log";
    struct stat st {};
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove_all(folder);
        const mode_t before = ::umask(mask);
        zel::WriteLog("primeira linha");
        ::umask(before);
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        ASSERT_EQ(::stat(zel::LogFilePath(zel::Now()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    ::chmod(folder.c_str(), 0777);
    zel::WriteLog("segunda linha");
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_NE(todaysLog().find("] segunda linha\r\n"), std::string::npos);
}

// Another account that can swap the day's file for a link, or owns the
// folder, gets nothing written through it: the line goes to standard
// error, and the file the link names stays as it was.
TEST_F(LogTest, NeverWritesThroughALinkNorInAnotherAccountsFolder)
{
    const auto folder = m_home / "deep" / "home" / "Log";
    const auto alvo = m_home / "alvo";
    zel::testing::writeFile(alvo, "intocado\n");
    zel::WriteLog("antes");
    const auto file = zel::LogFilePath(zel::Now());
    std::filesystem::remove(file);
    std::filesystem::create_symlink(alvo, file);
    ::testing::internal::CaptureStderr();
    zel::WriteLog("pelo link");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("] pelo link\r\n"), std::string::npos);
    EXPECT_EQ(zel::testing::readFile(alvo), "intocado\n");
    std::filesystem::remove(file);

    // The folder itself a link to another.
    std::filesystem::rename(folder, m_home / "outra");
    std::filesystem::create_directory_symlink(m_home / "outra", folder);
    ::testing::internal::CaptureStderr();
    zel::WriteLog("pela pasta");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("] pela pasta\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_home / "outra" / file.filename()));
    std::filesystem::remove(folder);
    std::filesystem::rename(m_home / "outra", folder);

    if (::geteuid() != 0)
        return;
    // Root, in a folder another account owns (a service's, given to it).
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ::testing::internal::CaptureStderr();
    zel::WriteLog("como root");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("] como root\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));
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
