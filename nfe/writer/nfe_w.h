#pragma once

#include "nfe/model/nfe_document.h"
#include "nfe/xml/fuso_horario.h"
#include "nfe/xml/gerador.h"

#include <string>

namespace zel::nfe {

/// Options of the NF-e writer (the Part's second TGeradorOpcoes, renamed so it
/// does not clash with the generator's options).
struct TNFeWOpcoes {
    bool GerarTXTSimultaneamente = false;
    bool GerarTagIPIparaNaoTributado = true;
    bool NormatizarMunicipios = false;
    std::string PathArquivoMunicipios;
    TdfeTagAssinatura GerarTagAssinatura = TdfeTagAssinatura::taSomenteSeAssinada;
    bool ValidarInscricoes = false;
    bool ValidarListaServicos = false;
    bool CamposFatObrigatorios = true;
    TForcarGeracaoTag ForcarGerarTagRejeicao938 = TForcarGeracaoTag::fgtNunca;
    TForcarGeracaoTag ForcarGerarTagRejeicao906 = TForcarGeracaoTag::fgtNunca;
    /// Source of the UTC offset of dhEmi, dhSaiEnt, dhCont and dhRecbto; per
    /// writer, never process-wide.
    TFusoHorario Fuso;
};

/// Writes one document of the model as the XML of an NF-e (55) or NFC-e (65)
/// of the layout 4.00. Bad values never raise: each becomes an alert line in
/// Gerador.ListaDeAlertas and the text is written all the same.
class TNFeW {
public:
    explicit TNFeW(TNFe &AOwner);

    TGerador Gerador;
    TNFeWOpcoes Opcoes;
    int IdCSRT = 0;
    /// The technical contact's secret; only its hash reaches the XML.
    std::string CSRT;

    /// Writes the whole document into Gerador.ArquivoFormatoXML; true when no
    /// alert arose. Sets infNFe.ID, Ide.cDV, Ide.cNF, signature.URI and empty
    /// cEAN/cEANTrib to "SEM GTIN" in the document.
    bool GerarXml();
    /// The access key plus "-nfe.xml".
    std::string ObterNomeArquivo() const;

    const std::string &ChaveNFe() const { return FChaveNFe; }
    const std::string &Versao() const { return FVersao; }
    TNFe &NFe() { return m_nfe; }

private:
    TNFe &m_nfe;
    std::string FVersao;
    std::string FChaveNFe;
    bool FUsar_tcDe4 = true;
    TdfeTipoCampo FormatoValor4ou2 = TdfeTipoCampo::tcDe4;
    TdfeTipoCampo FormatoValor10ou4 = TdfeTipoCampo::tcDe10;

    double versao() const { return m_nfe.infNFe.Versao; }
    bool desde(double layout) const;
    void ocorrencias(const std::string &ID, const std::string &TAG, int maximo, const std::string &Descricao);
    std::string dataHoraComOffset(TDateTime local) const;

    // frame, identification and parties
    void GerarInfNFe();
    void GerarIde();
    void GerarNFref();
    void GerarEmit();
    void GerarAvulsa();
    void GerarDest();
    void GerarEnderDest();
    void GerarLocal(const TLocal &local, const std::string &grupo, const std::string &prefixoID, bool ajustar);
    void GerarAutXML();
    void GerarDet();
    void GerarImposto(int Index);
    void GerarAgropecuario();
    void GerarProtNFe();
    void GerarAssinatura();

    // product
    void GerarProd(int Index);
    void GerarDI(const TProd &prod);
    void GerarDetExport(const TProd &prod);
    void GerarRastro(const TProd &prod);
    void GerarVeicProd(const TProd &prod);
    void GerarMed(const TProd &prod);
    void GerarArma(const TProd &prod);
    void GerarComb(const TProd &prod);

    // taxes
public:
    void GerarICMS(int Index);
    bool ForcarTagRejeicao938() const;
    bool ForcarTagRejeicao906() const;

private:
    void GerarIPI(int Index);
    void GerarII(int Index);
    void GerarPIS(int Index);
    void GerarPISST(int Index);
    void GerarCOFINS(int Index);
    void GerarCOFINSST(int Index);
    void GerarISSQN(int Index);
    void GerarICMSUFDest(int Index);
    void GerarImpostoDevol(int Index);
    void GerarObsItem(int Index);

    // totals, transport, billing, payment
    void GerarTotal();
    void GerarICMSTot();
    void GerarISSQNtot();
    void GerarRetTrib();
    void GerarTransp();
    void GerarCobr();
    void GerarPag();

    // closing groups
    void GerarInfIntermed();
    void GerarInfAdic();
    void GerarExporta();
    void GerarCompra();
    void GerarCana();
    void GerarInfRespTec();

public:
    /// Municipality code, name and state to write for an address of a country.
    void AjustarMunicipioUF(int &cMun, std::string &xMun, std::string &UF, int cPais) const;
};

/// Suffix of the ICMS group name for a CST ("" when the CST has none).
std::string CSTICMSParaGrupo(TdfeCSTIcms cst, double versao);

/// The GTIN check: empty when valid, else one of the three fixed messages.
std::string ValidarGTIN(const std::string &gtin);

} // namespace zel::nfe
