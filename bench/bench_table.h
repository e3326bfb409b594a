#pragma once

// One row of the table scripts/bench.sh prints: each benchmark writes a
// line "BENCH|figure|measured|reference|ratio|goal|met" beside its own
// report, and the script gathers them.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

namespace zel::bench {

/// `ratio` is measured / reference (or the figure's own ratio); `goal` says
/// how it is judged ("<= 1.5", ">= 6").
inline void tableRow(const std::string &figure, const std::string &measured, const std::string &reference,
                     double ratio, const std::string &goal, bool met)
{
    std::printf("BENCH|%s|%s|%s|%.2f|%s|%s\n", figure.c_str(), measured.c_str(), reference.c_str(), ratio,
                goal.c_str(), met ? "yes" : "NO");
    std::fflush(stdout);
}

/// A row that measures without a goal of its own (a bound another figure
/// cannot pass, say): its goal cell says what it is for, its met cell "-".
inline void infoRow(const std::string &figure, const std::string &measured, const std::string &reference, double ratio,
                    const std::string &note)
{
    std::printf("BENCH|%s|%s|%s|%.2f|%s|-\n", figure.c_str(), measured.c_str(), reference.c_str(), ratio,
                note.c_str());
    std::fflush(stdout);
}

inline std::string formatted(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

/// A benchmark's main: `run`'s exit status, or 1 with its error after the
/// program's name.
template <typename Run>
int runBenchmark(const char *name, Run &&run)
{
    try {
        return run();
    } catch (const std::exception &e) {
        std::cerr << name << ": " << e.what() << std::endl;
        return 1;
    }
}

} // namespace zel::bench
