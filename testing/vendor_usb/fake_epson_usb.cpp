// A stand-in for the Epson printer library: nine entry points, 1 is
// success. Script keys: "abrir", "fechar", "enviar" (result codes),
// "status" (Le_Status), "gaveta" (Le_Status_Gaveta), "slip" (the text
// Le_Status_Slip writes, at most 4 characters, with no terminator when it
// fills them), "modelo" and "serie" (at most 32 characters, likewise),
// "serieResultado" (LeNumeroSerie's result).

#include "testing/vendor_usb/fake_vendor_common.h"

#include <algorithm>

namespace {

__attribute__((constructor)) void Loaded()
{
    AnnounceLoad("InterfaceEpsonNF");
}

// Writes at most `size` characters, like a library that fills a fixed area.
void Fill(char *buffer, const std::string &text, std::size_t size)
{
    const std::size_t n = std::min(text.size(), size);
    std::copy(text.begin(), text.begin() + static_cast<long>(n), buffer);
    if (n < size)
        buffer[n] = '\0';
}

} // namespace

FAKE_USB_EXPORT int IniciaPorta(const char *port)
{
    RecordText("IniciaPorta", port ? port : "");
    return Int("abrir", 1);
}

FAKE_USB_EXPORT int FechaPorta()
{
    Record("FechaPorta");
    return Int("fechar", 1);
}

FAKE_USB_EXPORT int ComandoTX(const char *data, int length)
{
    Record("ComandoTX", data, length > 0 ? static_cast<std::size_t>(length) : 0);
    return Int("enviar", 1);
}

FAKE_USB_EXPORT int Le_Status()
{
    Record("Le_Status");
    return Int("status", 0);
}

FAKE_USB_EXPORT int Le_Status_Slip(char *buffer)
{
    Record("Le_Status_Slip");
    Fill(buffer, Text("slip"), 4);
    return 1;
}

FAKE_USB_EXPORT int Le_Status_Gaveta()
{
    Record("Le_Status_Gaveta");
    return Int("gaveta", 0);
}

FAKE_USB_EXPORT int LeModelo(char *buffer)
{
    Record("LeModelo");
    Fill(buffer, Text("modelo"), 32);
    return 1;
}

FAKE_USB_EXPORT int LeNumeroSerie(char *buffer)
{
    Record("LeNumeroSerie");
    Fill(buffer, Text("serie"), 32);
    return Int("serieResultado", 1);
}

FAKE_USB_EXPORT int LeMICR()
{
    Record("LeMICR");
    return 1;
}
