#pragma once

// Format checks that the XML writer applies to single fields before it raises
// an alert. None of them throws.

#include "common/util/document_validators.h"

#include <string_view>

namespace zel::nfe {

using zel::CNPJValido;
using zel::CPFValido;
using zel::GTINValido;

/// One of the 27 IBGE state codes, or 90 (the list holds 91 last without a
/// closing separator, so 91 never matches).
bool CodigoUFValido(int codigo);
/// One of the 27 state abbreviations or "EX" (foreign), case-sensitive.
bool SiglaUFValida(std::string_view sigla);
/// Exactly four digits "YYMM" with a month 01..12.
bool AnoMesValido(std::string_view aamm);
/// Not empty and only 0-9.
bool ApenasDigitos(std::string_view texto);
/// IBGE city code: 9999999 (abroad), one of the listed exceptions, or seven
/// digits with a valid state, a non-zero city part and the 1-2-1-2-1-2 check digit.
bool CodigoMunicipioValido(int codigo);
/// BACEN country code: 1 known (listed), 0 unlisted with a correct check
/// digit, -1 wrong check digit.
int ConferirCodigoPais(int codigo);
/// Referenced paper note model: 1 before layout 4.00; 1 or 2 from 4.00.
bool ModeloNFReferenciadaValido(int modelo, double versao);
/// Item of the federal list of services, written without its dot (101 for 1.01).
bool ItemListaServicoValido(int codigo);
/// Two letters then four digits.
bool CodigoNVEValido(std::string_view nve);
/// Export registry number; yearAtual2 is the current two-digit year.
bool NumeroREValido(std::string_view nre, int anoAtual2);
bool NumeroREValido(std::string_view nre);
/// Drawback act number; yearAtual2 is the current two-digit year.
bool AtoDrawbackValido(std::string_view ndraw, int anoAtual2);
bool AtoDrawbackValido(std::string_view ndraw);
/// RECOPI number: 20 digits with two check digits.
bool NumeroRECOPIValido(std::string_view nrecopi);
/// SUFRAMA registration: at least nine digits, the ninth a check digit over the
/// first nine characters. A non-digit among them makes it invalid.
bool InscricaoSuframaValida(std::string_view isuf);

/// State registration (inscrição estadual) for the state abbreviation `uf`:
/// "ISENTO" in any case passes for any state; otherwise the mask characters
/// ".", "-", "/" and spaces are dropped and the state's length and check-digit
/// rule applies (SP also takes its rural-producer form "P" + 12 digits). An
/// unknown state or any other character fails.
bool InscricaoEstadualValida(std::string_view ie, std::string_view uf);

} // namespace zel::nfe
