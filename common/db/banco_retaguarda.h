#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How the programs of the store name the back-office database: the checkout
// and the sync agent send the name in every request to the store server
// ("DBPATHSERVER"), and the store server serves only the names its
// Halvex.ini [Retaguarda] Bancos lists.
namespace zel::db {

/// The Firebird server's port when a name gives none.
inline constexpr std::uint16_t kPortaPadraoFirebird = 3050;

/// "ip[/porta]:path" from the checkout's CONFIG.IpServer and
/// PathBancoServer (blanks around them dropped) and the back office's
/// Firebird port (0: the server's default, left out).
std::string NomeBancoRetaguarda(std::string_view ip, std::uint16_t porta, std::string_view path);

/// A name as the store server compares it: blanks dropped, the host in
/// lower case, the default port (3050, "gds_db") left out. A name without
/// a host (an alias, a local path, "C:\...") is only trimmed.
std::string NomeBancoComparavel(std::string_view nome);

} // namespace zel::db
