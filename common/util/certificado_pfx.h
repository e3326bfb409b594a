#pragma once

#include <string>
#include <string_view>

// A branch's digital certificate on its way from the back office to OpenSSL.
// The back office keeps the PFX file as Base64 text; the load carries that
// column as a blob, so the checkout's FilialCertificadoDigitalPfx holds the
// Base64 of that text. The checkout hands the inner text (the PFX's own
// Base64) to the module library and to the invoice service, which turn it
// into the PFX bytes.
namespace zel {

/// The certificate text (the PFX file's Base64) from the bytes a point of
/// sale's FilialCertificadoDigitalPfx holds. Empty when they hold nothing.
std::string CertificadoDoPontoVenda(std::string_view guardado);

/// The PFX bytes of a certificate text; blanks and line breaks around and
/// inside it are ignored. Throws std::runtime_error when nothing is left.
std::string PfxDoCertificado(std::string_view texto);

} // namespace zel
