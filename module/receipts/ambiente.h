#pragma once

#include <string>

namespace zel::ferrant {

/// The temporary folder: $TMPDIR, or "/tmp" when it is unset or empty (an
/// empty folder would put the files the library writes at the root).
std::string GetTempFolder();

/// The system's default printer: the CUPS default destination; empty when
/// there is none or no CUPS scheduler answers.
std::string GetActivePrinterName();

} // namespace zel::ferrant
