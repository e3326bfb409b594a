#pragma once

#include <string>

namespace zel::halvex {

/// The error object of a load or query: {"dados":{"erro":..., "carga":...}}.
std::string ErroCarga(const std::string &erro, const std::string &carga);

/// "dd/mm/yyyy hh:nn:ss" of now, the stamp that heads the error lines of the log.
std::string DataHoraLog();

} // namespace zel::halvex
