/*
 * Converts the event types, layouts, schemas, models and versions of the NF-e service layer to and
 * from the texts and numbers that stand for them. Some tables are indexed by the enumerator's
 * ordinal, so their row order must follow the enumeration; others pair value and text and are
 * searched through the shared lookup helpers. Event codes read from an NF-e go through a smaller
 * table, built on first use from the flagged rows of the full one, because some codes belong to
 * two event types.
 */
#include "nfe/codes/dfe_services.h"

#include <array>
#include <cmath>

namespace zel::nfe {

// Row i belongs to the enumerator with ordinal i. Nothing checks the match, so a row inserted out
// of place shifts the codes of the rows after it. Several codes occur twice, for example "110112"
// at ordinals 7 and 53, and the flag decides which of the two an NF-e text can reach. Never flag
// both rows of such a pair.
const TipoEventoInfo TabelaTipoEvento[kTipoEventoCount] = {
    {"-99999", "NaoMapeado", true}, // teNaoMapeado
    {"110110", "CCe", true}, // teCCe
    {"110111", "Cancelamento", true}, // teCancelamento
    {"210200", "ManifDestConfirmacao", true}, // teManifDestConfirmacao
    {"210210", "ManifDestCiencia", true}, // teManifDestCiencia
    {"210220", "ManifDestDesconhecimento", true}, // teManifDestDesconhecimento
    {"210240", "ManifDestOperNaoRealizada", true}, // teManifDestOperNaoRealizada
    {"110112", "Encerramento", false}, // teEncerramento
    {"110113", "EPEC", false}, // teEPEC
    {"110114", "InclusaoCondutor", false}, // teInclusaoCondutor
    {"110160", "MultiModal", false}, // teMultiModal
    {"310620", "RegistroPassagem", false}, // teRegistroPassagem
    {"510620", "RegistroPassagemBRId", false}, // teRegistroPassagemBRId
    {"110140", "EPECNFe", true}, // teEPECNFe
    {"610600", "RegistroCTe", true}, // teRegistroCTe
    {"610501", "RegistroPassagemNFeCancelado", false}, // teRegistroPassagemNFeCancelado
    {"610550", "RegistroPassagemNFeRFID", false}, // teRegistroPassagemNFeRFID
    {"610601", "CTeCancelado", true}, // teCTeCancelado
    {"610611", "MDFeCancelado", false}, // teMDFeCancelado
    {"990900", "VistoriaSuframa", true}, // teVistoriaSuframa
    {"111500", "PedProrrog1", true}, // tePedProrrog1
    {"111501", "PedProrrog2", true}, // tePedProrrog2
    {"111502", "CanPedProrrog1", true}, // teCanPedProrrog1
    {"111503", "CanPedProrrog2", true}, // teCanPedProrrog2
    {"411500", "EventoFiscoPP1", false}, // teEventoFiscoPP1
    {"411501", "EventoFiscoPP2", false}, // teEventoFiscoPP2
    {"411502", "EventoFiscoCPP1", false}, // teEventoFiscoCPP1
    {"411503", "EventoFiscoCPP2", false}, // teEventoFiscoCPP2
    {"610500", "RegistroPassagemNFe", true}, // teRegistroPassagemNFe
    {"990910", "ConfInternalizacao", true}, // teConfInternalizacao
    {"000000", "CTeAutorizado", false}, // teCTeAutorizado
    {"610610", "MDFeAutorizado", true}, // teMDFeAutorizado
    {"610110", "PrestDesacordo", false}, // tePrestDesacordo
    {"110170", "GTV", false}, // teGTV
    {"310610", "MDFeAutorizado2", false}, // teMDFeAutorizado2
    {"110115", "NaoEmbarque", false}, // teNaoEmbarque
    {"310611", "MDFeCancelado2", false}, // teMDFeCancelado2
    {"610614", "MDFeAutorizadoComCTe", true}, // teMDFeAutorizadoComCTe
    {"610510", "RegPasNfeProMDFe", true}, // teRegPasNfeProMDFe
    {"610514", "RegPasNfeProMDFeCte", true}, // teRegPasNfeProMDFeCte
    {"610554", "RegPasAutMDFeComCte", true}, // teRegPasAutMDFeComCte
    {"610615", "CancelamentoMDFeAutComCTe", true}, // teCancelamentoMDFeAutComCTe
    {"790700", "AverbacaoExportacao", true}, // teAverbacaoExportacao
    {"240130", "AutCteComplementar", false}, // teAutCteComplementar
    {"240131", "CancCteComplementar", false}, // teCancCteComplementar
    {"240140", "CTeSubstituicao", false}, // teCTeSubstituicao
    {"240150", "CTeAnulacao", false}, // teCTeAnulacao
    {"240160", "LiberacaoEPEC", false}, // teLiberacaoEPEC
    {"240170", "LiberacaoPrazoCanc", false}, // teLiberacaoPrazoCanc
    {"440130", "AutorizadoRedespacho", false}, // teAutorizadoRedespacho
    {"440140", "AutorizadoRedespIntermed", false}, // teautorizadoRedespIntermed
    {"440150", "AutorizadoSubcontratacao", false}, // teAutorizadoSubcontratacao
    {"440160", "AutorizadoServMultimodal", false}, // teautorizadoServMultimodal
    {"110112", "CancelamentoPorSubstituicao", true}, // teCancSubst
    {"110116", "AlteracaoPoltrona", false}, // teAlteracaoPoltrona
    {"110180", "", true}, // teComprEntrega
    {"110181", "", false}, // teCancComprEntrega
    {"110115", "", false}, // teInclusaoDFe
    {"240140", "", false}, // teAutorizadoSubstituicao
    {"240150", "", false}, // teAutorizadoAjuste
    {"240170", "", false}, // teLiberacaoPrazoCancelado
    {"110116", "", false}, // tePagamentoOperacao
    {"110117", "ExcessoBagagem", false}, // teExcessoBagagem
    {"310112", "EncerramentoFisco", false}, // teEncerramentoFisco
    {"110130", "ComprEntregaNFe", true}, // teComprEntregaNFe
    {"110131", "CancComprEntregaNFe", true}, // teCancComprEntregaNFe
    {"110150", "AtorInteressadoNFe", true}, // teAtorInteressadoNFe
    {"610130", "ComprEntregaCTe", true}, // teComprEntregaCTe
    {"610131", "CancComprEntregaCTe", true}, // teCancComprEntregaCTe
    {"110117", "", false}, // teConfirmaServMDFe
    {"110118", "", false}, // teAlteracaoPagtoServMDFe
    {"610111", "CancPrestDesacordo", false}, // teCancPrestDesacordo
    {"110190", "InsucessoEntregaCTe", false}, // teInsucessoEntregaCTe
    {"110191", "CancInsucessoEntregaCTe", false}, // teCancInsucessoEntregaCTe
    {"110192", "", true}, // teInsucessoEntregaNFe
    {"110193", "", true}, // teCancInsucessoEntregaNFe
    {"110750", "ConcFinanceira", true}, // teConcFinanceira
    {"110751", "CancConcFinanceira", true}, // teCancConcFinanceira
    {"510630", "RegistroPassagemMDFe", true}, // teRegistroPassagemMDFe
};

std::span<const CodeEntry<TdfeTpEvento>> TabelaTipoEventoNFe()
{
    // The lambda runs once, on the first call, and C++ guards that initialisation against
    // concurrent callers. Static storage keeps the returned span valid after the function ends.
    static const auto table = [] {
        // 36 is the number of rows flagged lidoEmNFe, and the two must change together. With fewer
        // flagged rows the tail would keep value-initialised entries; with more, the loop stops at
        // 36 and drops the rest.
        std::array<CodeEntry<TdfeTpEvento>, 36> rows{};
        std::size_t n = 0;
        // The loop index doubles as the enumerator, which holds only while the table keeps ordinal
        // order. Ordinal 53 becomes teCancSubst, while ordinal 7, which has the same code, is
        // skipped for its false flag.
        for (int i = 0; i < kTipoEventoCount && n < rows.size(); ++i)
            if (TabelaTipoEvento[i].lidoEmNFe)
                rows[n++] = {static_cast<TdfeTpEvento>(i), TabelaTipoEvento[i].codigo};
        return rows;
    }();
    return table;
}

// The underlying type is unsigned, so only the upper bound needs a test. A value of 79 or more
// gives an empty text. Two events that share a code give the same text, so the result does not
// always identify the event.
std::string TipoEventoParaTexto(TdfeTpEvento evento)
{
    const auto i = static_cast<int>(evento);
    return i < kTipoEventoCount ? std::string(TabelaTipoEvento[i].codigo) : std::string();
}

// An empty result has two meanings: the ordinal is past the table, or the row has no name, as for
// teInclusaoDFe.
std::string TipoEventoParaNome(TdfeTpEvento evento)
{
    const auto i = static_cast<int>(evento);
    return i < kTipoEventoCount ? std::string(TabelaTipoEvento[i].nome) : std::string();
}

// Codes found only on unflagged rows, such as "110113", have no entry to match here, although
// TipoEventoParaTexto can write them.
TdfeTpEvento TextoParaTipoEventoNFe(std::string_view text, bool &ok)
{
    return TextoParaEnumerado<TdfeTpEvento>(text, TabelaTipoEventoNFe(), ok);
}

// SchemaParaTexto indexes this array by ordinal and cuts three characters from the front, so each
// name needs the sch prefix and must stand at its enumerator's position.
const std::string_view NomesSchemaNFe[kSchemaCount] = {
    "schErro", "schNfe", "schcancNFe", "schInutNFe", "schEnvCCe", "schEnvEventoCancNFe",
    "schEnvConfRecebto", "schEnvEPEC", "schconsReciNFe", "schconsSitNFe", "schconsStatServ",
    "schconsCad", "schenvEvento", "schconsNFeDest", "schdownloadNFe", "schretEnviNFe",
    "schadmCscNFCe", "schdistDFeInt", "scheventoEPEC", "schCancSubst", "schPedProrrog1",
    "schPedProrrog2", "schCanPedProrrog1", "schCanPedProrrog2", "schManifDestConfirmacao",
    "schManifDestCiencia", "schManifDestDesconhecimento", "schManifDestOperNaoRealizada",
    "schCompEntrega", "schCancCompEntrega", "schAtorInteressadoNFe", "schInsucessoEntregaNFe",
    "schCancInsucessoEntregaNFe", "schConcFinanceira", "schCancConcFinanceira",
};

std::string SchemaParaTexto(TSchemaNFe schema)
{
    const auto i = static_cast<int>(schema);
    if (i >= kSchemaCount)
        return {};
    // The case of the remainder is kept: schcancNFe gives "cancNFe", while schInutNFe gives
    // "InutNFe". substr throws when the name is shorter than three characters, as a row left blank
    // would be.
    return std::string(NomesSchemaNFe[i].substr(3));
}

namespace {

// Each stem is the letter e followed by an event code of TabelaTipoEvento: schCancSubst has
// "e110112", the code of teCancSubst. Rows are found by value, so their order is free.
// schenvEvento, the schema of three layouts, has no row.
constexpr CodeEntry<TSchemaNFe> kStemsEvento[] = {
    {TSchemaNFe::schEnvCCe, "e110110"},
    {TSchemaNFe::schcancNFe, "e110111"},
    {TSchemaNFe::schCancSubst, "e110112"},
    {TSchemaNFe::schEnvEPEC, "e110140"},
    {TSchemaNFe::schPedProrrog1, "e111500"},
    {TSchemaNFe::schPedProrrog2, "e111501"},
    {TSchemaNFe::schCanPedProrrog1, "e111502"},
    {TSchemaNFe::schCanPedProrrog2, "e111503"},
    {TSchemaNFe::schManifDestConfirmacao, "e210200"},
    {TSchemaNFe::schManifDestCiencia, "e210210"},
    {TSchemaNFe::schManifDestDesconhecimento, "e210220"},
    {TSchemaNFe::schManifDestOperNaoRealizada, "e210240"},
    {TSchemaNFe::schCompEntrega, "e110130"},
    {TSchemaNFe::schCancCompEntrega, "e110131"},
    {TSchemaNFe::schAtorInteressadoNFe, "e110150"},
    {TSchemaNFe::schInsucessoEntregaNFe, "e110192"},
    {TSchemaNFe::schCancInsucessoEntregaNFe, "e110193"},
    {TSchemaNFe::schConcFinanceira, "e110750"},
    {TSchemaNFe::schCancConcFinanceira, "e110751"},
};

// The position is the layout's ordinal, since the entries do not name it. Ordinals 7 to 9 share
// schenvEvento, and 0 and 12 share schNfe, so the mapping cannot be reversed. The last three, the
// URL layouts, hold schErro.
constexpr TSchemaNFe kSchemaDoLayOut[kLayOutCount] = {
    TSchemaNFe::schNfe,         TSchemaNFe::schconsReciNFe,  TSchemaNFe::schcancNFe,
    TSchemaNFe::schInutNFe,     TSchemaNFe::schconsSitNFe,   TSchemaNFe::schconsStatServ,
    TSchemaNFe::schconsCad,     TSchemaNFe::schenvEvento,    TSchemaNFe::schenvEvento,
    TSchemaNFe::schenvEvento,   TSchemaNFe::schconsNFeDest,  TSchemaNFe::schdownloadNFe,
    TSchemaNFe::schNfe,         TSchemaNFe::schretEnviNFe,   TSchemaNFe::schadmCscNFCe,
    TSchemaNFe::schdistDFeInt,  TSchemaNFe::scheventoEPEC,   TSchemaNFe::schErro,
    TSchemaNFe::schErro,        TSchemaNFe::schErro,
};

} // namespace

std::string TipoEventoParaNomeSchema(TSchemaNFe schema)
{
    return EnumeradoParaTexto<TSchemaNFe>(schema, kStemsEvento);
}

// "RecepcaoEvento" stands for three layouts and the empty text for three more, so writing a layout
// and reading it back need not give the same one.
const CodeEntry<TLayOut> TabelaLayOutServico[kLayOutCount] = {
    {TLayOut::LayNfeRecepcao, "NfeRecepcao"},
    {TLayOut::LayNfeRetRecepcao, "NfeRetRecepcao"},
    {TLayOut::LayNfeCancelamento, "NfeCancelamento"},
    {TLayOut::LayNfeInutilizacao, "NfeInutilizacao"},
    {TLayOut::LayNfeConsulta, "NfeConsultaProtocolo"},
    {TLayOut::LayNfeStatusServico, "NfeStatusServico"},
    {TLayOut::LayNfeCadastro, "NfeConsultaCadastro"},
    {TLayOut::LayNFeCCe, "RecepcaoEvento"},
    {TLayOut::LayNFeEvento, "RecepcaoEvento"},
    {TLayOut::LayNFeEventoAN, "RecepcaoEvento"},
    {TLayOut::LayNFeConsNFeDest, "NfeConsultaDest"},
    {TLayOut::LayNFeDownloadNFe, "NfeDownloadNF"},
    {TLayOut::LayNfeAutorizacao, "NfeAutorizacao"},
    {TLayOut::LayNfeRetAutorizacao, "NfeRetAutorizacao"},
    {TLayOut::LayAdministrarCSCNFCe, "AdministrarCSCNFCe"},
    {TLayOut::LayDistDFeInt, "NFeDistribuicaoDFe"},
    {TLayOut::LayNFCeEPEC, "EventoEPEC"},
    {TLayOut::LayNFeURLQRCode, ""},
    {TLayOut::LayURLConsultaNFe, ""},
    {TLayOut::LayURLConsultaNFCe, ""},
};

std::string LayOutParaServico(TLayOut layout)
{
    return EnumeradoParaTexto<TLayOut>(layout, TabelaLayOutServico);
}

TLayOut ServicoParaLayOut(std::string_view text, bool &ok)
{
    return TextoParaEnumerado<TLayOut>(text, TabelaLayOutServico, ok);
}

// schErro has two sources here: an ordinal of 20 or more, and the URL layouts whose entries hold
// it.
TSchemaNFe LayOutParaSchema(TLayOut layout)
{
    const auto i = static_cast<int>(layout);
    return i < kLayOutCount ? kSchemaDoLayOut[i] : TSchemaNFe::schErro;
}

std::string ModeloDFParaTexto(TdfeModeloDF modelo)
{
    return EnumeradoParaTexto<TdfeModeloDF>(modelo, TabelaModeloDF);
}

TdfeModeloDF TextoParaModeloDF(std::string_view text, bool &ok)
{
    return TextoParaEnumerado<TdfeModeloDF>(text, TabelaModeloDF, ok);
}

// There is no range check: any value other than moNFCe, even one outside the enumeration, gives
// "NFe".
std::string ModeloDFParaPrefixo(TdfeModeloDF modelo)
{
    return modelo == TdfeModeloDF::moNFCe ? "NFCe" : "NFe";
}

std::string VersaoDFParaTexto(TdfeVersaoDF versao)
{
    // With no default label, compilers can warn when a new version lacks a case. A value outside
    // the enumeration falls past the switch to the empty text.
    switch (versao) {
    case TdfeVersaoDF::ve200: return "2.00";
    case TdfeVersaoDF::ve300: return "3.00";
    case TdfeVersaoDF::ve310: return "3.10";
    case TdfeVersaoDF::ve400: return "4.00";
    }
    return {};
}

// These literals must stay equal to the bounds in NumeroParaVersaoDF, so that each version
// survives the trip there and back.
double VersaoDFParaNumero(TdfeVersaoDF versao)
{
    switch (versao) {
    case TdfeVersaoDF::ve200: return 2.00;
    case TdfeVersaoDF::ve300: return 3.00;
    case TdfeVersaoDF::ve310: return 3.10;
    case TdfeVersaoDF::ve400: return 4.00;
    }
    return 0;
}

TdfeVersaoDF NumeroParaVersaoDF(double numero, bool &ok)
{
    ok = true;
    if (numero == 2.00 || numero < 3.00)
        return TdfeVersaoDF::ve200;
    if (numero >= 3.00 && numero < 3.10)
        return TdfeVersaoDF::ve300;
    // 3.10 has no exact binary form. The literal 3.10 meets this bound, but a computed value that
    // lands slightly below it falls in the ve300 range.
    if (numero >= 3.10 && numero < 4.00)
        return TdfeVersaoDF::ve310;
    if (numero >= 4.00)
        return TdfeVersaoDF::ve400;
    ok = false; // not a number: compares with none of the bounds
    return TdfeVersaoDF::ve310;
}

// The ordinal is itself the version number: veqr200 is 2 and gives "2". A new member must raise
// the limit of 3 here and in VersaoQRCodeParaNumero.
std::string VersaoQRCodeParaTexto(TdfeVersaoQrCode versao)
{
    const auto i = static_cast<int>(versao);
    return i <= 3 ? std::to_string(i) : std::string();
}

// 0.0 answers both for veqr000 and for a value above 3. The text form tells them apart, with "0"
// for the first and an empty text for the second.
double VersaoQRCodeParaNumero(TdfeVersaoQrCode versao)
{
    const auto i = static_cast<int>(versao);
    return i <= 3 ? static_cast<double>(i) : 0.0;
}

} // namespace zel::nfe
