#pragma once

#include "nfe/base/dfe_exception.h"
#include "nfe/codes/dfe_codes.h"
#include "nfe/codes/dfe_services.h"

namespace zel::nfe::ws {

/// TLS version asked of the HTTP back-end (`WebServices.SSLType`). Kept here
/// until the configuration's own definition replaces it.
enum class TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_TLSv1_3, LT_SSHv2 };

} // namespace zel::nfe::ws
