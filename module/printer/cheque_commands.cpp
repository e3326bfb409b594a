// The cheque commands of the Epson family: loading a cheque into the
// document station, ejecting it and reading its CMC-7 line.

#include "module/printer/pos_cheque.h"
#include "module/printer/pos_printer.h"
#include "module/printer/pos_printer_class.h"

#include <algorithm>

namespace zel::printer {

namespace {

// Wait for the cheque's insertion for `segundos` seconds. The printer takes
// tenths of a second in one byte: longer waits are held at 25.5 s rather
// than wrapped round to a short one.
std::string AguardaInsercao(int segundos)
{
    const int decimos = std::clamp(10 * std::max(0, std::min(segundos, 1000)), 0, 255);
    return B({0x1B, 0x3D, 0x01, 0x1B, 0x66, 0x00}) + chr(decimos) + B({0x1B, 0x4A, 0x00});
}

} // namespace

std::string TZarEscPosEpson::ComandoLerCMC7(int SegundosEspera)
{
    return AguardaInsercao(SegundosEspera) +
           B({0x1C, 0x28, 0x66, 0x08, 0x00, 0x00, 0xFF, 0x01, 0x01, 0x02, 0x01, 0x03, 0x00}) +
           B({0x1C, 0x61, 0x30, 0x01});
}

std::string TZarEscPosEpson::ComandoCarregaCheque(bool LerCMC7, int SegundosEspera)
{
    return (LerCMC7 ? ComandoLerCMC7(0) : AguardaInsercao(SegundosEspera)) +
           B({0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x04}) + B({0x1D, 0x28, 0x47, 0x02, 0x00, 0x54, 0x01});
}

std::string TZarEscPosEpson::ComandoEjetarCheque()
{
    return B({0x10, 0x05, 0x03, 0x18}) + Cmd.DesligaModoPagina + B({0x1C, 0x61, 0x32}) + Cmd.PuloDePagina;
}

std::string TZarEscPosEpson::LeituraCheque()
{
    const int timeout = std::max(PosPrinter->Device.TimeOut, 2000);
    return InterpretarLeituraCheque(PosPrinter->TxRx(B({0x1C, 0x62}), 0, timeout, true));
}

} // namespace zel::printer
