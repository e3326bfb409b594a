#pragma once

#include "common/db/checkout_schema.h"
#include "common/nullable/nullable.h"
#include "common/util/datetime.h"

#include <optional>
#include <string_view>

// Decisions the checkout takes on the columns of its point of sale: the
// scale's serial settings, the number of printed voucher copies, the sale
// amount allowed without the consumer's CPF and the full-load lock. Free
// functions over the column values, so that callers and tests need no
// database row.
namespace zel::entities {

/// Baud rates by their stored position, from 1.
inline constexpr int kBalancaBaudRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600};
/// Data-bit counts by their stored position, from 1.
inline constexpr int kBalancaDataBits[] = {5, 6, 7, 8};

/// The baud rate at the stored position; none for an empty (or 0) column
/// and for a position outside the table.
std::optional<int> BalancaBaudRate(const NullableInteger &posicao);
/// The data-bit count at the stored position; none as for the baud rate.
std::optional<int> BalancaDataBits(const NullableInteger &posicao);
/// The scale is active only for a model above 0.
bool BalancaAtiva(const NullableInteger &modelo);
/// Serial port number of the scale: 1 when the column is empty.
int BalancaPorta(const NullableInteger &porta);
/// Model, parity, stop bits and handshake are stored 1-based and passed to
/// the scale driver less one.
int BalancaParametro(const NullableInteger &valor);

/// Printed copies of a withdrawal, supply or cash-closing voucher: 1 when
/// the column (or the point of sale) is empty, 0 when negative, else the
/// stored count. A 0 reads as empty, as for every Nullable column.
int NumeroVias(const NullableInteger &vias);

/// Sale amount allowed without the consumer's CPF: 10000 when empty.
inline constexpr double kValorMaximoSemCpfPadrao = 10000.0;
double ValorMaximoSemCpf(const NullableDouble &valorMaximo);
/// True when a sale of `valorLiquido` needs the consumer's CPF: its amount
/// is above the limit (compared as exact money; exactly the limit needs none).
bool ExigeCpf(double valorLiquido, const NullableDouble &valorMaximo);

/// The full-load lock: with `BLOQUEIOCARGACOMPLETA` empty or "F" sales may
/// start; with any other value only when `DATACARGACOMPLETA` has a value
/// and is `hoje` (compared by whole days).
bool CargaCompletaPermiteVenda(const NullableString &bloqueio, const NullableDate &dataCarga, TDate hoje);

/// The version of the database structure the checkout sells with.
inline constexpr std::string_view kVersaoBanco = db::kVersaoEstrutura;
bool VersaoPermiteVenda(const NullableString &versao);

} // namespace zel::entities
