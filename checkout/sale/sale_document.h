#pragma once

#include "common/db/connection.h"
#include "common/sale/nota.h"

#include <memory>
#include <string>

// The sale document the payment screen hands to the invoice service: the
// issuing point of sale, the buyer, the active items with their discount
// and expense shares and approximate taxes, and the payment entries.
namespace zel::checkout {

/// Builds the document of the sale `idMovimento` from the local database.
/// Throws std::runtime_error when the sale or its point of sale is missing.
std::unique_ptr<sale::TNota> MontaNota(db::Connection &cx, int idMovimento);

/// The same document as compact JSON, the payload of "EnviaNFCe". The text
/// carries the certificate and its password: never log it.
std::string EnviaNFCe(db::Connection &cx, int idMovimento);

} // namespace zel::checkout
