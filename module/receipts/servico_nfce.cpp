#include "module/receipts/servico_nfce.h"

#include "common/db/database_error.h"
#include "common/util/certificado_pfx.h"
#include "common/util/cp1252.h"
#include "common/util/cript_senha.h"
#include "common/log/log.h"
#include "common/report/receipt_render.h"
#include "module/boundary/error_slot.h"
#include "module/receipts/ambiente.h"
#include "module/receipts/comprovantes.h"
#include "module/receipts/vias_tef.h"

#include <sstream>
#include <stdexcept>

namespace zel::ferrant {

namespace {

// A print that failed is not the caller's failure (the sale goes on), but
// it is written to the log and left in the error slot, so the checkout can
// offer to print again.
void falhaDeImpressao(const char *metodo) noexcept
{
    const std::string mensagem = CurrentExceptionMessage();
    WriteLog(std::string(metodo) + ": falha na impressão: " + mensagem);
    SetError(kErroOperacao, mensagem);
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
        if (notas.LoadFromStream(in, false))
            return true;
        // Read, but no note in it ("<x>", "<NFe/>"...): a false answer
        // always comes with its reason.
        notas.Clear();
        return SetError(kErroOperacao, "O documento não contém uma NF-e (NFe com infNFe, ou nfeProc) para impressão.");
    } catch (...) {
        // A document the reader gave up on half-way must never print as a
        // receipt: the list is left empty.
        try {
            std::lock_guard lock{m_dm.mtxDocumentos};
            m_dm.ZarNFe.NotasFiscais().Clear();
        } catch (...) {
        }
        return SetError(kErroOperacao, CurrentExceptionMessage());
    }
}

void TNFE::Imprimir(std::int32_t /*Id*/) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxDocumentos};
        // Nothing loaded: said before any printer is looked up.
        if (m_dm.ZarNFe.NotasFiscais().Count() == 0)
            throw std::runtime_error("Nenhuma NF-e carregada para impressão.");
        auto &danfe = m_dm.DANFeNFCe;
        danfe.Impressora = m_dm.DestinoImpressao();
        danfe.MostraPreview = false;
        danfe.MostraStatus = false;
        danfe.MostraSetup = false;
        m_dm.ZarNFe.NotasFiscais().Imprimir();
    } catch (...) {
        falhaDeImpressao("Imprimir");
    }
}

template <typename Corpo>
bool TNFE::comprovante(IError **AErro, Corpo &&corpo) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxDocumentos};
        // One attachment serves every voucher (a sale prints two or three):
        // attaching for each took longer than its queries.
        const bool mantida = m_dm.conexao.Aberta();
        try {
            corpo(m_dm.conexao.Abrir());
        } catch (const db::ConnectionLost &) {
            // The kept attachment went away while idle: the voucher goes
            // again on a new one (nothing was printed before its queries).
            m_dm.conexao.Fechar();
            if (!mantida)
                throw;
            try {
                corpo(m_dm.conexao.Abrir());
            } catch (...) {
                m_dm.conexao.Fechar();
                throw;
            }
        } catch (...) {
            // It may be what failed: the next voucher attaches anew.
            m_dm.conexao.Fechar();
            throw;
        }
        return true;
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

bool TNFE::IprimirMov(std::int32_t Id, IError **AErro) noexcept
{
    return comprovante(AErro, [&](db::Connection &conexao) {
        report::Imprimir(MontarImpMov(conexao, Id), m_dm.DestinoImpressao(), 1);
    });
}

bool TNFE::ImprimirSangriaSuprimento(std::int32_t AId, std::int32_t AQtdVias, std::int32_t AUsuarioId,
                                     const std::string &Operacao, IError **AErro) noexcept
{
    if (Nulo(&Operacao))
        return HandOut(AErro, ArgumentoNulo("ImprimirSangriaSuprimento", "Operacao"));
    if (AQtdVias == 0)
        return true;
    return comprovante(AErro, [&](db::Connection &conexao) {
        const auto doc = MontarImpSangriaSuprimento(conexao, AId, AUsuarioId, Operacao);
        report::Imprimir(doc, m_dm.DestinoImpressao(), AQtdVias);
    });
}

bool TNFE::ImprimirFechamentoSessao(std::int32_t IdSessao, std::int32_t AQtdVias, IError **AErro) noexcept
{
    if (AQtdVias == 0)
        return true;
    return comprovante(AErro, [&](db::Connection &conexao) {
        const auto doc = MontarImpSessaoCaixa(conexao, IdSessao, m_dm.Settings.danfe.Sistema);
        report::Imprimir(doc, m_dm.DestinoImpressao(), AQtdVias);
    });
}

