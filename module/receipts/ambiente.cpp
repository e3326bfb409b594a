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
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest)
        return {};
    std::string name = dest->name ? dest->name : "";
    cupsFreeDests(1, dest);
    return name;
}

} // namespace zel::ferrant
