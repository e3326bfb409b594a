/*
 * Shows one point of sale, its branch and its digital certificate, read from the local database.
 * CarregaInfoPontoVenda gathers the texts as label and value pairs, and the widget copies them by
 * position into labels its constructor made from the same two tables. The order of those tables
 * therefore ties the query, the pairs and the labels together. The certificate is decoded last,
 * and a failure there makes Carrega return false after the other labels have been filled.
 */
#include "sync_agent/tela_info_pdv.h"

#include "sync_agent/dados_certificado.h"

#include "kit/msg_box.h"
#include "common/db/connection.h"
#include "common/entities/ponto_venda.h"
#include "common/log/log.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zel::lumaro {

namespace {

// The second member is the label's object name in kCampos. In kFilial it is the PONTOVENDA column
// to read, and the label's object name is that column with "lbl" in front.
struct Campo {
    const char *rotulo;
    const char *objeto;
};

// The order must match the array of values in CarregaInfoPontoVenda, which is paired with this one
// by index. A row added here needs a value at the same place there.
const Campo kCampos[] = {
    {"Código / Descrição PDV", "lblCodigoDescricaoPDV"},
    {"Cliente Default", "lblClienteDefault"},
    {"Conta Caixa", "lblContaCaixa"},
    {"Tipo Documento Financeiro", "lblTipoDocumentoFinanceiro"},
    {"Condição de Pagamento Default", "lblCondicaoPagamento"},
    {"Série Documento Fiscal", "lblSerie"},
    {"Ultimo número", "lblUltimoNumero"},
    {"Token NFCe", "lblTokenNFCe"},
};

const Campo kFilial[] = {
    {"Nome Fantasia", "FILIALNOMEFANTASIA"}, {"Razão Social", "FILIALRAZAOSOCIAL"},
    {"CNPJ", "FILIALCNPJ"},                   {"Inscrição Estadual", "FILIALINSCRICAOESTADUAL"},
    {"Telefone", "FILIALTELEFONE"},           {"Email", "FILIALEMAIL"},
    {"Rua", "FILIALRUA"},                     {"Número", "FILIALNUMERO"},
    {"Bairro", "FILIALBAIRRO"},               {"Complemento", "FILIALCOMPLEMENTO"},
    {"Cidade", "FILIALCIDADENOME"},           {"Estado", "FILIALESTADO"},
    {"CEP", "FILIALCEP"},
};

// NULL and empty text become the same empty string, so both end up as the "no data" text on
// screen.
std::string texto(const db::ResultSet &r, const char *coluna)
{
    const db::Value &v = r.value(coluna);
    return v.isNull() ? std::string() : v.asString();
}

std::string ouSemDados(const std::string &s) { return s.empty() ? kSemDados : s; }

// "code - description" when the code has a value; the description only
// when the looked-up row exists.
std::string comDescricao(db::Connection &conexao, const std::string &codigo, const char *sql)
{
    // With no code there is nothing to look up, and the empty result lets the caller show the
    // placeholder. A code whose row is missing or has a null description is shown alone, so a
    // broken reference stays visible.
    if (codigo.empty())
        return {};
    const db::ResultSet r = conexao.execute(sql, db::Params{codigo});
    if (r.empty() || r.value(std::size_t{0}).isNull())
        return codigo;
    return codigo + " - " + r.value(std::size_t{0}).asString();
}

} // namespace

bool ValidaConfig(db::Connection &conexao)
{
    // Only the active row with the lowest ID counts: if it has no point of sale the answer is
    // false, even when a later active row has one.
    const db::ResultSet r =
        conexao.execute("SELECT FIRST 1 PONTOVENDAID FROM CONFIG WHERE ATIVO = 'T' ORDER BY ID");
    return !r.empty() && !r.value(std::size_t{0}).isNull();
}

// The four asterisks are fixed, so the length is not revealed: a ten-character code ending in WXYZ
// shows as ****WXYZ. A code of four characters or fewer is masked whole, since its last four would
// be all of it.
std::string MascaraCsc(const std::string &csc)
{
    if (csc.size() <= 4)
        return std::string(csc.size(), '*');
    return "****" + csc.substr(csc.size() - 4);
}

