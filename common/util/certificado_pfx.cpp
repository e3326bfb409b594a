/*
 * Undoes the two Base64 layers around a stored certificate, one per function; decoding never
 * fails, so an empty PFX result is what raises the error.
 */
#include "common/util/certificado_pfx.h"

#include "common/util/base64.h"

#include <stdexcept>

namespace zel {

std::string CertificadoDoPontoVenda(std::string_view guardado)
{
    return DecodeBase64(guardado);
}

std::string PfxDoCertificado(std::string_view texto)
{
    std::string pfx = DecodeBase64(texto);
    if (pfx.empty())
        throw std::runtime_error("Certificado vazio ou que não está em Base64.");
    return pfx;
}

} // namespace zel
