#include "module/payments/servico_pix.h"

#include "common/app/home.h"
#include "common/log/log.h"
#include "common/util/cp1252.h"
#include "common/util/numbers.h"
#include "common/util/text.h"
#include "common/util/write_all.h"
#include "module/boundary/error_slot.h"
#include "payments/pix/pix_types.h"

#include <fcntl.h>
#include <qrencode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace zel::ferrant {

namespace fs = std::filesystem;

namespace {

constexpr const char *kVerifiqueCredenciais = "Verifique suas credenciais ou sua conexão com a internet.";
constexpr const char *kErroConsulta =
    "Erro ao carregar cobrança via PIX!\r\nVerifique suas credenciais ou sua conexão com a internet.";

/// The payment form code names files: letters, digits, "_" and "-" only.
bool CodigoSeguro(const std::string &codigo)
{
    for (unsigned char c : codigo)
        if (!std::isalnum(c) && c != '_' && c != '-')
            return false;
    return true;
}

/// The provider the last configuration attached; none when no known bank
/// was ever configured.
pix::TZarPSP &ProvedorAtual(pix::TZarPixCD &pix)
{
    if (!pix.PSP())
        throw std::runtime_error("Nenhum banco de integração PIX configurado.");
    return *pix.PSP();
}

fs::path PastaCertificados(const TFerrantSettings &settings)
{
    const fs::path pasta = homeFolder() / settings.pix.PastaCertificados;
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (!fs::is_directory(pasta))
        throw std::runtime_error("Não foi possível criar a pasta de certificados PIX: " + pasta.string());
    if (::chmod(pasta.c_str(), 0700) != 0)
        throw std::runtime_error("Não foi possível proteger a pasta de certificados PIX: " + pasta.string() + ": " +
                                 std::strerror(errno));
    return pasta;
}

constexpr const char *kValorNaoPositivo = "O valor da cobrança PIX deve ser maior que zero.";

/// The amount of a charge rounded once, to whole cents, half away from zero
/// (10.00499 is 10.00, not 10.0050 and then 10.01); zero for an amount
/// that is no more than zero once rounded, or no number at all.
Currency ValorDaCobranca(double valor)
{
    if (!std::isfinite(valor) || valor <= 0)
        return {};
    if (valor >= 9e14)
        throw std::out_of_range("valor fora da faixa de moeda");
    // RoundValue keeps a binary fraction such as 0.285 (0.28499...) on the
    // cent it was written with.
    const std::int64_t centavos = std::llround(RoundValue(valor, 2) * 100.0);
    return Currency::fromRaw(centavos * (Currency::kScale / 100));
}

} // namespace

bool TPixCobranca::GravarArquivoCertificado(const fs::path &arquivo, const std::string &conteudo)
{
    // Neither read nor written through a link or a file another account
    // left in the name: the key goes to a private name, then takes its own.
    try {
        if (ReadPlainFile(arquivo) == conteudo)
            return false;
    } catch (const std::exception &) {
        // Not a plain file of ours: replaced below.
    }
    WriteFileWhole(arquivo, conteudo, 0600, true);
    return true;
}

