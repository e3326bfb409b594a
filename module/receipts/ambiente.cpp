/*
 * Answers which folder takes temporary files, from the environment, and which printer is the
 * default, from the report library.
 */
#include "module/receipts/ambiente.h"

#include "common/report/receipt_render.h"

#include <cstdlib>

namespace zel::ferrant {

std::string GetTempFolder()
{
    const char *folder = std::getenv("TMPDIR");
    if (!folder || !*folder)
        return "/tmp";
    return folder;
}

std::string GetActivePrinterName()
{
    return report::ImpressoraPadraoCups();
}

} // namespace zel::ferrant
