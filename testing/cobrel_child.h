#pragma once

#include "testing/run_program.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

// The invoice service program in the foreground on a free port of
// 127.0.0.1 (its home's Cobrel.ini says "Porta=0"), killed at the end.
namespace zel::testing {

class CobrelChild {
public:
    CobrelChild(const std::filesystem::path &program, const std::filesystem::path &home)
        : m_program({program.string(), "--home", home.string()})
    {
    }

    /// The port of its banner ("Cobrel ouvindo em 127.0.0.1:<port>"); 0
    /// when none came within 20 s.
    std::uint16_t port()
    {
        const std::string banner = m_program.line(std::chrono::seconds(20));
        const auto doisPontos = banner.rfind(':');
        if (doisPontos == std::string::npos)
            return 0;
        return static_cast<std::uint16_t>(std::stoi(banner.substr(doisPontos + 1)));
    }

private:
    PipedProgram m_program;
};

} // namespace zel::testing
