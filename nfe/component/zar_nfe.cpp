/*
 * Takes a batch of NF-e documents from signing to the tax authority's answer, and keeps the link
 * between the component and its receipt layout. Enviar checks the list, signs and validates it and
 * hands over to TWebServices::Envia, which sends the batch and, when the answer is not yet final,
 * queries the receipt. A failed step leaves Envia as an exception, so printing is reached just
 * after a success. The remaining methods turn configuration and document fields into the inputs of
 * the schema and QR code helpers.
 */
#include "nfe/component/zar_nfe.h"

#include "nfe/webservices/nfe_consulta.h"
#include "nfe/webservices/nfe_recepcao.h"
#include "nfe/webservices/nfe_status_servico.h"
#include "nfe/security/text_util.h"
#include "nfe/webservices/qrcode_nfce.h"
#include "nfe/xml/fuso_horario.h"

#include "common/util/document_validators.h"

namespace zel::nfe {

namespace {

constexpr double versao310 = 3.10;
// Versions are doubles and 3.10 has no exact binary form, so EhAutorizacao compares within this
// margin instead of testing for equality.
constexpr double folgaVersao = 1e-9;
constexpr int modeloNFCe = 65;
constexpr int ufSemAutorizacao310 = 13;
constexpr int maximoNFe = 50;
constexpr int loteRecebido = 103;

// "-03:00" as minutes; 0 when it is no offset.
int minutosDoFuso(const std::string &texto)
{
    if (texto.size() != 6 || (texto[0] != '-' && texto[0] != '+') || texto[3] != ':')
        return 0;
    for (int i : {1, 2, 4, 5})
        if (texto[static_cast<std::size_t>(i)] < '0' || texto[static_cast<std::size_t>(i)] > '9')
            return 0;
    // "-03:00" gives (0 * 10 + 3) * 60 + 0 = 180, returned as -180; "+05:30" gives 330.
    const int minutos = ((texto[1] - '0') * 10 + (texto[2] - '0')) * 60 + (texto[4] - '0') * 10 + (texto[5] - '0');
    return texto[0] == '-' ? -minutos : minutos;
}

} // namespace

// The system and state modes just pick a mode; the state itself comes later, as an argument of
// offsetMinutos. The manual offset is fixed here, and a malformed TimeZoneStr ends as offset 0.
TFusoHorario FusoDaConfiguracao(const TTimeZoneConf &conf)
{
    TFusoHorario fuso;
    switch (conf.ModoDeteccao) {
    case TTimeZoneModoDeteccao::tzSistema: fuso.modo = TFusoHorario::Modo::Sistema; break;
    case TTimeZoneModoDeteccao::tzPCN: fuso.modo = TFusoHorario::Modo::UF; break;
    case TTimeZoneModoDeteccao::tzManual:
        fuso.modo = TFusoHorario::Modo::Fixo;
        fuso.offsetFixoMinutos = minutosDoFuso(conf.TimeZoneStr);
        break;
    }
    return fuso;
}

// ---- Web services ------------------------------------------------------------------------------

TWebServices::TWebServices(TZarNFe &owner)
    : m_statusServico(std::make_unique<TNFeStatusServico>(owner)), m_enviar(std::make_unique<TNFeRecepcao>(owner)),
      m_retorno(std::make_unique<TNFeRetRecepcao>(owner)), m_consulta(std::make_unique<TNFeConsulta>(owner))
{
}

// Defined here, where the service classes are complete: unique_ptr needs the full type to delete,
// and the header just forward-declares them.
TWebServices::~TWebServices() = default;

bool TWebServices::Envia(long long ALote, bool ASincrono, bool AZipado)
{
    return Envia(std::to_string(ALote), ASincrono, AZipado);
}

bool TWebServices::Envia(const std::string &ALote, bool ASincrono, bool AZipado)
{
    m_enviar->Clear();
    m_retorno->Clear();
    m_enviar->Lote = trimBlanks(ALote);
    m_enviar->Sincrono = ASincrono;
    m_enviar->Zipado = AZipado;
    if (!m_enviar->Executar())
        throw EZarDFeException(m_enviar->Msg());
    // A synchronous answer is final unless it brings both a receipt and status 103; an
    // asynchronous one goes on to the query in any case. The flag is read back from the service
    // object, so a change made to it during Executar counts.
    if (m_enviar->Sincrono && (m_enviar->Recibo.empty() || m_enviar->cStat != loteRecebido))
        return true;
    // Received for later processing: ask for the batch's result.
    m_retorno->Recibo = m_enviar->Recibo;
    if (!m_retorno->Executar())
        throw EZarDFeException(m_retorno->Msg());
    return true;
}

// ---- Receipt layout link -----------------------------------------------------------------------

TZarNFeDANFEClass::~TZarNFeDANFEClass()
{
    if (m_zarNFe != nullptr)
        m_zarNFe->SetDANFE(nullptr);
}

// ---- Component -------------------------------------------------------------------------------

TZarNFe::TZarNFe()
{
    SSL().NameSpaceURI = kNameSpaceNFe;
    m_webServices = std::make_unique<TWebServices>(*this);
}

TZarNFe::~TZarNFe()
{
    // The layout is not owned. Clearing its back pointer keeps its destructor from calling into a
    // component that is gone.
    if (m_danfe != nullptr)
        m_danfe->m_zarNFe = nullptr;
}

void TZarNFe::SetDANFE(TZarNFeDANFEClass *value)
{
    if (value == m_danfe)
        return;
    if (m_danfe != nullptr)
        m_danfe->m_zarNFe = nullptr;
    m_danfe = value;
    if (value != nullptr) {
        // A layout serves one component at a time. Were the former owner left pointing at it, that
        // owner's destructor would later clear the link made here.
        if (value->m_zarNFe != nullptr && value->m_zarNFe != this)
            value->m_zarNFe->m_danfe = nullptr;
        value->m_zarNFe = this;
    }
}

bool TZarNFe::Enviar(long long ALote, bool Imprimir, bool Sincrono, bool Zipado)
{
    return Enviar(std::to_string(ALote), Imprimir, Sincrono, Zipado);
}

bool TZarNFe::Enviar(const std::string &ALote, bool Imprimir, bool Sincrono, bool Zipado)
{
    WebServices().Enviar().Clear();
    WebServices().Retorno().Clear();
    // GerarException raises unless the log handler marks the failure handled, so the false returns
    // here and below are reached just in the handled case.
    if (m_notasFiscais.Count() <= 0) {
        GerarException("ERRO: Nenhuma NF-e adicionada ao Lote");
        return false;
    }
    if (m_notasFiscais.Count() > maximoNFe) {
        GerarException("ERRO: Conjunto de NF-e transmitidas (máximo de 50 NF-e) excedido. Quantidade atual: "
                       + std::to_string(m_notasFiscais.Count()));
        return false;
    }
    // Signing comes first, so that validation sees the documents as they will be sent.
    m_notasFiscais.Assinar();
    m_notasFiscais.Validar();
    const bool result = WebServices().Envia(ALote, Sincrono, Zipado);
    if (Imprimir && m_danfe != nullptr)
        for (int i = 0; i < m_notasFiscais.Count(); ++i)
            if (CstatProcessado(m_notasFiscais[i].cStat()))
                m_danfe->ImprimirDANFE(&m_notasFiscais[i].NFe);
    return result;
}

std::string TZarNFe::GetNomeModeloDFe()
{
    return Configuracoes().Geral.ModeloDF() == TdfeModeloDF::moNFCe ? "NFCe" : "NFe";
}

std::string TZarNFe::GetNameSpaceURI()
{
    return kNameSpaceNFe;
}

bool TZarNFe::EhAutorizacao(double versao, int modelo, int cUF)
{
    // 4.00 lies above the margin and gives true; 3.10 falls inside it and gives false just for
    // model 65 in state 13; 2.00 falls below and gives false.
    if (versao > versao310 + folgaVersao)
        return true;
    if (versao > versao310 - folgaVersao)
        return !(modelo == modeloNFCe && cUF == ufSemAutorizacao310);
    return false;
}

std::string TZarNFe::GerarNomeArqSchema(TLayOut layout, double versao)
{
    const TSchemaNFe schema = LayOutParaSchema(layout);
    if (schema == TSchemaNFe::schErro)
        return {};
    double encontrada = versao;
    return Schemas().Localizar(Configuracoes().Arquivos.PathSchemas(), SchemaParaTexto(schema), encontrada);
}

int TZarNFe::AjustarVersaoQRCode(double versaoDF)
{
    return nfe::AjustarVersaoQRCode(Configuracoes().Geral.VersaoQRCode, versaoDF);
}

std::string TZarNFe::GetURLQRCode(const TNFe &nfe)
{
    TDadosQRCodeNFCe dados;
    dados.chNFe = OnlyDigits(nfe.infNFe.ID);
    dados.cUF = nfe.Ide.cUF;
    dados.tpAmb = nfe.Ide.tpAmb;
    dados.dEmi = nfe.Ide.dEmi;
    const TFusoHorario fuso = FusoDaConfiguracao(Configuracoes().WebServices.TimeZoneConf);
    dados.dhEmi = FormatarDataHoraComOffset(nfe.Ide.dEmi, fuso.offsetMinutos(nfe.Ide.cUF, nfe.Ide.dEmi));
    dados.DigestValue = nfe.signature.DigestValue;
    dados.vNF = nfe.Total.ICMSTot.vNF.raw();
    dados.vICMS = nfe.Total.ICMSTot.vICMS.raw();
    // A foreign buyer's identifier takes precedence and is kept whole, as it may hold letters;
    // CNPJ or CPF is cut to its digits. Without either, cDest stays empty.
    dados.cDest = !nfe.Dest.idEstrangeiro.empty() ? nfe.Dest.idEstrangeiro : OnlyDigits(nfe.Dest.CNPJCPF);
    dados.VersaoDF = nfe.infNFe.Versao;
    TConfigQRCodeNFCe config;
    config.CSC = Configuracoes().Geral.CSC();
    config.IdCSC = Configuracoes().Geral.IdCSC();
    config.VersaoQRCode = Configuracoes().Geral.VersaoQRCode;
    // The qualifier reaches the free function, which this member would otherwise hide. The
    // parameter nfe does not get in the way, since lookup before :: considers no variables.
    return nfe::GetURLQRCode(Servicos(), dados, config);
}

std::string TZarNFe::GetURLConsultaNFCe(int cUF, TdfeTipoAmbiente tpAmb, double versao)
{
    return nfe::GetURLConsultaNFCe(Servicos(), cUF, tpAmb, versao, Configuracoes().Geral.VersaoQRCode);
}

} // namespace zel::nfe