bool TNFE::GetDadosCertificado(const std::string &Certificado, const std::string &Senha,
                               TRetDadosCertificado &ARetorno, IError **AErro) noexcept
{
    if (Nulo(&Certificado) || Nulo(&Senha) || Nulo(&ARetorno))
        return HandOut(AErro, ArgumentoNulo("GetDadosCertificado", Nulo(&Certificado) ? "Certificado"
                                                                   : Nulo(&Senha)     ? "Senha"
                                                                                     : "ARetorno"));
    try {
        std::lock_guard lock{m_dm.mtxDocumentos};
        auto &conf = m_dm.ZarNFe.Configuracoes();
        conf.Geral.SetSSLLib(nfe::TSSLLib::libOpenSSL);
        conf.Geral.SetSSLCryptLib(nfe::TSSLCryptLib::cryOpenSSL);
        conf.Geral.SetSSLHttpLib(nfe::TSSLHttpLib::httpOpenSSL);
        conf.Geral.SetSSLXmlSignLib(nfe::TSSLXmlSignLib::xsLibXml2);

        auto &ssl = m_dm.ZarNFe.SSL();
        ssl.SetDadosPFX(PfxDoCertificado(Certificado));
        ssl.SetSenha(senhaDoCertificado(Senha));
        // The checkout asks at every sale's start: the same PFX and password
        // as the last time are not read again (reading derives the keys from
        // the password thousands of times); another pair unloads the last.
        ssl.CarregarCertificadoSeNecessario();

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
    if (Nulo(&DataBase)) {
        SetError(kErroOperacao, ArgumentoNulo("SetConnection", "DataBase"));
        return;
    }
    try {
        std::lock_guard lock{m_dm.mtxDocumentos};
        m_dm.conexao.SetDatabase(DataBase);
    } catch (...) {
    }
}

bool TNFE::ValidaDocumento(std::int32_t TipoDoc, const std::string &Doc) noexcept
{
    if (Nulo(&Doc))
        return SetError(kErroOperacao, ArgumentoNulo("ValidaDocumento", "Doc"));
    try {
        std::lock_guard lock{m_dm.mtxDocumentos};
        m_dm.ZarValidador.TipoDocto = TipoDoc;
        m_dm.ZarValidador.Documento = Doc;
        return m_dm.ZarValidador.Validar();
    } catch (...) {
        return false;
    }
}

bool TNFE::ImprimirDuplicatas(std::int32_t IdMovimento, IError **AErro) noexcept
{
    return comprovante(AErro, [&](db::Connection &conexao) {
        if (const auto doc = MontarImpDuplicatas(conexao, IdMovimento))
            report::Imprimir(*doc, m_dm.DestinoImpressao(), 1);
    });
}

void TNFE::ImprimirViasTef(const TStringList &ListViasTef, std::int32_t ModeloImpressora) noexcept
{
    if (Nulo(&ListViasTef)) {
        SetError(kErroOperacao, ArgumentoNulo("ImprimirViasTef", "ListViasTef"));
        return;
    }
    try {
        std::lock_guard lock{m_dm.mtxImpressora};
        auto &impressora = m_dm.ZarPosPrinter1;
        struct Desativar {
            printer::TZarPosPrinter &p;
            ~Desativar()
            {
                try {
                    p.Desativar();
                } catch (...) {
                }
            }
        } desativar{impressora};

        std::string porta = m_dm.Settings.impressora.PortaTef;
        if (porta.empty()) {
            const std::string destino = m_dm.DestinoImpressao();
            if (destino.rfind("PDF:", 0) == 0)
                throw std::runtime_error("Comprovantes TEF sem impressora de recibos: o destino " + destino +
                                         " não recebe comandos da impressora.");
            porta = "RAW:" + destino;
        }
        impressora.Desativar();
        impressora.SetPorta(porta);
        impressora.SetModelo(ModeloImpressora);
        impressora.SetTraduzirTags(true);
        impressora.ControlePorta = true;
        impressora.LinhasEntreCupons = 0;
        impressora.CortaPapel = true;
        impressora.Ativar();
        impressora.Buffer.Clear();
        MontarViasTef(impressora.Buffer, ListViasTef);
        impressora.Imprimir({}, false, true, true);
    } catch (...) {
        falhaDeImpressao("ImprimirViasTef");
    }
}

bool TNFE::ImprimirComprovantePIX(std::int32_t IdMovimento, IError **AErro) noexcept
{
    return comprovante(AErro, [&](db::Connection &conexao) {
        if (const auto doc = MontarImpPix(conexao, IdMovimento))
            report::Imprimir(*doc, m_dm.DestinoImpressao(), 1);
    });
}

} // namespace zel::ferrant
