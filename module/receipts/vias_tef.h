#pragma once

#include "module/printer/pos_printer.h"

#include <string>
#include <vector>

namespace zel::ferrant {

/// Puts the TEF vouchers into the receipt printer's buffer: each voucher's
/// text goes in literally (the payment network's text is never read as
/// printer tags); only the cuts are the module's own tags. A voucher that
/// holds both copies gets a partial cut 13 characters before
/// "**VIA LOJISTA**" (at the start of the line of a bare "VIA LOJISTA"), one
/// with "NSU D-TEF" 20 characters after its end; every voucher ends with a
/// full cut. Offsets count characters, not UTF-8 bytes. Each cut stands on a
/// line of its own (a printer cuts at the start of a line).
void MontarViasTef(printer::TZarPosBuffer &buffer, const std::vector<std::string> &vias);

} // namespace zel::ferrant
