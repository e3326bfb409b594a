/*
 * Gives the signing and validation operations bodies that throw with the class name, so a back-end
 * that lacks one fails loudly when it is called.
 */
#include "nfe/security/dfe_ssl_xmlsign.h"

#include "nfe/base/dfe_exception.h"

namespace zel::nfe {

std::string TDFeSSLXmlSignClass::Assinar(const std::string &, const std::string &, const std::string &,
                                         const std::string &, const std::string &, const std::string &,
                                         const std::string &, const std::string &)
{
    throw EZarDFeException(std::string(ClassName()) + ".Assinar, não implementado");
}

// Throws instead of returning false with a message, which keeps an unsupported operation distinct
// from a document that breaks its schema.
bool TDFeSSLXmlSignClass::Validar(const std::string &, const std::string &, std::string &)
{
    throw EZarDFeException("\"Validar\" não suportado em: " + std::string(ClassName()));
}

bool TDFeSSLXmlSignClass::VerificarAssinatura(const std::string &, std::string &, const std::string &,
                                              const std::string &, const std::string &, const std::string &,
                                              const std::string &)
{
    // Signatures are never verified by this system.
    throw EZarDFeException("\"VerificarAssinatura\" não suportado em: " + std::string(ClassName()));
}

} // namespace zel::nfe
