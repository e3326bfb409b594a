#pragma once

#include "invoice_service/nfce_componente.h"
#include "invoice_service/service_settings.h"

#include <memory>

namespace zel::cobrel {

/// The service's NF-e component: TZarNFe behind the service's narrow view,
/// with the settings of the service's designed module that no request
/// changes (alert format, answer digest not compared, literal sub-folder,
/// line-break text, intervals) and the CA bundle of the settings.
std::unique_ptr<INFCeComponente> NovoComponenteNFCe(const TServiceSettings &settings);

} // namespace zel::cobrel
