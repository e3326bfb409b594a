#pragma once

#include "module/device/zar_device.h"

#include <termios.h>

namespace zel::device {

/// Puts a serial port's settings into a termios record: raw mode, data
/// bits, parity (mark and space through CMSPAR), stop bits (1.5 becomes
/// 2), RTS/CTS and XON/XOFF, and the speed when a constant exists for it.
/// Answers false when the speed needs the kernel's arbitrary-rate call.
bool ApplySerialConfig(termios &tio, const TZarSerialConfig &config);

} // namespace zel::device
