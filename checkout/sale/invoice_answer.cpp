#include "checkout/sale/invoice_answer.h"
#include "checkout/sale/invoice_reason.h"

#include "common/app/home.h"
#include "common/datamodule/dm_conexao.h"
#include "common/fault/fault_point.h"

#include "common/log/log.h"
#include "common/util/datetime.h"
#include "common/util/text.h"
#include "common/util/write_all.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace zel::checkout {

namespace {

const char *const kSemReimpressao = "Não foi possível reimprimir a última venda !!";
const char *const kFalhaImpressao = "A impressão da venda falhou:";
const char *const kImprimirNovamente = "Verifique a impressora e tecle F10 para imprimir novamente.";
const char *const kSemGaveta = "Não foi possível abrir a gaveta de dinheiro:";
const char *const kVerifiqueGaveta = "Verifique a impressora da gaveta.";

std::string erroDe(const ferrant::Ref<ferrant::IError> &erro)
{
    return erro ? erro->GetMessage() : std::string();
}

std::string zerosAEsquerda(const std::string &numero, std::size_t largura)
{
    return numero.size() >= largura ? numero : std::string(largura - numero.size(), '0') + numero;
}

const char *const kMsgAguardandoSefaz =
    "Nota Fiscal enviada, aguardando a resposta da SEFAZ. Venda Finalizada !!\r\n"
    "A nota será concluída sozinha assim que a SEFAZ responder; pode continuar vendendo.";

std::string msgRespostaNaoGravada(const std::string &motivo)
{
    return "A nota da venda não pôde ser gravada no banco de dados:\r\n" + motivo +
           "\r\nA venda aguarda a nota e será concluída sozinha assim que houver espaço no disco; pode continuar "
           "vendendo.";
}

// The confirmed cards' vouchers of a sale not yet printed, one file per
// sale, each voucher ended by a form feed: the TEF forgets a card once it is
// confirmed, so a checkout stopped before printing them prints them at its
// next start.
std::filesystem::path arquivoVias(int idVenda)
{
    return homeFolder() / "ViasTef" / (std::to_string(idVenda) + ".txt");
}

std::vector<std::string> viasDoTexto(const std::string &texto)
{
    std::vector<std::string> vias;
    std::stringstream in(texto);
    std::string via;
    while (std::getline(in, via, '\f'))
        vias.push_back(via);
    return vias;
}

/// The vouchers kept for the sale; none when there is no file or it cannot
/// be read (ViasGuardadas tells the cashier of that one).
std::vector<std::string> viasGuardadasEmSilencio(int idVenda)
{
    try {
        if (const auto texto = ReadPlainFile(arquivoVias(idVenda)))
            return viasDoTexto(*texto);
    } catch (const std::exception &) {
    }
    return {};
}

/// Written whole, flushed with its folder, never through a name another
/// account of the shared home put there: a stop meanwhile leaves the old
/// file. Throws naming the file and the reason.
void gravaVias(int idVenda, const std::vector<std::string> &vias)
{
    sharedSubfolder(homeFolder(), "ViasTef");
    std::string texto;
    for (const std::string &via : vias)
        texto += via + '\f';
    WriteFileWhole(arquivoVias(idVenda), texto, 0660, true);
}

bool aguardandoSefaz(const db::ResultSet &nfe)
{
    return !nfe.empty() && !nfe.isNull("STATUSNFE") && nfe.getInt("STATUSNFE") == kStatusNFeAguardandoSefaz;
}

/// The number a refusal of a duplicate number names, without leading zeros:
/// the authority's names the key of the document sent (nNF is its 26th to
/// 34th digits); the invoice service's own says "o número N". Empty when
/// it names none.
std::string numeroRecusado(const db::ResultSet &nfe)
{
    const std::string chave = Trim(nfe.getString("CHAVEACESSO"));
    std::string numero;
    if (chave.size() == 44 && chave.find_first_not_of("0123456789") == std::string::npos) {
        numero = chave.substr(25, 9);
    } else {
        const std::string motivo = nfe.getString("XMOTIVO");
        const std::string marca = "o número ";
        const auto pos = motivo.find(marca);
        if (pos == std::string::npos)
            return {};
        for (std::size_t i = pos + marca.size(); i < motivo.size() && motivo[i] >= '0' && motivo[i] <= '9'; ++i)
            numero += motivo[i];
    }
    const auto primeiro = numero.find_first_not_of('0');
    return primeiro == std::string::npos ? std::string() : numero.substr(primeiro);
}

// Whether the authority's refusal `nfe` names the key of another note it
// holds under the number `numero` of the same model and series as the
// sale's own key ("... [chNFe:<44 digits>]", as the authority writes a 539).
bool outraNotaNoNumero(const db::ResultSet &nfe, const std::string &numero)
{
    const std::string propria = Trim(nfe.getString("CHAVEACESSO"));
    const std::string motivo = nfe.getString("XMOTIVO");
    const auto marca = motivo.find("chNFe:");
    if (marca == std::string::npos || propria.size() != 44)
        return false;
    std::string outra;
    for (std::size_t i = marca + 6; i < motivo.size() && outra.size() < 44; ++i) {
        if (motivo[i] >= '0' && motivo[i] <= '9')
            outra += motivo[i];
        else if (motivo[i] != ' ' || !outra.empty())
            break;
    }
    if (outra.size() != 44 || outra == propria)
        return false;
    // The issuer's CNPJ, model and series (digits 7 to 25) and the number
    // (26 to 34): this series' document under that number, another key.
    std::int64_t deOutra = 0, nosso = 0;
    return outra.substr(6, 19) == propria.substr(6, 19) && TryStrToInt64(outra.substr(25, 9), deOutra) &&
           TryStrToInt64(numero, nosso) && deOutra == nosso;
}

} // namespace