// The row is read twice: once as plain columns for the display texts, and once through the entity
// for the token code, the certificate and its password.
std::optional<TInfoPontoVenda> CarregaInfoPontoVenda(db::Connection &conexao, const std::string &codigo)
{
    db::ResultSet r = conexao.execute("SELECT * FROM PONTOVENDA WHERE CODIGO = ?", db::Params{codigo});
    if (r.empty())
        return std::nullopt;
    TInfoPontoVenda info;
    const std::string cod = texto(r, "CODIGO"), descricao = texto(r, "DESCRICAO");
    // The secrets are stored encrypted: read them through the entity.
    entities::TPontoVenda pv(&conexao);
    pv.Codigo.SetValue(codigo);
    pv.Open();
    const std::string token = texto(r, "NUMEROTOKEN"), csc = pv.CodigoToken.GetValue();
    // Composite texts need both halves: if the code or the description is missing the entry is
    // empty, and likewise for the token number and its masked code.
    const std::string valores[] = {
        !cod.empty() && !descricao.empty() ? cod + " - " + descricao : std::string(),
        comDescricao(conexao, texto(r, "CODIGOCLIENTECONSUMIDOR"),
                     "SELECT FIRST 1 NOMEFANTASIA FROM CLIENTE WHERE CODIGO = ?"),
        comDescricao(conexao, texto(r, "CONTACAIXACODIGO"), "SELECT FIRST 1 DESCRICAO FROM CONTACAIXA WHERE CODIGO = ?"),
        texto(r, "TIPODOCUMENTOFINANCEIRO"),
        comDescricao(conexao, texto(r, "CONDICAOPAGAMENTOCODIGO"),
                     "SELECT FIRST 1 NOME FROM CONDICAOPAGAMENTO WHERE CODIGO = ?"),
        texto(r, "SERIE"),
        texto(r, "ULTIMONUMERO"),
        !token.empty() && !csc.empty() ? token + " - " + MascaraCsc(csc) : std::string(),
    };
    for (std::size_t i = 0; i < std::size(kCampos); ++i)
        info.campos.emplace_back(kCampos[i].rotulo, ouSemDados(valores[i]));
    for (const Campo &c : kFilial)
        info.filial.emplace_back(c.rotulo, ouSemDados(texto(r, c.objeto)));
    const TBytes pfx = pv.FilialCertificadoDigitalPfx.GetValue();
    // The string is only a byte container here; the certificate is binary and may hold zero bytes,
    // so it must be handled by size and not as a C string.
    info.pfx.assign(pfx.begin(), pfx.end());
    info.senhaCertificado = pv.FilialSenhaCertificado.GetValue();
    return info;
}

