/*
 * Ties a sale to its customer and payment condition and turns the net amount into dated LANCAMENTO
 * rows. AplicaCondicao is the main path: it puts the condition on the sale, has the price
 * recalculated or the sale posted, then calls MontaParcelas, which combines the condition's terms
 * with the customer's due-date rule through DatasVencimento and replaces the old rows.
 * ConsistenciaValorParcela then settles the cents, and AplicaEntrada can later redistribute the
 * amounts around a typed down payment. The methods share the current sale held by TSaleLifecycle,
 * so one must be loaded before those that write to it without testing for it.
 */
#include "checkout/sale/instalments.h"

#include "checkout/sale/money_text.h"
#include "common/log/log.h"
#include "common/util/document_validators.h"
#include "common/util/numbers.h"
#include "common/util/text.h"

#include <cmath>
#include <stdexcept>

namespace zel::checkout {

namespace {

// Changes ASCII letters only; accented bytes pass through untouched, which is enough for the
// one-letter flags compared here.
std::string maiusculas(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Day F of the month `mesesDepois` months after the month of `data`.
TDate diaDoMes(TDate data, int mesesDepois, int dia)
{
    // The month is counted from zero so that plain division and remainder can carry it across a
    // year's end in either direction.
    const DateTimeParts p = DecodeDateTime(data.value);
    int mes = p.month - 1 + mesesDepois;
    // A negative month needs its own rounding, because integer division truncates towards zero.
    // January with -1 gives mes = -1, and -((11 + 1) / 12) takes one year off; December with +1
    // gives mes = 12, which adds one.
    int ano = p.year + (mes >= 0 ? mes / 12 : -((11 - mes) / 12));
    // Adding 12 before the second remainder brings a negative month back into range: -1 becomes
    // 11, then 12 for December.
    mes = ((mes % 12) + 12) % 12 + 1;
    return DateFromDay(std::to_string(dia), TDate(EncodeDate(ano, mes, 1)));
}

// A whole number, or none for a text that is not one (an unusable rule).
std::optional<int> inteiro(const std::string &texto)
{
    std::string t = texto;
    while (!t.empty() && t.front() == ' ')
        t.erase(t.begin());
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    // Nine digits at most keeps the value within an int, so std::stoi below cannot throw for
    // overflow.
    if (t.empty() || t.size() > 9)
        return std::nullopt;
    // Signs are refused along with letters and inner blanks, so a result is zero or more.
    for (char c : t)
        if (c < '0' || c > '9')
            return std::nullopt;
    return std::stoi(t);
}

} // namespace

int DiaDaSemana(TDate data)
{
    // Day 0 (30 December 1899) was a Saturday.
    const long long dia = static_cast<long long>(std::floor(data.value));
    // Day 0 gives (0 + 6) % 7 + 1 = 7, Saturday. The extra + 7 and second remainder keep dates
    // before day 0 in range: day -7 gives -1, then 6, then 7 again.
    return static_cast<int>(((dia + 6) % 7 + 7) % 7) + 1;
}

// Works in whole days and touches no database. A count of zero or less gives an empty list. The
// customer's rule is applied only when the condition sets DiasParcela1; otherwise the interval
// alone decides.
std::vector<TDate> DatasVencimento(TDate emissao, const TPrazoCondicao &prazo, const TClienteVencimento &regra)
{
    std::vector<TDate> datas;
    const double E = std::floor(emissao.value);
    const int D = prazo.DiasParcela1;
    const int I = prazo.IntervaloDiasParcela;
    // A negative first term still takes the branch for D != 0 below, but counts as zero days.
    const int d = D > 0 ? D : 0;
    const std::string tipo = maiusculas(regra.TipoVencimento);
    // Kept outside the loop on purpose: with a customer rule and no interval, each instalment
    // starts from the date of the one before it.
    double a = E;
    for (int i = 0; i < prazo.NumeroParcelas; ++i) {
        if (D != 0) {
            if (i == 0)
                a = E + d;
            else if (I != 0)
                a = E + d + static_cast<double>(i) * I;
            else if (!regra.DadosVencimento)
                a = E;
            // The weekday rule starts again from the unadjusted date each time, so the shift made
            // for one instalment does not build up in the next.
            if (regra.DadosVencimento && tipo == "S") {
                const int W = regra.DiaSemanaVencimento;
                a = I != 0 ? E + d + static_cast<double>(i) * I : E + d;
                const int atual = DiaDaSemana(TDate(a));
                // Moves forward by at most six days and leaves a matching day alone. With W = 2
                // (Monday), a Thursday (5) moves by 2 - 5 + 7 = 4 days; a Sunday (1) moves by one.
                if (atual > W)
                    a += W - atual + 7;
                else if (atual < W)
                    a += W - atual;
            } else if (regra.DadosVencimento && tipo == "F") {
                const int F = regra.DiaVencimento;
                // The first instalment of a deferred plan goes back to the fixed day on or before
                // its term, while the others go forward. Sold on 5 March with D = 30, I = 0 and F
                // = 10: the term ends on 4 April, so the first is due on 10 March, and the next
                // ones on 10 April and 10 May.
                const bool primeiraAPrazo = i == 0 && d > 0;
                const int diaAtual = DecodeDateTime(a).day;
                // An instalment already on day F takes the else branch. That is what advances a
                // plan without an interval by one month per instalment, since the previous date is
                // itself on day F.
                if (diaAtual < F)
                    a = diaDoMes(TDate(a), primeiraAPrazo ? -1 : 0, F).value;
                else
                    a = diaDoMes(TDate(a), primeiraAPrazo ? 0 : 1, F).value;
            }
        } else {
            // With no first term the interval also precedes the first instalment: I = 30 gives 30,
            // 60 and 90 days after the sale. Without an interval all fall on the day of the sale.
            a = I != 0 ? E + static_cast<double>(i + 1) * I : E;
        }
        datas.push_back(TDate(a));
    }
    return datas;
}

TParcelamento::TParcelamento(TSaleLifecycle &pdv) : m_pdv(pdv) {}

void TParcelamento::aviso(const std::string &texto)
{
    m_pdv.msgBox().Show(texto, MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
}

void TParcelamento::alteradas()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (ParcelasAlteradas)
        ParcelasAlteradas();
}

bool TParcelamento::Consumidor(const std::string &CodCliente)
{
    return cx().execute("SELECT COUNT(*) FROM PONTOVENDA WHERE CODIGOCLIENTECONSUMIDOR = ?", {CodCliente}).getInt(0) > 0;
}

// Returns a rule with DadosVencimento false when the customer is unknown, has no type or has a day
// out of range; DatasVencimento tests that flag before using the other fields.
TClienteVencimento TParcelamento::DadosVencimentoCliente(const std::string &ACodCliente)
{
    TClienteVencimento r;
    auto rows = cx().execute("SELECT FIRST 1 TIPOVENCIMENTO, DIAFIXOVENCIMENTO, DIASEMANAVENCIMENTO FROM CLIENTE"
                             " WHERE CODIGO = ? ORDER BY ID",
                             {ACodCliente});
    if (rows.empty() || rows.isNull(0) || rows.getString(0).empty())
        return r;
    r.TipoVencimento = maiusculas(rows.getString(0));
    if (!rows.isNull(1))
        r.DiaVencimento = rows.getInt(1);
    // A weekday that is not a number is no rule.
    if (!rows.isNull(2))
        r.DiaSemanaVencimento = inteiro(rows.getString(2)).value_or(0);
    // Only the day belonging to the chosen type is checked, so the other one may be zero or out of
    // range in a usable rule.
    r.DadosVencimento = (r.TipoVencimento == "F" && r.DiaVencimento > 0 && r.DiaVencimento <= 31) ||
                        (r.TipoVencimento == "S" && r.DiaSemanaVencimento > 0 && r.DiaSemanaVencimento <= 7);
    return r;
}

// Not a pure read: for a consumer customer it also replaces the condition held in the sale. It
// neither posts the sale nor rebuilds its instalments.
TClienteCondicaoTela TParcelamento::GetClienteCondicao()
{
    TClienteCondicaoTela t;
    // Must come before mov(), which dereferences the current sale without a test.
    if (!m_pdv.vMovimento)
        return t;
    t.CodCliente = mov().ClienteCodigo.GetValue();
    if (auto nome = cx().execute("SELECT FIRST 1 NOMEFANTASIA FROM CLIENTE WHERE CODIGO = ? ORDER BY ID", {t.CodCliente});
        !nome.empty() && !nome.isNull(0))
        t.NomeCliente = nome.getString(0);
    if (Consumidor(t.CodCliente)) {
        auto aVista = cx().execute("SELECT FIRST 1 ID, CODIGO FROM CONDICAOPAGAMENTO WHERE AVISTA = 'T' ORDER BY ID");
        if (!aVista.empty()) {
            mov().CondicaoPagamentoId.SetValue(aVista.getInt(0));
            mov().CondicaoPagamentoCodigo.SetValue(aVista.isNull(1) ? std::string() : aVista.getString(1));
        }
    }
    // Read after the consumer step so that the panel shows the condition just set, not the earlier
    // one.
    t.CodCondicao = mov().CondicaoPagamentoCodigo.GetValue();
    if (auto nome = GetCondicao(t.CodCondicao))
        t.NomeCondicao = *nome;
    return t;
}

// The sale is changed only after every check has passed, so a refusal leaves its previous customer
// in place. The new customer is set in memory here and not posted.
bool TParcelamento::ValidaCliente(const std::string &codigo)
{
    auto rows = cx().execute("SELECT FIRST 1 ID, CODIGO, ATIVO, CPFCNPJ, ESTADO, NOME FROM CLIENTE WHERE CODIGO = ?"
                             " ORDER BY ID",
                             {codigo});
    if (rows.empty() || rows.isNull(0) || rows.isNull(2) || maiusculas(rows.getString(2)) != "T") {
        aviso("Cliente Inválido. Verifique !!");
        return false;
    }
    // The note names a Brazilian customer by the registered CPF or CNPJ:
    // a wrong one is refused now, not by the tax authority after the sale.
    const auto texto = [&](int c) { return rows.isNull(c) ? std::string() : rows.getString(c); };
    const std::string documento = OnlyDigits(texto(3));
    // A customer without a document is accepted, and so is one whose state is EX, whatever the
    // document. Otherwise 11 digits are checked as a CPF and 14 as a CNPJ; any other length is
    // refused.
    const bool valido = documento.empty() || texto(4) == "EX"
                        || (documento.size() == 11 ? CPFValido(documento)
                                                   : documento.size() == 14 && CNPJValido(documento));
    if (!valido) {
        aviso("Cliente " + texto(1) + " - " + texto(5) + ": " + (documento.size() == 14 ? "CNPJ " : "CPF ")
              + texto(3) + " inválido. Corrija o cadastro do cliente !!");
        return false;
    }
    mov().ClienteId.SetValue(rows.getInt(0));
    mov().ClienteCodigo.SetValue(rows.getString(1));
    return true;
}

// No value means no active customer has the code; an empty string means the customer exists but
// its NOMEFANTASIA is null.
std::optional<std::string> TParcelamento::GetCliente(const std::string &codigo)
{
    auto rows = cx().execute("SELECT FIRST 1 NOMEFANTASIA FROM CLIENTE WHERE CODIGO = ? AND ATIVO = 'T' ORDER BY ID",
                             {codigo});
    if (rows.empty())
        return std::nullopt;
    return rows.isNull(0) ? std::string() : rows.getString(0);
}

std::vector<TPesquisaLinha> TParcelamento::PesquisaCliente(const std::string &texto)
{
    std::vector<TPesquisaLinha> linhas;
    // CONTAINING is Firebird's case-insensitive substring test, so the typed text may match
    // anywhere in the four columns. The list stops at 40 rows.
    auto rows = cx().execute(
        "SELECT FIRST 40 CODIGO, NOMEFANTASIA, CPFCNPJ, IE FROM CLIENTE WHERE ATIVO = 'T' AND"
        " (NOMEFANTASIA CONTAINING ? OR CODIGO CONTAINING ? OR NOME CONTAINING ? OR CPFCNPJ CONTAINING ?)"
        " ORDER BY NOMEFANTASIA",
        {texto, texto, texto, texto});
    for (rows.first(); !rows.eof(); rows.next()) {
        const auto texto = [&](int c) { return rows.isNull(c) ? std::string() : rows.getString(c); };
        linhas.push_back({texto(0), texto(1), texto(2), texto(3)});
    }
    return linhas;
}

// As in GetCliente, an empty string is a condition without a name and no value is an unknown code.
std::optional<std::string> TParcelamento::GetCondicao(const std::string &codigo)
{
    auto rows = cx().execute("SELECT FIRST 1 NOME FROM CONDICAOPAGAMENTO WHERE CODIGO = ? ORDER BY ID", {codigo});
    if (rows.empty())
        return std::nullopt;
    return rows.isNull(0) ? std::string() : rows.getString(0);
}

std::vector<TPesquisaLinha> TParcelamento::PesquisaCondicao(const std::string &texto)
{
    std::vector<TPesquisaLinha> linhas;
    // A single blank lists every condition that has a code.
    auto rows = texto == " "
                    ? cx().execute("SELECT FIRST 40 CODIGO, NOME FROM CONDICAOPAGAMENTO WHERE CODIGO <> '' ORDER BY CODIGO")
                    : cx().execute("SELECT FIRST 40 CODIGO, NOME FROM CONDICAOPAGAMENTO WHERE CODIGO CONTAINING ? OR"
                                   " NOME CONTAINING ? OR CAST(NUMEROPARCELAS AS VARCHAR(20)) CONTAINING ? ORDER BY CODIGO",
                                   {texto, texto, texto});
    for (rows.first(); !rows.eof(); rows.next())
        linhas.push_back({rows.isNull(0) ? std::string() : rows.getString(0),
                          rows.isNull(1) ? std::string() : rows.getString(1), {}, {}});
    return linhas;
}

// The order matters: MontaParcelas divides the sale's net value, so the condition has to be set
// and the price settled before it runs. True means the condition was accepted, even if
// MontaParcelas then had nothing to build.
bool TParcelamento::AplicaCondicao(const std::string &codigo)
{
    auto rows = cx().execute("SELECT FIRST 1 ID, CODIGO FROM CONDICAOPAGAMENTO WHERE CODIGO = ? ORDER BY ID", {codigo});
    if (rows.empty() || rows.isNull(0)) {
        aviso("Condição de Pagamento Inválida. Verifique !!");
        return false;
    }
    mov().CondicaoPagamentoId.SetValue(rows.getInt(0));
    mov().CondicaoPagamentoCodigo.SetValue(rows.getString(1));
    if (RecalculaPrecoCondicao)
        RecalculaPrecoCondicao();
    else
        m_pdv.PostaVenda();
    MontaParcelas(codigo);
    return true;
}

// Callable at any time: it returns without touching the rows when there is no written sale, no
// positive amount, or a settled payment to preserve. Past those tests the existing rows are
// replaced, so manual changes such as a typed down payment are lost.
void TParcelamento::MontaParcelas(const std::string &Codigo)
{
    // A sale not written yet gets its plan at its next change or at closing.
    if (!m_pdv.vMovimento || !mov().Id.GetHasValue() || !mov().ValorLiquido.GetHasValue() ||
        Centavos(mov().ValorLiquido.GetValue()) <= 0)
        return;
    // A recovered sale keeps the payments the terminal or the bank settled
    // (TSaleLifecycle::RecuperaVenda): no plan replaces them, the sale is due
    // whole less them.
    if (cx().execute("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = ? AND FORMAPAGAMENTOID > 0 AND STATUS = 'B'"
                     " AND ((NUMERONSU IS NOT NULL AND NUMERONSU <> '') OR (ENDTOENDIDPIX IS NOT NULL AND"
                     " ENDTOENDIDPIX <> ''))",
                     {mov().Id.GetValue()})
            .getInt(std::size_t{0}) > 0)
        return;
    auto cond = cx().execute("SELECT FIRST 1 NUMEROPARCELAS, DIASPARCELA1, INTERVALODIASPARCELA FROM CONDICAOPAGAMENTO"
                             " WHERE CODIGO = ? ORDER BY ID",
                             {Codigo});
    TPrazoCondicao prazo;
    // An unknown code leaves all terms at zero. The old rows are then deleted and none written,
    // and the division by NumeroParcelas below is never reached.
    if (!cond.empty()) {
        prazo.NumeroParcelas = cond.isNull(0) ? 0 : cond.getInt(0);
        prazo.DiasParcela1 = cond.isNull(1) ? 0 : cond.getInt(1);
        prazo.IntervaloDiasParcela = cond.isNull(2) ? 0 : cond.getInt(2);
    }
    const TClienteVencimento regra = DadosVencimentoCliente(mov().ClienteCodigo.GetValue());
    const TDate emissao(std::floor(mov().DataEmissao.GetValue().value));
    const double valor = mov().ValorLiquido.GetValue();

    // The old plan goes only when the new one is written whole (inside the
    // caller's transaction when there is one).
    std::optional<db::Transaction> tx;
    // A transaction is opened only if none is active, and only that one is committed here; a
    // caller's own stays open for the caller to end.
    if (!cx().inTransaction())
        tx.emplace(cx());
    // This already notifies ParcelasAlteradas, so a listener is called once while the plan is
    // empty and the transaction open, and again after the new rows are in place.
    DeletaLancamentos();
    const auto datas = DatasVencimento(emissao, prazo, regra);
    for (std::size_t i = 0; i < datas.size(); ++i) {
        TDadosLancamento d;
        d.IdForma = 0;
        d.Parcela = static_cast<int>(i) + 1;
        d.NParcela = prazo.NumeroParcelas;
        d.Valor = valor;
        // Left unrounded; ConsistenciaValorParcela corrects the cents once all rows exist.
        d.ValorParcela = valor / prazo.NumeroParcelas;
        d.DataEmissao = emissao;
        d.DataVencimento = datas[i];
        d.GeraSequencial = true;
        m_pdv.GravaLancamento(d);
    }
    // Has to follow the last insert and precede the commit, so that no plan with a wrong total is
    // committed by this method.
    ConsistenciaValorParcela();
    if (tx)
        tx->commit();
    alteradas();
}

void TParcelamento::ConsistenciaValorParcela()
{
    if (!m_pdv.vMovimento || !mov().Id.GetHasValue())
        return;
    // Sorting by the expression ID + 0 keeps Firebird from using the ID index for the order,
    // leaving it to find the sale's rows by MOVIMENTOID.
    auto rows = cx().execute("SELECT ID, VALORORIGINAL, VALORBAIXADO FROM LANCAMENTO WHERE MOVIMENTOID = ? ORDER BY ID + 0",
                             {mov().Id.GetValue()});
    if (rows.empty())
        return;
    // Summed in integer cents, since adding doubles could show a difference that is not there.
    std::int64_t soma = 0;
    for (rows.first(); !rows.eof(); rows.next())
        soma += rows.isNull(1) ? 0 : Centavos(rows.getDouble(1));
    // For 100.00 in three rows of 33.33 the sum is 9999, the difference 1 cent, and the last row
    // becomes 33.34. A sum above the sale gives a negative difference and lowers the last row.
    const std::int64_t diferenca = Centavos(mov().ValorLiquido.GetValue()) - soma;
    if (soma <= 0 || diferenca == 0)
        return;
    const std::size_t ultima = rows.rowCount() - 1;
    const int id = rows.at(ultima, 0).asInt();
    const double original = rows.at(ultima, 1).isNull() ? 0.0 : rows.at(ultima, 1).asDouble();
    const double novo = RoundValue(original + static_cast<double>(diferenca) / 100.0, 2);
    cx().execute("UPDATE LANCAMENTO SET VALORORIGINAL = ?, VALORLANCAMENTO = ? WHERE ID = ?", {novo, novo, id});
    // A paid amount moves by the same difference as the original one, so the row's two values keep
    // their distance.
    if (!rows.at(ultima, 2).isNull() && rows.at(ultima, 2).asDouble() > 0)
        cx().execute("UPDATE LANCAMENTO SET VALORBAIXADO = ? WHERE ID = ?",
                     {RoundValue(rows.at(ultima, 2).asDouble() + static_cast<double>(diferenca) / 100.0, 2), id});
}

// Removes all rows of the sale, settled ones included; the test that spares terminal and bank
// payments is in MontaParcelas. It opens no transaction, so a caller needing all or nothing must
// hold one.
void TParcelamento::DeletaLancamentos()
{
    if (!m_pdv.vMovimento || !mov().Id.GetHasValue())
        return;
    auto ids = cx().execute("SELECT ID FROM LANCAMENTO WHERE MOVIMENTOID = ? ORDER BY ID + 0", {mov().Id.GetValue()});
    for (ids.first(); !ids.eof(); ids.next())
        cx().execute("DELETE FROM LANCAMENTO WHERE ID = ?", {ids.getInt(0)});
    alteradas();
}

// Rows come in ID order, which ValorEntrada and AplicaEntrada rely on when they take the front row
// as the first instalment. Null numbers read as zero and null dates keep their default.
std::vector<TParcelaLinha> TParcelamento::Parcelas()
{
    std::vector<TParcelaLinha> linhas;
    if (!m_pdv.vMovimento || !mov().Id.GetHasValue())
        return linhas;
    auto rows = cx().execute("SELECT ID, PARCELA, NUMEROPARCELAS, DATAVENCIMENTO, DATAEMISSAO, VALORORIGINAL,"
                             " VALORLANCAMENTO FROM LANCAMENTO WHERE MOVIMENTOID = ? ORDER BY ID + 0",
                             {mov().Id.GetValue()});
    for (rows.first(); !rows.eof(); rows.next()) {
        TParcelaLinha l;
        l.Id = rows.getInt(0);
        l.Parcela = rows.isNull(1) ? 0 : rows.getInt(1);
        l.NumeroParcelas = rows.isNull(2) ? 0 : rows.getInt(2);
        if (!rows.isNull(3))
            l.DataVencimento = rows.getDate(3);
        if (!rows.isNull(4))
            l.DataEmissao = rows.getDate(4);
        l.ValorOriginal = rows.isNull(5) ? 0 : rows.getDouble(5);
        l.ValorLancamento = rows.isNull(6) ? 0 : rows.getDouble(6);
        linhas.push_back(l);
    }
    return linhas;
}

std::optional<double> TParcelamento::ValorEntrada()
{
    const auto linhas = Parcelas();
    if (linhas.size() < 2)
        return std::nullopt;
    const double hoje = DateOf(m_pdv.clock().now());
    // Compares whole days, so a time of day stored with the due date does not matter.
    if (linhas.front().Parcela != 1 || std::floor(linhas.front().DataVencimento.value) != hoje)
        return std::nullopt;
    return linhas.front().ValorLancamento;
}

// Sets the first instalment and spreads the change over the others. Needs a current sale. True
// also covers the cases where nothing was written: no down payment applies to the plan, or the
// amount is unchanged.
bool TParcelamento::AplicaEntrada(const std::string &texto)
{
    const auto centavos = ParseCentavos(texto);
    if (!centavos || *centavos < 0) {
        aviso("Valor incorreto !!");
        return false;
    }
    const std::int64_t total = Centavos(mov().ValorLiquido.GetValue());
    // An amount equal to the total is allowed and leaves the later instalments adding up to zero.
    if (*centavos > total) {
        aviso("Valor maior que o valor da venda. Verifique !!");
        return false;
    }
    const auto linhas = Parcelas();
    const double hoje = DateOf(m_pdv.clock().now());
    if (linhas.size() < 2 || linhas.front().Parcela != 1 || std::floor(linhas.front().DataVencimento.value) != hoje)
        return true;
    const std::int64_t antiga = Centavos(linhas.front().ValorLancamento);
    if (antiga == *centavos)
        return true;
    // The rest of the sale is spread over the later instalments in whole
    // cents, the last one taking the remainder, so the plan still adds up
    // to the sale's value.
    std::vector<std::int64_t> novos;
    const std::size_t depois = linhas.size() - 1;
    // Positive when the down payment shrinks, so the others grow, and negative when it rises.
    const std::int64_t diferenca = antiga - *centavos;
    std::int64_t soma = *centavos;
    for (std::size_t i = 1; i < linhas.size(); ++i) {
        // With 33.33, 33.33 and 33.34 for a sale of 100.00 and 53.33 typed, the difference is
        // -2000 cents, or -10.00 for each of the two later rows. The second becomes 23.33 and the
        // last takes 10000 - 5333 - 2333 = 2334 cents.
        std::int64_t v = Centavos(linhas[i].ValorLancamento + static_cast<double>(diferenca) / 100.0 /
                                                                  static_cast<double>(depois));
        if (i == linhas.size() - 1)
            v = total - soma;
        soma += v;
        novos.push_back(v);
    }
    std::optional<db::Transaction> tx;
    if (!cx().inTransaction())
        tx.emplace(cx());
    const double entrada = static_cast<double>(*centavos) / 100.0;
    // Both value columns are written together, because ConsistenciaValorParcela sums VALORORIGINAL
    // while the down payment is read from VALORLANCAMENTO.
    cx().execute("UPDATE LANCAMENTO SET VALORLANCAMENTO = ?, VALORORIGINAL = ? WHERE ID = ?",
                 {entrada, entrada, linhas.front().Id});
    for (std::size_t i = 1; i < linhas.size(); ++i) {
        // novos has no entry for the down payment, hence the index one behind linhas.
        const double v = static_cast<double>(novos[i - 1]) / 100.0;
        cx().execute("UPDATE LANCAMENTO SET VALORLANCAMENTO = ?, VALORORIGINAL = ? WHERE ID = ?", {v, v, linhas[i].Id});
    }
    if (tx)
        tx->commit();
    alteradas();
    return true;
}

std::string TParcelamento::FormataEntrada(const std::string &texto)
{
    if (texto.empty())
        return texto;
    std::string t = texto;
    for (char &c : t)
        if (c == ',')
            c = '.';
    char *fim = nullptr;
    const double v = std::strtod(t.c_str(), &fim);
    // Text that is not wholly a number comes back as typed. "1.234,56" is such a case: it turns
    // into "1.234.56", where strtod stops at the second dot.
    if (fim == t.c_str() || *fim != '\0')
        return texto;
    // Cut, not rounded: "12,349" keeps 12.34.
    return FormatMoney(TruncValue(v, -2));
}

std::string TParcelamento::MascaraDocumento(const std::string &texto)
{
    const std::string digitos = OnlyDigits(texto);
    // The twelfth digit switches the mask from CPF to CNPJ, and the text is masked afresh from its
    // digits each time.
    return digitos.size() > 11 ? ApplyMask("##.###.###/####-##", digitos) : ApplyMask("###.###.###-##", digitos);
}

// An empty text skips the check and clears the document on the sale. A refused one leaves the sale
// unchanged and unposted.
bool TParcelamento::ConfirmaCpfConsumidor(const std::string &texto)
{
    if (!texto.empty()) {
        // The length counts the mask's punctuation: a masked CPF has 14 characters and a masked
        // CNPJ 18.
        const bool cnpj = texto.size() > 14;
        ferrant::Ref<ferrant::INFCe> nfce;
        // Without the module the check digits are still checked here: a
        // wrong document would only come back as the invoice's refusal.
        const bool valido = m_pdv.module().CreateNFCe(nfce) && nfce ? nfce->ValidaDocumento(cnpj ? 1 : 0, texto)
                                                                     : (cnpj ? CNPJValido(texto) : CPFValido(texto));
        if (!valido) {
            aviso(cnpj ? "CNPJ inválido, verifique !!" : "CPF inválido, verifique !!");
            return false;
        }
    }
    // Stored as received, with any mask characters, and posted at once.
    mov().CpfClienteMovimento.SetValue(texto);
    m_pdv.PostaVenda();
    return true;
}

} // namespace zel::checkout
