#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Reads what the system printed the way a person's tools do: pdftotext for
// the text, pdftoppm at 300 dpi and zbarimg for the QR codes.
namespace zel::testing {

/// Whether pdftotext, pdftoppm and zbarimg are installed.
bool pdfToolsAvailable();
/// The PDF's text (pdftotext keeping the layout: cells of a row stay on
/// their line); throws when it fails.
std::string pdfText(const std::filesystem::path &pdf);
/// The PDF's text from bytes in memory.
std::string pdfTextOf(const std::string &pdfBytes);
/// The number of pages (pdfinfo).
int pdfPages(const std::filesystem::path &pdf);
/// Every QR code zbarimg finds on the first page rendered at 300 dpi,
/// each exactly as decoded.
std::vector<std::string> pdfQRCodes(const std::filesystem::path &pdf);

} // namespace zel::testing
