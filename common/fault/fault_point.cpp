/*
 * Decides at each kill point reached whether the process dies, stops or goes on. The first Reach
 * turns the environment into one Choice that lasts as long as the process, while die looks up the
 * journal and the action only when it fires. Threads share the choice, its random engine and the
 * reach counts under one mutex.
 */
#include "common/fault/fault_point.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace zel::fault {

namespace {

struct Choice {
    enum class Kind { None, Named, Random } kind = Kind::None;
    std::string name;        // Named: the point; Random: the prefix drawn from
    long hit = 1;            // Named: which reach dies
    double chance = 0.2;     // Random
    std::mt19937_64 draw;    // Random
};

Choice readChoice()
{
    Choice c;
    const char *value = std::getenv("ZEL_FAULT_POINT");
    if (!value || !*value)
        return c;
    std::string text(value);
    if (text == "random" || text.rfind("random:", 0) == 0) {
        c.kind = Choice::Kind::Random;
        // The prefix starts after the 7 characters of "random:", so "random:tef." draws from
        // "tef."; "random" alone leaves it empty.
        c.name = text.size() > 7 ? text.substr(7) : std::string();
        if (const char *chance = std::getenv("ZEL_FAULT_CHANCE"); chance && *chance) {
            char *end = nullptr;
            const double v = std::strtod(chance, &end);
            // The text must be a number to its last character and lie within 0 to 1, else the
            // default of 0.2 stays.
            if (end && *end == '\0' && v >= 0 && v <= 1)
                c.chance = v;
        }
        // The process id is the fallback, so processes running side by side draw differently; a
        // given seed makes the draws repeatable.
        std::uint64_t seed = static_cast<std::uint64_t>(getpid());
        if (const char *s = std::getenv("ZEL_FAULT_SEED"); s && *s)
            seed = std::strtoull(s, nullptr, 10);
        c.draw.seed(seed);
        return c;
    }
    c.kind = Choice::Kind::Named;
    // "tef.cnf-marked@3" splits into that name and hit 3; "tef.cnf-marked@" reads as 0 and is
    // refused below.
    if (const auto at = text.rfind('@'); at != std::string::npos) {
        char *end = nullptr;
        const long n = std::strtol(text.c_str() + at + 1, &end, 10);
        if (!end || *end != '\0' || n < 1)
            return Choice{}; // a malformed count fires nothing rather than the wrong reach
        c.hit = n;
        text.resize(at);
    }
    c.name = std::move(text);
    return c;
}

// ZEL_FAULT_ACTION=stop: the process stops (SIGSTOP) at the point instead
// of dying, and goes on when the test sends SIGCONT.
bool stopOnly()
{
    const char *action = std::getenv("ZEL_FAULT_ACTION");
    return action && std::string_view(action) == "stop";
}

void die(std::string_view name)
{
    if (const char *journal = std::getenv("ZEL_FAULT_JOURNAL"); journal && *journal) {
        const int fd = ::open(journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::string line(name);
            line += '\n';
            // One write with O_APPEND: lines of several processes never mix.
            [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    if (stopOnly()) {
        ::kill(::getpid(), SIGSTOP);
        return;
    }
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

} // namespace

void Reach(std::string_view name) noexcept
{
    static std::mutex mutex;
    static Choice choice = readChoice();
    static std::map<std::string, long, std::less<>> reached;

    std::lock_guard lock(mutex);
    switch (choice.kind) {
    case Choice::Kind::None:
        return;
    case Choice::Kind::Named:
        // Only the chosen name is counted, and the equality fires at one reach: with the stop
        // action and hit 2, reach 3 passes.
        if (name == choice.name && ++reached[std::string(name)] == choice.hit)
            die(name);
        return;
    case Choice::Kind::Random: {
        // Several prefixes may be given, separated by commas.
        bool matches = false;
        // from may equal the size, so an empty list still yields one empty prefix, which matches
        // every name.
        for (std::size_t from = 0; !matches && from <= choice.name.size();) {
            const std::size_t comma = std::min(choice.name.find(',', from), choice.name.size());
            const std::string_view prefix = std::string_view(choice.name).substr(from, comma - from);
            matches = name.substr(0, prefix.size()) == prefix;
            from = comma + 1;
        }
        // The engine advances on matching reaches only, so other points do not shift the sequence
        // of a seed.
        if (matches && std::uniform_real_distribution<double>(0, 1)(choice.draw) < choice.chance)
            die(name);
        return;
    }
    }
}

} // namespace zel::fault