void PulsoGaveta(const std::string &destino)
{
    if (!destino.empty() && destino.front() == '/') {
        // The drawer's path may lie in the checkout's folder, which the
        // store's other accounts may write: never through a link or into a
        // FIFO put there, and a file is written at its end, never emptied.
        // A link only root can change (its printer's udev name under
        // /dev/serial/by-id) is followed to the device.
        const int fd = OpenPortPath(destino, false, true, 0644);
        // A device opens non-blocking; the pulse is one short write.
        const int estado = ::fcntl(fd, F_GETFL);
        if (estado >= 0)
            ::fcntl(fd, F_SETFL, estado & ~O_NONBLOCK);
        const bool escreveu = WriteAll(fd, kPulsoGaveta);
        const int erroEscrita = errno;
        const bool fechou = ::close(fd) == 0;
        if (!escreveu)
            throw std::runtime_error(destino + ": " + std::strerror(erroEscrita));
        if (!fechou)
            throw std::runtime_error(destino + ": " + std::strerror(errno));
        return;
    }
    // A queue name goes to the spooler as it is: no shell ever sees it.
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, destino.c_str(), "Gaveta", 0, nullptr);
    if (job <= 0)
        throw std::runtime_error(destino + ": " + cupsLastErrorString());
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, destino.c_str(), job, "Gaveta", CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE ||
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, kPulsoGaveta.data(), kPulsoGaveta.size()) != HTTP_STATUS_CONTINUE) {
        const std::string motivo = cupsLastErrorString();
        cupsFinishDocument(CUPS_HTTP_DEFAULT, destino.c_str());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, destino.c_str(), job, 0);
        throw std::runtime_error(destino + ": " + motivo);
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, destino.c_str()) != IPP_STATUS_OK)
        throw std::runtime_error(destino + ": " + cupsLastErrorString());
}

std::vector<std::string> MesclaVias(std::vector<std::string> guardadas, const std::vector<std::string> &novas)
{
    std::vector<bool> usada(guardadas.size(), false);
    std::vector<std::string> acrescidas;
    for (const std::string &via : novas) {
        bool achou = false;
        for (std::size_t i = 0; i < guardadas.size() && !achou; ++i)
            if (!usada[i] && guardadas[i] == via)
                usada[i] = achou = true;
        if (!achou)
            acrescidas.push_back(via);
    }
    guardadas.insert(guardadas.end(), acrescidas.begin(), acrescidas.end());
    return guardadas;
}

bool NotaEmitida(const db::ResultSet &nfe)
{
    if (nfe.empty())
        return false;
    const int status = nfe.getInt("STATUSNFE");  // NULL reads as 0
    return status == 1 || (nfe.getInt("TIPOEMISSAO") == 8 && status == 0);
}

TRetornoVenda::TRetornoVenda(TSaleLifecycle &pdv) : m_pdv(pdv) {}

void TRetornoVenda::RetNota(bool OK)
{
    if (NaThreadPrincipal) {
        ++m_naFila;
        NaThreadPrincipal([this, OK] {
            --m_naFila;
            ProcessaRetorno(OK);
        });
    }
    else
        ProcessaRetorno(OK);
}

bool TRetornoVenda::EnviaImpressora()
{
    if (!m_pdv.vMovimento)
        return true;
    auto rows = m_pdv.Connection().execute("SELECT FIRST 1 CONFIRMAIMPRESSAO FROM PONTOVENDA WHERE CODIGO = ? ORDER BY ID",
                                           {m_pdv.vMovimento->PontoVendaCodigo.GetValue()});
    if (rows.empty() || rows.getString(0) != "T")
        return true;
    return m_pdv.msgBox().Show("Deseja Imprimir a Venda? ", MsgBoxButtons::OKCancel, MsgBoxIcon::Exclamation,
                               MsgBoxDefaultButton::Button1) == dr::OK;
}

