/*
 * Carries a sale at the checkout from the checks before it starts, through numbering, recovery,
 * cancellation and payment booking, to leaving the screen. IniciaVenda repeats single attempts
 * until one ends ready or stopped; each attempt closes the previous sale, runs the checks in
 * order, then resumes, recovers or prepares a sale. The current sale lives in vMovimento, and the
 * point of sale in vCodPontoVenda and IdPdv. vModoFiscal chooses which series and counter the
 * numbering uses, so it must be right before a number is taken or given back. The stored status
 * steers what a restart does: "I" is open, "P" and "E" are closing or sent, "F" is finished and
 * "C" is cancelled.
 */
#include "checkout/sale/sale_lifecycle.h"
#include "common/util/switches.h"


#include "checkout/login/verifica_usuario.h"
#include "checkout/sale/money_text.h"
#include "common/db/database_error.h"
#include "common/entities/ponto_venda_rules.h"
#include "common/fault/fault_point.h"
#include "common/log/log.h"
#include "common/util/base64.h"
#include "common/util/certificado_pfx.h"
#include "common/util/datetime.h"
#include "common/util/format.h"
#include "common/util/numbers.h"
#include "common/util/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace zel::checkout {

namespace {

using entities::TMovimento;
using entities::TPontoVenda;

// Clock values count days, with the time of day as the fraction; this factor turns them into
// seconds.
constexpr double kSegundosPorDia = 86400.0;
// Ends in a line break because the name of the missing field is appended to it.
constexpr std::string_view kMsgCadastro = "Verifique o Cadastro de Ponto de Venda !!\r\n";
// The first placeholder takes the database's version, the second the program's.
constexpr std::string_view kMsgVersao = "Versão da base de dados %s diferente da versão do executável %s. Verifique!";
constexpr std::string_view kMsgCarga = "Carga completa necessária. Verifique o concentrador!";
constexpr std::string_view kMsgServico = "Serviço de emissão de nota não está ativo. Verifique !!";
constexpr std::string_view kMsgSessaoOutroUsuario =
    "Atenção, já existe sessão de caixa aberta neste PDV para outro usuário. Ao continuar será utilizada essa "
    "mesma sessão!";
constexpr std::string_view kMsgLimiteSaldo =
    "Valor limite de saldo em dinheiro excedido. Necessário fazer sangria de caixa!";
constexpr std::string_view kMsgRecuperada = "A última venda pendente foi recuperada !!";

// Fields of the point of sale that may stay empty.
constexpr std::array<std::string_view, 50> kOpcionais = {
    "FILIALCOMPLEMENTO", "FILIALTELEFONE", "FILIALEMAIL", "CONTACAIXAID", "ULTIMOUSUARIOLOGADO", "USAANIMACAO",
    "TEMPOAUTOSINC", "SERIE2", "ULTIMONUMERO2", "IMPRESSORAPADRAO", "VALORMAXIMOSEMCPF",
    "SESSAOVISUALIZADIFERENCA", "FILIALLOGOMARCA", "TEMPOAUTOSINCALTERADOS", "BALANCAMODELO", "BALANCAPORTA",
    "BALANCABAUDRATE", "BALANCADATABITS", "BALANCAPARITY", "BALANCASTOPBITS", "BALANCAHANDSHAKING",
    "FILIALDADOSPROCON", "VERIFICALIMITECREDITO", "DATAIBPT", "OPERADORATEF", "ULTIDVENDARETAGUARDA",
    "MODIMPRESSORANAOFISCAL", "UFVIGENCIAEVENTOFISCAL", "DATAINICIOEVENTOFISCAL", "NUMVIASSANGRIA",
    "NUMVIASSUPRIMENTO", "NUMVIASSESSAO", "TEFCAMINHOARQUIVO", "TEFNUMEROVIAS", "TEFCODIGOLOJASITEF",
    "TEFENDERECOIPSITEF", "TEFNUMEROTERMINALSITEF", "TEFMAXCARTOES", "TEFCONFIRMARANTESDAIMPRESSAO",
    "BLOQUEIOSALDOTIPO", "BLOQUEIOSALDONUMAVISO", "BLOQUEIOSALDOQTDAVISO", "BLOQUEIOSALDOVALORMAX",
    "USUARIOPOSCONTROLE", "SENHAPOSCONTROLE", "PKPOSCONTROLE", "IDPRODUTOPOSCONTROLE", "BLOQUEIOCARGACOMPLETA",
    "DATACARGACOMPLETA", "ULTIDSESSAORETAGUARDA"};
// ... and, in pre-sale mode, the fiscal ones.
constexpr std::array<std::string_view, 4> kOpcionaisPreVenda = {"FILIALCERTIFICADODIGITALPFX", "NUMEROTOKEN",
                                                                "FILIALSENHACERTIFICADO", "CODIGOTOKEN"};

// Works byte by byte and is meant for codes and field names. The cast keeps bytes above 127 from
// reaching toupper as negative values, which is undefined.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The comparison is case-sensitive and the lists are in capitals, so the name must be passed
// through upper first.
template <std::size_t N>
bool contains(const std::array<std::string_view, N> &list, const std::string &name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Throws when the text is not a whole number, as with the number of a cancelled sale, "C57".
// Callers that must not fail on this have to catch it.
long long toNumber(const std::string &text)
{
    std::int64_t value = 0;
    if (!TryStrToInt64(Trim(text), value))
        throw std::runtime_error("Número de venda inválido: \"" + text + "\"");
    return value;
}

std::string bytesText(const TBytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

} // namespace

// The version the program expects of the database; VersaoPdv compares it with the one stored
// there.
std::string VersaoExecutavel() { return std::string(entities::kVersaoBanco); }

// The connection, view, message box, module and clock are held by reference and must outlive this
// object. servicoConectado may be empty, in which case the service counts as not connected.
TSaleLifecycle::TSaleLifecycle(db::Connection &connection, ISaleView &view, IMsgBox &msgBox, TModuleGate &module,
                               Clock &clock, std::function<bool()> servicoConectado, std::string databasePath)
    : m_connection(connection), m_view(view), m_msgBox(msgBox), m_module(module), m_clock(clock),
      m_servicoConectado(std::move(servicoConectado)), m_databasePath(std::move(databasePath))
{
}

TSaleLifecycle::~TSaleLifecycle() = default;

// ---------------------------------------------------------------------------
// Look-ups

std::unique_ptr<TPontoVenda> TSaleLifecycle::PontoVendaPorCodigo(const std::string &codigo)
{
    // Gives null for an unknown code; callers choose their own answer to that. The filter is
    // filled in by the lambda and the limit of 1 stops the search at the first match.
    entities::TPesPontoVenda lista(&m_connection);
    lista.SetLimit(1);
    lista.Table([&](TPontoVenda &p, expr::TValueExpression &filter) { filter = (p.Codigo == codigo); });
    if (lista.Count() == 0)
        return nullptr;
    // Takes the object out of the list and passes its ownership on, so it survives the list at the
    // end of the function.
    auto pv = lista.Delete(0);
    pv->UsingReference(false);
    return pv;
}

std::unique_ptr<TPontoVenda> TSaleLifecycle::PontoVendaAtivo()
{
    // Three different endings: no active configuration throws, a configuration without a point of
    // sale gives null, and an id that leads nowhere throws. etapasInicio turns the null into an
    // error of its own.
    auto config = m_connection.execute("SELECT FIRST 1 PONTOVENDAID FROM CONFIG WHERE ATIVO = 'T' ORDER BY ID");
    if (config.empty())
        throw std::runtime_error("Nenhuma configuração ativa (CONFIG) neste banco de dados.");
    if (config.isNull(0))
        return nullptr;
    const int id = config.getInt(0);
    entities::TPesPontoVenda lista(&m_connection);
    lista.SetLimit(1);
    lista.Table([&](TPontoVenda &p, expr::TValueExpression &filter) { filter = (p.Id == id); });
    if (lista.Count() == 0)
        throw std::runtime_error(Format("Ponto de venda %d da configuração ativa não encontrado.", id));
    auto pv = lista.Delete(0);
    pv->UsingReference(false);
    return pv;
}

// Answers 0 when the point of sale or its account cannot be found. An id already stored is
// returned without looking at CONTACAIXA; otherwise the account is found by its code.
int TSaleLifecycle::GetContaCaixa()
{
    auto pv = PontoVendaPorCodigo(vCodPontoVenda);
    if (!pv)
        return 0;
    if (pv->ContaCaixaId.GetHasValue())
        return pv->ContaCaixaId.GetValue();
    auto conta = m_connection.execute("SELECT FIRST 1 ID FROM CONTACAIXA WHERE CODIGO = ? ORDER BY ID",
                                      {pv->ContaCaixaCodigo.GetValue()});
    if (conta.empty())
        return 0;
    const int id = conta.getInt(0);
    // Stores the id found, so the next call takes the short way above.
    m_connection.execute("UPDATE PONTOVENDA SET CONTACAIXAID = ? WHERE ID = ?", {id, pv->Id.GetValue()});
    return id;
}

// Cash is the form with primitive type 1; among several, the lowest id is used, and 0 means there
// is none.
int TSaleLifecycle::GetFormaDinheiro()
{
    auto rows = m_connection.execute(
        "SELECT FIRST 1 ID FROM FORMAPAGAMENTO WHERE TIPOPRIMITIVO = 1 ORDER BY TIPOPRIMITIVO, ID");
    return !rows.empty() ? rows.getInt(0) : 0;
}

int TSaleLifecycle::GetClienteID(const std::string &_ClienteCodigo)
{
    auto rows = m_connection.execute("SELECT FIRST 1 ID FROM CLIENTE WHERE CODIGO = ? ORDER BY ID", {_ClienteCodigo});
    return !rows.empty() ? rows.getInt(0) : 0;
}

// Any NFE row counts here, even one without its XML; VendaPendente is stricter and asks for the
// XML itself.
bool TSaleLifecycle::TemNota(int IdVenda)
{
    auto rows = m_connection.execute("SELECT FIRST 1 ID FROM NFE WHERE MOVIMENTOID = ?", {IdVenda});
    return !rows.empty() && !rows.isNull(0);
}

TPontoVendaViasImpresso TSaleLifecycle::DadosNumeroViasImpresso()
{
    TPontoVendaViasImpresso vias;
    auto pv = PontoVendaPorCodigo(vCodPontoVenda);
    // Without a point of sale the counts keep the defaults of the structure.
    if (!pv)
        return vias;
    vias.QuantidadeViasSangria = entities::NumeroVias(pv->NumViasSangria);
    vias.QuantidadeViasSuprimento = entities::NumeroVias(pv->NumViasSuprimento);
    vias.QuantidadeViasSessao = entities::NumeroVias(pv->NumViasSessao);
    return vias;
}

// An id of 0 or below stands for the user logged in. A missing user or a NULL name gives an empty
// string.
std::string TSaleLifecycle::GetNameUser(int AIdUser)
{
    const int id = AIdUser > 0 ? AIdUser : vIdUsuarioLogado;
    auto rows = m_connection.execute("SELECT NOME FROM USUARIO WHERE ID = ?", {id});
    return !rows.empty() && !rows.isNull(0) ? rows.getString(0) : std::string();
}

// The user is checked by id, with name and password left empty. The test for a positive id comes
// first, so the absence of a user is never put to VerificaUsuario.
bool TSaleLifecycle::EhSupervisor(int idUsuario)
{
    return idUsuario > 0 && VerificaUsuario(m_connection, "", "", true, idUsuario) > 0;
}

// ---------------------------------------------------------------------------
// Start checks

bool TSaleLifecycle::ValidaPontoVenda(const std::string &codigo, std::string &campo)
{
    auto pv = PontoVendaPorCodigo(codigo);
    if (!pv) {
        // campo reports the first obstacle found, and etapasInicio shows it to the operator; here
        // it is the code itself.
        campo = "Codigo";
        return false;
    }
    // Taken from the stored setting, not from vModoFiscal, so a point of sale forced into pre-sale
    // still has to have its fiscal fields filled.
    const bool fiscal = pv->Fiscal.GetValue() == "T";
    // The check runs over the entity's metadata. A nullable field added to TPontoVenda therefore
    // becomes mandatory at once, and sales stop wherever it is empty, unless its name in capitals
    // is put in kOpcionais.
    for (const meta::FieldMeta &field : TPontoVenda::Meta().Fields()) {
        if (field.kind != meta::FieldKind::Nullable)
            continue;
        const std::string name = upper(field.name);
        if (contains(kOpcionais, name) || (!fiscal && contains(kOpcionaisPreVenda, name)))
            continue;
        const NullableBase &value = field.GetNullable(pv->Self());
        bool presente = value.GetHasValue();
        // A filled code is not enough here: it must lead to an existing customer, because
        // preparaNovaVenda stores that customer's id on each new sale.
        if (presente && name == "CODIGOCLIENTECONSUMIDOR")
            presente = GetClienteID(pv->CodigoClienteConsumidor.GetValue()) > 0;
        if (!presente) {
            campo = field.name;
            return false;
        }
    }
    return true;
}

// Compares the newest version row, ignoring case. No row at all fails the check, while a row with
// an empty version passes and leaves vVersaoBase unchanged.
bool TSaleLifecycle::VersaoPdv()
{
    auto rows = m_connection.execute("SELECT FIRST 1 VERSAO FROM VERSAO WHERE ID > 0 ORDER BY ID DESC");
    if (rows.empty())
        return false;
    if (rows.isNull(0) || rows.getString(0).empty())
        return true;
    vVersaoBase = rows.getString(0);
    return upper(vVersaoBase) == upper(VersaoExecutavel());
}

bool TSaleLifecycle::CargaCompleta()
{
    auto pv = PontoVendaPorCodigo(vCodPontoVenda);
    // A missing point of sale is not reported here; ValidaPontoVenda has refused it earlier in the
    // start.
    if (!pv)
        return true;
    return entities::CargaCompletaPermiteVenda(pv->BloqueioCargaCompleta, pv->DataCargaCompleta,
                                               TDate(DateOf(m_clock.now())));
}

bool TSaleLifecycle::VerificaServico()
{
    // A link that is still connecting (right after the start, or after the
    // service came back) gets a short while before the sale is refused.
    constexpr std::int64_t passoMs = 50;
    // Measured on the steady clock, so a correction of the date or time cannot stretch or cut the
    // wait.
    const std::int64_t limite = m_clock.steadyMs() + kEsperaServicoMs;
    // Asked once before any sleep, so a link that is already up costs no delay.
    bool conectado = m_servicoConectado && m_servicoConectado();
    while (!conectado && m_servicoConectado && m_clock.steadyMs() < limite) {
        m_clock.sleepMs(passoMs);
        conectado = m_servicoConectado();
    }
    if (conectado)
        return true;
    // Reached once the time is up, or at once when no function was given to ask. The entry stays
    // disabled, and iniciaVendaUmaVez then leaves the focus alone.
    m_msgBox.Show(std::string(kMsgServico), MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
    m_view.SetEntryEnabled(false);
    m_view.SetEntryPrompt("Serviço de emissão de nota não está ativo");
    m_view.RepintaTela();
    return false;
}

bool TSaleLifecycle::GetValidadeCertificado(const std::string &_Certificado, const std::string &_Senha,
                                            bool ADisablEditProd)
{
    // Stays 0 when the module yields no object; the comparison with the present moment further
    // down then refuses the certificate.
    double validade = 0;
    ferrant::Ref<ferrant::INFCe> nfce;
    if (m_module.CreateNFCe(nfce) && nfce) {
        ferrant::TRetDadosCertificado dados;
        ferrant::Ref<ferrant::IError> erro;
        // A certificate that cannot be read, for instance because the password does not open it,
        // ends here with the module's own message. The error object may be empty, hence the
        // substitute text.
        if (!nfce->GetDadosCertificado(_Certificado, _Senha, dados, erro.put())) {
            const std::string motivo = erro ? erro->GetMessage() : std::string("Falha sem mensagem no módulo.");
            m_msgBox.Show("Erro na validação do Certificado digital: \r\n" + motivo, MsgBoxButtons::OK,
                          MsgBoxIcon::Error, MsgBoxDefaultButton::Button1);
            // The start of a sale passes true and blocks the entry; AlteraMovimentoPDV passes
            // false, because the pre-sale on screen can go on.
            if (ADisablEditProd) {
                m_view.SetEntryEnabled(false);
                m_view.SetEntryPrompt("Erro na validação do Certificado digital.");
                m_view.RepintaTela();
            }
            return false;
        }
        validade = dados.Validade.value;
    } else {
        WriteLog("Módulo não criou o objeto de nota: " + m_module.ErrorStr());
    }
    // Both values are in days, and the exact moment of expiry already counts as expired.
    if (m_clock.now() < validade)
        return true;
    m_msgBox.Show("Certificado digital com validade expirada. Verifique !!", MsgBoxButtons::OK, MsgBoxIcon::Warning,
                  MsgBoxDefaultButton::Button1);
    if (ADisablEditProd) {
        m_view.SetEntryEnabled(false);
        m_view.SetEntryPrompt("Certificado digital com validade expirada.");
        m_view.RepintaTela();
    }
    return false;
}

// ---------------------------------------------------------------------------
// Cash session and cash limit

int TSaleLifecycle::VerificaSessaoAberta(int _CodCaixa)
{
    // "ID + 0" (here and in the other lookups of a sale's or a session's
    // rows): the rows the index finds are sorted, where "ORDER BY ID" walked
    // the whole primary key, every session or payment kept, to filter it.
    auto rows = m_connection.execute(
        "SELECT FIRST 1 ID, USUARIOSESSAOID FROM SESSAOCAIXA WHERE STATUS = 'A' AND CONTACAIXAID = ? ORDER BY ID + 0",
        {_CodCaixa});
    // vIdUsuarioSessao keeps its earlier value when no session is open, so it should be read only
    // after a non-zero answer.
    if (rows.empty())
        return 0;
    // A side effect etapasInicio relies on, when it compares the session's user with the one
    // logged in. A session without a user gives 0.
    vIdUsuarioSessao = rows.isNull(1) ? 0 : rows.getInt(1);
    return rows.getInt(0);
}

// Adds up what was paid in cash within the open session of this point of sale. SUM gives one row
// even when nothing matches, with NULL in it, which is why the NULL test is there and not just the
// empty one.
double TSaleLifecycle::ValorDinheiroCaixa()
{
    const int forma = GetFormaDinheiro();
    const int sessao = VerificaSessaoAberta(GetContaCaixa());
    auto rows = m_connection.execute(
        "SELECT SUM(VALORBAIXADO) FROM LANCAMENTO WHERE FORMAPAGAMENTOID = ? AND SESSAOCAIXAID = ?", {forma, sessao});
    return !rows.empty() && !rows.isNull(0) ? rows.getDouble(0) : 0.0;
}

// Reads the stored count again before adding one, so it does not depend on the copy the caller
// holds.
void TSaleLifecycle::AtualizaAvisoPontoVenda(bool AZeraAviso)
{
    auto pv = PontoVendaPorCodigo(vCodPontoVenda);
    if (!pv)
        return;
    const int avisos = AZeraAviso ? 0 : pv->BloqueioSaldoQtdAviso.GetValue() + 1;
    m_connection.execute("UPDATE PONTOVENDA SET BLOQUEIOSALDOQTDAVISO = ? WHERE ID = ?", {avisos, pv->Id.GetValue()});
}

// Answers true when the start may go on. Mode "A" only warns; mode "B" also counts the warnings
// and, at ANumAviso of them, calls for a withdrawal. With a limit of 3 and 2 warnings given,
// another start above the limit warns, raises the count to 3, opens the withdrawal form and
// answers false.
bool TSaleLifecycle::VerificaSangria(const std::string &ATipo, double AValor, int ANumAviso, int &ANumAvisado)
{
    const std::string tipo = upper(Trim(ATipo));
    // An empty or unknown mode is no control, as "N".
    if (tipo != "A" && tipo != "B")
        return true;
    // Compared in cents so binary residue cannot decide; cash equal to the limit already counts as
    // exceeded.
    const bool excedido = Centavos(ValorDinheiroCaixa()) >= Centavos(AValor);
    if (tipo == "A") {
        if (excedido)
            m_msgBox.Show(std::string(kMsgLimiteSaldo), MsgBoxButtons::OK, MsgBoxIcon::Warning,
                          MsgBoxDefaultButton::Button1);
        return true;
    }
    if (excedido) {
        m_msgBox.Show(std::string(kMsgLimiteSaldo), MsgBoxButtons::OK, MsgBoxIcon::Warning,
                      MsgBoxDefaultButton::Button1);
        // The stored count and the caller's copy are raised together; the test below uses the
        // copy.
        AtualizaAvisoPontoVenda(false);
        ++ANumAvisado;
    }
    if (ANumAvisado >= ANumAviso) {
        // The count is cleared only when the form was completed and the cash, added up again, is
        // below the limit. Short of that, the stored count remains and the next start comes back
        // to this point.
        if (SangriaSuprimentoCaixa("S") && Centavos(ValorDinheiroCaixa()) < Centavos(AValor))
            AtualizaAvisoPontoVenda(true);
        // False even after a good withdrawal: etapasInicio then starts over and reads the new
        // count and cash from the database.
        return false;
    }
    return true;
}

// For any type but "A" the form's own answer is returned. "A" opens the session, and there true
// means the start should be tried again, which includes the case where the form was left but the
// operator chose not to exit.
bool TSaleLifecycle::SangriaSuprimentoCaixa(const std::string &_TipoOpCaixa)
{
    const std::string tipo = upper(_TipoOpCaixa);
    if (tipo != "A") {
        const bool ok = m_view.ShowCashForm(tipo);
        m_view.FocusEntry();
        return ok;
    }
    if (m_view.ShowCashForm("A"))
        return true;
    if (m_msgBox.Show("Deseja sair do PDV ?", MsgBoxButtons::YesNo, MsgBoxIcon::Question,
                      MsgBoxDefaultButton::Button2) != dr::Yes)
        return true;
    // A sale without an id exists in memory alone, yet its number has already been taken from the
    // counter.
    if (vMovimento && vMovimento->PontoVendaCodigo.GetHasValue() && vMovimento->Numero.GetHasValue() &&
        !vMovimento->Id.GetHasValue()) {
        // The prepared, unwritten sale gives its number back.
        try {
            AjustaSequencialNumero(vMovimento->PontoVendaCodigo.GetValue(), toNumber(vMovimento->Numero.GetValue()));
        } catch (const std::exception &e) {
            // Failing to return the number is only logged, so it cannot keep the operator from
            // leaving.
            WriteLog(std::string("Erro ao devolver o número da venda: ") + e.what());
        }
        vMovimento->Numero.SetValue("");
    }
    // IniciaVenda looks at this flag after each attempt and leaves its loop when it is set.
    vSairConfirmado = true;
    m_view.CloseScreen();
    return false;
}

// ---------------------------------------------------------------------------
// Numbering

std::string TSaleLifecycle::LastNumMov(const std::string &codigo, const std::string &serie, const std::string &U)
{
    (void)codigo;
    // P is the last number on record, and the search is for the highest number in use that is not
    // above it. Needs IdPdv, which etapasInicio sets before any number is asked for.
    const long long P = toNumber(U);
    // Every statement here walks MOVIMENTO_IDX3 (point of sale, series,
    // number) from the top and stops at its first match: a sale's start and
    // closing cost the same after a year's sales as on the first day.
    auto qualquer = m_connection.execute(
        "SELECT FIRST 1 ID FROM MOVIMENTO WHERE PONTOVENDAID = ? AND SERIE = ?"
        " AND (STATUS || '' <> 'C' OR (STATUS || '' = 'C' AND CANCELADORETAGUARDA = 'T'))"
        " ORDER BY PONTOVENDAID DESC, SERIE DESC, NUMERO DESC",
        {IdPdv, serie});
    // With no sale in this series the caller's plus one must give P itself: a stored 100 answers
    // 99, and the first sale becomes number 100.
    if (qualquer.empty())
        return std::to_string(P - 1);
    if (P < 1)
        return "1";
    // The highest finished (or back-office cancelled) number not above P;
    // a sale handed to the invoice service holds its number as well: the
    // service answers that number with that sale's note. Only numbers
    // written without leading zeros count, as stored by the numbering.
    // (STATUS || '': the status index would add a bitmap of every
    // finished sale to each lookup.)
    static constexpr const char *kContada =
        " AND (STATUS || '' IN ('F', 'E', 'P', 'A') OR (STATUS || '' = 'C' AND CANCELADORETAGUARDA = 'T'))";
    // The answer is almost always P itself or just below it: a few lookups
    // of one number each.
    static constexpr long long kProcurasDiretas = 32;
    // Exact match on one number as text, so each probe touches a single place in the index.
    const std::string exata = std::string("SELECT FIRST 1 NUMERO FROM MOVIMENTO WHERE PONTOVENDAID = ? AND SERIE = ?"
                                          " AND NUMERO = ?") + kContada;
    // Goes down from P and stops at 1. For P = 1000 it tries 1000 down to 969, which is 32
    // numbers.
    for (long long n = P; n >= 1 && n > P - kProcurasDiretas; --n)
        if (!m_connection.execute(exata, {IdPdv, serie, std::to_string(n)}).empty())
            return std::to_string(n);
    // The probes above have then covered every number down to 1, and there is nothing further to
    // walk.
    if (P <= kProcurasDiretas)
        return "1";
    // Further down (a mistyped last number, a million say): one descending
    // walk of the index per count of digits, from the highest number of
    // that length not above what is left, stopping at its first match.
    // Numbers are text, so a walk over the numbers of one length passes
    // the longer and shorter ones that sort among them: the length is
    // checked on the row.
    const std::string faixa = std::string("SELECT FIRST 1 NUMERO FROM MOVIMENTO WHERE PONTOVENDAID = ? AND SERIE = ?"
                                          " AND NUMERO >= ? AND NUMERO <= ? AND CHAR_LENGTH(NUMERO) = ?"
                                          " AND NUMERO NOT STARTING WITH '0'") + kContada
                              + " ORDER BY PONTOVENDAID DESC, SERIE DESC, NUMERO DESC";
    // The first number not yet tried: 968 when P is 1000.
    const std::string resto = std::to_string(P - kProcurasDiretas);
    // For 968 the ranges are 100 to 968, then 10 to 99, then 1 to 9. Within one length the order
    // of the text equals the order of the numbers, so the first match of the longest length is the
    // highest number.
    for (int digitos = static_cast<int>(resto.size()); digitos >= 1; --digitos) {
        const std::string menor = "1" + std::string(static_cast<std::size_t>(digitos - 1), '0');
        const std::string maior = digitos == static_cast<int>(resto.size())
                                      ? resto
                                      : std::string(static_cast<std::size_t>(digitos), '9');
        auto achado = m_connection.execute(faixa, {IdPdv, serie, menor, maior, digitos});
        if (!achado.empty())
            return achado.getString(0);
    }
    return "1";
}

// Tells whether the loaded last number still stands for this mode. "T" holds for both series, "1"
// for the fiscal one and "2" for the pre-sale one.
bool NumeroMantido(const std::string &flag, bool fiscal)
{
    return flag == "T" || flag == (fiscal ? "1" : "2");
}

// The flag that remains once this mode has used its loaded number. From "T" a fiscal sale leaves
// "2", and a pre-sale after it leaves "F"; a flag that does not concern this mode comes back
// unchanged.
std::string NumeroMantidoSem(const std::string &flag, bool fiscal)
{
    if (flag == "T")
        return fiscal ? "2" : "1";
    return NumeroMantido(flag, fiscal) ? "F" : flag;
}

TSerieSemNumero::TSerieSemNumero(const std::string &serie, const std::string &pontoVenda)
    : std::runtime_error("A série " + Trim(serie) + " das NFC-e do ponto de venda " + Trim(pontoVenda)
                         + " não tem mais números: o último, " + std::to_string(kUltimoNumeroSerie)
                         + ", já foi usado. Cadastre outra série para o ponto de venda no Retaguarda.")
{
}

// Gives the next number of the current mode's series and, in the normal case, stores it as the
// last one used. Because the counter moves before the sale is written, a sale that is dropped has
// to return its number through AjustaSequencialNumero.
std::string TSaleLifecycle::GeraSequencialNumero(const std::string &CodigoPontoVenda)
{
    auto pv = PontoVendaPorCodigo(CodigoPontoVenda);
    if (!pv)
        throw std::runtime_error("Ponto de venda " + CodigoPontoVenda + " não encontrado.");
    // Column, last number and series must come from the same mode; mixing them would advance one
    // series with the other's numbers.
    const char *coluna = vModoFiscal ? "ULTIMONUMERO" : "ULTIMONUMERO2";
    const std::string U = vModoFiscal ? pv->UltimoNumero.GetValue() : pv->UltimoNumero2.GetValue();
    const std::string serie = vModoFiscal ? pv->Serie.GetValue() : pv->Serie2.GetValue();
    const auto grava = [&](const std::string &numero) {
        m_connection.execute(std::string("UPDATE PONTOVENDA SET ") + coluna + " = ? WHERE ID = ?",
                             {numero, pv->Id.GetValue()});
    };
    // An empty counter begins at 1 without consulting the sales.
    if (Trim(U).empty()) {
        grava("1");
        return "1";
    }
    // A sale number is a positive integer, also when the stored last number
    // is 0 and no sale exists yet.
    // A note's number has nine digits: past the series' end no sale may
    // start, and nothing is stored.
    const auto confere = [&](long long numero) {
        // The ceiling applies to fiscal numbers alone; a pre-sale passes whatever its number.
        if (vModoFiscal && numero > kUltimoNumeroSerie)
            throw TSerieSemNumero(serie, CodigoPontoVenda);
        return numero;
    };
    // A loaded number is trusted over the sales on record, so LastNumMov is not asked. The counter
    // is not written here: AltLastNum stores the number later, together with the flag.
    if (NumeroMantido(pv->UltimoNumeroAlterado.GetValue(), vModoFiscal))
        return std::to_string(confere(std::max(toNumber(U) + 1, 1LL)));
    // With "0" stored and no sales, LastNumMov answers -1, plus one gives 0, and the minimum turns
    // that into 1.
    const long long proximo = confere(std::max(toNumber(LastNumMov(CodigoPontoVenda, serie, U)) + 1, 1LL));
    std::string numero = std::to_string(proximo);
    const int largura = static_cast<int>(U.size()) - static_cast<int>(numero.size());
    if (largura > static_cast<int>(numero.size()))
        numero = PadZerosLeft(numero, largura);
    grava(numero);
    return numero;
}

// Sets the counter one below the number given back: returning 57 stores 56, and with sale 56 on
// record the next call of GeraSequencialNumero gives 57 again. The column follows vModoFiscal, so
// call this before the mode is changed.
void TSaleLifecycle::AjustaSequencialNumero(const std::string &_CodigoPontoVenda, long long _UltimoNumero)
{
    const char *coluna = vModoFiscal ? "ULTIMONUMERO" : "ULTIMONUMERO2";
    m_connection.execute(std::string("UPDATE PONTOVENDA SET ") + coluna + " = ? WHERE CODIGO = ?",
                         {std::to_string(_UltimoNumero - 1), _CodigoPontoVenda});
}

void TSaleLifecycle::AltLastNum()
{
    auto rows = m_connection.execute("SELECT ULTIMONUMEROALTERADO FROM PONTOVENDA WHERE ID = ?", {IdPdv});
    // Nothing to do unless the flag still protects this mode's number and there is a sale whose
    // number can be stored.
    if (rows.empty() || rows.isNull(0) || !NumeroMantido(rows.getString(0), vModoFiscal) || !vMovimento)
        return;
    // Only this sale's series: the other one's loaded number still stands
    // (a pre-sale first after a full load leaves the NFC-e number alone).
    const char *coluna = vModoFiscal ? "ULTIMONUMERO" : "ULTIMONUMERO2";
    // Number and flag change in one statement, so the flag cannot be dropped while the old number
    // remains.
    m_connection.execute(std::string("UPDATE PONTOVENDA SET ") + coluna + " = ?, ULTIMONUMEROALTERADO = ? WHERE ID = ?",
                         {vMovimento->Numero.GetValue(), NumeroMantidoSem(rows.getString(0), vModoFiscal), IdPdv});
}

// ---------------------------------------------------------------------------
// The sale

void TSaleLifecycle::PostaVenda()
{
    if (!vMovimento)
        return;
    vMovimento->UsingReference(false);
    vMovimento->Post();
}

// Takes the larger of the items in memory and those in the table, so a sale with items in just one
// of the two is not treated as empty. Cancelled items in the table count as well, as the query
// does not look at their status.
int TSaleLifecycle::ItensVenda()
{
    if (!vMovimento)
        return 0;
    int itens = static_cast<int>(vMovimento->Count());
    if (vMovimento->Id.GetHasValue()) {
        auto rows = m_connection.execute("SELECT COUNT(*) FROM MOVIMENTOITEM WHERE MOVIMENTOID = ?",
                                         {vMovimento->Id.GetValue()});
        if (!rows.empty())
            itens = std::max(itens, rows.getInt(0));
    }
    return itens;
}

// An empty answer means nothing is settled, and callers test just that. Each payment begins with a
// line break, so the text can be appended straight to a message or log entry.
std::string TSaleLifecycle::PagamentosLiquidados(int idVenda)
{
    // A card settled with the TEF (its NSU) or a PIX the bank concluded (its
    // E2eId): money the customer has paid, which deleting its row would not
    // give back.
    auto rows = m_connection.execute(
        "SELECT F.NOME, L.VALORBAIXADO, L.NUMERONSU, L.NUMEROAUTORIZACAO, L.IDTRANSACAOPIX, L.ENDTOENDIDPIX"
        " FROM LANCAMENTO L LEFT JOIN FORMAPAGAMENTO F ON F.ID = L.FORMAPAGAMENTOID WHERE L.MOVIMENTOID = ?"
        " AND L.STATUS = 'B' AND L.VALORBAIXADO > 0 AND ((L.ENDTOENDIDPIX IS NOT NULL AND L.ENDTOENDIDPIX <> '')"
        " OR (L.NUMERONSU IS NOT NULL AND L.NUMERONSU <> '' AND F.TIPOGPTEF IS NOT NULL)) ORDER BY L.ID + 0",
        {idVenda});
    std::string linhas;
    // Columns are read by position, so this and the lines below depend on the order of the SELECT
    // list.
    const auto texto = [&rows](std::size_t i) { return rows.isNull(i) ? std::string() : Trim(rows.getString(i)); };
    // A result that is not empty already stands on its first row, so next is called after the body
    // and not before it.
    for (bool mais = !rows.empty(); mais; mais = rows.next()) {
        const std::string valor = FormatMoney(rows.isNull(1) ? 0.0 : rows.getDouble(1));
        // The bank's end-to-end id decides between the two texts; the query lets in nothing but
        // PIX entries with that id and TEF cards.
        if (!texto(5).empty())
            linhas += "\r\nPIX (" + texto(0) + ") R$ " + valor + " txid " + texto(4) + " e2eid " + texto(5);
        else
            linhas += "\r\nCartão (" + texto(0) + ") R$ " + valor + " NSU " + texto(2) + " Autorização " + texto(3);
    }
    return linhas;
}

// True means the sale was let go and another start was made; false means settled payments hold it
// on the screen. The order matters: the PIX charge is ended first, because that step may book a
// payment that the check after it must see.
bool TSaleLifecycle::CancelaVendaAberta()
{
    if (vMovimento && vMovimento->Status.GetValue() == "I" && vMovimento->Id.GetHasValue()) {
        // A charge whose code was shown is ended at the bank first; paid
        // already, it is booked here and counts as settled below.
        if (Hooks.EncerraPixDaVenda)
            Hooks.EncerraPixDaVenda(vMovimento->Id.GetValue());
        // Neither the TEF nor the bank gives this money back from here: the
        // sale stands with it, to be finished (items added if need be).
        if (const std::string liquidados = PagamentosLiquidados(vMovimento->Id.GetValue()); !liquidados.empty()) {
            WriteLog("Cancelamento da venda " + vMovimento->Numero.GetValue() +
                     " recusado: pagamentos já liquidados:" + liquidados);
            m_msgBox.Show("A venda " + vMovimento->Numero.GetValue() +
                              " não pode ser cancelada: tem pagamentos já liquidados, que o cancelamento não "
                              "devolve ao cliente:" + liquidados +
                              "\r\nFinalize a venda com eles (inclua itens, se preciso).",
                          MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
            m_view.FocusEntry();
            return false;
        }
    }
    // Not limited to sales with an id: an open sale that was never written is stored as cancelled
    // too.
    if (vMovimento && vMovimento->Status.GetValue() == "I") {
        // Read before the prefix goes on, since toNumber would refuse "C57".
        const long long numero = toNumber(vMovimento->Numero.GetValue());
        vMovimento->Status.SetValue("C");
        // The prefix frees the plain number for the next sale: 57 becomes "C57" and the counter
        // returns to 56.
        vMovimento->Numero.SetValue("C" + vMovimento->Numero.GetValue());
        PostaVenda();
        // Follows the post, so that a failed write leaves the counter where it was and the number
        // with its sale.
        AjustaSequencialNumero(vMovimento->PontoVendaCodigo.GetValue(), numero);
    }
    // Runs for a sale in any status, and also when there was none.
    IniciaVenda();
    return true;
}

// Switches between fiscal and pre-sale, moving the current sale to the other series under a new
// number. Without both series registered nothing happens.
void TSaleLifecycle::AlteraMovimentoPDV()
{
    const std::string codigo = vMovimento && vMovimento->PontoVendaCodigo.GetHasValue()
                                   ? vMovimento->PontoVendaCodigo.GetValue()
                                   : vCodPontoVenda;
    auto pv = PontoVendaPorCodigo(codigo);
    if (!pv || !pv->Serie.GetHasValue() || !pv->Serie2.GetHasValue())
        return;
    const bool paraFiscal = !vModoFiscal;
    // The certificate is tested before anything is stored, so a refusal leaves mode, series and
    // number as they were.
    if (paraFiscal && vMovimento) {
        const std::string certificado = CertificadoDoPontoVenda(bytesText(pv->FilialCertificadoDigitalPfx.GetValue()));
        if (!GetValidadeCertificado(certificado, pv->FilialSenhaCertificado.GetValue(), false)) {
            m_view.FocusEntry();
            return;
        }
    }
    m_connection.execute("UPDATE PONTOVENDA SET FISCAL = ? WHERE ID = ?",
                         {std::string(paraFiscal ? "T" : "F"), pv->Id.GetValue()});
    if (paraFiscal)
        vPreVendaForcada = false;
    if (vMovimento) {
        // Must come before vModoFiscal changes, because the old number belongs to the old mode's
        // counter. The new number is taken after the change, from the other one.
        AjustaSequencialNumero(codigo, toNumber(vMovimento->Numero.GetValue()));
        vModoFiscal = paraFiscal;
        vMovimento->Serie.SetValue(paraFiscal ? pv->Serie.GetValue() : pv->Serie2.GetValue());
        vMovimento->Numero.SetValue(GeraSequencialNumero(codigo));
        PostaVenda();
        m_view.LabelMovPDV(vModoFiscal);
        // The payments carry a copy of the sale's number, which would otherwise keep pointing to
        // the old series.
        if (vMovimento->Id.GetHasValue())
            m_connection.execute("UPDATE LANCAMENTO SET NUMEROLANCAMENTO = ? WHERE MOVIMENTOID = ?",
                                 {vMovimento->Numero.GetValue(), vMovimento->Id.GetValue()});
    } else {
        vModoFiscal = paraFiscal;
    }
    if (!paraFiscal)
        m_view.SetEntryPrompt("");
}

// Looks for the newest open sale of this point of sale, for RecuperaVenda; 0 means there is none
// to recover.
int TSaleLifecycle::VendaPendente()
{
    auto rows = m_connection.execute(
        "SELECT FIRST 1 ID FROM MOVIMENTO WHERE STATUS = 'I' AND PONTOVENDACODIGO = ? ORDER BY ID + 0 DESC",
        {vCodPontoVenda});
    if (rows.empty())
        return 0;
    const int id = rows.getInt(0);
    auto nota = m_connection.execute("SELECT FIRST 1 XMLNFE FROM NFE WHERE MOVIMENTOID = ?", {id});
    // A row without XML does not prove an issued note, so such a sale is still recovered.
    if (!nota.empty() && !nota.isNull(0) && !nota.getBytes(0).empty()) {
        // Already issued: the sale was finished, only its status was lost.
        m_connection.execute("UPDATE MOVIMENTO SET STATUS = 'F' WHERE ID = ?", {id});
        return 0;
    }
    return id;
}

// The newest sale already closing or sent, or 0. etapasInicio asks for it ahead of VendaPendente,
// so these are finished before an open one is recovered.
int TSaleLifecycle::VendaEnviada()
{
    // The statuses written out: a checkout holds a handful of sales being
    // closed or sent, and the statement says which few of the status index
    // it reads.
    static_assert(std::string_view(kStatusEnviada) == "E" && std::string_view(kStatusFechando) == "P");
    auto rows = m_connection.execute(
        "SELECT FIRST 1 ID FROM MOVIMENTO WHERE STATUS IN ('E', 'P') AND PONTOVENDACODIGO = ? ORDER BY ID + 0 DESC",
        {vCodPontoVenda});
    return rows.empty() ? 0 : rows.getInt(0);
}

int TSaleLifecycle::MarcaVendaLiquidada()
{
    auto rows = m_connection.execute(
        "SELECT FIRST 1 M.ID FROM MOVIMENTO M WHERE M.STATUS = 'I' AND M.PONTOVENDACODIGO = ?"
        " AND EXISTS (SELECT 1 FROM LANCAMENTO L WHERE L.MOVIMENTOID = M.ID AND L.ENDTOENDIDPIX IS NOT NULL"
        " AND L.ENDTOENDIDPIX <> '')"
        " AND (SELECT COALESCE(SUM(L.VALORBAIXADO), 0) FROM LANCAMENTO L WHERE L.MOVIMENTOID = M.ID)"
        " BETWEEN M.VALORLIQUIDO - 0.005 AND M.VALORLIQUIDO + 0.005 ORDER BY M.ID + 0 DESC",
        {vCodPontoVenda});
    if (rows.empty())
        return 0;
    const int id = rows.getInt(0);
    // The status is tested again in the update, so only a sale that is still open is changed.
    m_connection.execute("UPDATE MOVIMENTO SET STATUS = ? WHERE ID = ? AND STATUS = 'I'",
                         {std::string(kStatusFechando), id});
    WriteLog("Venda " + std::to_string(id) + " interrompida com o PIX concluído pelo banco e paga: retomada no "
             "fechamento com seus pagamentos, não reaberta.");
    return id;
}

// Books a PIX the bank has concluded on a stored sale, which need not be the one on screen. False
// means nothing was booked, because the sale is not open or the form's code is unknown; errors in
// the booking itself are thrown to the caller.
bool TSaleLifecycle::LancaPixConcluido(int idVenda, const std::string &formaCodigo, double valor,
                                       const std::string &txid, const std::string &e2eid)
{
    auto venda = m_connection.execute("SELECT STATUS, PONTOVENDACODIGO FROM MOVIMENTO WHERE ID = ?", {idVenda});
    if (venda.empty() || venda.isNull(0) || Trim(venda.getString(0)) != "I")
        return false;
    const std::string pontoVenda = venda.isNull(1) ? std::string() : venda.getString(1);
    auto forma = m_connection.execute("SELECT FIRST 1 ID FROM FORMAPAGAMENTO WHERE CODIGO = ? ORDER BY ID",
                                      {formaCodigo});
    if (forma.empty() || forma.isNull(0) || forma.getInt(0) < 1)
        return false;
    const TDate hoje(DateOf(m_clock.now()));
    TDadosLancamento d;
    d.IdForma = forma.getInt(0);
    // One instalment out of one, due today, unless the sale has an instalment of its own for
    // today; its figures then replace these, so that GravaLancamento finds that row.
    d.Parcela = 1;
    d.NParcela = 1;
    d.DataEmissao = hoje;
    d.DataVencimento = hoje;
    // The instalment due today, as the payment screen would have booked it.
    auto parcela = m_connection.execute(
        "SELECT FIRST 1 PARCELA, NUMEROPARCELAS, DATAEMISSAO, DATAVENCIMENTO FROM LANCAMENTO"
        " WHERE MOVIMENTOID = ? AND DATAVENCIMENTO = ? AND VALORLANCAMENTO <> 0 ORDER BY ID + 0",
        {idVenda, hoje});
    if (!parcela.empty()) {
        d.Parcela = parcela.isNull(0) ? 0 : parcela.getInt(0);
        d.NParcela = parcela.isNull(1) ? 0 : parcela.getInt(1);
        if (!parcela.isNull(2))
            d.DataEmissao = parcela.getDate(2);
        if (!parcela.isNull(3))
            d.DataVencimento = parcela.getDate(3);
    }
    // The bank's amount is both the payment and the instalment's share, whatever the instalment
    // found above was worth.
    d.Valor = valor;
    d.ValorParcela = valor;
    d.GeraSequencial = true;
    d.IdTransacaoPix = txid;
    d.E2eIdPix = e2eid;
    // The booking reads the sale it books on from vMovimento: the sale is
    // there for the booking only, whatever was on screen is given back.
    // So is its point of sale, which the booking's cash account and session
    // come from (before the first start of this run none is set).
    struct Devolve {
        std::unique_ptr<TMovimento> &atual;
        std::string &codigo;
        // Members are initialised in the order they are declared, so atual is bound before the
        // sale is moved out of it. From here until the new sale is created, vMovimento is null.
        std::unique_ptr<TMovimento> antes = std::move(atual);
        std::string codigoAntes = codigo;
        // Restoring in the destructor covers an exception from the booking as well as the normal
        // return.
        ~Devolve()
        {
            atual = std::move(antes);
            codigo = std::move(codigoAntes);
        }
    } devolve{vMovimento, vCodPontoVenda};
    if (!pontoVenda.empty())
        vCodPontoVenda = pontoVenda;
    vMovimento = std::make_unique<TMovimento>(&m_connection);
    vMovimento->UsingReference(false);
    vMovimento->Id.SetValue(idVenda);
    vMovimento->Open();
    db::Transaction tx(m_connection);
    // GravaLancamento is called directly because AddLancamento swallows errors and answers 0; here
    // an error has to skip the commit.
    GravaLancamento(d);
    tx.commit();
    return true;
}

// Marks a stored, open sale as closing, so that a restart resumes it with its payments instead of
// reopening it. Table and memory are both set, which keeps a later post from writing the old
// status back.
void TSaleLifecycle::MarcaFechamento()
{
    if (!vMovimento || !vMovimento->Id.GetHasValue() || vMovimento->Status.GetValue() != "I")
        return;
    m_connection.execute("UPDATE MOVIMENTO SET STATUS = ? WHERE ID = ? AND STATUS = 'I'",
                         {std::string(kStatusFechando), vMovimento->Id.GetValue()});
    vMovimento->Status.SetValue(kStatusFechando);
}

// Tells whether a sale still stands behind a card payment. The card counts when its sale has moved
// past open, or is open with the payment settled; an empty NSU answers false.
bool TSaleLifecycle::CartaoMantido(const std::string &nsu, const std::string &documento)
{
    const std::string n = Trim(nsu);
    if (n.empty())
        return false;
    std::string sql = "SELECT COUNT(*) FROM LANCAMENTO L JOIN MOVIMENTO M ON M.ID = L.MOVIMENTOID"
                      " WHERE L.NUMERONSU = ? AND (M.STATUS IN ('P', 'E', 'F', 'A')"
                      " OR (M.STATUS = 'I' AND L.STATUS = 'B'))";
    db::Params params{n};
    std::int64_t id = 0;
    // A document that reads as a positive number narrows the search to that sale; anything else
    // leaves the NSU to decide alone.
    if (TryStrToInt64(Trim(documento), id) && id > 0) {
        sql += " AND M.ID = ?";
        params.add(static_cast<int>(id));
    }
    return m_connection.execute(sql, params).getInt(std::size_t{0}) > 0;
}

// Replaces whatever was in vMovimento and clears the item list; mostraItens fills it again from
// the loaded sale.
void TSaleLifecycle::carregaVenda(int idVenda)
{
    m_view.ClearItems();
    vMovimento = std::make_unique<TMovimento>(&m_connection);
    vMovimento->UsingReference(false);
    vMovimento->Id.SetValue(idVenda);
    vMovimento->Open();
}

// Needs a loaded sale. An item whose product is gone is not listed on the screen but remains in
// the sale.
void TSaleLifecycle::mostraItens()
{
    for (entities::TMovimentoItem *item : vMovimento->ToArray()) {
        auto produto = m_connection.execute("SELECT CODIGO, DESCRICAO, UNIDADE FROM PRODUTO WHERE ID = ?",
                                            {item->ProdutoId.GetValue()});
        if (produto.empty())
            continue;
        TItemRow row;
        row.Sequencial = item->Sequencial.GetValue();
        row.Descricao = produto.getString(0) + " - " + produto.getString(1);
        row.Unidade = produto.isNull(2) ? std::string() : produto.getString(2);
        row.Quantidade = item->Quantidade.GetValue();
        row.PrecoUnitario = item->PrecoUnitario.GetValue();
        row.PrecoTotal = item->PrecoTotal.GetValue();
        m_view.AddItemRow(row);
    }
}

// Brings an interrupted open sale back to the screen under its old number. It joins the present
// session and date, its unsettled payments are removed, and the totals are worked out again before
// it is written.
void TSaleLifecycle::RecuperaVenda(int idVenda)
{
    carregaVenda(idVenda);
    // The session the sale was begun in may be closed by now; payments and totals belong to the
    // one open today.
    vMovimento->SessaoCaixaId.SetValue(VerificaSessaoAberta(vIdContaCaixa));
    vMovimento->DataEmissao.SetValue(TDate(DateOf(m_clock.now())));

    // Payments taken before the interruption are taken again, except those
    // the terminal or the bank has already settled: a card of the TEF (its
    // NSU; confirmed there, or confirmed by the settlement since its sale
    // keeps it, CartaoMantido) and a concluded PIX (its E2eId) stay with the
    // sale, whose payment screen goes on with the remainder. Each one is
    // logged; the kept ones and the other card or PIX ones are named to the
    // operator, who must check the latter with the acquirer before charging
    // the customer again.
    auto lancamentos = m_connection.execute(
        "SELECT L.ID, L.FORMAPAGAMENTOID, F.NOME, L.VALORBAIXADO, L.VALORLANCAMENTO, L.NUMERONSU,"
        " L.NUMEROAUTORIZACAO, L.IDTRANSACAOPIX, L.ENDTOENDIDPIX, F.TIPOGPTEF, L.STATUS FROM LANCAMENTO L"
        " LEFT JOIN FORMAPAGAMENTO F ON F.ID = L.FORMAPAGAMENTOID WHERE L.MOVIMENTOID = ? ORDER BY L.ID + 0",
        {idVenda});
    std::string eletronicos, mantidos;
    std::vector<int> excluir;
    const auto texto = [&](std::string_view coluna) {
        return lancamentos.isNull(coluna) ? std::string() : Trim(lancamentos.getString(coluna));
    };
    const auto valor = [&](std::string_view coluna) {
        return lancamentos.isNull(coluna) ? 0.0 : lancamentos.getDouble(coluna);
    };
    for (bool mais = !lancamentos.empty(); mais; mais = lancamentos.next()) {
        const std::string nsu = texto("NUMERONSU"), autorizacao = texto("NUMEROAUTORIZACAO"),
                          txid = texto("IDTRANSACAOPIX"), e2eid = texto("ENDTOENDIDPIX"), forma = texto("NOME");
        const double pago = valor("VALORBAIXADO");
        const bool baixado = upper(texto("STATUS")) == "B" && pago > 0;
        // A card needs more than its NSU: without a TEF type on the form, nothing shows that a
        // terminal settled it. The same conditions are in the query of PagamentosLiquidados and
        // should change together.
        const bool liquidado = baixado && (!e2eid.empty() || (!nsu.empty() && !lancamentos.isNull("TIPOGPTEF")));
        // Logged before the deletion, since the entry's details are gone from the table
        // afterwards.
        WriteLog(Format("Venda %s recuperada: lançamento %d %s (forma %s %s, valor %s, valor pago %s, NSU %s, "
                        "autorização %s, txid %s, e2eid %s)",
                        vMovimento->Numero.GetValue(), lancamentos.getInt("ID"),
                        liquidado ? "mantido, já liquidado" : "excluído",
                        texto("FORMAPAGAMENTOID").empty() ? std::string("-") : texto("FORMAPAGAMENTOID"), forma,
                        FormatMoney(valor("VALORLANCAMENTO")), FormatMoney(pago), nsu, autorizacao, txid, e2eid));
        // Stays empty for cash and similar entries, which are therefore deleted without being
        // named to the operator.
        std::string linha;
        if (!nsu.empty() || !autorizacao.empty())
            linha = "\r\nCartão (" + forma + ") R$ " + FormatMoney(pago) + " NSU " + nsu + " Autorização " + autorizacao;
        else if (!txid.empty() || !e2eid.empty())
            linha = "\r\nPIX (" + forma + ") R$ " + FormatMoney(pago) + " txid " + txid +
                    (e2eid.empty() ? std::string() : " e2eid " + e2eid);
        if (liquidado) {
            mantidos += linha;
        } else {
            eletronicos += linha;
            excluir.push_back(lancamentos.getInt("ID"));
        }
    }
    {
        // Deletes all the unsettled entries in one transaction, so a failure does not leave the
        // sale with part of them.
        db::Transaction tx(m_connection);
        for (const int id : excluir)
            m_connection.execute("DELETE FROM LANCAMENTO WHERE ID = ?", {id});
        tx.commit();
    }
    // Shown after the commit, so both messages describe what has already been done.
    if (!mantidos.empty())
        m_msgBox.Show("Pagamentos já liquidados da venda " + vMovimento->Numero.GetValue() +
                          " foram mantidos na recuperação; receba apenas o restante:" + mantidos,
                      MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
    if (!eletronicos.empty())
        m_msgBox.Show("Pagamentos eletrônicos da venda " + vMovimento->Numero.GetValue() +
                          " foram excluídos na recuperação. Confira antes de receber novamente:" + eletronicos,
                      MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);

    mostraItens();
    // Recalculated once the items are loaded and before the post, so that the stored totals are
    // the fresh ones.
    if (Hooks.RecalculaVenda)
        Hooks.RecalculaVenda();
    PostaVenda();
}

// Fills a new sale in memory without posting it, so it has no id yet; several methods use that to
// tell a prepared sale from a stored one. Its number, however, is already taken from the counter.
void TSaleLifecycle::preparaNovaVenda(TPontoVenda &pv, int sessaoId)
{
    vMovimento = std::make_unique<TMovimento>(&m_connection);
    vMovimento->UsingReference(false);
    // Read once, so date, time and opening moment agree even when midnight passes in between.
    const double agora = m_clock.now();
    vMovimento->DataEmissao.SetValue(TDate(DateOf(agora)));
    // Must follow the same mode as the number on the next line, since GeraSequencialNumero also
    // goes by vModoFiscal.
    vMovimento->Serie.SetValue(vModoFiscal ? pv.Serie.GetValue() : pv.Serie2.GetValue());
    vMovimento->Numero.SetValue(GeraSequencialNumero(pv.Codigo.GetValue()));
    vMovimento->Status.SetValue("I");
    vMovimento->Integrado.SetValue("F");
    vMovimento->CondicaoPagamentoCodigo.SetValue(pv.CondicaoPagamentoCodigo.GetValue());
    vMovimento->PontoVendaCodigo.SetValue(pv.Codigo.GetValue());
    vMovimento->PontoVendaId.SetValue(pv.Id.GetValue());
    vMovimento->ClienteCodigo.SetValue(pv.CodigoClienteConsumidor.GetValue());
    vMovimento->ClienteId.SetValue(GetClienteID(pv.CodigoClienteConsumidor.GetValue()));
    vMovimento->SessaoCaixaId.SetValue(sessaoId);
    vMovimento->UsuarioId.SetValue(vIdUsuarioLogado);
    vMovimento->CanceladoRetaguarda.SetValue("F");
    vMovimento->HoraInsercao.SetValue(TTime(TimeOf(agora)));
    // The moment the sale was opened, to the second, is never written
    // again: with it the invoice service tells this sale from another that
    // a database restored from the same backup gives the same id and number.
    vMovimento->DataHoraAbertura.SetValue(TDateTime(std::floor(agora * kSegundosPorDia) / kSegundosPorDia));
}

// Clears the screen and closes what the last sale left behind. vendaPaga says that the payment was
// taken; without it an unfinished sale keeps its status.
void TSaleLifecycle::finalizaVendaAnterior(bool vendaPaga)
{
    m_view.ResetaTelaPDV();
    m_view.SetEntryEnabled(true);
    // A sale without a net value has nothing to finish or give change for; it is left in memory
    // for the start to replace.
    if (!vMovimento || vMovimento->ValorLiquido.GetValue() <= 0)
        return;
    try {
        // Already finished needs just the change. Otherwise the sale is finished here only if it
        // is paid, stored, not cancelled, not waiting for the tax authority and has no NFE row.
        const std::string status = vMovimento->Status.GetValue();
        if (status == "F") {
            if (Hooks.GetTroco)
                Hooks.GetTroco();
        } else if (vendaPaga && !status.empty() && status != "C" && status != kStatusAguardandoSefaz &&
                   vMovimento->Id.GetHasValue() &&
                   !TemNota(vMovimento->Id.GetValue())) {
            // Only a sale whose payment was taken is finished here; any other
            // stays open ("I") and is recovered.
            vMovimento->Status.SetValue("F");
            vMovimento->HoraInsercao.SetValue(TTime(TimeOf(m_clock.now())));
            PostaVenda();
            if (Hooks.GetTroco)
                Hooks.GetTroco();
        }
        // Let go whether or not it was finished; what remains open or sent in the table is found
        // again by the start steps.
        vMovimento.reset();
        // The finished sale stays on the screen (paid amount and change)
        // while the next one is prepared at once; the prompt follows later
        // without holding the cashier up.
        agendaPromptConcluida();
    } catch (const std::exception &e) {
        try {
            AltLastNum();
        } catch (const std::exception &) {
        }
        WriteLog(std::string("Erro ao finalizar venda não concluida. Função Inicia Venda: \r\n") + e.what());
        vMovimento.reset();
    }
}

// Plans the "sale concluded" prompt for a short while later, so that it does not hold up the next
// sale.
void TSaleLifecycle::agendaPromptConcluida()
{
    m_concluida.pendente = true;
    // Each plan has its own count. A timer from an earlier sale carries an older one and is
    // ignored when it fires.
    const std::uint64_t vez = ++m_concluida.vez;
    m_concluida.venceMs = m_clock.steadyMs() + kPausaConcluidaMs;
    // Kept for comparison when the timer fires: a different prompt by then means something newer
    // is on the screen.
    m_concluida.promptAntes = m_view.EntryPrompt();
    m_view.SingleShot(kPausaConcluidaMs, [this, vez] { promptConcluidaVence(vez); });
}

// Runs when the timer fires and either drops the prompt, waits out the rest or shows it.
void TSaleLifecycle::promptConcluidaVence(std::uint64_t vez)
{
    // Already settled, or a timer of an earlier plan.
    if (!m_concluida.pendente || vez != m_concluida.vez)
        return;
    // The next sale has begun (an item rung up, a recovered sale) or the
    // screen has said something else since: that stays.
    const bool vendaComecou = vMovimento && (vMovimento->Count() > 0 || vMovimento->Id.GetHasValue());
    if (vendaComecou || m_view.EntryPrompt() != m_concluida.promptAntes) {
        m_concluida.pendente = false;
        return;
    }
    // The moment is the clock's: a timer that woke early waits the rest.
    const std::int64_t falta = m_concluida.venceMs - m_clock.steadyMs();
    if (falta > 0) {
        // Passes the same count on, so a plan made in the meantime also outdates this second
        // timer.
        m_view.SingleShot(falta, [this, vez] { promptConcluidaVence(vez); });
        return;
    }
    m_concluida.pendente = false;
    m_view.SetEntryPrompt("Venda Concluída");
}

// Ends the session at the screen for a reason the operator cannot solve there. An empty prompt
// leaves the current one in place.
void TSaleLifecycle::fechaPorCadastro(const std::string &mensagem, const std::string &prompt)
{
    m_msgBox.Show(mensagem, MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
    if (!prompt.empty())
        m_view.SetEntryPrompt(prompt);
    m_view.SetEntryEnabled(false);
    m_view.RepintaTela();
    // Set before the screen is closed, so that IniciaVenda stops instead of making another
    // attempt.
    vSairConfirmado = true;
    vSairSemLimpar = true;
    m_view.CloseScreen();
}

// Repeats the start until it is ready, stopped or the exit is confirmed. "Repetir" runs all the
// checks again, while "Retomar" first sends the loaded sale through the closing. vendaPaga
// concerns the sale on screen at the call and is cleared during the first attempt.
void TSaleLifecycle::IniciaVenda(bool vendaPaga)
{
    // Each refusal that asks for another start (an opened session, a forced
    // withdrawal) starts over here instead of nesting.
    m_retomadaTentada = false;
    for (;;) {
        const Inicio inicio = iniciaVendaUmaVez(vendaPaga);
        if (vSairConfirmado)
            break;
        if (inicio == Inicio::Retomar) {
            // The handed-off sale goes through the closing road once; the
            // start then goes on as after any closed sale (a sale the road
            // could not finish keeps its state and number for the next
            // start).
            m_retomadaTentada = true;
            // Nothing may be typed into the sale while it is being finished.
            m_view.SetKeysEnabled(false);
            // Set again here because iniciaVendaUmaVez has just switched the keys back on as it
            // ended.
            m_view.SetEntryEnabled(false);
            m_view.SetEntryPrompt("Finalizando Venda ...");
            try {
                // Can be called without a test, as "Retomar" is answered only when this hook is
                // set. An error is logged and does not bring the sale back here, because the
                // attempt is already marked as made.
                Hooks.RetomaVendaEnviada();
            } catch (const std::exception &e) {
                WriteLog(std::string("Erro ao retomar a venda enviada ao serviço de emissão de nota: ") + e.what());
            }
            // The resumed sale is still in memory; without a false here the next attempt could
            // mark it finished although the closing did not manage it.
            vendaPaga = false;
            continue;
        }
        if (inicio != Inicio::Repetir)
            break;
    }
    // Cleared so that the next call may again resume a sale that is still waiting.
    m_retomadaTentada = false;
}

// One attempt with the keyboard locked. Errors do not leave this method: they are logged and
// become "Parar", so the lines after the catch run in every case.
TSaleLifecycle::Inicio TSaleLifecycle::iniciaVendaUmaVez(bool &vendaPaga)
{
    m_view.SetKeysEnabled(false);
    IdPdv = 0;
    Inicio resultado = Inicio::Parar;
    try {
        finalizaVendaAnterior(vendaPaga);
        // The argument is a reference, so clearing it here keeps a repeated attempt from treating
        // a recovered sale as paid.
        vendaPaga = false;
        resultado = etapasInicio();
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao iniciar Venda -> ") + e.what());
        resultado = Inicio::Parar;
    }
    // A refusal that disabled the entry leaves it without focus.
    if (m_view.EntryEnabled())
        m_view.FocusEntry();
    m_view.RepintaTela();
    m_view.SetKeysEnabled(true);
    return resultado;
}

// Loads the settings of the point of sale and then goes through the checks, each of which can end
// the attempt. The number is taken last, so a refused start uses none up.
TSaleLifecycle::Inicio TSaleLifecycle::etapasInicio()
{
    auto pv = PontoVendaAtivo();
    if (!pv)
        throw std::runtime_error("A configuração ativa não indica o ponto de venda.");
    // Set ahead of the checks, since GetContaCaixa, CargaCompleta and the cash limit all look the
    // point of sale up by this code.
    vCodPontoVenda = pv->Codigo.GetValue();
    IdPdv = pv->Id.GetValue();
    // A forced pre-sale overrides the stored setting for this run without changing it.
    vModoFiscal = pv->Fiscal.GetValue() == "T" && !vPreVendaForcada;
    vUsaTef = pv->UsaTef.GetValue() == "T";
    ValidaLimite = pv->VerificaLimiteCredito.GetValue() == "T";
    // Like the printer model below, this keeps its earlier value when the column is NULL.
    if (pv->SessaoVisualizaDiferenca.GetHasValue())
        vSessaoAsCegas = pv->SessaoVisualizaDiferenca.GetValue() == "F";
    if (pv->ModImpressoraNaoFiscal.GetHasValue()) {
        std::int64_t modelo = 0;
        // Text that is not a number leaves the model as it was.
        if (TryStrToInt64(Trim(pv->ModImpressoraNaoFiscal.GetValue()), modelo))
            vModeloImpressoraTef = static_cast<int>(modelo);
    }
    if (pv->FilialLogoMarca.GetHasValue())
        m_view.ShowLogo(DecodeBase64(bytesText(pv->FilialLogoMarca.GetValue())));
    vUsaAnimacao = pv->UsaAnimacao.GetValue() == "T";
    // The screens' animations follow the point of sale from this sale on.
    SetAnimationEnabled(vUsaAnimacao);
    vIdContaCaixa = GetContaCaixa();

    std::string campo;
    if (!ValidaPontoVenda(vCodPontoVenda, campo)) {
        fechaPorCadastro(std::string(kMsgCadastro) + campo, "Dados do Ponto de Venda incompletos !!");
        return Inicio::Parar;
    }
    if (!VersaoPdv()) {
        fechaPorCadastro(Format(kMsgVersao, vVersaoBase, VersaoExecutavel()), "");
        return Inicio::Parar;
    }
    if (!CargaCompleta()) {
        fechaPorCadastro(std::string(kMsgCarga), "");
        return Inicio::Parar;
    }
    // Learnt since the start (the agent's upload refused): no more sales.
    if (Hooks.PontoVendaDeOutro)
        if (const auto recusa = Hooks.PontoVendaDeOutro()) {
            fechaPorCadastro(*recusa, "Ponto de venda em uso em outro computador");
            return Inicio::Parar;
        }
    // A pre-sale needs neither the service nor the certificate, so it can start without both.
    if (vModoFiscal) {
        if (!VerificaServico())
            return Inicio::Parar;
        const std::string certificado = CertificadoDoPontoVenda(bytesText(pv->FilialCertificadoDigitalPfx.GetValue()));
        if (!GetValidadeCertificado(certificado, pv->FilialSenhaCertificado.GetValue(), true))
            return Inicio::Parar;
    }
    m_view.LabelMovPDV(vModoFiscal);
    vQuantidade = 1;

    const int sessao = VerificaSessaoAberta(vIdContaCaixa);
    // Once a session has been opened the whole start runs again, so the next pass finds it and its
    // user.
    if (sessao == 0)
        return SangriaSuprimentoCaixa("A") ? Inicio::Repetir : Inicio::Parar;
    // A warning only: the sale goes into the open session even though another user opened it.
    if (vIdUsuarioSessao != vIdUsuarioLogado)
        m_msgBox.Show(std::string(kMsgSessaoOutroUsuario), MsgBoxButtons::OK, MsgBoxIcon::Warning,
                      MsgBoxDefaultButton::Button1);
    // A copy for this attempt; the stored count is changed by AtualizaAvisoPontoVenda.
    int avisados = pv->BloqueioSaldoQtdAviso.GetValue();
    if (!VerificaSangria(pv->BloqueioSaldoTipo.GetValue(), pv->BloqueioSaldoValorMax.GetValue(),
                         pv->BloqueioSaldoNumAviso.GetValue(), avisados))
        return Inicio::Repetir;

    // A sale handed to the invoice service before the checkout stopped is
    // finished, not reopened: its card or PIX payments were confirmed and
    // its note may already be issued for its number.
    if (!m_retomadaTentada && Hooks.RetomaVendaEnviada) {
        // Has to come first: it gives fully paid PIX sales the status that VendaEnviada looks for
        // on the next line.
        MarcaVendaLiquidada();
        if (const int enviada = VendaEnviada(); enviada > 0) {
            carregaVenda(enviada);
            mostraItens();
            WriteLog("Venda " + vMovimento->Numero.GetValue() +
                     " enviada ao serviço de emissão de nota antes da interrupção: retomada com seus pagamentos.");
            // The sale is painted before the closing begins, so the operator sees which one is
            // being finished.
            m_view.RepintaTela();
            return Inicio::Retomar;
        }
    }
    const int pendente = VendaPendente();
    if (pendente > 0) {
        // A recovered sale keeps its number; only the other branch takes a new one from the
        // counter.
        RecuperaVenda(pendente);
    } else {
        try {
            preparaNovaVenda(*pv, sessao);
        } catch (const TSerieSemNumero &e) {
            // Said before anything is rung up: no sale is left without its note.
            vMovimento.reset();
            WriteLog(e.what());
            m_msgBox.Show(e.what(), MsgBoxButtons::OK, MsgBoxIcon::Error, MsgBoxDefaultButton::Button1);
            m_view.SetEntryEnabled(false);
            m_view.SetEntryPrompt("Série da NFC-e sem números disponíveis");
            m_view.RepintaTela();
            return Inicio::Parar;
        }
    }
    // Hooks are optional, so each one is tested before it is called.
    if (Hooks.AtivaBalanca)
        Hooks.AtivaBalanca();
    if (Hooks.MostraClienteCondicao)
        Hooks.MostraClienteCondicao();
    vPainelAberto = false;
    if (pendente > 0) {
        m_view.RepintaTela();
        // A recovered sale without items looks like a new one, and the message would mean nothing.
        if (vMovimento->Count() > 0)
            m_msgBox.Show(std::string(kMsgRecuperada), MsgBoxButtons::OK, MsgBoxIcon::Information,
                          MsgBoxDefaultButton::Button1);
        m_view.FocusEntry();
    }
    return Inicio::Pronta;
}

// ---------------------------------------------------------------------------
// Exit

bool TSaleLifecycle::InvalidDataInDbPdv()
{
    auto config = m_connection.execute("SELECT FIRST 1 PONTOVENDAID FROM CONFIG WHERE ATIVO = 'T' ORDER BY ID");
    // Without an active point of sale there is nothing to compare with, and the data is not
    // reported as foreign.
    if (config.empty() || config.isNull(0))
        return false;
    // Two ranges of the point of sale's index instead of "<>", which no
    // index serves and so read every sale kept.
    const int pdv = config.getInt(0);
    auto outra = m_connection.execute("SELECT FIRST 1 ID FROM MOVIMENTO WHERE PONTOVENDAID < ? OR PONTOVENDAID > ?",
                                      {pdv, pdv});
    return !outra.empty();
}

// True lets the screen close. With items in the sale, the way out is to cancel it; without them a
// plain confirmation is enough. The second button is the default in both questions, so a stray
// Enter does not leave.
bool TSaleLifecycle::ClosePDV()
{
    if (ItensVenda() > 0) {
        if (m_msgBox.Show("A venda atual será Cancelada", MsgBoxButtons::OKCancel, MsgBoxIcon::Exclamation,
                          MsgBoxDefaultButton::Button2) == dr::OK) {
            // A supervisor cancels at once, and settled payments can still refuse it. Anyone else
            // gets the release panel, and the answer is false because the cancellation has yet to
            // be authorised.
            if (EhSupervisor(vIdUsuarioLogado))
                return CancelaVendaAberta();
            vMotivoLiberacao = "CV";
            m_view.OpenReleasePanel("CV", "Liberação para cancelamento da venda !!");
            m_view.RepintaTela();
            return false;
        }
        m_view.FocusEntry();
        return false;
    }
    if (m_msgBox.Show("Confirmar Sair do PDV ?", MsgBoxButtons::YesNo, MsgBoxIcon::Exclamation,
                      MsgBoxDefaultButton::Button2) == dr::Yes)
        return true;
    m_view.FocusEntry();
    return false;
}

void TSaleLifecycle::LiberaVendaAoSair()
{
    if (!vMovimento || !vMovimento->PontoVendaCodigo.GetHasValue() || !vMovimento->Numero.GetHasValue())
        return;
    const std::string status = vMovimento->Status.GetValue();
    // Sales that are closing, sent, finished or cancelled keep their number and rows.
    if (!status.empty() && status != "I")
        return;
    // A sale with items stays open, keeps its number and is recovered at the
    // next start; only an empty one gives its number back and goes.
    if (ItensVenda() > 0)
        return;
    // Parsed before the transaction begins, so an unreadable number throws before anything is
    // changed.
    const long long numero = toNumber(vMovimento->Numero.GetValue());
    // The counter and the deletions belong together: a number given back while its sale stays in
    // the table could be handed out twice.
    db::Transaction tx(m_connection);
    AjustaSequencialNumero(vMovimento->PontoVendaCodigo.GetValue(), numero);
    if (vMovimento->Id.GetHasValue()) {
        // The payments refer to the sale, so they are removed before it.
        m_connection.execute("DELETE FROM LANCAMENTO WHERE MOVIMENTOID = ?", {vMovimento->Id.GetValue()});
        m_connection.execute("DELETE FROM MOVIMENTO WHERE ID = ?", {vMovimento->Id.GetValue()});
    }
    tx.commit();
}

// ---------------------------------------------------------------------------
// Payment booking

int TSaleLifecycle::AddLancamento(const TDadosLancamento &DadosLancamento, const TDadosCheque &DadosCheque)
{
    // Turns a booking error into a log entry and the answer 0, so callers must test the id. Use
    // GravaLancamento where the error itself has to reach the caller.
    try {
        const int id = GravaLancamento(DadosLancamento, DadosCheque);
        // The payment is booked and the sale not closed: recovery must see it.
        ZEL_FAULT_POINT("tessik.lancamento-added");
        return id;
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao registrar lançamento: \r\n") + e.what());
        return 0;
    }
}

// Writes one payment and returns its id. Without OperacaoSessao the payment belongs to the current
// sale and may fill an instalment already on record; with it, the entry is a movement of the cash
// session and always gets a row of its own.
int TSaleLifecycle::GravaLancamento(const TDadosLancamento &d, const TDadosCheque &cheque)
{
    const bool daVenda = d.OperacaoSessao.empty();
    int anteriorId = 0;
    std::string anteriorStatus;
    double anteriorOriginal = 0;
    const int vendaId = vMovimento ? vMovimento->Id.GetValue() : 0;
    if (daVenda) {
        // Looks for the same instalment of the same sale; the lowest id is the one that carries
        // its original value.
        auto anterior = m_connection.execute(
            "SELECT FIRST 1 ID, STATUS, VALORORIGINAL FROM LANCAMENTO WHERE PARCELA = ? AND MOVIMENTOID = ?"
            " AND NUMEROPARCELAS = ? ORDER BY ID + 0",
            {d.Parcela, vendaId, d.NParcela});
        if (!anterior.empty()) {
            anteriorId = anterior.getInt(0);
            anteriorStatus = anterior.isNull(1) ? std::string() : upper(anterior.getString(1));
            anteriorOriginal = anterior.isNull(2) ? 0.0 : anterior.getDouble(2);
        }
    }
    // An unsettled row is completed in place, while a settled one is left alone and the payment
    // gets a new row. Paying 60.00 and then 40.00 on an open instalment of 100.00 thus updates its
    // row first and adds a second row after.
    const bool novo = anteriorId == 0 || anteriorStatus == "B";

    entities::TLancamento l(&m_connection);
    if (!novo) {
        // Loading the row first keeps the fields that are not set below.
        l.UsingReference(false);
        l.Id.SetValue(anteriorId);
        l.Open();
    }
    if (daVenda && vMovimento) {
        l.NumeroLancamento.SetValue(vMovimento->Numero.GetValue());
        l.MovimentoId.SetValue(vMovimento->Id.GetValue());
        l.ClienteId.SetValue(vMovimento->ClienteId.GetValue());
        // A sale with no instalment of its own (no payment condition) is
        // one instalment of its whole amount: its first payment carries that
        // amount as the original value and the later ones take it from
        // there. The back office takes an instalment's payments only up to
        // its original value, so a first card share or a first partial
        // payment standing for the whole would leave the rest unrecorded.
        // A payment above the amount (with change) keeps its own.
        double original = anteriorOriginal > 0 ? anteriorOriginal : d.ValorParcela;
        // For a sale of 100.00 with no instalment on record, a first payment of 60.00 is stored
        // with an original value of 100.00; the next payment finds that row and takes over the
        // 100.00.
        if (anteriorId == 0 && d.IdForma >= 1 && d.Parcela >= 1)
            original = std::max(original, vMovimento->ValorLiquido.GetValue());
        l.ValorOriginal.SetValue(RoundValue(original, 2));
    } else if (!daVenda) {
        l.ValorOriginal.SetValue(RoundValue(d.ValorParcela, 2));
    }
    l.DataEmissao.SetValue(d.DataEmissao);
    l.DataVencimento.SetValue(d.DataVencimento);
    // With more than one card instalment the two amounts change places: the entry's value takes
    // Valor and the paid value, set further down, takes ValorParcela. Both choices depend on the
    // same test and must stay in step.
    l.ValorLancamento.SetValue(RoundValue(d.NumeroParcelaCartao > 1 ? d.Valor : d.ValorParcela, 2));
    l.Parcela.SetValue(d.Parcela);
    l.NumeroParcelas.SetValue(d.NParcela);
    l.ContaCaixaId.SetValue(GetContaCaixa());
    l.NumeroParcelaCartao.SetValue(d.NumeroParcelaCartao > 0 ? d.NumeroParcelaCartao : 0);
    l.ParcelaCartao.SetValue(d.ParcelaCartao > 0 ? d.ParcelaCartao : 0);
    // Empty texts are skipped here and below, so completing an existing row does not wipe what it
    // already holds.
    if (!d.NumeroAutorizacao.empty())
        l.NumeroAutorizacao.SetValue(d.NumeroAutorizacao);
    if (!d.Nsu.empty())
        l.NumeroNSU.SetValue(d.Nsu);
    if (!d.IdTransacaoPix.empty())
        l.IdTransacaoPix.SetValue(d.IdTransacaoPix);
    if (!d.E2eIdPix.empty())
        l.EndToEndIdPix.SetValue(d.E2eIdPix);
    if (!d.TerminalTef.empty())
        l.TerminalTef.SetValue(d.TerminalTef);
    // A card brand is stored only along with an authorisation number.
    if (!d.NumeroAutorizacao.empty() && d.IdBandeiraCartaoSefaz > 0)
        l.IdBandeiraCartaoSefaz.SetValue(d.IdBandeiraCartaoSefaz);
    // The cheque's number decides for the whole group; without it the other cheque fields are
    // ignored even when filled.
    if (!cheque.NumeroCheque.empty()) {
        l.NumeroCheque.SetValue(cheque.NumeroCheque);
        const auto copia = [](NullableString &campo, const std::string &valor) {
            if (!valor.empty())
                campo.SetValue(valor);
        };
        copia(l.CodigoBanco, cheque.CodigoBanco);
        copia(l.CodigoAgencia, cheque.CodigoAgencia);
        copia(l.ContaCorrente, cheque.ContaCorrente);
        copia(l.NominalCheque, cheque.NominalCheque);
        copia(l.CnpjCpfCheque, cheque.CnpjCpfCheque);
        copia(l.TelefoneCheque, cheque.TelefoneCheque);
        // A due date before today is left out, while today itself is accepted.
        if (cheque.DataVencimentoCheque.value >= DateOf(m_clock.now()))
            l.DataVencimentoCheque.SetValue(cheque.DataVencimentoCheque);
    }
    l.Historico.SetValue(d.Historico);
    // No payment form means a debt still open, "A", without a paid value. With a form the entry is
    // settled at once, "B", dated today.
    if (d.IdForma < 1) {
        l.Status.SetValue("A");
    } else {
        l.FormaPagamentoId.SetValue(d.IdForma);
        l.Status.SetValue("B");
        l.DataBaixa.SetValue(TDate(DateOf(m_clock.now())));
        l.ValorBaixado.SetValue(RoundValue(d.NumeroParcelaCartao > 1 ? d.ValorParcela : d.Valor, 2));
    }
    const int sessao = VerificaSessaoAberta(l.ContaCaixaId.GetValue());
    // Without an open session the entry is still written, just with no session on it.
    if (sessao > 0)
        l.SessaoCaixaId.SetValue(sessao);
    if (!daVenda) {
        // Session movements stand outside the sale's sequence and are marked with -1.
        l.Sequencial.SetValue(-1);
        l.SessaoCaixaOperacao.SetValue(d.OperacaoSessao);
        l.UsingReference(false);
    } else if (novo) {
        // Counts the entries the sale already has, so a third payment gets 3.
        auto conta = m_connection.execute("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = ?", {vendaId});
        l.Sequencial.SetValue(1 + (!conta.empty() ? conta.getInt(0) : 0));
        l.UsingReference(true);
    } else {
        l.Sequencial.SetValue(1);
        l.UsingReference(false);
    }
    l.HoraInsercao.SetValue(TTime(TimeOf(m_clock.now())));
    l.Post();
    // Read after the post, which is what gives a new row its id.
    return l.Id.GetValue();
}

} // namespace zel::checkout
