/*
 * Takes PIX payments and keeps a file record of each charge shown, so that money is still traced
 * if the checkout stops before booking it. TPixPagamento creates the charge, writes its record,
 * shows the code and queries the bank from a thread; answers return to the main thread, which
 * books through a callback. At a later check, VerificaCobrancasPix goes through the records left
 * over, and AcertaCobrancasDaVenda settles those of one sale. Estado becomes "N", with the E2eId,
 * when the bank has the money but the entry is not confirmed.
 */
#include "checkout/payments/pix_pagamento.h"

#include "checkout/sale/money_text.h"
#include "kit/scaled_layout.h"
#include "common/app/home.h"
#include "common/fault/fault_point.h"
#include "common/log/log.h"
#include "common/util/base64.h"
#include "common/util/folder_walk.h"
#include "common/util/text.h"
#include "common/util/write_all.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QResizeEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace zel::checkout {

namespace fs = std::filesystem;

namespace {

constexpr const char *kErroCarregar =
    "Erro ao carregar cobrança via PIX!\r\nVerifique suas credenciais ou sua conexão com a internet.";
/// A charge lives 3600 s at the bank; the record keeps it a little longer.
constexpr double kValidadeDias = 2.0 / 24.0;

std::string texto(const TBytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string valorTexto(std::int64_t centavos) { return CentavosTexto(centavos); }

} // namespace

ferrant::TPixData MontaPixData(const entities::TFormaPagamento &forma, const entities::TPontoVenda &pv,
                               double valor)
{
    // Gathers the bank credentials from the payment form and the receiver from the point of sale.
    // TxIdGerado is not filled here: callers set it before they query or end an existing charge.
    ferrant::TPixData d;
    d.BancoIntegracaoPix = static_cast<std::int16_t>(forma.BancoIntegracaoPix.GetValue());
    d.ApiClientId = forma.ApiClientId.GetValue();
    d.ApiClientSecret = forma.ApiClientSecret.GetValue();
    const std::string crt = texto(forma.ApiCertificadoCrt.GetValue());
    // The back office stores most banks' certificate encoded twice.
    if (d.BancoIntegracaoPix == 5 || d.BancoIntegracaoPix == 6)
        d.ApiCertificadoCrt = Trim(DecodeBase64(crt));
    else
        d.ApiCertificadoCrt = DecodeBase64(DecodeBase64(crt));
    // Decoded once and then trimmed, as this is text; the PFX below is trimmed before decoding
    // instead, while it is still base64.
    d.ApiCertificadoKey = Trim(DecodeBase64(texto(forma.ApiCertificadoKey.GetValue())));
    // A PFX is binary: decoded once, without trimming its bytes.
    d.ApiCertificadoPfx = DecodeBase64(Trim(texto(forma.ApiCertificadoPfx.GetValue())));
    d.ChaveBasic = forma.ChaveBasic.GetValue();
    d.ChaveDeveloperKey = forma.ChaveDeveloperKey.GetValue();
    d.ChavePix = forma.ChavePix.GetValue();
    d.AmbientePix = static_cast<std::int16_t>(forma.AmbientePix.GetValue());
    d.SenhaCertificadoPfx = forma.SenhaCertificadoPfx.GetValue();
    d.CodFormaPagamento = forma.Codigo.GetValue();
    d.ValorPagamento = valor;
    d.RecebedorNome = pv.FilialRazaoSocial.GetValue();
    d.RecebedorCep = pv.FilialCep.GetValue();
    d.RecebedorCidade = pv.FilialCidadeNome.GetValue();
    d.RecebedorUf = pv.FilialEstado.GetValue();
    return d;
}

// --- The charge record ------------------------------------------------------

TRegistroPix::TRegistroPix(fs::path pasta) : m_pasta(std::move(pasta)) {}

fs::path TRegistroPix::PastaPadrao() { return homeFolder() / "Pix"; }

// Gives the record's path, or throws. The name is built from the accepted characters and its
// length compared with the input: "../x" leaves "x", 1 character against 4, and is refused, as is
// an empty id. So no separator reaches the path.
fs::path TRegistroPix::arquivo(const std::string &txid) const
{
    // A txid is 26 to 35 letters and digits; anything else never names a file.
    std::string nome;
    for (const char c : txid)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            nome += c;
    if (nome.empty() || nome.size() != txid.size())
        throw std::runtime_error("TxId de cobrança PIX inválido: " + txid);
    return m_pasta / (nome + ".cob");
}

// Writes the whole record again on each change of state, under the same name. The field names must
// match those Lista reads, one per line. An invalid TxId throws before the folder is touched, and
// a write failure reaches the caller as a runtime_error, so callers must decide what an unrecorded
// charge means.
void TRegistroPix::Grava(const TCobrancaPix &c)
{
    const fs::path destino = arquivo(c.TxId);
    std::ostringstream out;
    out << "TxId=" << c.TxId << "\n"
        << "Centavos=" << c.Centavos << "\n"
        << "FormaCodigo=" << c.FormaCodigo << "\n"
        << "MovimentoId=" << c.MovimentoId << "\n"
        << "Criacao=" << Format("%.8f", c.Criacao) << "\n"
        << "Estado=" << c.Estado << "\n"
        << "E2eId=" << c.E2eId << "\n";
    try {
        // The folder made when missing, and each folder on the way reached,
        // without following a link another account of the shared home put
        // there (in place of the folder itself); the record whole under a
        // private name first, then renamed: never written through a link.
        OpenFolderNoFollow(m_pasta, true);
        WriteFileWhole(destino, out.str(), 0660, true);
    } catch (const std::exception &e) {
        throw std::runtime_error("Não foi possível gravar o registro da cobrança PIX: " + std::string(e.what()));
    }
}

// A record already gone is not an error, since the result of unlinkat is ignored. An invalid TxId
// still throws, because arquivo runs outside the try. Deleting relative to the opened folder keeps
// the name tied to the folder that was checked.
void TRegistroPix::Remove(const std::string &txid)
{
    const fs::path registro = arquivo(txid);
    try {
        const WalkedFolder pasta = OpenFolderNoFollow(m_pasta);
        ::unlinkat(pasta.fd(), registro.filename().c_str(), 0);
    } catch (const std::exception &) {
        // No folder (or a link in its place): no record of ours to remove.
    }
}

// Reads the records into memory, so callers may remove or rewrite files while they walk the
// result. A missing folder gives an empty list, and a file that cannot be read is logged and
// skipped without hiding the others.
std::vector<TCobrancaPix> TRegistroPix::Lista() const
{
    std::vector<TCobrancaPix> r;
    std::error_code ec;
    if (!fs::is_directory(m_pasta, ec))
        return r;
    std::vector<fs::path> arquivos;
    for (const auto &e : fs::directory_iterator(m_pasta, ec))
        if (e.path().extension() == ".cob")
            arquivos.push_back(e.path());
    // Directory order is not defined; sorting makes the order repeatable, by TxId and not by age.
    std::sort(arquivos.begin(), arquivos.end());
    for (const auto &p : arquivos) {
        std::optional<std::string> bytes;
        try {
            bytes = ReadPlainFile(p);
        } catch (const std::exception &e) {
            WriteLogFmt("Registro de cobrança PIX não lido: %s", e.what());
            continue;
        }
        if (!bytes)
            continue;
        std::istringstream in(*bytes);
        TCobrancaPix c;
        std::string linha;
        while (std::getline(in, linha)) {
            // Splits at the first '=', so a later one stays in the value: "E2eId=a=b" gives "a=b".
            // Lines without one are skipped.
            const auto igual = linha.find('=');
            if (igual == std::string::npos)
                continue;
            const std::string nome = linha.substr(0, igual), valor = linha.substr(igual + 1);
            // A number that does not parse leaves its field as TCobrancaPix starts it, and the
            // remaining lines are still read.
            try {
                if (nome == "TxId")
                    c.TxId = valor;
                else if (nome == "Centavos")
                    c.Centavos = std::stoll(valor);
                else if (nome == "FormaCodigo")
                    c.FormaCodigo = valor;
                else if (nome == "MovimentoId")
                    c.MovimentoId = std::stoi(valor);
                else if (nome == "Criacao")
                    c.Criacao = std::stod(valor);
                else if (nome == "Estado")
                    c.Estado = valor;
                else if (nome == "E2eId")
                    c.E2eId = valor;
            } catch (const std::exception &) {
            }
        }
        // Without a TxId the charge can be neither queried nor removed, so it is left out.
        if (!c.TxId.empty())
            r.push_back(std::move(c));
    }
    return r;
}

// Walks the records of all sales. A charge in state "A" is asked at the bank; one in state "N",
// including one that has just become so, is booked or reported. Leaving the loop body without
// Remove keeps the record for the next run. The returned texts are those of payments that could
// not be booked, already shown to the operator.
std::vector<std::string> VerificaCobrancasPix(TSaleLifecycle &pdv, TRegistroPix &registro)
{
    std::vector<std::string> avisos;
    // Loaded by the first charge that needs the bank and reused by the later ones.
    std::unique_ptr<entities::TPontoVenda> pv;
    for (TCobrancaPix c : registro.Lista()) {
        try {
            // A charge already booked by an entry needs nothing more.
            auto lanc = pdv.Connection().execute("SELECT COUNT(*) FROM LANCAMENTO WHERE IDTRANSACAOPIX = ?",
                                                 db::Params{c.TxId});
            if (!lanc.empty() && lanc.getInt(0) > 0) {
                registro.Remove(c.TxId);
                continue;
            }
            if (c.Estado == "A") {
                if (!pv)
                    pv = pdv.PontoVendaAtivo();
                entities::TPesFormaPagamento formas(&pdv.Connection());
                formas.Table([&](entities::TFormaPagamento &f, expr::TValueExpression &filter) {
                    filter = (f.Codigo == c.FormaCodigo);
                });
                // The bank cannot be asked without the point of sale and the payment form's
                // credentials, so the record waits.
                if (!pv || formas.Count() == 0)
                    continue;
                const entities::TFormaPagamento &forma = formas[0];
                ferrant::Ref<ferrant::IPixCobranca> pix;
                if (!pdv.module().CreatePix(pix))
                    continue;
                // Cents become a decimal value here: 12345 gives 123.45. The record keeps whole
                // cents so that no rounding builds up in the file.
                ferrant::TPixData dados = MontaPixData(forma, *pv, static_cast<double>(c.Centavos) / 100.0);
                dados.TxIdGerado = c.TxId;
                const ferrant::TPixRetorno r = pix->ConsultaPix(dados);
                if (r.CobrancoConcluida && !r.E2eId.empty()) {
                    // Saved before the booking is tried, so a stop between the two leaves the
                    // proof of payment on disk and the next run goes straight to the booking.
                    c.Estado = "N";
                    c.E2eId = r.E2eId;
                    registro.Grava(c);
                } else if ((r.ErroCobranca && r.MsgCobranca.find("Verifique suas credenciais") != std::string::npos) ||
                           (!r.ErroCobranca && r.MsgCobranca.rfind("Sem resposta do banco", 0) == 0)) {
                    // The bank could not be asked: try again at the next start.
                    continue;
                } else if (r.CobrancoConcluida || r.ErroCobranca ||
                           pdv.clock().now() > c.Criacao + kValidadeDias) {
                    // The clock counts in days, so 2.0 / 24.0 is two hours: a charge created at
                    // 100.50 and still unpaid passes its limit after about 100.5833. The branch
                    // above matches the wording of the module's messages; if that wording changed,
                    // a credentials error would land here and the record would be dropped.
                    WriteLogFmt("Cobrança PIX encerrada sem pagamento. TxId: %s Valor: %s", c.TxId,
                                valorTexto(c.Centavos));
                    registro.Remove(c.TxId);
                    continue;
                } else {
                    continue;
                }
            }
            if (c.Estado == "N") {
                // The bank has the money for a sale still open here (the
                // checkout stopped before booking it): it counts towards
                // that sale, whose recovery keeps it and asks only the rest.
                if (!c.E2eId.empty() &&
                    pdv.LancaPixConcluido(c.MovimentoId, c.FormaCodigo, static_cast<double>(c.Centavos) / 100.0,
                                          c.TxId, c.E2eId)) {
                    // LancaPixConcluido has answered true, so the entry exists before the record
                    // is removed. In the other order, a stop between the two would lose the
                    // payment's trace.
                    WriteLogFmt("Pagamento PIX concluído pelo banco e não lançado, lançado agora na venda aberta %s. "
                                "TxId: %s E2eId: %s Valor: %s",
                                std::to_string(c.MovimentoId), c.TxId, c.E2eId, valorTexto(c.Centavos));
                    registro.Remove(c.TxId);
                    continue;
                }
                // The cashier knows a sale by its number, not by its row.
                auto venda = pdv.Connection().execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?",
                                                      db::Params{c.MovimentoId});
                // A sale that is not found, or has no number yet, is shown as "-".
                const std::string numero = !venda.empty() && !venda.isNull(0) ? Trim(venda.getString(0))
                                                                               : std::string("-");
                const std::string aviso =
                    Format("Pagamento PIX recebido sem lançamento na venda!\r\nTxId: %s\r\nE2eId: %s\r\nValor: "
                           "R$ %s\r\nVenda: %s\r\nVerifique com o supervisor.",
                           c.TxId, c.E2eId, valorTexto(c.Centavos), numero);
                WriteLog(aviso);
                pdv.msgBox().Show(aviso, MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
                avisos.push_back(aviso);
                // Shown once; the day's log keeps it.
                registro.Remove(c.TxId);
            }
        } catch (const std::exception &e) {
            // One failing charge does not hold up the others.
            WriteLogFmt("Falha ao verificar cobrança PIX %s: %s", c.TxId, e.what());
        }
    }
    return avisos;
}

// Settles the charges recorded for one sale before it goes on: still payable ones are ended at the
// bank, paid ones are booked. True means none is left in the way; false means at least one could
// not be ended or booked, and its record stays. vendaCancelada changes the wording of the warning,
// not the steps.
bool AcertaCobrancasDaVenda(TSaleLifecycle &pdv, TRegistroPix &registro, int idVenda, bool vendaCancelada)
{
    // Without a stored sale there is nothing to settle. Charges created with no open sale carry
    // MovimentoId 0 and are left to VerificaCobrancasPix.
    if (idVenda <= 0)
        return true;
    bool acertadas = true;
    std::unique_ptr<entities::TPontoVenda> pv;
    const auto avisa = [&](const std::string &texto, MsgBoxIcon icone) {
        WriteLog(texto);
        pdv.msgBox().Show(texto, MsgBoxButtons::OK, icone, MsgBoxDefaultButton::Button1);
    };
    for (TCobrancaPix c : registro.Lista()) {
        if (c.MovimentoId != idVenda)
            continue;
        const std::string valor = valorTexto(c.Centavos);
        // Built ahead because three exits below show it: no way to ask the bank, a charge not
        // ended, and an exception.
        const std::string naoEncerrada =
            vendaCancelada
                ? Format("Cobrança PIX pendente não encerrada no banco!\r\nTxId: %s\r\nValor: R$ %s\r\nA venda é "
                         "cancelada; a cobrança será encerrada assim que o banco responder.\r\nSe o cliente pagar "
                         "antes, o pagamento é avisado aqui.",
                         c.TxId, valor)
                : Format("Cobrança PIX pendente não encerrada no banco!\r\nTxId: %s\r\nValor: R$ %s\r\nNenhum "
                         "outro pagamento é aceito antes.\r\nVerifique a conexão e tente novamente.",
                         c.TxId, valor);
        try {
            // Booked already (the checkout stopped before the record went).
            auto lanc = pdv.Connection().execute(
                "SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = ? AND IDTRANSACAOPIX = ?", {idVenda, c.TxId});
            // The entry is already there, so booking again would count the payment twice.
            if (!lanc.empty() && lanc.getInt(0) > 0) {
                registro.Remove(c.TxId);
                continue;
            }
            // A record in state "N" already holds the bank's confirmation and skips to the
            // booking.
            if (c.Estado != "N") {
                if (!pv)
                    pv = pdv.PontoVendaAtivo();
                entities::TPesFormaPagamento formas(&pdv.Connection());
                formas.Table([&](entities::TFormaPagamento &f, expr::TValueExpression &filter) {
                    filter = (f.Codigo == c.FormaCodigo);
                });
                ferrant::Ref<ferrant::IPixCobranca> pix;
                // Here a charge that cannot be asked about makes the answer false, unlike at the
                // general check, where it just waits: the customer might still pay it.
                if (!pv || formas.Count() == 0 || !pdv.module().CreatePix(pix) || !pix) {
                    avisa(naoEncerrada, MsgBoxIcon::Error);
                    acertadas = false;
                    continue;
                }
                ferrant::TPixData dados = MontaPixData(formas[0], *pv, static_cast<double>(c.Centavos) / 100.0);
                dados.TxIdGerado = c.TxId;
                // The customer may still pay the code a stopped checkout showed.
                ZEL_FAULT_POINT("tessik.pix-left-watched");
                ferrant::TPixRetorno r = pix->ConsultaPix(dados);
                if (r.StatusCobranca == "ATIVA") {
                    // Still payable: ended before any other payment is taken.
                    ZEL_FAULT_POINT("tessik.pix-left-ending");
                    // The answer to the ending replaces the query's, so the tests below judge the
                    // later one. A payment that slipped in between and is reported here is booked
                    // like any other.
                    r = pix->EncerraCobranca(dados);
                }
                if (r.CobrancoConcluida && !r.E2eId.empty()) {
                    // The proof is on disk before the booking below is tried.
                    c.Estado = "N";
                    c.E2eId = r.E2eId;
                    registro.Grava(c);
                } else if (r.StatusCobranca.rfind("REMOVIDA", 0) == 0) {
                    WriteLogFmt("Cobrança PIX pendente da venda %s encerrada sem pagamento. TxId: %s Valor: %s "
                                "Situação: %s",
                                std::to_string(idVenda), c.TxId, valor, r.StatusCobranca);
                    // Reached when the status begins with "REMOVIDA": the charge can no longer be
                    // paid, so its record has no further use, and acertadas stays as it was.
                    registro.Remove(c.TxId);
                    avisa(Format("Cobrança PIX pendente encerrada no banco!\r\nTxId: %s\r\nValor: R$ %s\r\n"
                                 "Sem pagamento: o QR Code anterior não vale mais.",
                                 c.TxId, valor),
                          MsgBoxIcon::Information);
                    continue;
                } else {
                    WriteLogFmt("Cobrança PIX pendente da venda %s não encerrada. TxId: %s Situação: %s %s",
                                std::to_string(idVenda), c.TxId, r.StatusCobranca, r.MsgCobranca);
                    // Neither paid nor removed, for instance when the bank gave no usable answer.
                    // The charge may still be payable, so the record stays and the answer is
                    // false.
                    avisa(naoEncerrada, MsgBoxIcon::Error);
                    acertadas = false;
                    continue;
                }
            }
            // Both ways to a confirmed payment meet here: a record read as "N" and one confirmed
            // just now. An empty E2eId is refused without trying the booking.
            if (c.E2eId.empty() ||
                !pdv.LancaPixConcluido(idVenda, c.FormaCodigo, static_cast<double>(c.Centavos) / 100.0, c.TxId,
                                       c.E2eId)) {
                // Paid and not booked: the record keeps it for the start's notice.
                avisa(Format("Pagamento PIX recebido, mas o lançamento falhou!\r\nTxId: %s\r\nE2eId: %s\r\nValor: "
                             "R$ %s\r\nVerifique!",
                             c.TxId, c.E2eId, valor),
                      MsgBoxIcon::Error);
                acertadas = false;
                continue;
            }
            // Removed after the entry exists. If the checkout stops before this line, the count of
            // entries above finds the payment booked and clears the record.
            registro.Remove(c.TxId);
            WriteLogFmt("Pagamento PIX pendente lançado na venda aberta %s. TxId: %s E2eId: %s Valor: %s",
                        std::to_string(idVenda), c.TxId, c.E2eId, valor);
            pdv.msgBox().Show(Format("Pagamento PIX pendente lançado na venda!\r\nTxId: %s\r\nValor: R$ "
                                     "%s\r\nReceba apenas o restante.",
                                     c.TxId, valor),
                              MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        } catch (const std::exception &e) {
            WriteLogFmt("Falha ao acertar cobrança PIX %s: %s", c.TxId, e.what());
            // After an exception the charge's state is unknown, so it is treated as not ended.
            avisa(naoEncerrada, MsgBoxIcon::Error);
            acertadas = false;
        }
    }
    return acertadas;
}

// --- The panel ----------------------------------------------------------------

TPixPagamento::TPixPagamento(TSaleLifecycle &pdv, TRegistroPix &registro, QWidget *parent)
    : QWidget(parent), m_pdv(pdv), m_registro(registro)
{
    setObjectName("PixPagamento");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("QWidget#PixPagamento { background-color: white; border-radius: 6px; }");
    resize(700, 560);
    // The object names matter beyond styling: dispoe finds the labels by them. A name changed in
    // one place alone leaves that label without position or font, with no error.
    const auto rotulo = [](const char *nome, const QString &texto, QWidget *pai) {
        auto *l = new QLabel(texto, pai);
        l->setObjectName(nome);
        return l;
    };
    rotulo("imgPix", "PIX", this);
    rotulo("lblLegendaValorPix", "Valor", this);
    lblValorPix = rotulo("lblValorPix", "", this);
    lblValorPix->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rotulo("lblLegendaIdTransacao", "Id. Transação", this);
    lblIdTransacao = rotulo("lblIdTransacao", "", this);
    lblMsgConsultaPix = rotulo("lblMsgConsultaPix", "", this);
    lblMsgConsultaPix->setWordWrap(true);
    imgQrCode = rotulo("imgQrCode", "", this);
    imgQrCode->setAlignment(Qt::AlignCenter);
    rotulo("lblLeituraQrCode", "Faça Leitura do QR Code ...", this)->setAlignment(Qt::AlignCenter);
    recBtnCancelarPix = new QFrame(this);
    recBtnCancelarPix->setObjectName("recBtnCancelarPix");
    recBtnCancelarPix->setStyleSheet("QFrame#recBtnCancelarPix { background-color: #F43F3F; border-radius: 4px; }");
    auto *lblCancelar = rotulo("lblBtnCancelarPix", "Cancelar", recBtnCancelarPix);
    lblCancelar->setAlignment(Qt::AlignCenter);
    recBtnCancelarPix->installEventFilter(this);
    lblCancelar->installEventFilter(this);
    // Stays hidden until Inicia has a recorded charge to show.
    hide();
}

// The thread uses m_pix and m_dados, so it must have ended before the members go.
TPixPagamento::~TPixPagamento() { paraConsulta(); }

void TPixPagamento::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    dispoe();
}

// Places the widgets from both ends: the title row from the top, then the button, id and reading
// hint from the bottom up. The QR code gets what remains between them. Called on each resize and
// by Inicia, when the image has changed.
void TPixPagamento::dispoe()
{
    // Drawn for the panel of a 1366 x 768 screen and scaled with it; the
    // code takes what the texts leave, in whole pixels per module.
    const double e = LayoutScale(this);
    // Turns a design measure into screen pixels, rounded: 16 at a scale of 1.5 gives 24.
    const auto px = [e](double v) { return static_cast<int>(std::lround(v * e)); };
    const auto fonte = [&](const char *nome, int tamanho, bool negrito, const char *cor = "black") {
        if (auto *l = findChild<QLabel *>(nome))
            l->setStyleSheet(QString("color: %1; font-size: %2px;%3")
                                 .arg(cor)
                                 .arg(TipoEscalado(tamanho, e))
                                 .arg(negrito ? " font-weight: bold;" : ""));
    };
    const auto poe = [this](const char *nome, const QRect &r) {
        if (auto *w = findChild<QWidget *>(nome))
            w->setGeometry(r);
    };
    const int W = width(), H = height(), m = px(16);
    fonte("imgPix", 36, true, "#32BCAD");
    fonte("lblLegendaValorPix", 18, false, "#505050");
    fonte("lblValorPix", 28, true);
    fonte("lblLegendaIdTransacao", 16, false, "#505050");
    fonte("lblIdTransacao", 16, false);
    fonte("lblMsgConsultaPix", 16, false);
    fonte("lblLeituraQrCode", 20, true);
    fonte("lblBtnCancelarPix", 20, true, "white");

    int y = m;
    const int titulo = px(48);
    poe("imgPix", QRect(m, y, px(110), titulo));
    poe("lblLegendaValorPix", QRect(m + px(120), y, px(80), titulo));
    poe("lblValorPix", QRect(m + px(200), y, W - 2 * m - px(200), titulo));
    y += titulo + px(8);

    const int botaoAltura = px(56), botaoLargura = px(200);
    const int yBotao = H - m - botaoAltura;
    recBtnCancelarPix->setGeometry(W - m - botaoLargura, yBotao, botaoLargura, botaoAltura);
    poe("lblBtnCancelarPix", QRect(0, 0, botaoLargura, botaoAltura));
    // Three margins are taken off, at the left, before the button and at the right. With a scale
    // of 1 and a width of 700, 700 - 48 - 200 leaves 452.
    poe("lblMsgConsultaPix", QRect(m, yBotao, W - 3 * m - botaoLargura, botaoAltura));

    // Follows the font as well as the scale: the type has a lower limit, so on a small panel a
    // purely scaled row could cut the text.
    const int linha = std::max(px(26), TipoEscalado(16, e) + 6);
    const int yId = yBotao - px(10) - linha;
    // The caption as wide as its text in its type (never below 16 px), the
    // transaction's id after it.
    int legendaId = px(120);
    if (auto *l = findChild<QLabel *>("lblLegendaIdTransacao")) {
        QFont f = l->font();
        // The font size is set by style sheet, so the measuring font is given the same pixel size
        // here instead of relying on the label's own.
        f.setPixelSize(TipoEscalado(16, e));
        legendaId = std::max(legendaId, QFontMetrics(f).horizontalAdvance(l->text()) + px(4));
    }
    poe("lblLegendaIdTransacao", QRect(m, yId, legendaId, linha));
    poe("lblIdTransacao", QRect(m + legendaId + px(5), yId, W - 2 * m - legendaId - px(5), linha));
    const int yLeitura = yId - px(8) - px(30);
    poe("lblLeituraQrCode", QRect(m, yLeitura, W - 2 * m, px(30)));

    // The largest square that fits, never negative on a tiny panel. At 700 by 560, scale 1 and a
    // 26 pixel id row, y is 72 and yLeitura 414, so the width allows 668 and the height 414 - 6 -
    // 72 = 336; the side is 336.
    const int espaco = std::max(0, std::min(W - 2 * m, yLeitura - px(6) - y));
    int lado = espaco;
    QPixmap codigo;
    if (!m_imagemQr.isNull() && m_imagemQr.width() > 0) {
        // The integer division keeps the modules equally wide, which a scanner needs. An image 41
        // pixels wide in a space of 336 gets 8 pixels each, so the side is 328. An image wider
        // than the space is still drawn at 1 pixel each.
        const int porModulo = std::max(1, espaco / m_imagemQr.width());
        lado = porModulo * m_imagemQr.width();
        codigo = QPixmap::fromImage(m_imagemQr.scaled(lado, lado, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    // Centred in the space left: a side of 328 in 336 starts 4 pixels below y.
    imgQrCode->setGeometry((W - lado) / 2, y + (espaco - lado) / 2, lado, lado);
    imgQrCode->setPixmap(codigo);
}

// Installed on the button and, while a charge shows, on the whole application. The application's
// filter runs first, and answering true stops the event there, so one click reaches Cancelar once.
bool TPixPagamento::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_ativo)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == recBtnCancelarPix || watched == recBtnCancelarPix->findChild<QLabel *>())) {
        Cancelar();
        return true;
    }
    // While a charge shows, its screen takes no key but Esc, which gives
    // the charge up as Cancelar does (asked first): leaving the screen would
    // leave a QR code the customer may still pay.
    if (event->type() == QEvent::KeyPress) {
        auto *w = qobject_cast<QWidget *>(watched);
        // Keys for other windows pass, so the operator can still answer the question Cancelar
        // opens. The same goes for objects that are not widgets, for which the cast gives null.
        if (w && w->window() == window()) {
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                Cancelar();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Creates a charge and shows its code. True means that the panel is up and polling, not that
// anything was paid: the payment arrives later through booking, which answers whether the entry
// was made. False means that no code is shown; the operator has been told why, except when a
// charge is already running, which is refused silently.
bool TPixPagamento::Inicia(const entities::TFormaPagamento &forma, double valor,
                           std::function<bool(const TPixConcluido &)> booking)
{
    if (m_ativo)
        return false;
    // A thread that ended by itself is still joinable, and assigning a new one over it would end
    // the program. The join also means that no query is using m_pix when it is replaced.
    paraConsulta();
    const auto falha = [&](const std::string &mensagem) {
        encerra();
        m_pdv.msgBox().Show(mensagem, MsgBoxButtons::OK, MsgBoxIcon::Error, MsgBoxDefaultButton::Button1);
        return false;
    };
    try {
        // A new PIX object for every payment.
        m_pix.reset();
        if (!m_pdv.module().CreatePix(m_pix) || !m_pix)
            return falha(kErroCarregar);
        auto pv = m_pdv.PontoVendaPorCodigo(m_pdv.vCodPontoVenda);
        // The point of sale set for this checkout comes first; the active one is the fallback.
        if (!pv)
            pv = m_pdv.PontoVendaAtivo();
        if (!pv)
            return falha(kErroCarregar);
        m_dados = MontaPixData(forma, *pv, valor);
        ferrant::TPixRetorno r;
        ferrant::Ref<ferrant::IError> erro;
        const bool ok = m_pix->GerarCobranca(m_dados, r, erro.put());
        // Success without a TxId also counts as failure, since such a charge could be neither
        // recorded nor queried. The message is the bank's if there is one, then the module's
        // error, then a fixed text.
        if (!ok || r.TxId.empty()) {
            std::string msg = r.MsgCobranca;
            if (msg.empty() && erro)
                msg = erro->GetMessage();
            if (msg.empty())
                msg = "Verifique suas credenciais ou sua conexão com a internet.";
            return falha("Erro ao carregar cobrança via PIX!\r\n" + msg);
        }
        m_cobranca = TCobrancaPix{};
        m_cobranca.TxId = r.TxId;
        // From here on the amount lives in whole cents; logging, booking and recovery use this
        // figure and not the double.
        m_cobranca.Centavos = Centavos(valor);
        m_cobranca.FormaCodigo = forma.Codigo.GetValue();
        m_cobranca.MovimentoId = m_pdv.vMovimento ? m_pdv.vMovimento->Id.GetValue() : 0;
        m_cobranca.Criacao = m_pdv.clock().now();
        try {
            // The record must be on disk before the code is visible, because from then on the
            // customer can pay, even if the checkout stops.
            m_registro.Grava(m_cobranca);
        } catch (const std::exception &e) {
            // Without its record a payment could go unnoticed: the QR never shows.
            WriteLogFmt("Cobrança PIX %s não mostrada: %s", r.TxId, e.what());
            return falha("Erro ao registrar a cobrança via PIX!\r\n" + std::string(e.what()));
        }
        WriteLogFmt("Cobrança PIX criada. TxId: %s Valor: %s Forma: %s", r.TxId, valorTexto(m_cobranca.Centavos),
                    m_cobranca.FormaCodigo);
        m_txid = r.TxId;
        m_qrCode = r.QrCode;
        m_booking = std::move(booking);
        // Cleared first, so that a charge whose image is absent or does not load shows no code
        // from an earlier payment.
        m_imagemQr = QImage();
        if (r.StreamQrCode && !r.StreamQrCode->empty())
            m_imagemQr.loadFromData(r.StreamQrCode->data(), static_cast<int>(r.StreamQrCode->size()));
        // The panel fills its host on the payment screen, at that screen's scale.
        if (QWidget *host = parentWidget())
            setGeometry(host->rect());
        // Called directly because setGeometry with an unchanged size brings no resize event, and
        // the new image would not be drawn.
        dispoe();
        lblIdTransacao->setText(QString::fromStdString(r.TxId));
        lblValorPix->setText(QString::fromStdString(FormatMoney(valor)));
        lblMsgConsultaPix->clear();
        m_mensagens.clear();
        // Set before the filter and the callback, since eventFilter, resultado and Cancelar do
        // nothing while it is false.
        m_ativo = true;
        // After the screen's own filter: seen first.
        qApp->installEventFilter(this);
        if (OnVisivel)
            OnVisivel(true);
        else
            show();
        setEnabled(true);
        // Filled before the thread starts: consulta reads m_dados without a lock, so it must not
        // change while polling runs.
        m_dados.TxIdGerado = r.TxId;
        {
            std::lock_guard lock(m_mutex);
            // The paraConsulta at the top left this true, and the new thread would otherwise end
            // at once.
            m_parar = false;
        }
        // The first query comes ten seconds after the charge showed.
        const std::int64_t primeira = m_pdv.clock().steadyMs() + m_intervaloMs;
        m_thread = std::thread([this, primeira] { consulta(primeira); });
        // The customer holds a payable code; only the record knows it.
        ZEL_FAULT_POINT("tessik.pix-shown");
        return true;
    } catch (const std::exception &e) {
        WriteLogFmt("Falha ao criar cobrança PIX: %s", e.what());
        return falha(kErroCarregar);
    }
}

// Answers true when the time has come and false when a stop is asked. The wait gives up the mutex,
// so paraConsulta can set the flag and wake it without delay.
bool TPixPagamento::espera(std::int64_t fim)
{
    Clock &clock = m_pdv.clock();
    std::unique_lock lock(m_mutex);
    while (!m_parar) {
        const std::int64_t agora = clock.steadyMs();
        if (agora >= fim)
            return true;
        // The clock may be a test's, moved by hand: look at it again soon.
        m_cv.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(fim - agora, 20)));
    }
    return false;
}

// The thread's body: waits, asks, hands the answer over, and ends after a final one. Unlike the
// display, it never touches widgets or the record; these belong to the main thread.
void TPixPagamento::consulta(std::int64_t fim)
{
    for (;;) {
        if (!espera(fim))
            return;
        // Asked without holding the mutex, so a stop can be requested meanwhile. The join in
        // paraConsulta then waits for this answer.
        auto r = std::make_shared<ferrant::TPixRetorno>(m_pix->ConsultaPix(m_dados));
        // The next wait counts from the answer, before anyone sees it.
        fim = m_pdv.clock().steadyMs() + m_intervaloMs;
        // This fim hides the parameter of the same name until the end of this turn: here it says
        // whether the answer is final, while espera above reads the parameter, the time of the
        // next query. Moving the assignment of the time below this line would break the wait.
        const bool fim = r->CobrancoConcluida || r->ErroCobranca;
        {
            // Handed over under our own lock: the main thread reads it
            // after taking the same lock.
            std::lock_guard lock(m_mutex);
            // An answer that arrives after the stop is dropped, so whoever stopped the polling
            // decides the ending alone.
            if (m_parar)
                return;
            m_pendentes.push_back(std::move(r));
        }
        // Queued, so the thread never waits for the main one, and paraConsulta can join it from
        // there without a deadlock.
        QMetaObject::invokeMethod(this, "drenaResultados", Qt::QueuedConnection);
        if (fim)
            return;
    }
}

// Called from the main thread, since the polling thread cannot join itself. The lock ends before
// the join because the thread needs it to see the flag. It may be called again: with no thread
// left it just sets the flag.
void TPixPagamento::paraConsulta()
{
    {
        std::lock_guard lock(m_mutex);
        m_parar = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Takes the whole queue in one swap and handles it outside the lock, as resultado may stop the
// thread or open a message box. A call that finds the queue already emptied by an earlier one does
// nothing.
void TPixPagamento::drenaResultados()
{
    std::deque<std::shared_ptr<ferrant::TPixRetorno>> prontos;
    {
        std::lock_guard lock(m_mutex);
        prontos.swap(m_pendentes);
    }
    for (const auto &r : prontos)
        resultado(r);
}

void TPixPagamento::resultado(const std::shared_ptr<ferrant::TPixRetorno> &r)
{
    // Answers still queued when the charge ended are ignored, so a payment is not concluded twice.
    if (!m_ativo)
        return;
    lblMsgConsultaPix->setText(QString::fromStdString(r->MsgCobranca));
    m_mensagens.push_back(r->MsgCobranca);
    if (r->CobrancoConcluida) {
        // The polling stops before the panel closes or a box opens. An answer that is neither
        // final nor an error just updates the message, and polling goes on.
        paraConsulta();
        conclui(*r);
    } else if (r->ErroCobranca) {
        paraConsulta();
        WriteLogFmt("Consulta da cobrança PIX %s falhou: %s", m_txid, r->MsgCobranca);
        encerra();
        m_pdv.msgBox().Show(r->MsgCobranca, MsgBoxButtons::OK, MsgBoxIcon::Error, MsgBoxDefaultButton::Button1);
    }
}

// Ends a charge the bank reports as paid, coming from the polling or from the last look in
// Cancelar. Both callers have stopped the thread first.
void TPixPagamento::conclui(const ferrant::TPixRetorno &r)
{
    const std::string txid = r.TxId.empty() ? m_txid : r.TxId;
    if (r.E2eId.empty()) {
        // No end-to-end id, no evidence of the money: nothing is booked.
        WriteLogFmt("Cobrança PIX %s informada como concluída sem E2eId; não lançada.", txid);
        encerra();
        m_pdv.msgBox().Show("Cobrança PIX sem identificação do pagamento (E2eId). Verifique no banco!\r\nTxId: " +
                                txid,
                            MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
        return;
    }
    // The bank has the money, the sale has no entry yet: the record of the
    // charge shows it at the next start.
    ZEL_FAULT_POINT("tessik.pix-concluded");
    TPixConcluido pago;
    // The recorded cents are booked, not a figure from the answer: 1234 gives 12.34.
    pago.Valor = static_cast<double>(m_cobranca.Centavos) / 100.0;
    pago.IdTransacaoPix = txid;
    pago.E2eIdPix = r.E2eId;
    auto booking = std::move(m_booking);
    // The automatic booking closes the panel before the screen goes on
    // (it may ask to finish the sale).
    encerra();
    // Stays false when there is no callback, when it answers false and when it throws; all three
    // take the path below that keeps the payment on record.
    bool lancado = false;
    try {
        lancado = booking && booking(pago);
    } catch (const std::exception &e) {
        WriteLogFmt("Falha ao lançar pagamento PIX: %s", e.what());
    }
    if (lancado) {
        WriteLogFmt("Pagamento PIX lançado. TxId: %s E2eId: %s Valor: %s", txid, r.E2eId,
                    valorTexto(m_cobranca.Centavos));
        // The record goes once the entry is made. A stop before this line is harmless, as the
        // later checks find the entry by its TxId.
        m_registro.Remove(m_cobranca.TxId);
        return;
    }
    // Marked as paid, so the next check tries the booking again without asking the bank.
    m_cobranca.Estado = "N";
    m_cobranca.E2eId = r.E2eId;
    try {
        m_registro.Grava(m_cobranca);
    } catch (const std::exception &e) {
        // A failed write is logged and the operator is still warned below, as the message is then
        // the visible trace of the payment.
        WriteLogFmt("Falha ao registrar pagamento PIX não lançado: %s", e.what());
    }
    const std::string aviso = Format(
        "Pagamento PIX recebido, mas o lançamento falhou!\r\nTxId: %s\r\nE2eId: %s\r\nValor: R$ %s\r\nVerifique!",
        txid, r.E2eId, valorTexto(m_cobranca.Centavos));
    WriteLog(aviso);
    m_pdv.msgBox().Show(aviso, MsgBoxButtons::OK, MsgBoxIcon::Error, MsgBoxDefaultButton::Button1);
}

// Reached by the button and by Esc. The polling goes on while the question is up, so a payment can
// still be booked behind it.
void TPixPagamento::Cancelar()
{
    if (!m_ativo)
        return;
    if (m_pdv.msgBox().Show("Cancelar recebimento via PIX?", MsgBoxButtons::YesNo, MsgBoxIcon::Question,
                            MsgBoxDefaultButton::Button1) != dr::Yes)
        return;
    // A result that arrived while the question was up may have ended it.
    if (!m_ativo)
        return;
    paraConsulta();
    // The payer may have paid a moment ago: one last look at the bank.
    const ferrant::TPixRetorno r = m_pix->ConsultaPix(m_dados);
    if (r.CobrancoConcluida && !r.E2eId.empty()) {
        conclui(r);
        return;
    }
    // The charge is not ended at the bank here and its record is not removed, so a late payment
    // can still be found by AcertaCobrancasDaVenda or VerificaCobrancasPix.
    WriteLogFmt("Cobrança PIX abandonada pelo operador. TxId: %s Valor: %s Situação: %s", m_txid,
                valorTexto(m_cobranca.Centavos), r.MsgCobranca);
    encerra();
}

// Closes the panel and gives the keys back. m_cobranca and m_txid are left untouched, because
// conclui still needs the charge's data after this call.
void TPixPagamento::encerra()
{
    // Inicia also calls this for a charge that never showed; the callback then hears nothing, as
    // the screen was not told of an opening.
    const bool estava = m_ativo;
    m_ativo = false;
    qApp->removeEventFilter(this);
    if (OnVisivel) {
        if (estava)
            OnVisivel(false);
    } else {
        hide();
    }
}

} // namespace zel::checkout
