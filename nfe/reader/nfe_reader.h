#pragma once

#include "nfe/reader/leitor.h"

#include <string>
#include <string_view>

namespace zel::nfe {

class TNFe;
class TDetCollectionItem;

/// Fills one TNFe from the text of an NF-e or NFC-e document of layouts 2.00
/// to 4.00, the bare `NFe` element or the `nfeProc` wrapper with the
/// authorization protocol. The text is expected prepared (see
/// prepararXmlLeitura) and placed in `Leitor().Arquivo` before `LerXml`.
///
/// The reader does not clear the model: groups absent from the document keep
/// the values they had; only the lists it reads are emptied first. Absent
/// groups and fields never fail; malformed dates, a non-numeric item number
/// and the other checked texts throw, leaving the groups read before filled.
class TNFeR {
public:
    explicit TNFeR(TNFe &AOwner);

    TLeitor &Leitor() { return m_leitor; }
    TNFe &NFe() { return m_nfe; }

    /// Reads `Leitor().Arquivo` into the model. True after a complete run;
    /// every failure is an exception.
    bool LerXml();

private:
    void lerIde();
    void lerParticipantes();
    template <typename Endereco>
    void lerEndereco(Endereco &e);
    void lerItens();
    void lerItem(TDetCollectionItem &item);
    void lerProduto(TDetCollectionItem &item);
    void lerImpostos(TDetCollectionItem &item);
    void lerTotais();
    void lerTransporteCobrancaPagamento();
    void lerGruposFinais();

    // Field reads of the current group, by field type.
    std::string str(std::string_view tag) const;
    std::string esp(std::string_view tag) const;
    int inteiro(std::string_view tag) const;
    double decimal(std::string_view tag) const;
    double data(std::string_view tag) const;
    double dataHora(std::string_view tag) const;
    double hora(std::string_view tag) const;

    TLeitor m_leitor;
    TNFe &m_nfe;
    double m_versao = 0;
    char m_aspa = '"';
};

/// Prepares an NF-e or nfeProc text and reads it into a document, as a note
/// does when its XML is loaded. Exceptions of the reader reach the caller. A
/// text with a DOCTYPE is refused unread: std::runtime_error "Documento XML
/// com DOCTYPE não é aceito". True when read.
bool LerXmlNFe(TNFe &nfe, std::string_view xml);

} // namespace zel::nfe
