#pragma once

#include "common/db/connection.h"
#include "common/sale/nota.h"

#include <memory>
#include <string>

// The sale document the payment screen hands to the invoice service: the
// issuing point of sale, the buyer, the active items with their discount
// and expense shares and approximate taxes, and the payment entries.
namespace zel::checkout {

/// An item's tax bases and values from its value as sold: its total net
/// of its discount (its own and its share of the sale's) plus its share of
/// the surcharge. An unconditional discount is not part of the ICMS base and
/// an accessory charge is; the ICMS base then takes the product's
/// reduction (percent). A rate of 0 leaves its base and value at 0.
struct TTributosItem {
    double BaseIcms = 0, ValorIcms = 0, BasePis = 0, ValorPis = 0, BaseCofins = 0, ValorCofins = 0;
};
TTributosItem TributosDoItem(double liquido, double reducaoIcms, double aliquotaIcms, double aliquotaPis,
                             double aliquotaCofins);

/// Builds the document of the sale `idMovimento` from the local database.
/// Throws std::runtime_error when the sale or its point of sale is missing.
std::unique_ptr<sale::TNota> MontaNota(db::Connection &cx, int idMovimento);

/// The same document as compact JSON, the payload of "EnviaNFCe". The text
/// carries the certificate and its password: never log it.
std::string EnviaNFCe(db::Connection &cx, int idMovimento);

} // namespace zel::checkout
