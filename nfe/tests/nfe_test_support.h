#pragma once

// Helpers of the NF-e security tests: running outside checkers (openssl,
// xmlsec1) with an argument vector, and preparing fixture documents.

#include "nfe/base/dfe_exception.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace zel::nfe::test {

using zel::testing::haveProgram;
using zel::testing::RunResult;
using zel::testing::runProgram;

/// Runs xmlsec1 on a signed document: the infNFe signature checked against
/// the test CA, on its own, without the system's code.
inline RunResult verificarAssinatura(const std::string &xml)
{
    zel::testing::TempDir dir;
    zel::testing::writeFile(dir / "signed.xml", xml);
    return runProgram({"xmlsec1", "--verify", "--trusted-pem", zel::testing::testCertificates().caPem.string(),
                       "--id-attr:Id", "http://www.portalfiscal.inf.br/nfe:infNFe", (dir / "signed.xml").string()});
}

/// A fixture document without its old signature and without the blanks and
/// line breaks between tags, as the writer produces it.
inline std::string fixtureSemAssinatura(const std::string &name)
{
    std::string xml = zel::testing::readFile(zel::testing::sharedFolder() / "fixtures" / "nfe" / name);
    const auto start = xml.find("<Signature");
    const auto end = xml.rfind("</Signature>");
    if (start != std::string::npos && end != std::string::npos)
        xml.erase(start, end + 12 - start);
    std::string out;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        out += xml[i];
        if (xml[i] == '>') {
            std::size_t j = i + 1;
            while (j < xml.size() && (xml[j] == ' ' || xml[j] == '\t' || xml[j] == '\r' || xml[j] == '\n'))
                ++j;
            if (j < xml.size() && xml[j] == '<')
                i = j - 1;
        }
    }
    xml = out;
    while (!xml.empty() && (xml.back() == '\n' || xml.back() == '\r' || xml.back() == ' '))
        xml.pop_back();
    return xml;
}

/// The text of the NF-e exception a call raises, or "(sem falha)".
inline std::string falha(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EZarDFeException &e) {
        return e.what();
    }
    return "(sem falha)";
}

inline std::size_t contar(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
        ++n;
    return n;
}

} // namespace zel::nfe::test