bool TPixCobranca::configurar(const TPixData &PixData)
{
    try {
        if (!CodigoSeguro(PixData.CodFormaPagamento))
            throw std::runtime_error("Código da forma de pagamento inválido para nome de arquivo.");
        auto &pix = m_dm.Pix();
        pix.Recebedor.SetNome(PixData.RecebedorNome);
        pix.Recebedor.SetCEP(PixData.RecebedorCep);
        pix.Recebedor.SetCidade(PixData.RecebedorCidade);
        pix.Recebedor.SetUF(PixData.RecebedorUf);
        switch (PixData.AmbientePix) {
        case 1: pix.Ambiente = pix::TZarPixCDAmbiente::ambProducao; break;
        case 2: pix.Ambiente = pix::TZarPixCDAmbiente::ambPreProducao; break;
        default: pix.Ambiente = pix::TZarPixCDAmbiente::ambTeste; break;
        }
        pix.TimeOut = 0;
        pix.Proxy = {};

        const int banco = PixData.BancoIntegracaoPix;
        pix::TZarPSPCertificate *psp = nullptr;
        switch (banco) {
        case 1: psp = m_dm.ZarPSPBancoDoBrasilV1.get(); break;
        case 2: psp = m_dm.ZarPSPItau.get(); break;
        case 3: psp = m_dm.ZarPSPSicredi.get(); break;
        case 4: psp = m_dm.ZarPSPSantander.get(); break;
        case 5: psp = m_dm.ZarPSPSicoob1.get(); break;
        case 6: psp = m_dm.ZarPSPBancoDoBrasilV2.get(); break;
        case 7: psp = m_dm.ZarPSPInter.get(); break;
        case 8: psp = m_dm.ZarPSPBradesco.get(); break;
        default:
            WriteLog(".dll -> Banco de integração PIX desconhecido: " + std::to_string(banco) +
                     ". Mantida a configuração anterior.");
            return true;
        }
        pix.SetPSP(psp);

        // Certificate files: key plus certificate, or a PFX.
        const char *extCertificado = nullptr;
        bool usaPfx = false;
        switch (banco) {
        case 2:
        case 3: extCertificado = ".cer"; break;
        case 4:
        case 8: usaPfx = true; break;
        case 5:
        case 6: extCertificado = ".pem"; break;
        case 7: extCertificado = ".crt"; break;
        default: break;
        }
        fs::path pasta;
        if (extCertificado || usaPfx)
            pasta = PastaCertificados(m_dm.Settings);
        bool regravado = false;
        const auto gravar = [&](const char *extensao, const std::string &conteudo) {
            const fs::path arquivo = pasta / (PixData.CodFormaPagamento + extensao);
            if (!conteudo.empty() && GravarArquivoCertificado(arquivo, conteudo))
                regravado = true;
            return arquivo.string();
        };
        // The key and the certificate are PEM text, written in the ANSI
        // code page with a line break after; a PFX is binary and goes to its
        // file byte for byte.
        const auto pem = [](const std::string &texto) { return texto.empty() ? texto : Utf8ToCp1252(texto) + "\r\n"; };
        // Named again only when they change: naming them drops the
        // provider's loaded certificate and its open connection.
        if (extCertificado) {
            const std::string chave = gravar(".key", pem(PixData.ApiCertificadoKey));
            const std::string certificado = gravar(extCertificado, pem(PixData.ApiCertificadoCrt));
            if (regravado || psp->ArquivoChavePrivada() != chave)
                psp->SetArquivoChavePrivada(chave);
            if (regravado || psp->ArquivoCertificado() != certificado)
                psp->SetArquivoCertificado(certificado);
            // A key file may be encrypted: its password is the bank's
            // certificate password (empty when none was given).
            psp->SetSenhaPFX(PixData.SenhaCertificadoPfx);
        } else if (usaPfx) {
            const std::string arquivo = gravar(".pfx", PixData.ApiCertificadoPfx);
            if (regravado || psp->ArquivoPFX() != arquivo)
                psp->SetArquivoPFX(arquivo);
            // As typed (UTF-8): OpenSSL reads a PFX password as UTF-8, so an
            // accented password in another code page would never open it.
            psp->SetSenhaPFX(PixData.SenhaCertificadoPfx);
        }

        psp->SetChavePIX(PixData.ChavePix);
        if (banco == 4) {
            auto *santander = static_cast<pix::TZarPSPSantander *>(psp);
            santander->SetConsumerKey(PixData.ApiClientId);
            santander->SetConsumerSecret(PixData.ApiClientSecret);
        } else {
            psp->SetClientID(PixData.ApiClientId);
            if (banco != 5)
                psp->SetClientSecret(PixData.ApiClientSecret);
        }
        if (banco == 1 || banco == 6) {
            auto *bb = static_cast<pix::TZarPSPBancoDoBrasil *>(psp);
            bb->BBAPIVersao = banco == 1 ? pix::TZarBBAPIVersao::apiVersao1 : pix::TZarBBAPIVersao::apiVersao2;
            bb->DeveloperApplicationKey = PixData.ChaveBasic;
        }
        return true;
    } catch (const std::exception &e) {
        WriteLog(".dll -> Erro carregando configurações PIX. Forma de pagamento: " + PixData.CodFormaPagamento +
                 "\r\n" + e.what());
        return false;
    }
}

