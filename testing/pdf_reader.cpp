/*
 * Runs the Poppler tools and zbarimg on a PDF and turns what they give into text, a page count or
 * QR payloads. Text and the page image pass through files in a temporary directory, while
 * pdfinfo's and zbarimg's answers come from their captured output. A Poppler tool that fails
 * throws with its output as the reason.
 */
#include "testing/pdf_reader.h"

#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <stdexcept>

namespace zel::testing {

bool pdfToolsAvailable()
{
    // pdfinfo counts too, since pdfPages needs it.
    return haveProgram("pdftotext") && haveProgram("pdftoppm") && haveProgram("zbarimg") && haveProgram("pdfinfo");
}

std::string pdfText(const std::filesystem::path &pdf)
{
    TempDir dir("zel-pdftext");
    const auto out = dir / "out.txt";
    const auto run = runProgram({"pdftotext", "-layout", "-enc", "UTF-8", pdf.string(), out.string()});
    if (run.exitCode != 0)
        throw std::runtime_error("pdftotext: " + run.output);
    return readFile(out);
}

std::string pdfTextOf(const std::string &pdfBytes)
{
    TempDir dir("zel-pdftext");
    writeFile(dir / "in.pdf", pdfBytes);
    return pdfText(dir / "in.pdf");
}

int pdfPages(const std::filesystem::path &pdf)
{
    const auto run = runProgram({"pdfinfo", pdf.string()});
    if (run.exitCode != 0)
        throw std::runtime_error("pdfinfo: " + run.output);
    const auto pos = run.output.find("Pages:");
    if (pos == std::string::npos)
        throw std::runtime_error("pdfinfo without pages: " + run.output);
    // Skips the six characters of "Pages:"; stoi passes over the padding and stops after the
    // digits, so "Pages:   2" gives 2.
    return std::stoi(run.output.substr(pos + 6));
}

std::vector<std::string> pdfQRCodes(const std::filesystem::path &pdf)
{
    TempDir dir("zel-pdfqr");
    const auto prefix = dir / "page";
    // -singlefile keeps the page number out of the name, so the image is the page.png read below.
    auto run = runProgram({"pdftoppm", "-r", "300", "-png", "-f", "1", "-l", "1", "-singlefile", pdf.string(),
                           prefix.string()});
    if (run.exitCode != 0)
        throw std::runtime_error("pdftoppm: " + run.output);
    // zbarimg writes each symbol's data followed by a line feed; with --raw
    // nothing else, and the data may hold line feeds of its own only when
    // the payload does (ours never do).
    run = runProgram({"zbarimg", "--nodbus", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", (dir / "page.png").string()});
    // zbarimg also exits non-zero when it finds no symbol, so its exit code is not checked and
    // such a page gives an empty list.
    std::vector<std::string> codes;
    std::string line;
    for (char c : run.output) {
        if (c == '\n') {
            if (!line.empty())
                codes.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Keeps a last code that has no line feed after it.
    if (!line.empty())
        codes.push_back(line);
    return codes;
}

} // namespace zel::testing
