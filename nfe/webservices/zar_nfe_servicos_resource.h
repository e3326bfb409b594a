#pragma once

#include <string_view>

namespace zel::nfe {

/// The built-in web-service table (webservices/zar_nfe_servicos.ini), compiled
/// into the program at build time.
std::string_view zarNFeServicosResource();

} // namespace zel::nfe
