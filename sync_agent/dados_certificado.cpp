#include "sync_agent/dados_certificado.h"

#include "common/util/certificado_pfx.h"
#include "common/util/cp1252.h"
#include "common/util/cript_senha.h"
#include "common/util/datetime.h"
#include "nfe/security/dfe_ssl.h"

#include <stdexcept>

namespace zel::lumaro {

namespace {

// The password as the PFX holds it: unscrambled, then in the code page the
// back office typed it in. A character the scrambling cannot carry would
// open nothing, so it is refused with its reason.
std::string senhaAberta(const std::string &scrambled)
{
    const std::string clear = DecriptSenha(scrambled);
    std::size_t pos = 0;
    while (pos < clear.size()) {
        const char32_t code = DecodeUtf8Char(clear, pos);
        if (code == kInvalidCodePoint || code > 0xFF)
            throw std::runtime_error("Senha do certificado com caractere que a cifra da senha não representa.");
    }
    return Utf8ToCp1252(clear);
}

} // namespace

ferrant::TRetDadosCertificado GetDadosCertificado(const std::string &Certificado, const std::string &Senha)
{
    nfe::TDFeSSL ssl;
    ssl.SetSSLCryptLib(nfe::TSSLCryptLib::cryOpenSSL);
    ssl.SetDadosPFX(PfxDoCertificado(Certificado));
    ssl.SetSenha(senhaAberta(Senha));
    ssl.CarregarCertificado();
    ferrant::TRetDadosCertificado r;
    r.EmitidoPara = ssl.CertRazaoSocial();
    r.NumeroSerie = ssl.CertNumeroSerie();
    r.Validade = ssl.CertDataVenc();
    return r;
}

TCertificadoTela DadosCertificadoPDV(const std::string &pfxColuna, const std::string &senhaColuna, double agora)
{
    const ferrant::TRetDadosCertificado dados =
        GetDadosCertificado(CertificadoDoPontoVenda(pfxColuna), senhaColuna);
    TCertificadoTela tela;
    tela.emitidoPara = dados.EmitidoPara;
    tela.numeroSerie = dados.NumeroSerie;
    tela.validade = FormatDateTime("dd/mm/yyyy", dados.Validade.value);
    tela.vencido = agora > dados.Validade.value;
    return tela;
}

} // namespace zel::lumaro
