#pragma once

#include <string>

namespace zel::nfe {

class TNFe;

/// The main fields of a document as text, one field or item per line: key,
/// identification, issuer, recipient, items with quantities and values,
/// totals, payments, QR code, signature digest and protocol. Money and
/// quantities print with "." and their stored decimals; dates as
/// "YYYY-MM-DD HH:MM:SS". For reviewers and tests.
[[nodiscard]] std::string ResumoNFe(const TNFe &nfe);

} // namespace zel::nfe
