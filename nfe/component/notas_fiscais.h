#pragma once

#include "nfe/model/nfe_document.h"
#include "nfe/reader/nfe_reader.h"
#include "nfe/writer/nfe_w.h"

#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace zel::nfe {

class TZarNFe;
class TConfiguracoesNFe;

/// The component's settings a generator takes: alert format, accent and
/// blank removal, indentation, the line-break text.
void AplicarOpcoesGerador(TGeradorOpcoes &opcoes, const TConfiguracoesNFe &config);

/// One document of the component's list: its model with its own XML writer
/// and reader, and the document's XML texts.
class NotaFiscal {
public:
    /// A new item: an empty model with the component's defaults (model,
    /// version, environment, emission form, print type of a linked layout).
    explicit NotaFiscal(TZarNFe &owner);
    NotaFiscal(const NotaFiscal &) = delete;
    NotaFiscal &operator=(const NotaFiscal &) = delete;

    TNFe NFe;
    TNFeW NFeW{NFe};
    TNFeR NFeR{NFe};

    /// Writes the model's XML with the component's generator options; it
    /// becomes XMLOriginal (and XMLAssinado when it carries a signature).
    std::string GerarXML();
    /// Checks the issuer against the certificate, signs, reads the signature
    /// back, fills infNFeSupl of an NFC-e and writes the document again;
    /// saves it when the configuration asks.
    void Assinar();
    /// Validates the document element against the schema of its layout.
    void Validar();
    /// Reads a document (with or without its protocol) into the model.
    bool LerXML(const std::string &AXML);
    bool GravarXML(const std::string &NomeArquivo = {}, const std::string &PathArquivo = {});
    std::string CalcularNomeArquivoCompleto(std::string NomeArquivo = {}, std::string PathArquivo = {});

    /// The signed text; reading it signs the document first when it is empty.
    const std::string &XMLAssinado();
    const std::string &XMLOriginal() const { return m_xmlOriginal; }
    /// Stores a text as the document's current XML, brought to UTF-8 with a
    /// declaration; XMLAssinado follows it when it carries a signature.
    void SetXMLOriginal(const std::string &xml);

    int cStat() const { return NFe.procNFe.cStat; }
    bool Processada() const { return cStat() == 100 || cStat() == 150; }
    /// The digits of infNFe's Id.
    std::string NumID() const;

    std::string Alertas;
    std::string ErroValidacao;
    std::string ErroValidacaoCompleto;
    std::string ErroRegrasdeNegocios;
    /// The file name the XML was last saved under.
    std::string NomeArq;
    /// Why saving the authorized document failed (empty when it was saved):
    /// the authorization stands all the same.
    std::string ErroGravacao;

private:
    TZarNFe &m_owner;
    TConfiguracoesNFe &m_config;
    /// Saves the signed document when the settings ask.
    void salvarAssinado();

    std::string m_xmlAssinado;
    std::string m_xmlOriginal;
    // What the last signature and the last passed validation were made of,
    // so that a document signed or validated again unchanged (the send does
    // both once more) is not worked through again: both are deterministic.
    std::string m_certificadoAssinatura;
    std::string m_salvoArquivo, m_salvoTexto;
    std::string m_validadoTexto, m_validadoSchema;
};

/// The component's list of documents, in order; owns its items.
class TNotasFiscais {
public:
    explicit TNotasFiscais(TZarNFe &owner) : m_owner(owner) {}

    NotaFiscal &Add();
    void Clear() { m_itens.clear(); }
    int Count() const { return static_cast<int>(m_itens.size()); }
    NotaFiscal &Items(int index) { return *m_itens.at(static_cast<std::size_t>(index)); }
    NotaFiscal &operator[](int index) { return Items(index); }

    void GerarNFe();
    void Assinar();
    void Validar();
    /// Prints every document through the linked receipt layout.
    void Imprimir();
    /// Reads the whole stream from its start and loads it as text.
    bool LoadFromStream(std::istream &AStream, bool AGerarNFe = false);
    /// Splits the text into documents (each nfeProc, procNFe or lone NFe)
    /// and loads each into a new item; True when the list holds any.
    bool LoadFromString(const std::string &AXMLString, bool AGerarNFe = false);

private:
    TZarNFe &m_owner;
    std::vector<std::unique_ptr<NotaFiscal>> m_itens;
};

} // namespace zel::nfe
