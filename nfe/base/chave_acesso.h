#pragma once

// The 44-digit access key of a DF-e: composition with its check digit,
// decomposition, validation and the random numeric code that goes into it.
//
// Positions: 1-2 state (cUF), 3-6 YYMM, 7-20 issuer CNPJ (or CPF padded to 14),
// 21-22 model, 23-25 series, 26-34 number, 35 emission type, 36-43 numeric
// code, 44 check digit. Positions below are 1-based.

#include "common/util/datetime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zel::nfe {

/// Composes the key. codigo -1 or 0 draws a numeric code for nNF; a codigo
/// below -1 gives the code 0 without a draw. Each numeric part is padded with
/// zeros to its width and cut to its leftmost width characters when longer;
/// CNPJCPF is reduced to digits and padded to 14. With digitoExtra other than
/// -1, that digit precedes a 7-digit code. tpEmis is the layout digit (1..9).
std::string ComporChaveAcesso(int cUF, zel::TDateTime dataEmissao, std::string_view CNPJCPF,
                              int modelo, int serie, int nNF, int tpEmis, int codigo,
                              int digitoExtra = -1);

/// Modulus-11 check digit of a digit text (weights 2..9 from the right,
/// repeating; 0 for remainders 0 and 1).
int ModuloOnze(std::string_view digitos);

/// Check digit of a 43-digit base (non-digits dropped first). False, with
/// digito 0, when fewer than 43 digits; true only with exactly 43.
bool CalcularDVChave(std::string_view base, int &digito);

/// Full validation: 44 digits, check digit, state code, year-month, issuer
/// CPF or CNPJ.
bool ChaveAcessoValida(std::string_view chave);

/// The key for printing: digits in groups of four separated by one blank.
std::string AgruparChaveAcesso(std::string_view chave);

// Parts of a key. Each reads the key reduced to its digits, so an "NFe" prefix
// or grouping blanks do not shift the positions.
std::string ModeloDaChave(std::string_view chave);
int SerieDaChave(std::string_view chave);
std::string EmitenteDaChave(std::string_view chave);
int TipoEmissaoDaChave(std::string_view chave);
int CodigoNumericoDaChave(std::string_view chave);
int DigitoDaChave(std::string_view chave);

/// False when codigo equals numero or is one of the forbidden codes of its
/// width; only widths 7 and 8 exist (any other width is never allowed).
bool CodigoNumericoPermitido(std::int64_t codigo, std::int64_t numero, int digitos);

/// Draws a code of 7 or 8 digits uniformly from 0 .. 10^digitos - 2 until one is
/// allowed for the document number. The generator is seeded from the
/// operating system's entropy and shared under a lock, so any thread may draw.
/// Throws std::invalid_argument for a width other than 7 or 8.
int SortearCodigoNumerico(int numero, int digitos);

/// The same rule with a given source of draws: sorteio(limite) must return a
/// value in 0 .. limite - 1. For tests.
int SortearCodigoNumerico(int numero, int digitos,
                          const std::function<std::int64_t(std::int64_t limite)> &sorteio);

} // namespace zel::nfe