void TRetornoVenda::AbreGaveta()
{
    try {
        const int pdvId = m_pdv.vMovimento ? m_pdv.vMovimento->PontoVendaId.GetValue() : m_pdv.IdPdv;
        auto rows = m_pdv.Connection().execute("SELECT IMPRESSORAPADRAO FROM PONTOVENDA WHERE ID = ?", {pdvId});
        if (rows.empty() || rows.getString(0).empty())
            return;
        PulsoGaveta(rows.getString(0));
    } catch (const std::exception &e) {
        WriteLog("\r\nErro ao abrir gaveta: " + FormatDateTime("dd/mm/yyyy hh:nn:ss", m_pdv.clock().now()) +
                 "\r\n" + e.what());
        m_falhaGaveta = e.what();
    }
}

void TRetornoVenda::AvisaFalhaGaveta()
{
    if (m_falhaGaveta.empty())
        return;
    const std::string motivo = std::exchange(m_falhaGaveta, std::string());
    m_pdv.msgBox().Show(std::string(kSemGaveta) + "\r\n" + motivo + "\r\n" + kVerifiqueGaveta, MsgBoxButtons::OK,
                        MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
}

std::string TRetornoVenda::viasNaoImpressas(int idVenda, const std::vector<std::string> &vias,
                                            const std::string &motivo)
{
    WriteLog("Venda " + std::to_string(idVenda) + ": Comprovante do TEF não impresso: " + motivo);
    m_viasNaoImpressas = idVenda;
    m_viasGuardadas = vias;
    return "Comprovante do TEF não impresso: " + motivo + "\r\n";
}

std::string TRetornoVenda::imprimeVias(ferrant::INFCe &nfce, int idVenda, const std::vector<std::string> &vias)
{
    nfce.ImprimirViasTef(vias, m_pdv.vModeloImpressoraTef);
    if (const std::string motivo = m_pdv.module().ErrorStr(); !motivo.empty())
        return viasNaoImpressas(idVenda, vias, motivo);
    // Printed: a stop from here on never prints them again.
    descartaVias(idVenda);
    ZEL_FAULT_POINT("tessik.vouchers-printed");
    if (m_viasNaoImpressas == idVenda) {
        m_viasNaoImpressas = 0;
        m_viasGuardadas.clear();
    }
    return {};
}

std::string TRetornoVenda::imprimeVias(int idVenda, const std::vector<std::string> &vias)
{
    try {
        ferrant::Ref<ferrant::INFCe> nfce;
        if (!m_pdv.module().CreateNFCe(nfce) || !nfce)
            return viasNaoImpressas(idVenda, vias, m_pdv.module().ErrorStr());
        nfce->SetConnection(m_pdv.DatabasePath());
        m_pdv.module().ErrorStr();
        return imprimeVias(*nfce, idVenda, vias);
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro na impressao dos comprovantes do TEF. Error:") + e.what());
        return std::string("Impressão interrompida: ") + e.what() + "\r\n";
    }
}

std::string TRetornoVenda::imprime(int idVenda, bool comNota, const std::string &xml,
                                   const std::vector<std::string> &vias)
{
    // The library swallows a printer's failure and leaves it in its error
    // slot: the slot is emptied first so what it holds after each document
    // is that document's failure.
    std::string falhas;
    const auto falhou = [&](const std::string &documento, const std::string &motivo) {
        WriteLog("Venda " + std::to_string(idVenda) + ": " + documento + " não impresso: " + motivo);
        falhas += documento + " não impresso: " + motivo + "\r\n";
    };
    try {
        ferrant::Ref<ferrant::INFCe> nfce;
        if (!m_pdv.module().CreateNFCe(nfce) || !nfce) {
            falhou("Cupom", m_pdv.module().ErrorStr());
            return falhas;
        }
        nfce->SetConnection(m_pdv.DatabasePath());
        m_pdv.module().ErrorStr();
        ferrant::Ref<ferrant::IError> erro;
        if (comNota) {
            if (nfce->LoadFromStream(&xml))
                nfce->Imprimir(idVenda);
            if (const std::string motivo = m_pdv.module().ErrorStr(); !motivo.empty())
                falhou("Cupom da NFC-e", motivo);
        } else if (!nfce->IprimirMov(idVenda, erro.put())) {
            WriteLog("Erro na impressao da venda: " + erroDe(erro));
            falhou("Cupom da venda", erroDe(erro));
        }
        if (!vias.empty())
            falhas += imprimeVias(*nfce, idVenda, vias);
        ferrant::Ref<ferrant::IError> erroPix, erroDup;
        if (!nfce->ImprimirComprovantePIX(idVenda, erroPix.put()) && erroPix)
            WriteLog("Erro na impressao do comprovante PIX: " + erroDe(erroPix));
        if (!nfce->ImprimirDuplicatas(idVenda, erroDup.put()) && erroDup)
            WriteLog("Erro na impressao das duplicatas: " + erroDe(erroDup));
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro na impressao da NFCe e / ou comprovantes do TEF. Error:") + e.what());
        falhas += std::string("Impressão interrompida: ") + e.what() + "\r\n";
    }
    return falhas;
}

bool TRetornoVenda::GuardaViasTef(int idVenda)
{
    if (ViasTef.empty())
        return true;
    std::string motivo;
    try {
        // Most often the TEF handed them out before their confirmation and
        // GuardaViasAConfirmar kept them already: nothing to write.
        const std::vector<std::string> guardadas = viasGuardadasEmSilencio(idVenda);
        ViasTef = MesclaVias(guardadas, ViasTef);
        if (ViasTef != guardadas)
            gravaVias(idVenda, ViasTef);
        return true;
    } catch (const std::exception &e) {
        motivo = e.what();
    }
    WriteLog("Venda " + std::to_string(idVenda) + ": comprovantes do TEF não guardados até a impressão: " + motivo);
    // Held only in memory, the confirmed cards' vouchers would be lost with
    // a stop before the receipt: they print now, ahead of it.
    const std::string falhas = imprimeVias(idVenda, ViasTef);
    if (falhas.empty()) {
        WriteLog("Venda " + std::to_string(idVenda) + ": comprovantes do TEF impressos antes do cupom, pois não "
                 "puderam ser guardados.");
        ViasTef.clear();
        return false;
    }
    // Neither kept nor printed: the receipt tries them again, and the
    // cashier knows they are at risk.
    m_pdv.msgBox().Show("Os comprovantes do TEF da venda " + std::to_string(idVenda) +
                            " não puderam ser guardados nem impressos:\r\n" + motivo + "\r\n" + falhas +
                            "Verifique a impressora: eles saem com o cupom da venda ou depois pela tecla F10. "
                            "Se o caixa for interrompido antes disso, eles se perdem.",
                        MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
    return false;
}

void TRetornoVenda::GuardaViasAConfirmar(int idVenda, const std::vector<std::string> &vias)
{
    if (vias.empty())
        return;
    try {
        const std::vector<std::string> guardadas = viasGuardadasEmSilencio(idVenda);
        const std::vector<std::string> todas = MesclaVias(guardadas, vias);
        if (todas != guardadas)
            gravaVias(idVenda, todas);
    } catch (const std::exception &e) {
        WriteLog("Venda " + std::to_string(idVenda) + ": comprovantes do TEF não guardados antes da confirmação: " +
                 e.what());
    }
}

std::vector<std::string> TRetornoVenda::ViasGuardadas(int idVenda)
{
    std::vector<std::string> vias;
    std::optional<std::string> texto;
    try {
        // Never through a link another account of the shared home put in
        // the name: what it points at is not this sale's voucher.
        texto = ReadPlainFile(arquivoVias(idVenda));
    } catch (const std::exception &e) {
        WriteLog("Venda " + std::to_string(idVenda) + ": comprovantes do TEF guardados não lidos: " + e.what());
        m_pdv.msgBox().Show("Os comprovantes do TEF guardados da venda " + std::to_string(idVenda) +
                                " não puderam ser lidos:\r\n" + e.what() +
                                "\r\nEles não serão impressos com a venda.",
                            MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
        return vias;
    }
    if (!texto)
        return vias;
    return viasDoTexto(*texto);
}

void TRetornoVenda::descartaVias(int idVenda)
{
    std::error_code ec;
    if (!std::filesystem::remove(arquivoVias(idVenda), ec))
        return;
    // Printed: the removal reaches the disk, so that a power cut never
    // brings them back to print a second time.
    const int pasta = ::open(arquivoVias(idVenda).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pasta >= 0) {
        ::fsync(pasta);
        ::close(pasta);
    }
}

void TRetornoVenda::avisaFalhaImpressao(const std::string &falhas)
{
    if (falhas.empty())
        return;
    m_pdv.msgBox().Show(std::string(kFalhaImpressao) + "\r\n" + falhas + kImprimirNovamente, MsgBoxButtons::OK,
                        MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
}

void TRetornoVenda::ImprimeSemNota(int idVenda)
{
    avisaFalhaImpressao(imprime(idVenda, false, {}, ViasTef));
}

void TRetornoVenda::finaliza(int idVenda)
{
    descartaVias(idVenda);
    m_pdv.Connection().execute("UPDATE MOVIMENTO SET STATUS = 'F', HORAINSERCAO = ? WHERE ID = ?",
                               {TTime(TimeOf(m_pdv.clock().now())), idVenda});
    if (m_pdv.vMovimento && m_pdv.vMovimento->Id.GetValue() == idVenda) {
        m_pdv.vMovimento->Status.SetValue("F");
        m_pdv.vMovimento->HoraInsercao.SetValue(TTime(TimeOf(m_pdv.clock().now())));
    }
}

void TRetornoVenda::proximaVenda()
{
    auto inicia = [this] {
        try {
            m_pdv.IniciaVenda(true);
        } catch (const std::exception &e) {
            WriteLog(std::string("Erro ao inicar Venda: \r\n") + e.what());
        }
    };
    if (IniciaProximaVenda)
        IniciaProximaVenda();
    else
        inicia();
}

void TRetornoVenda::ProcessaRetorno(bool OK)
{
    const int idTela = m_pdv.vMovimento && m_pdv.vMovimento->Id.GetHasValue() ? m_pdv.vMovimento->Id.GetValue() : 0;
    // The answer was stored in its own sale's row before this call; only the
    // sale the payment screen waits for is closed here. A late answer for an
    // earlier sale stays in its row.
    if (IdAguardandoNota == 0 || idTela != IdAguardandoNota) {
        m_idAguardando = 0;
        WriteLog("Retorno da nota recebido sem venda aguardando (venda na tela: " + std::to_string(idTela) +
                 "); mantido no registro da sua venda.");
        // It may be the one a sale awaiting the authority waited for.
        concluiAguardandoRespondidas();
        return;
    }
    try {
        // The answer of a sale awaiting the authority, sent again just
        // before this sale: this sale's own answer is still to come.
        if (m_idAguardando != 0
            && m_pdv.Connection().execute("SELECT COUNT(*) FROM NFE WHERE MOVIMENTOID = ?", {idTela}).getInt(
                   std::size_t{0}) == 0) {
            m_idAguardando = 0;
            concluiAguardandoRespondidas();
            return;
        }
    } catch (const std::exception &e) {
        WriteLog(std::string("Falha ao ler o retorno da nota: ") + e.what());
    }
    try {
        auto nfe = m_pdv.Connection().execute(
            "SELECT FIRST 1 STATUSNFE, TIPOEMISSAO, XMLNFE, CSTAT, XMOTIVO, CHAVEACESSO FROM NFE WHERE MOVIMENTOID = ?"
            " ORDER BY ID DESC",
            {idTela});
        // The wait goes on for the answer of the sale sent again.
        if (!OK && renumeraEReenvia(idTela, nfe))
            return;
    } catch (const std::exception &e) {
        WriteLog(std::string("Falha ao enviar a venda com um novo número: ") + e.what());
    }
    m_renumeracoes = 0;
    IdAguardandoNota = 0;
    try {
        auto nfe = m_pdv.Connection().execute(
            "SELECT FIRST 1 STATUSNFE, TIPOEMISSAO, XMLNFE, CSTAT, XMOTIVO FROM NFE WHERE MOVIMENTOID = ? ORDER BY ID DESC",
            {idTela});
        const bool temLinha = !nfe.empty();
        std::string falhasImpressao;
        if (const std::string motivo = OK ? std::string() : RespostaNaoGravada(idTela); !motivo.empty()) {
            // The note came and the database did not take it: the sale
            // waits for it as for the authority's answer, and the service's
            // kept reply settles it once it can be stored.
            if (FechaTelaPagamento)
                FechaTelaPagamento();
            AguardaSefaz(idTela, motivo, msgRespostaNaoGravada(motivo));
            proximaVenda();
            return;
        }
        if (aguardandoSefaz(nfe)) {
            // The note may be at the authority, which could not say: the
            // sale keeps its number and its payments and waits for the
            // answer, sent again by ConcluiAguardandoSefaz; never finished
            // without its note, never given another.
            if (FechaTelaPagamento)
                FechaTelaPagamento();
            AguardaSefaz(idTela, nfe.getString("XMOTIVO"));
            proximaVenda();
            return;
        }
        if (NotaEmitida(nfe)) {
            const auto bytes = nfe.value("XMLNFE").asBytes();
            const std::string xml(bytes.begin(), bytes.end());
            AbreGaveta();
            if (EnviaImpressora())
                falhasImpressao = imprime(idTela, true, xml, ViasTef);
        }
        if (FechaTelaPagamento)
            FechaTelaPagamento();
        if (!OK) {
            AbreGaveta();
            if (EnviaImpressora())
                falhasImpressao += imprime(idTela, false, {}, ViasTef);
            const std::string cStat = temLinha ? nfe.getString("CSTAT") : std::string();
            const std::string motivo = temLinha ? nfe.getString("XMOTIVO") : std::string();
            // The whole reason for whoever fixes the data; the cashier reads
            // its short form.
            WriteLog("Falha na emissão da Nota da venda " + std::to_string(idTela) + ": " + cStat + " - " + motivo);
            m_pdv.msgBox().Show("Falha na emissão da Nota. Venda Finalizada !!\r\n" + cStat + " - " +
                                    MotivoParaOperador(motivo),
                                MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        }
        finaliza(idTela);
        avisaFalhaImpressao(falhasImpressao);
        AvisaFalhaGaveta();
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro Validacao da Nota / Impressao\r\n") + e.what());
        if (!OK && !RespostaNaoGravada(idTela).empty()) {
            // Not even the wait could be written: the sale stays as it is,
            // never finished without the note that came for it.
            if (FechaTelaPagamento)
                FechaTelaPagamento();
            proximaVenda();
            return;
        }
        try {
            m_pdv.AltLastNum();
            finaliza(idTela);
            AvisaFalhaGaveta();
        } catch (const std::exception &e2) {
            WriteLog(std::string("Erro Validacao da Nota / Impressao\r\n") + e2.what());
        }
    }
    proximaVenda();
}

bool TRetornoVenda::renumeraEReenvia(int idVenda, const db::ResultSet &nfe)
{
    // A 539 that is not "awaiting the authority" means the number is held by
    // another document: another sale's note at the invoice service (nothing
    // was signed, no key), or another key at the authority, which does not
    // hold ours (the service asked it). A 204 the service did not settle as
    // this sale's own note means the authority holds this very key for
    // another document (a sale lost with a restored database had the same
    // id and number). Either way this sale needs another number, and with
    // it another key.
    if (nfe.empty() || !ReenviaNota || !m_pdv.vMovimento)
        return false;
    const std::string cStat = Trim(nfe.getString("CSTAT"));
    const bool chaveDaSefaz = !Trim(nfe.getString("CHAVEACESSO")).empty();
    if (cStat != "539" && !(cStat == "204" && chaveDaSefaz))
        return false;
    auto &venda = *m_pdv.vMovimento;
    auto &cx = m_pdv.Connection();
    auto linha = cx.execute("SELECT NUMERO, PONTOVENDACODIGO, SERIE FROM MOVIMENTO WHERE ID = ?", {idVenda});
    if (linha.empty())
        return false;
    const std::string usado = Trim(linha.getString("NUMERO"));
    const std::string codigo = linha.getString("PONTOVENDACODIGO");
    std::int64_t numeroUsado = 0;
    if (!TryStrToInt64(usado, numeroUsado))
        return false;
    if (const std::string recusado = numeroRecusado(nfe); !recusado.empty() && recusado != std::to_string(numeroUsado)) {
        // A refusal kept from before the sale took its current number: it
        // says nothing of this one, which goes as it is.
        cx.execute("DELETE FROM NFE WHERE MOVIMENTOID = ? AND CSTAT IN ('539', '204')", {idVenda});
        WriteLog("Venda " + std::to_string(idVenda) + ": a recusa do número " + recusado
                 + " não é do número atual; enviada de novo com o número " + usado + ".");
        return ReenviaNota();
    }
    const bool daSefaz = chaveDaSefaz;
    // A number the authority shows it holds for another note (the refusal
    // names that note's key under this very number, or the authority holds
    // this very key for another document) is a number a lost sale used: the
    // sale goes on to the next one, however many a store lost, and never
    // ends without its note for that. Only a refusal that shows no such
    // note is bounded: it may come for every number alike, and each one
    // signed and sent a note. The invoice service's own refusal signs
    // nothing, and after a restored database every number up to the
    // highest it keeps is another sale's: the sale goes past that one (an
    // earlier service does not say it: one number further each time).
    const bool usadoPorOutra = daSefaz && (cStat == "204" || outraNotaNoNumero(nfe, usado));
    if (daSefaz && !usadoPorOutra && m_renumeracoes >= kMaxRenumeracoes) {
        // The sale ends as any sale whose note was refused: its plain
        // document, the refusal told, finished without a note. Its number
        // is another note's, so the store server keeps it out of the back
        // office by name.
        WriteLog("Venda " + std::to_string(idVenda) + ": a SEFAZ tem também o número " + usado
                 + " com outra chave (539), depois de " + std::to_string(kMaxRenumeracoes)
                 + " números seguidos de outras notas; a venda foi finalizada sem nota. Confira a carga completa do"
                   " caixa (lumaro --carga-completa), que traz o último número da série na retaguarda.");
        return false;
    }
    if (daSefaz && !usadoPorOutra)
        ++m_renumeracoes;
    std::int64_t ultimoGuardado = 0;
    if (daSefaz || !TryStrToInt64(UltimoNumeroUsadoNaRecusa(idVenda), ultimoGuardado))
        ultimoGuardado = 0;
    // The next free number of the numbering, and never one at or below the
    // used one or the service's highest; the numbering then goes on from the
    // new one.
    std::string gerado;
    try {
        gerado = m_pdv.GeraSequencialNumero(codigo);
    } catch (const TSerieSemNumero &) {
        gerado.clear();
    }
    std::int64_t numeroGerado = 0;
    if (!TryStrToInt64(gerado, numeroGerado))
        numeroGerado = 0;
    std::int64_t numeroNovo = std::max(numeroGerado, std::max(numeroUsado, ultimoGuardado) + 1);
    // Never past the series' end: there the service's highest is not
    // followed (each number it keeps is refused in turn), and a series with
    // no number left ends the sale's attempts, naming it.
    if (numeroNovo > kUltimoNumeroSerie)
        numeroNovo = numeroGerado > numeroUsado && numeroGerado <= kUltimoNumeroSerie ? numeroGerado : numeroUsado + 1;
    if (numeroNovo > kUltimoNumeroSerie) {
        WriteLog("Venda " + std::to_string(idVenda) + ": "
                 + TSerieSemNumero(linha.getString("SERIE"), codigo).what());
        return false;
    }
    const std::string novo = numeroGerado == numeroNovo ? gerado : std::to_string(numeroNovo);
    {
        // The refusal ends with the new number: a checkout stopped after
        // this sends the sale with it, never renumbers it again.
        db::Transaction tx(cx);
        cx.execute("UPDATE MOVIMENTO SET NUMERO = ? WHERE ID = ?", {novo, idVenda});
        cx.execute("UPDATE LANCAMENTO SET NUMEROLANCAMENTO = ? WHERE MOVIMENTOID = ?", {novo, idVenda});
        const char *coluna = m_pdv.vModoFiscal ? "ULTIMONUMERO" : "ULTIMONUMERO2";
        // This series' number is now the sale's; the other series' loaded
        // number, when it still stands, stays so.
        auto flag = cx.execute("SELECT ULTIMONUMEROALTERADO FROM PONTOVENDA WHERE CODIGO = ?", {codigo});
        const std::string mantido = flag.empty() || flag.isNull(std::size_t{0}) ? std::string("F")
                                        : NumeroMantidoSem(flag.getString(std::size_t{0}), m_pdv.vModoFiscal);
        cx.execute(std::string("UPDATE PONTOVENDA SET ") + coluna + " = ?, ULTIMONUMEROALTERADO = ? WHERE CODIGO = ?",
                   {novo, mantido, codigo});
        cx.execute("DELETE FROM NFE WHERE MOVIMENTOID = ? AND CSTAT IN ('539', '204')", {idVenda});
        tx.commit();
    }
    if (venda.Id.GetValue() == idVenda)
        venda.Numero.SetValue(novo);
    if (daSefaz && cStat == "204")
        WriteLog("Venda " + std::to_string(idVenda) + ": a SEFAZ tem a chave " + Trim(nfe.getString("CHAVEACESSO"))
                 + " (número " + usado + ") de outro documento (204); enviada de novo com o número " + novo + ".");
    else if (daSefaz)
        // The number is another note's at the authority, authorised: never
        // one to void.
        WriteLog("Venda " + std::to_string(idVenda) + ": a SEFAZ tem o número " + usado
                 + " com outra chave (539), a nota de outra venda; enviada de novo com o número " + novo + ".");
    else
        WriteLog("Venda " + std::to_string(idVenda) + ": o número " + usado
                 + " já foi usado por outra venda no serviço de emissão de nota; enviada de novo com o número "
                 + novo + ".");
    // Renumbered and committed, not yet sent again.
    ZEL_FAULT_POINT("tessik.renumbered");
    return ReenviaNota();
}

void TRetornoVenda::AguardaSefaz(int idVenda, const std::string &motivo, const std::string &mensagem)
{
    AbreGaveta();
    // The cards are confirmed and the customer is at the counter: their
    // vouchers print now, whenever the note settles.
    if (!ViasTef.empty()) {
        if (EnviaImpressora())
            avisaFalhaImpressao(imprimeVias(idVenda, ViasTef));
        ViasTef.clear();
    }
    descartaVias(idVenda);
    m_pdv.Connection().execute("UPDATE MOVIMENTO SET STATUS = ?, HORAINSERCAO = ? WHERE ID = ?",
                               {std::string(kStatusAguardandoSefaz), TTime(TimeOf(m_pdv.clock().now())), idVenda});
    if (m_pdv.vMovimento && m_pdv.vMovimento->Id.GetValue() == idVenda)
        m_pdv.vMovimento->Status.SetValue(kStatusAguardandoSefaz);
    m_proximoEnvioAguardandoMs = m_pdv.clock().steadyMs() + IntervaloAguardandoSefazMs;
    WriteLog("Venda " + std::to_string(idVenda) + ": nota enviada, aguardando a resposta da SEFAZ: " + motivo);
    AvisaFalhaGaveta();
    m_pdv.msgBox().Show(mensagem.empty() ? std::string(kMsgAguardandoSefaz) : mensagem, MsgBoxButtons::OK,
                        MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
}

bool TRetornoVenda::concluiAguardando(int idVenda)
{
    auto &cx = m_pdv.Connection();
    // Each sending stored its "awaiting" answer: only the newest answer
    // stays, so the sale ends with the one row of its note.
    cx.execute("DELETE FROM NFE WHERE MOVIMENTOID = ? AND STATUSNFE = ?"
               " AND ID < (SELECT MAX(N.ID) FROM NFE N WHERE N.MOVIMENTOID = ?)",
               {idVenda, kStatusNFeAguardandoSefaz, idVenda});
    auto nfe = cx.execute("SELECT FIRST 1 STATUSNFE, TIPOEMISSAO, CSTAT, XMOTIVO FROM NFE WHERE MOVIMENTOID = ?"
                          " ORDER BY ID DESC",
                          {idVenda});
    if (nfe.empty() || aguardandoSefaz(nfe))
        return false;
    const std::string cStat = nfe.getString("CSTAT");
    if (NotaEmitida(nfe))
        WriteLog("Venda " + std::to_string(idVenda) + ": a SEFAZ respondeu (" + cStat
                 + "); a venda que aguardava a nota foi concluída com ela.");
    else
        WriteLog("Falha na emissão da Nota da venda " + std::to_string(idVenda) + " após a espera pela SEFAZ: "
                 + cStat + " - " + nfe.getString("XMOTIVO"));
    cx.execute("UPDATE MOVIMENTO SET STATUS = 'F' WHERE ID = ? AND STATUS = ?",
               {idVenda, std::string(kStatusAguardandoSefaz)});
    return true;
}

std::vector<int> TRetornoVenda::vendasAguardando()
{
    // The status written out: a handful of sales await the authority at a
    // time, and the statement says which few of the status index it reads.
    static_assert(std::string_view(kStatusAguardandoSefaz) == "A");
    auto vendas = m_pdv.Connection().execute(
        "SELECT ID FROM MOVIMENTO WHERE STATUS = 'A' AND PONTOVENDACODIGO = ? ORDER BY ID + 0",
        {m_pdv.vCodPontoVenda});
    std::vector<int> ids;
    for (bool mais = !vendas.empty(); mais; mais = vendas.next())
        ids.push_back(vendas.getInt(std::size_t{0}));
    return ids;
}

void TRetornoVenda::concluiAguardandoRespondidas()
{
    try {
        for (const int id : vendasAguardando())
            concluiAguardando(id);
    } catch (const std::exception &e) {
        WriteLog(std::string("Falha ao concluir a venda que aguarda a SEFAZ: ") + e.what());
    }
}

void TRetornoVenda::ConcluiAguardandoSefaz()
{
    if (!EnviaVendaAguardando || IdAguardandoNota != 0 || RetornoNaFila())
        return;
    const std::int64_t agora = m_pdv.clock().steadyMs();
    // One sending at a time; an answer that never came is given up on.
    if (m_idAguardando != 0 && agora - m_aguardandoEnviadaMs < EsperaAguardandoSefazMs)
        return;
    m_idAguardando = 0;
    if (agora < m_proximoEnvioAguardandoMs)
        return;
    m_proximoEnvioAguardandoMs = agora + IntervaloAguardandoSefazMs;
    try {
        for (const int id : vendasAguardando()) {
            if (concluiAguardando(id))
                continue;
            m_idAguardando = id;
            m_aguardandoEnviadaMs = agora;
            if (!EnviaVendaAguardando(id))
                m_idAguardando = 0;
            return;
        }
    } catch (const std::exception &e) {
        m_idAguardando = 0;
        WriteLog(std::string("Falha ao enviar de novo a venda que aguarda a SEFAZ: ") + e.what());
    }
}

void TRetornoVenda::ReimprimirVenda()
{
    auto falha = [this] {
        m_pdv.vPainelAberto = false;
        m_pdv.msgBox().Show(kSemReimpressao, MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
    };
    auto &cx = m_pdv.Connection();
    // One query for the newest finished sale instead of one per id counted
    // down, walking the descending index of the ids from the newest and
    // testing each row's status (STATUS || '': the status index would first
    // gather every finished sale kept into a bitmap).
    auto venda =
        cx.execute("SELECT FIRST 1 ID, NUMERO FROM MOVIMENTO WHERE ID > 0 AND STATUS || '' = 'F' ORDER BY ID DESC");
    if (venda.empty())
        return falha();
    const int id = venda.getInt("ID");
    auto nfe = cx.execute("SELECT FIRST 1 STATUSNFE, TIPOEMISSAO, XMLNFE FROM NFE WHERE MOVIMENTOID = ? ORDER BY ID DESC",
                          {id});
    bool comNota = false;
    std::string xml;
    if (!nfe.empty()) {
        comNota = NotaEmitida(nfe);
        const auto bytes = nfe.value("XMLNFE").asBytes();
        xml.assign(bytes.begin(), bytes.end());
    }
    // Vouchers that did not print with their sale print with it again.
    const std::vector<std::string> vias = m_viasNaoImpressas == id ? m_viasGuardadas : std::vector<std::string>();
    const std::string falhas = imprime(id, comNota, xml, vias);
    m_pdv.vPainelAberto = false;
    if (!falhas.empty())
        return avisaFalhaImpressao(falhas);
    m_pdv.msgBox().Show("A Venda " + zerosAEsquerda(venda.getString("NUMERO"), 7) + " foi reimpressa !!",
                        MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
    m_pdv.vPainelAberto = false;
}

} // namespace zel::checkout
