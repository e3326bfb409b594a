#pragma once

#include "nfe/model/nfe_document.h"

#include <string>

namespace zel::nfe {
class TConfiguracoesNFe;
}

namespace zel::cobrel {

/// What the invoice service uses of the NF-e component (TZarNFe): its
/// settings, its list of documents holding the one NFC-e of a request, the
/// status probe, the generation with signature and validation, and the
/// synchronous send. The service's one component sits behind it.
class INFCeComponente {
public:
    virtual ~INFCeComponente() = default;

    virtual nfe::TConfiguracoesNFe &Configuracoes() = 0;
    /// Empties the list of documents and answers the one new document.
    virtual nfe::TNFe &NovaNota() = 0;
    /// The document added by NovaNota.
    virtual nfe::TNFe &Nota() = 0;
    /// Empties the list of documents and loads a signed document kept from
    /// an earlier sending, as it is (its signature stands).
    virtual void CarregarAssinada(const std::string &xml) = 0;

    /// Runs the status service: true when it answers 107. `situacao` gets the
    /// answer's code and text. Exchange failures raise.
    virtual bool StatusServico(std::string &situacao) = 0;
    /// Whether the last status probe got as far as posting to the authority
    /// (a failure after that is the authority's; before it, a local one).
    virtual bool StatusTrocaIniciada() = 0;
    /// Generates the document's XML, signs it and validates it against the
    /// schemas; failures raise.
    virtual void GerarAssinarValidar() = 0;
    /// The document's current XML, and its validation and business-rule errors.
    virtual std::string XMLOriginal() = 0;
    virtual std::string ErroValidacaoCompleto() = 0;
    virtual std::string ErroRegrasdeNegocios() = 0;

    /// Sends the document synchronously as batch 0 (no printing, no zip);
    /// a rejection or a failed exchange raises. With `assinar` false the
    /// document goes as it was loaded, not signed nor validated again.
    virtual void Enviar(bool assinar = true) = 0;
    /// The authorization exchange's own code (0 without an answer), text and
    /// receipt number.
    virtual int EnvioCStat() = 0;
    virtual std::string EnvioXMotivo() = 0;
    virtual std::string EnvioRecibo() = 0;
    /// Whether the last send's outcome is unknown: it timed out, or the
    /// batch was still in processing (103/105) when the service gave up.
    virtual bool EnvioPendente() = 0;
    /// Asks the authority once for the situation of the document's key:
    /// true when it is authorized, with its protocol stored into the
    /// document as the send would have stored it. A protocol whose digest is
    /// not the document's is another document under the same key: false,
    /// with `outroDocumento` set and nothing stored. `cStat` and `xMotivo`
    /// get the answer's code and text; exchange failures raise.
    virtual bool ConsultarSituacao(int &cStat, std::string &xMotivo, bool &outroDocumento) = 0;
    /// Why the authorized document could not be saved; empty when it was.
    virtual std::string ErroGravacao() = 0;
};

} // namespace zel::cobrel