bool TPixCobranca::Configurar(const TPixData &PixData) noexcept
{
    if (Nulo(&PixData))
        return SetError(kErroOperacao, ArgumentoNulo("Configurar", "PixData"));
    try {
        std::lock_guard lock{m_dm.mtxPix};
        return configurar(PixData);
    } catch (...) {
        return false;
    }
}

TMemoryStream TPixCobranca::GerarBmpQrCode(const std::string &texto)
{
    std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
        QRcode_encodeData(static_cast<int>(texto.size()), reinterpret_cast<const unsigned char *>(texto.data()), 0,
                          QR_ECLEVEL_L),
        &QRcode_free);
    if (!qr)
        throw std::runtime_error("Não foi possível gerar o QR Code: " + std::string(std::strerror(errno)));
    const int modulos = qr->width;
    const int lado = modulos + 8;
    const int linha = (lado * 3 + 3) / 4 * 4;
    const std::uint32_t dados = static_cast<std::uint32_t>(linha * lado);
    TMemoryStream bmp(54 + dados, 0);
    const auto u16 = [&](std::size_t pos, std::uint32_t v) {
        bmp[pos] = static_cast<std::uint8_t>(v);
        bmp[pos + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const auto u32 = [&](std::size_t pos, std::uint32_t v) {
        u16(pos, v & 0xFFFF);
        u16(pos + 2, v >> 16);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    u32(2, 54 + dados);
    u32(10, 54);
    u32(14, 40);
    u32(18, static_cast<std::uint32_t>(lado));
    u32(22, static_cast<std::uint32_t>(lado));
    u16(26, 1);
    u16(28, 24);
    u32(34, dados);
    u32(38, 2835);
    u32(42, 2835);
    for (int y = 0; y < lado; ++y) {
        // Rows bottom-up.
        std::uint8_t *p = bmp.data() + 54 + static_cast<std::size_t>(lado - 1 - y) * static_cast<std::size_t>(linha);
        for (int x = 0; x < lado; ++x) {
            const int mx = x - 4, my = y - 4;
            const bool preto = mx >= 0 && my >= 0 && mx < modulos && my < modulos &&
                               (qr->data[my * modulos + mx] & 1) != 0;
            const std::uint8_t cor = preto ? 0x00 : 0xFF;
            p[x * 3] = p[x * 3 + 1] = p[x * 3 + 2] = cor;
        }
    }
    return bmp;
}

bool TPixCobranca::GerarCobranca(const TPixData &PixData, TPixRetorno &ARetorno, IError **AErro) noexcept
{
    if (Nulo(&PixData) || Nulo(&ARetorno))
        return HandOut(AErro, ArgumentoNulo("GerarCobranca", Nulo(&PixData) ? "PixData" : "ARetorno"));
    const auto semCobranca = [&ARetorno](const char *mensagem) {
        ARetorno.TxId.clear();
        ARetorno.QrCode.clear();
        ARetorno.MsgCobranca = mensagem;
        return true;
    };
    try {
        std::lock_guard lock{m_dm.mtxPix};
        if (!configurar(PixData))
            return semCobranca(kVerifiqueCredenciais);
        auto &pix = m_dm.Pix();
        pix::TZarPSP &psp = ProvedorAtual(pix);
        // A charge of nothing is never asked for.
        const Currency valor = ValorDaCobranca(PixData.ValorPagamento);
        if (valor.raw() <= 0) {
            WriteLog(".dll -> " + std::string(kValorNaoPositivo) + " Forma de pagamento: " + PixData.CodFormaPagamento);
            return semCobranca(kValorNaoPositivo);
        }
        auto &cob = psp.epCob();
        cob.CobSolicitada.Clear();
        cob.CobSolicitada.setChave(psp.ChavePIX());
        cob.CobSolicitada.calendario.expiracao = 3600;
        cob.CobSolicitada.setSolicitacaoPagador("Cobranca dos servicos prestados");
        cob.CobSolicitada.valor.original = valor;
        cob.CobSolicitada.valor.modalidadeAlteracao = false;
        if (!cob.CriarCobrancaImediata()) {
            if (!psp.FalhaDeTransporte().empty()) {
                // No answer from the bank: its reason, not a refused request.
                WriteLog(".dll -> Falha ao gerar cobrança PIX. Forma de pagamento: " + PixData.CodFormaPagamento +
                         "\r\n" + psp.FalhaDeTransporte());
                ARetorno.TxId.clear();
                ARetorno.QrCode.clear();
                ARetorno.MsgCobranca = std::string(kVerifiqueCredenciais) + "\r\n" + psp.FalhaDeTransporte();
                return true;
            }
            WriteLog(".dll -> Dados do envio PIX incorretos. Retorno: \r\n" + cob.Problema.AsJSON());
            return semCobranca(kVerifiqueCredenciais);
        }
        ARetorno.TxId = cob.CobGerada.txId;
        ARetorno.QrCode = cob.CobGerada.pixCopiaECola;
        if (ARetorno.QrCode.empty())
            ARetorno.QrCode = pix.GerarQRCodeDinamico(cob.CobGerada.location);
        if (!ARetorno.QrCode.empty())
            ARetorno.StreamQrCode = std::make_unique<TMemoryStream>(GerarBmpQrCode(ARetorno.QrCode));
        return true;
    } catch (...) {
        // The reason (a certificate refused, a server not trusted...) goes
        // to the log as well as to the operator.
        const std::string mensagem = CurrentExceptionMessage();
        try {
            WriteLog(".dll -> Falha ao gerar cobrança PIX. Forma de pagamento: " + PixData.CodFormaPagamento +
                     "\r\n" + mensagem);
        } catch (...) {
        }
        return HandOut(AErro, mensagem);
    }
}

void TPixCobranca::VerificarLogPix(const std::string &ALogLine, bool &Tratado)
{
    const std::string linha = Trim(ALogLine);
    if (linha == "ResultCode:500" || linha == "ResultCode: 500 -") {
        ErroLogPix = true;
        Tratado = true;
    }
}

TPixRetorno TPixCobranca::ConsultaPix(const TPixData &PixData) noexcept
{
    TPixRetorno retorno;
    if (Nulo(&PixData)) {
        try {
            retorno.ErroCobranca = true;
            retorno.MsgCobranca = ArgumentoNulo("ConsultaPix", "PixData");
            SetError(kErroOperacao, retorno.MsgCobranca);
        } catch (...) {
        }
        return retorno;
    }
    try {
        std::lock_guard lock{m_dm.mtxPix};
        retorno.ErroCobranca = false;
        if (!configurar(PixData)) {
            retorno.ErroCobranca = true;
            return retorno;
        }
        auto &pix = m_dm.Pix();
        // The hook is bound for this query only: the object may be
        // released once it returns.
        struct Gancho {
            pix::TZarPixCD &pix;
            ~Gancho() { pix.QuandoGravarLog = nullptr; }
        } gancho{pix};
        try {
            pix.QuandoGravarLog = [this](const std::string &l, bool &t) { VerificarLogPix(l, t); };
            pix.NivelLog = 2;
            if (ErroLogPix)
                throw std::runtime_error("ResultCode: 500 -");
            auto &psp = ProvedorAtual(pix);
            auto &cob = psp.epCob();
            // No answer (the connection, a time-out): the charge may still be
            // paid, so the wait goes on and the next query asks again. Only
            // the bank's own answer or the operator ends it.
            const auto semResposta = [&] {
                ErroLogPix = false;   // the 500 the transport logged is none of the bank's
                WriteLog(".dll -> Consulta PIX sem resposta do banco; repetida na próxima consulta. TxId: " +
                         PixData.TxIdGerado + "\r\n" + psp.FalhaDeTransporte());
                retorno.MsgCobranca = "Sem resposta do banco; a cobrança será consultada novamente.\r\n" +
                                      psp.FalhaDeTransporte();
                retorno.CobrancoConcluida = false;
                retorno.ErroCobranca = false;
            };
            bool respondida = false;
            try {
                respondida = cob.ConsultarCobrancaImediata(PixData.TxIdGerado);
            } catch (const pix::EZarPixTokenIndisponivel &e) {
                // The token endpoint stumbled (5xx, 429) without refusing the
                // credentials: answered as the same status on the query
                // would be, so the charge, still open at the bank, is asked
                // for again.
                if (e.Status() == 500)
                    ErroLogPix = true;
                WriteLog(".dll -> Consulta PIX sem token do banco; repetida na próxima consulta. TxId: " +
                         PixData.TxIdGerado + "\r\n" + e.what());
                retorno.CobrancoConcluida = false;
                retorno.ErroCobranca = false;
                return retorno;
            } catch (const std::exception &) {
                if (psp.FalhaDeTransporte().empty())
                    throw;
                semResposta();   // the token request got no answer
                return retorno;
            }
            if (!respondida) {
                if (!psp.FalhaDeTransporte().empty())
                    semResposta();
                return retorno;
            }
            const auto status = cob.CobCompleta.status;
            retorno.StatusCobranca = pix::StatusCobrancaComoTexto(status);
            switch (status) {
            case pix::TZarPIXStatusCobranca::stcATIVA:
                retorno.MsgCobranca = "Cobrança está disponível, porém ainda não ocorreu pagamento!";
                retorno.CobrancoConcluida = false;
                break;
            case pix::TZarPIXStatusCobranca::stcCONCLUIDA:
                retorno.MsgCobranca = "Cobrança encontra-se paga!";
                retorno.CobrancoConcluida = true;
                if (cob.CobCompleta.pix.Count() > 0) {
                    retorno.TxId = cob.CobCompleta.pix[0].txid;
                    retorno.E2eId = cob.CobCompleta.pix[0].endToEndId;
                }
                break;
            default:
                // Neither active nor concluded: never booked as paid.
                retorno.MsgCobranca = "Cobrança não paga. Situação: " + pix::StatusCobrancaComoTexto(status);
                retorno.CobrancoConcluida = false;
                retorno.ErroCobranca = true;
                break;
            }
        } catch (const std::exception &e) {
            WriteLog(".dll -> Falha ao consultar cobranca PIX. \r\n" + std::string(e.what()));
            retorno.MsgCobranca = kErroConsulta;
            retorno.ErroCobranca = true;
        }
    } catch (...) {
        retorno.ErroCobranca = true;
    }
    return retorno;
}

TPixRetorno TPixCobranca::EncerraCobranca(const TPixData &PixData) noexcept
{
    if (Nulo(&PixData))
        return ConsultaPix(PixData);
    try {
        std::lock_guard lock{m_dm.mtxPix};
        if (configurar(PixData)) {
            auto &psp = ProvedorAtual(m_dm.Pix());
            auto &cob = psp.epCob();
            cob.CobRevisada.Clear();
            cob.CobRevisada.status = pix::TZarPIXStatusCobranca::stcREMOVIDA_PELO_USUARIO_RECEBEDOR;
            // Refused when the payer concluded it first, or when it is no
            // longer active: the query below says which.
            if (cob.RevisarCobrancaImediata(PixData.TxIdGerado))
                WriteLog(".dll -> Cobrança PIX encerrada no banco. TxId: " + PixData.TxIdGerado);
            else if (!psp.FalhaDeTransporte().empty())
                WriteLog(".dll -> Encerramento da cobrança PIX sem resposta do banco. TxId: " + PixData.TxIdGerado +
                         "\r\n" + psp.FalhaDeTransporte());
            else
                WriteLog(".dll -> Encerramento da cobrança PIX recusado pelo banco. TxId: " + PixData.TxIdGerado +
                         "\r\n" + cob.Problema.AsJSON());
        }
    } catch (const std::exception &e) {
        try {
            WriteLog(".dll -> Falha ao encerrar cobranca PIX. TxId: " + PixData.TxIdGerado + "\r\n" + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    // Whatever the end's answer, the charge's own state decides.
    return ConsultaPix(PixData);
}

} // namespace zel::ferrant
