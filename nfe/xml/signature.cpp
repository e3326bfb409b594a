/*
 * Writes an XML-DSig Signature element from the four values held in the object. No digest or
 * signature is computed here: GerarXML only places the given values between fixed algorithm tags,
 * in the order the standard lays down. Output and alerts go to the object's own Gerador, which
 * Clear and Assign leave alone.
 */
#include "nfe/xml/signature.h"

namespace zel::nfe {

namespace {
const char *const dsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
const char *const c14nAlgorithm = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const char *const rsaSha1Algorithm = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
const char *const envelopedAlgorithm = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char *const sha1Algorithm = "http://www.w3.org/2000/09/xmldsig#sha1";

// Adds the quotes only; text that may hold special characters must be escaped before.
std::string quoted(const std::string &text) { return "\"" + text + "\""; }
} // namespace

void TSignature::Clear()
{
    URI.clear();
    DigestValue.clear();
    SignatureValue.clear();
    X509Certificate.clear();
}

void TSignature::Assign(const TSignature &Source)
{
    URI = Source.URI;
    DigestValue = Source.DigestValue;
    SignatureValue = Source.SignatureValue;
    X509Certificate = Source.X509Certificate;
}

bool TSignature::GerarXML()
{
    Gerador.ArquivoFormatoXML.clear();
    Gerador.Opcoes.TagVaziaNoFormatoResumido = false;
    // Kept in one variable because the same text serves the list below and the tag written later.
    // The slash is added only when the tag is written.
    const std::string c14nTransform = std::string("Transform Algorithm=") + quoted(c14nAlgorithm);
    Gerador.IgnorarTagIdentacao =
        "|Reference URI|SignatureMethod|" + c14nTransform + "|/Transforms|/Reference|";

    Gerador.wGrupo(std::string("Signature xmlns=") + quoted(dsigNamespace));
    Gerador.wGrupo("SignedInfo");
    Gerador.wGrupo(std::string("CanonicalizationMethod Algorithm=") + quoted(c14nAlgorithm) + "/");
    Gerador.wGrupo(std::string("SignatureMethod Algorithm=") + quoted(rsaSha1Algorithm) + "/");
    // The URI is put into the tag text by hand, so it is escaped here; a quote or ampersand in it
    // would otherwise break the attribute.
    Gerador.wGrupo("Reference URI=" + quoted(EscaparXML(URI)));
    Gerador.wGrupo("Transforms");
    Gerador.wGrupo(std::string("Transform Algorithm=") + quoted(envelopedAlgorithm) + "/");
    Gerador.wGrupo(c14nTransform + "/");
    Gerador.wGrupo("/Transforms");
    Gerador.wGrupo(std::string("DigestMethod Algorithm=") + quoted(sha1Algorithm) + "/");
    Gerador.wCampo(TdfeTipoCampo::tcStr, "XS17", "DigestValue", 0, 999, 1, DigestValue, "Digest Value", false);
    Gerador.wGrupo("/Reference");
    Gerador.wGrupo("/SignedInfo");
    Gerador.wCampo(TdfeTipoCampo::tcStr, "XS18", "SignatureValue", 0, 999, 1, SignatureValue, "Signature Value",
                   false);
    Gerador.wGrupo("KeyInfo");
    Gerador.wGrupo("X509Data");
    Gerador.wCampo(TdfeTipoCampo::tcStr, "XS21", "X509Certificate", 0, 999, 1, X509Certificate,
                   "X509 Certificate", false);
    Gerador.wGrupo("/X509Data");
    Gerador.wGrupo("/KeyInfo");
    Gerador.wGrupo("/Signature");
    return Gerador.ListaDeAlertas.empty();
}

} // namespace zel::nfe
