// A program's home folder and log name reach the module library's copy of
// this code through the environment, for that process only.

#include "common/app/home.h"
#include "common/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace zel;

TEST(ProcessChoice, OnlyTheProcessThatMadeTheChoiceHonoursIt)
{
    setHomeFolder("/srv/loja");
    EXPECT_EQ(std::string(std::getenv(kProcessHomeVariable)), std::to_string(::getpid()) + ":/srv/loja");
    EXPECT_EQ(processChoice(kProcessHomeVariable), "/srv/loja");

    // As a parent's value looks to its child.
    ::setenv(kProcessHomeVariable, "1:/srv/pai", 1);
    EXPECT_EQ(processChoice(kProcessHomeVariable), "");
    setHomeFolder({});
    EXPECT_EQ(processChoice(kProcessHomeVariable), "");
    EXPECT_NE(homeFolder(), std::filesystem::path("/srv/pai"));

    // A copy of this code that did not make the choice itself follows it.
    publishProcessChoice(kProcessHomeVariable, "/srv/hospede");
    EXPECT_EQ(homeFolder(), std::filesystem::path("/srv/hospede"));
    publishProcessChoice(kProcessHomeVariable, "");
}

TEST(ProcessChoice, LogNameFollowsTheHostsChoice)
{
    SetLogProgramName({});
    publishProcessChoice(kProcessLogNameVariable, "Hospede");  // the host's choice, seen from the library
    EXPECT_EQ(LogProgramName(), "Hospede");
    SetLogProgramName("Tessik");
    EXPECT_EQ(processChoice(kProcessLogNameVariable), "Tessik");
    SetLogProgramName({});
    publishProcessChoice(kProcessLogNameVariable, "");
}

} // namespace
