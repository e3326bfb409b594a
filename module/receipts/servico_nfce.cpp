#include "module/receipts/servico_nfce.h"

#include "common/util/base64.h"
#include "common/util/cp1252.h"
#include "common/util/cript_senha.h"
#include "module/boundary/error_slot.h"

#include <sstream>
#include <stdexcept>

namespace zel::ferrant {

namespace {

constexpr const char *kComprovantesIndisponiveis =
    "Impressão de comprovantes não disponível nesta versão do módulo.";

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The certificate password goes to OpenSSL as 8-bit text. A character the
// scrambling cannot carry (above code 255) would open nothing, or something
// else, so it is refused with its reason.
std::string senhaDoCertificado(const std::string &scrambled)
{
    const std::string clear = DecriptSenha(scrambled);
    std::size_t pos = 0;
    while (pos < clear.size()) {
        const char32_t code = DecodeUtf8Char(clear, pos);
        if (code == kInvalidCodePoint || code > 0xFF)
            throw std::runtime_error(
                "Senha do certificado com caractere que a cifra da senha não representa (código acima de 255).");
    }
    return Utf8ToCp1252(clear);
}

} // namespace

bool TNFE::LoadFromStream(const TStringStream *AStream) noexcept
{
    if (!AStream)
        return SetErrorFmt(kErroOperacao, "Object '%s' is nil", "AStream");
    try {
        std::lock_guard lock{m_dm.mtxDocumentos};
        auto &notas = m_dm.ZarNFe.NotasFiscais();
        notas.Clear();
        std::istringstream in(*AStream);
        return notas.LoadFromStream(in, false);
    } catch (...) {
        return SetError(kErroOperacao, CurrentExceptionMessage());
    }
}

void TNFE::Imprimir(std::int32_t /*Id*/) noexcept
{
    // A receipt that cannot print is not the caller's failure: the sale
    // goes on. Without a receipt layout linked the component raises.
    try {
        std::lock_guard lock{m_dm.mtxDocumentos};
        m_dm.ZarNFe.NotasFiscais().Imprimir();
    } catch (...) {
    }
}

bool TNFE::IprimirMov(std::int32_t /*Id*/, IError **AErro) noexcept
{
    return HandOut(AErro, kComprovantesIndisponiveis);
}

bool TNFE::ImprimirSangriaSuprimento(std::int32_t /*AId*/, std::int32_t AQtdVias, std::int32_t /*AUsuarioId*/,
                                     const std::string & /*Operacao*/, IError **AErro) noexcept
{
    if (AQtdVias == 0)
        return true;
    return HandOut(AErro, kComprovantesIndisponiveis);
}

bool TNFE::ImprimirFechamentoSessao(std::int32_t /*IdSessao*/, std::int32_t AQtdVias, IError **AErro) noexcept
{
    if (AQtdVias == 0)
        return true;
    return HandOut(AErro, kComprovantesIndisponiveis);
}

bool TNFE::GetDadosCertificado(const std::string &Certificado, const std::string &Senha,
                               TRetDadosCertificado &ARetorno, IError **AErro) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxDocumentos};
        auto &conf = m_dm.ZarNFe.Configuracoes();
        conf.Geral.SetSSLLib(nfe::TSSLLib::libOpenSSL);
        conf.Geral.SetSSLCryptLib(nfe::TSSLCryptLib::cryOpenSSL);
        conf.Geral.SetSSLHttpLib(nfe::TSSLHttpLib::httpOpenSSL);
        conf.Geral.SetSSLXmlSignLib(nfe::TSSLXmlSignLib::xsLibXml2);

        auto &ssl = m_dm.ZarNFe.SSL();
        const std::string pfx = DecodeBase64(Utf8ToCp1252(trim(Certificado)));
        if (pfx.empty())
            throw std::runtime_error("Certificado vazio ou que não está em Base64.");
        ssl.SetDadosPFX(pfx);
        ssl.SetSenha(senhaDoCertificado(Senha));
        ssl.CarregarCertificado();

        TRetDadosCertificado dados;
        dados.EmitidoPara = ssl.CertRazaoSocial();
        dados.NumeroSerie = ssl.CertNumeroSerie();
        dados.Validade = ssl.CertDataVenc();
        ARetorno = std::move(dados);
        return true;
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

void TNFE::SetConnection(const std::string &DataBase) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxDocumentos};
        m_dm.conexao.SetDatabase(DataBase);
    } catch (...) {
    }
}

bool TNFE::ValidaDocumento(std::int32_t TipoDoc, const std::string &Doc) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxDocumentos};
        m_dm.ZarValidador.TipoDocto = TipoDoc;
        m_dm.ZarValidador.Documento = Doc;
        return m_dm.ZarValidador.Validar();
    } catch (...) {
        return false;
    }
}

bool TNFE::ImprimirDuplicatas(std::int32_t /*IdMovimento*/, IError **AErro) noexcept
{
    return HandOut(AErro, kComprovantesIndisponiveis);
}

void TNFE::ImprimirViasTef(const TStringList & /*ListViasTef*/, std::int32_t /*ModeloImpressora*/) noexcept
{
    // Failures of TEF-voucher printing are swallowed; the receipt printer
    // is not in this version of the module.
}

bool TNFE::ImprimirComprovantePIX(std::int32_t /*IdMovimento*/, IError **AErro) noexcept
{
    return HandOut(AErro, kComprovantesIndisponiveis);
}

} // namespace zel::ferrant
