// The kill points themselves: which reach of which point ends the process,
// and what the journal says. Each case runs in a forked child, whose kill
// point state starts unread.

#include "common/fault/fault_point.h"
#include "faults/harness.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zel::faults::test {
namespace {

// Checks kill points by forking a child per case, letting it pass a fixed sequence of them, and
// comparing where it died and what it journalled. The child writes one byte to a pipe before each
// reach, so the parent can count reaches even though SIGKILL leaves the child no chance to report.
// One test runs a table of these cases; the other runs seeded random ones and compares only the
// death positions.
struct Case {
    const char *name;
    EnvironmentVars env;
    int reachesOfA;     // "x.a" is reached this many times, then "x.b" once
    int diesAfter;      // reaches before death (0: lives)
    const char *noted;  // the journal's line
};

/// Reaches x.a `reachesOfA` times then x.b once in a child; how many
/// reaches it got through (written to a pipe before each) and how it ended.
std::pair<int, bool> run(const Case &c, const std::filesystem::path &journal)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, false};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Settings inherited from the caller's environment would otherwise leak into cases that
        // leave a variable out, such as "none".
        for (const char *name : {"ZEL_FAULT_POINT", "ZEL_FAULT_SEED", "ZEL_FAULT_CHANCE", "ZEL_FAULT_JOURNAL"})
            unsetenv(name);
        for (const auto &[key, value] : c.env)
            setenv(key.c_str(), value.c_str(), 1);
        setenv("ZEL_FAULT_JOURNAL", journal.c_str(), 1);
        // One pass more than reachesOfA: with 3, i = 0 to 2 reach x.a and i = 3 reaches x.b, so a
        // death at x.b counts 4.
        for (int i = 0; i <= c.reachesOfA; ++i) {
            const char mark = 'r';
            [[maybe_unused]] auto n = write(fds[1], &mark, 1);
            ::zel::fault::Reach(i < c.reachesOfA ? "x.a" : "x.b");
        }
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // test process.
        _exit(0);
    }
    // The parent's copy of the write end must go first, or the read loop would never see end of
    // file after the child ends.
    close(fds[1]);
    int reached = 0;
    char mark;
    while (read(fds[0], &mark, 1) == 1)
        ++reached;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // A survivor yields 0 instead of its full count, which matches diesAfter's 0 for "lives".
    return {killed ? reached : 0, killed};
}

TEST(FaultPoint, WhichReachDiesAndWhatTheJournalNotes)
{
    const std::vector<Case> cases{
        {"none", {}, 3, 0, ""},
        {"empty", {{"ZEL_FAULT_POINT", ""}}, 3, 0, ""},
        {"first", {{"ZEL_FAULT_POINT", "x.a"}}, 3, 1, "x.a"},
        {"third", {{"ZEL_FAULT_POINT", "x.a@3"}}, 3, 3, "x.a"},
        {"past the last", {{"ZEL_FAULT_POINT", "x.a@4"}}, 3, 0, ""},
        {"another point", {{"ZEL_FAULT_POINT", "x.b"}}, 2, 3, "x.b"},
        {"bad count", {{"ZEL_FAULT_POINT", "x.a@0"}}, 3, 0, ""},
        {"not a count", {{"ZEL_FAULT_POINT", "x.a@z"}}, 3, 0, ""},
        {"unknown", {{"ZEL_FAULT_POINT", "x.c"}}, 3, 0, ""},
        {"random, always", {{"ZEL_FAULT_POINT", "random"}, {"ZEL_FAULT_CHANCE", "1"}}, 3, 1, "x.a"},
        {"random, never", {{"ZEL_FAULT_POINT", "random"}, {"ZEL_FAULT_CHANCE", "0"}}, 3, 0, ""},
        {"random, other prefix", {{"ZEL_FAULT_POINT", "random:y."}, {"ZEL_FAULT_CHANCE", "1"}}, 3, 0, ""},
        {"random, this prefix", {{"ZEL_FAULT_POINT", "random:x.b"}, {"ZEL_FAULT_CHANCE", "1"}}, 3, 4, "x.b"},
        {"random, one of the prefixes", {{"ZEL_FAULT_POINT", "random:y.,x.b"}, {"ZEL_FAULT_CHANCE", "1"}}, 3, 4, "x.b"},
        {"random, none of the prefixes", {{"ZEL_FAULT_POINT", "random:y.,z."}, {"ZEL_FAULT_CHANCE", "1"}}, 3, 0, ""},
    };
    for (const Case &c : cases) {
        testing::TempDir dir("fault-point");
        const auto [reached, killed] = run(c, dir / "journal");
        EXPECT_EQ(killed, c.diesAfter > 0) << c.name;
        EXPECT_EQ(reached, c.diesAfter) << c.name;
        const auto lines = ReadLines(dir / "journal");
        // An empty journal compares as "", the value given for cases that survive.
        EXPECT_EQ(lines.empty() ? std::string() : lines.back(), c.noted) << c.name;
    }
}

TEST(FaultPoint, RandomModeRepeatsWithItsSeed)
{
    auto deaths = [](const std::string &seed) {
        std::vector<int> at;
        for (int round = 0; round < 4; ++round) {
            testing::TempDir dir("fault-point");
            // Up to 21 reaches a round; run() ignores the last two fields, so they are
            // placeholders.
            const Case c{"seeded",
                         {{"ZEL_FAULT_POINT", "random"},
                          {"ZEL_FAULT_SEED", seed + std::to_string(round)},
                          {"ZEL_FAULT_CHANCE", "0.3"}},
                         20, 0, ""};
            at.push_back(run(c, dir / "journal").first);
        }
        return at;
    };
    EXPECT_EQ(deaths("7"), deaths("7"));
    // Whole lists of four rounds are compared, seeds "70" to "73" against "80" to "83", so single
    // rounds may coincide.
    EXPECT_NE(deaths("7"), deaths("8"));
}

} // namespace
} // namespace zel::faults::test
