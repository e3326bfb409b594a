#pragma once

#include "common/util/datetime.h"
#include "nfe/webservices/ret_cons_sit_nfe.h"
#include "nfe/webservices/soap_frame.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel::nfe {

class TZarNFe;
class NotaFiscal;

/// Stores an authorization protocol into its document: the processing
/// record, and for an authorized document its nfeProc, saved when the
/// configuration asks. A failure to save is kept in the document's
/// ErroGravacao and logged; the protocol stays stored.
void ArmazenarProtocoloNFe(TZarNFe &nfe, NotaFiscal &nota, const TProtocoloDFe &prot, const std::string &xmlProt,
                           const std::string &versaoServico);

/// The authorization of the component's list of documents (enviNFe). The
/// system sends one NFC-e per batch, always synchronously; an authorized
/// document's XML becomes its nfeProc.
class TNFeRecepcao : public TNFeWebService {
public:
    explicit TNFeRecepcao(TZarNFe &owner);

    void Clear() override;

    std::string Lote;
    std::string Recibo;
    std::string versao;
    TdfeTipoAmbiente TpAmb = TdfeTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    int cUF = 0;
    std::string xMotivo;
    TDateTime dhRecbto;
    int TMed = 0;
    std::string Protocolo;
    bool Sincrono = false;
    bool Zipado = false;
    double VersaoDF = 4.00;

    /// The reader of the synchronous answer; made anew by every Clear.
    TRetConsSitNFe &NFeRetornoSincrono() { return *m_retornoSincrono; }

protected:
    void IniciarTroca() override;
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string TextoDoLog() override;
    std::string PrefixoArquivo() override;

private:
    TZarNFe &m_nfe;
    std::unique_ptr<TRetConsSitNFe> m_retornoSincrono;
};

/// The batch-receipt query (consReciNFe), run when an authorization is
/// answered 103 with a receipt number: repeated while the batch is in
/// processing (105), up to `WebServices.Tentativas` times.
class TNFeRetRecepcao : public TNFeWebService {
public:
    explicit TNFeRetRecepcao(TZarNFe &owner);

    void Clear() override;
    /// Waits, queries, and repeats while the batch is in processing; True
    /// when the batch is processed and every document of the list got its
    /// authorization.
    bool Executar();

    std::string Recibo;
    std::string versao;
    TdfeTipoAmbiente TpAmb = TdfeTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    int cUF = 0;
    std::string xMotivo;
    int cMsg = 0;
    std::string xMsg;

    /// One protocol of the answer: its fields and its XML.
    struct Protocolo {
        TProtocoloDFe prot;
        std::string xml;
    };
    const std::vector<Protocolo> &Protocolos() const { return m_protocolos; }

    /// Sleeps between the queries (milliseconds); tests replace it.
    std::function<void(unsigned)> Aguardar;

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;

private:
    void aguardar(unsigned ms);
    bool armazenarProtocolos();

    TZarNFe &m_nfe;
    std::vector<Protocolo> m_protocolos;
};

} // namespace zel::nfe
