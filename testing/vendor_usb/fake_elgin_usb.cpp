// A stand-in for the Elgin printer library: four entry points, 0 is success.
// Script keys: "creator", "open", "close" (result codes), "leitura" (the
// bytes a direct read gives).

#include "testing/vendor_usb/fake_vendor_common.h"

#include <algorithm>

namespace {

// Only its address matters: a handle equal to it is accepted, and the other calls answer -1 to
// anything else, null included.
int g_printer = 0;  // what the handle points at

std::string Narrow(const wchar_t *text)
{
    std::string out;
    // Null text gives an empty string. Each character keeps only its low byte, so U+20AC is
    // journalled as AC.
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

__attribute__((constructor)) void Loaded()
{
    AnnounceLoad("HprtPrinter");
}

} // namespace

FAKE_USB_EXPORT int PrtPrinterCreatorW(void **handle, const wchar_t *model)
{
    RecordText("PrtPrinterCreatorW", Narrow(model));
    const int code = Int("creator", 0);
    // A scripted failure leaves the caller's handle untouched.
    if (code == 0 && handle)
        *handle = &g_printer;
    return code;
}

FAKE_USB_EXPORT int PrtPortOpenW(void *handle, const wchar_t *port)
{
    RecordText("PrtPortOpenW", Narrow(port));
    // The journal entry is already made, so a refused open is recorded too.
    return handle == &g_printer ? Int("open", 0) : -1;
}

FAKE_USB_EXPORT int PrtPortClose(void *handle)
{
    Record("PrtPortClose");
    return handle == &g_printer ? Int("close", 0) : -1;
}

FAKE_USB_EXPORT int PrtDirectIO(void *handle, const unsigned char *data, unsigned int length, unsigned char *buffer,
                                unsigned int bufferSize, unsigned int *received)
{
    // Unlike open and close, a refused handle here leaves no journal entry.
    if (handle != &g_printer)
        return -1;
    if (data && length > 0)
        Record("PrtDirectIO", data, length);
    if (buffer && bufferSize > 0) {
        Record("PrtDirectIO:leitura");
        const std::string answer = Text("leitura");
        // With a 5-byte answer and room for 3, 3 bytes are copied and reported; the next read
        // starts again from the first byte.
        const std::size_t n = std::min<std::size_t>(answer.size(), bufferSize);
        std::copy(answer.begin(), answer.begin() + static_cast<long>(n), buffer);
        if (received)
            *received = static_cast<unsigned int>(n);
    }
    return 0;
}
