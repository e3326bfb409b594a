#pragma once

// The empty XML-DSig element the signing layer fills, and the two cuts it
// makes in a document before signing and validating.

#include "nfe/security/ssl_types.h"

#include <string>
#include <string_view>

namespace zel::nfe {

/// The empty enveloped Signature element on one line: SignedInfo with
/// Canonical XML 1.0, the signature and digest methods of the digest
/// (RSA-SHA256/SHA-256, RSA-SHA512/SHA-512, otherwise RSA-SHA1/SHA-1), one
/// Reference to "#" + idReferencia (empty URI when the id is empty), an empty
/// DigestValue and SignatureValue, and KeyInfo with an empty X509Certificate
/// when incluirX509. atributosSignature and atributosSignatureValue go
/// verbatim into the two start tags.
std::string MontarSignature(std::string_view idReferencia, bool incluirX509 = true,
                            TSSLDgst digest = TSSLDgst::dgstSHA1,
                            std::string_view atributosSignature = {},
                            std::string_view atributosSignatureValue = {});

/// Value of the identifying attribute (default "Id") of the element to sign,
/// searching from the first "<" + elemento when elemento is given. Empty when
/// the element or the attribute is absent. Throws EZarDFeException
/// "Não encontrei inicio do URI: aspas inicial" / "... aspas final" when the
/// value's double quotes are missing.
std::string ObterURIdoId(std::string_view xml, std::string_view elemento = {},
                         std::string_view atributo = {});

/// One element cut out of a larger text as a document of its own, with its
/// namespace declared and the input's XML declaration in front. An element
/// that already declares xmlns is taken as it stands; otherwise its inner text
/// (found ignoring case and prefix) is wrapped in a new element declaring
/// namespace_. Empty when the element is not found.
std::string ObterElementoComNamespace(std::string_view xml, std::string_view elemento,
                                      std::string_view namespace_);

} // namespace zel::nfe
