/*
 * Adapts TZarNFe to the interface through which the service issues notes. A note enters through
 * NovaNota or CarregarAssinada, is signed and validated by GerarAssinarValidar, and goes out
 * through Enviar; ConsultarSituacao asks the authority about it afterwards. These steps share the
 * single note at index 0 of the component's list, so one must be present before the others run.
 * After a failed send, EnvioPendente tells whether the note's fate is still open.
 */
#include "invoice_service/componente_zar_nfe.h"

#include "nfe/base/dfe_exception.h"
#include "nfe/component/notas_fiscais.h"
#include "nfe/component/zar_nfe.h"
#include "nfe/webservices/nfe_consulta.h"
#include "nfe/webservices/nfe_recepcao.h"
#include "nfe/webservices/nfe_status_servico.h"

namespace zel::cobrel {

using namespace zel::nfe;

namespace {

class TComponenteZarNFe : public INFCeComponente {
public:
    explicit TComponenteZarNFe(const TServiceSettings &settings)
    {
        TConfiguracoesNFe &conf = m_nfe.Configuracoes();
        conf.Geral.SetFormatoAlerta("TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
        // Off by default; ConsultarSituacao turns it on just for its own query.
        conf.Geral.ValidarDigest = false;
        conf.Arquivos.AdicionarLiteral = true;
        conf.Arquivos.OrdenacaoPath.clear();
        conf.WebServices.AguardarConsultaRet = 0;
        conf.WebServices.SetIntervaloTentativas(2000);
        conf.WebServices.QuebradeLinha = "|";
        conf.RespTec.IdCSRT = 0;
        conf.WebServices.SetTimeOut(120000);
        conf.WebServices.SetTentativas(1);
        m_nfe.SSL().CAFile = settings.caFile.string();
    }

    TConfiguracoesNFe &Configuracoes() override { return m_nfe.Configuracoes(); }

    TNFe &NovaNota() override
    {
        // Clearing first keeps the new note at index 0, where the other methods look. References
        // handed out for the earlier note must not be used after this.
        m_nfe.NotasFiscais().Clear();
        return m_nfe.NotasFiscais().Add().NFe;
    }
    TNFe &Nota() override { return m_nfe.NotasFiscais().Items(0).NFe; }
    void CarregarAssinada(const std::string &xml) override
    {
        // The earlier note is gone even when the new text cannot be loaded.
        m_nfe.NotasFiscais().Clear();
        if (!m_nfe.NotasFiscais().LoadFromString(xml))
            throw EZarDFeException("NFC-e guardada ilegível");
    }

    bool StatusServico(std::string &situacao) override
    {
        auto &status = m_nfe.WebServices().StatusServico();
        const bool ok = status.Executar();
        // Code and reason are joined as "code - reason"; when Executar throws, situacao keeps what
        // the caller had in it.
        situacao = std::to_string(status.cStat) + " - " + status.xMotivo;
        return ok;
    }
    bool StatusTrocaIniciada() override { return m_nfe.WebServices().StatusServico().TrocaIniciada(); }

    void GerarAssinarValidar() override
    {
        // Signing generates the XML itself: generating it first as well
        // would only write the same text twice.
        m_nfe.NotasFiscais().Assinar();
        m_nfe.NotasFiscais().Validar();
    }

    std::string XMLOriginal() override { return m_nfe.NotasFiscais().Items(0).XMLOriginal(); }
    std::string ErroValidacaoCompleto() override { return m_nfe.NotasFiscais().Items(0).ErroValidacaoCompleto; }
    std::string ErroRegrasdeNegocios() override { return m_nfe.NotasFiscais().Items(0).ErroRegrasdeNegocios; }

    void Enviar(bool assinar) override
    {
        // Reset for each send, so a pending result does not carry over to the next note.
        m_pendente = false;
        try {
            if (assinar) {
                m_nfe.Enviar(0LL, false, true, false);
            } else {
                // The handler below reads the codes of both services, so answers left from an
                // earlier send must be gone before a note that is already signed is sent.
                m_nfe.WebServices().Enviar().Clear();
                m_nfe.WebServices().Retorno().Clear();
                m_nfe.WebServices().Envia(0LL, true, false);
            }
        } catch (const EZarDFeExceptionTimeOut &) {
            // A timeout leaves the outcome unknown whatever codes were read, so none are looked
            // at.
            m_pendente = true;
            throw;
        } catch (...) {
            auto &envio = m_nfe.WebServices().Enviar();
            const int lote = envio.cStat;
            const int recibo = m_nfe.WebServices().Retorno().cStat;
            // The note left and no answer could be read (the connection
            // closed before it, it was too large or unreadable): the
            // authority may hold it authorised all the same.
            const bool respostaPerdida = envio.TrocaIniciada() && lote == 0;
            // A batch code of 103 with a receipt code of 0 is pending: the batch was received but
            // no result was read. With 103 and any other receipt code except 105 there is a final
            // answer, so it is not. A batch code of 0 counts only if the exchange had begun.
            m_pendente = recibo == kLoteEmProcessamento || (recibo == 0 && lote == kLoteRecebido)
                         || lote == kLoteEmProcessamento || respostaPerdida;
            throw;
        }
    }
    int EnvioCStat() override { return m_nfe.WebServices().Enviar().cStat; }
    std::string EnvioXMotivo() override { return m_nfe.WebServices().Enviar().xMotivo; }
    std::string EnvioRecibo() override { return m_nfe.WebServices().Enviar().Recibo; }
    bool EnvioPendente() override { return m_pendente; }

    bool ConsultarSituacao(int &cStat, std::string &xMotivo, bool &outroDocumento) override
    {
        auto &consulta = m_nfe.WebServices().Consulta();
        // Empties the previous protocol, whose digest would otherwise be taken for this query's
        // answer in the handler below.
        consulta.Clear();
        NotaFiscal &nota = m_nfe.NotasFiscais().Items(0);
        consulta.NFeChave = nota.NumID();
        outroDocumento = false;
        // The protocol is paired with this document only when its digest
        // is this document's: another version signed under the same key
        // (its record lost) is not the one the authority holds.
        TConfiguracoesNFe &conf = m_nfe.Configuracoes();
        const bool validar = conf.Geral.ValidarDigest;
        conf.Geral.ValidarDigest = true;
        bool autorizada = false;
        try {
            autorizada = consulta.Executar();
        } catch (...) {
            // The setting is restored here as well as on the normal path, before a rethrow can
            // leave the method.
            conf.Geral.ValidarDigest = validar;
            const std::string digest = consulta.protNFe.digVal;
            // Without a digest, or with one equal to this note's, the failure has another cause
            // and goes to the caller, with cStat and xMotivo not yet written. A different digest
            // is reported through outroDocumento, and the method then returns false with the codes
            // filled in.
            if (digest.empty() || digest == nota.NFe.signature.DigestValue)
                throw;
            outroDocumento = true;
        }
        conf.Geral.ValidarDigest = validar;
        cStat = consulta.cStat;
        xMotivo = consulta.xMotivo;
        return autorizada;
    }

    std::string ErroGravacao() override { return m_nfe.NotasFiscais().Items(0).ErroGravacao; }

private:
    static constexpr int kLoteRecebido = 103;
    static constexpr int kLoteEmProcessamento = 105;

    TZarNFe m_nfe;
    bool m_pendente = false;
};

} // namespace

std::unique_ptr<INFCeComponente> NovoComponenteNFCe(const TServiceSettings &settings)
{
    return std::make_unique<TComponenteZarNFe>(settings);
}

} // namespace zel::cobrel
