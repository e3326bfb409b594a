#include "module/receipts/ambiente.h"

#include <cups/cups.h>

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
    // The scheduler named by CUPS_SERVER may change while the process runs.
    cupsSetServer(nullptr);
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest)
        return {};
    std::string name = dest->name ? dest->name : "";
    cupsFreeDests(1, dest);
    return name;
}

} // namespace zel::ferrant
