#pragma once

#include "checkout/sale/credit_limit.h"
#include "common/app/identidade_pdv.h"
#include "common/db/connection.h"

#include <filesystem>
#include <optional>
#include <string>

// Whether this copy of the checkout may sell as its point of sale. One disk
// image on two PCs makes two checkouts with one database: the same point of
// sale, ids and numbers. The store server holds each point of sale for the
// copy that asked first (common/app/identidade_pdv.h); this asks it at the
// start and keeps its refusal beside the database, so that a refused copy
// stays refused while the store server cannot be reached, and a genuine one
// sells through a network outage.
namespace zel::checkout {

enum class TRespostaPdv { Aceito, Recusado, SemResposta };

/// Asks the store server of the active CONFIG row ("confere_pontovenda")
/// whether the copy `identidade` may be point of sale `codPdv`; waits for
/// the link and the answer as long as `settings` say, at least 5 s each.
/// No link, no back-office path, a store server of the previous release or
/// an unreadable answer: SemResposta.
TRespostaPdv PerguntaPontoVenda(db::Connection &connection, const TLimiteSettings &settings, const std::string &codPdv,
                                const TIdentidadePdv &identidade);

/// The point of sale of the active CONFIG row; empty without one.
std::string CodigoPontoVendaAtivo(db::Connection &connection);

/// At the checkout's start: the message to show when the point of sale is
/// held by another copy (asked to the store server, or the kept refusal
/// when it does not answer); none when this copy may sell. An accepted
/// copy forgets a kept refusal.
std::optional<std::string> PontoVendaDeOutraCopia(db::Connection &connection, const TLimiteSettings &settings,
                                                  const std::filesystem::path &home);

/// Before each sale: the kept refusal (the sync agent keeps one when the
/// store server refuses its upload or load), without asking anybody.
std::optional<std::string> RecusaGuardada(db::Connection &connection, const std::filesystem::path &home);

} // namespace zel::checkout
