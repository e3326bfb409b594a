#pragma once

#include "common/db/connection.h"

// A complete point of sale in a checkout database made from db/checkout.sql:
// the active CONFIG row points at point of sale 1 (cash account 1, NFC-e
// series 1 and pre-sale series 2, issuing branch data), and four users.
// Passwords are stored as the checkout's digest (MD5 of the first ten
// upper-cased characters, upper-case hexadecimal).
namespace zel::testing::seed {

inline constexpr int kPontoVendaId = 1;

struct User {
    int id;
    int codigo;
    const char *nome;
    const char *senha;  // as typed
    bool supervisor;
};

/// MARIA (operator, "1234"), JOSE (supervisor code 10, "9999"), O'BRIEN
/// (operator, "1234"), ANA (supervisor code 11, "abcdefghijkl": only its
/// first ten characters count).
inline constexpr User kUsers[] = {
    {1, 1, "MARIA", "1234", false},
    {2, 10, "JOSE", "9999", true},
    {3, 3, "O'BRIEN", "1234", false},
    {4, 11, "ANA", "abcdefghijkl", true},
};

/// Writes the point of sale, its cash account, the users and points the
/// active CONFIG at it; `lastUser` goes into ULTIMOUSUARIOLOGADO.
void PointOfSale(db::Connection &connection, const char *lastUser = "MARIA");

/// The test store's real certificate on point of sale 1: its PFX and its
/// password, stored as the checkout keeps them (the PFX in base64 twice, the
/// password scrambled).
void StoreCertificate(db::Connection &connection);

/// A checkout that has traded for a while: `vendas` finished, integrated
/// sales of point of sale 1 in series "1" (numbers 1 to `vendas`), in closed
/// integrated sessions of a hundred sales each, each sale with two items, a
/// cash payment (NSU and PIX id: its number) and its authorised note. One
/// EXECUTE BLOCK: a few thousand take a second or two.
void OlderSales(db::Connection &connection, int vendas);

} // namespace zel::testing::seed