// Labels are stored in table order, which Carrega relies on when it fills them by index. Widgets
// are given a Qt parent, which deletes them, so the stored pointers own nothing.
TfrmInfoPDV::TfrmInfoPDV(QWidget *parent) : QWidget(parent)
{
    setObjectName("telaPdv");
    auto *layout = new QVBoxLayout(this);
    auto *titulo = new QLabel("Informações do Ponto de Venda", this);
    layout->addWidget(titulo);
    auto *form = new QFormLayout;
    for (const Campo &c : kCampos) {
        auto *l = new QLabel(this);
        l->setObjectName(c.objeto);
        form->addRow(c.rotulo, l);
        m_campos.push_back(l);
    }
    lblCertEmitidoPara = new QLabel(this);
    lblCertEmitidoPara->setObjectName("lblCertEmitidoPara");
    lblCertValidade = new QLabel(this);
    lblCertValidade->setObjectName("lblCertValidade");
    lblCertNumeroSerie = new QLabel(this);
    lblCertNumeroSerie->setObjectName("lblCertNumeroSerie");
    form->addRow("Certificado Digital - Emitido Para", lblCertEmitidoPara);
    form->addRow("Certificado Digital - Válido Até", lblCertValidade);
    form->addRow("Certificado Digital - Número de Série", lblCertNumeroSerie);
    layout->addLayout(form);

    btnConfigPDVDadosFilial = new QPushButton("Dados Filial ->", this);
    btnConfigPDVDadosFilial->setObjectName("btnConfigPDVDadosFilial");
    layout->addWidget(btnConfigPDVDadosFilial);
    connect(btnConfigPDVDadosFilial, &QPushButton::clicked, this, [this] { btnConfigPDVDadosFilialClick(); });

    pnlDadosFilial = new QWidget(this);
    pnlDadosFilial->setObjectName("pnlDadosFilial");
    auto *filial = new QFormLayout(pnlDadosFilial);
    filial->addRow(new QLabel("Dados da Filial", pnlDadosFilial));
    for (const Campo &c : kFilial) {
        auto *l = new QLabel(pnlDadosFilial);
        l->setObjectName(QString("lbl") + c.objeto);
        filial->addRow(QString::fromUtf8(c.rotulo), l);
        m_filial.push_back(l);
    }
    layout->addWidget(pnlDadosFilial);
    layout->addStretch();
    pnlDadosFilial->hide();
}

// When the row is missing it returns before touching any label, so the screen keeps what it showed
// before.
bool TfrmInfoPDV::Carrega(db::Connection &conexao, const std::string &codigo, double agora)
{
    const std::optional<TInfoPontoVenda> info = CarregaInfoPontoVenda(conexao, codigo);
    if (!info)
        return false;
    for (std::size_t i = 0; i < m_campos.size(); ++i)
        m_campos[i]->setText(QString::fromStdString(info->campos[i].second));
    for (std::size_t i = 0; i < m_filial.size(); ++i)
        m_filial[i]->setText(QString::fromStdString(info->filial[i].second));
    // The panel and the button text are reset together, because the click handler reads the text
    // to know whether the panel is open.
    pnlDadosFilial->hide();
    btnConfigPDVDadosFilial->setText("Dados Filial ->");

    // Cleared first so that a certificate shown for an earlier point of sale, or its red expiry
    // date, cannot remain when this one has none.
    lblCertEmitidoPara->setText(kSemDados);
    lblCertValidade->setText(kSemDados);
    lblCertNumeroSerie->setText(kSemDados);
    lblCertValidade->setStyleSheet({});
    // Lacking a certificate or its password is not an error: the placeholders stay and the screen
    // still opens.
    if (!info->pfx.empty() && !info->senhaCertificado.empty()) {
        // A certificate that cannot be read is reported here: an exception
        // must not cross Qt's event loop.
        try {
            const TCertificadoTela cert = DadosCertificadoPDV(info->pfx, info->senhaCertificado, agora);
            lblCertEmitidoPara->setText(QString::fromStdString(cert.emitidoPara));
            lblCertValidade->setText(QString::fromStdString(cert.validade));
            lblCertNumeroSerie->setText(QString::fromStdString(cert.numeroSerie));
            lblCertValidade->setStyleSheet(cert.vencido ? "color: red;" : "color: black;");
        } catch (const std::exception &e) {
            WriteLog(std::string("Certificado do ponto de venda: ") + e.what());
            checkout::MsgBox::Show("Erro ao ler informações do Certificado.");
            return false;
        }
    }
    return true;
}

void TfrmInfoPDV::btnConfigPDVDadosFilialClick()
{
    // The button's text is the only record of the panel's state, so this literal must equal the
    // one set in the constructor and in Carrega. If they differed, the first click would hide an
    // already hidden panel.
    if (btnConfigPDVDadosFilial->text() == "Dados Filial ->") {
        pnlDadosFilial->show();
        btnConfigPDVDadosFilial->setText("<- Dados PDV");
    } else {
        pnlDadosFilial->hide();
        btnConfigPDVDadosFilial->setText("Dados Filial ->");
    }
}

} // namespace zel::lumaro
