/*
 * Loads received PIX payments, their refunds, amount components and refusal problems from JSON,
 * and writes the problem, violation and withdrawal or change parts back. The DoReadFromJSon bodies
 * run from the base ReadFromJSon, which has already called Clear and picked the object to read, or
 * an empty object when the member is absent. Nested schemas and lists are handed that same object
 * and look up their own member in it. Plain fields go through the json_read helpers, which turn
 * absent members into empty values, so a partial answer still loads; only a non-empty date-time
 * that cannot be parsed raises.
 */
#include "payments/pix/pix_pagamento.h"

#include "common/util/text.h"

namespace zel::pix {

using namespace json_read;

TZarPIXSaqueTroco::TZarPIXSaqueTroco(std::string objectName, std::string providerKey)
    : TZarPIXSchema(std::move(objectName)), m_providerKey(std::move(providerKey))
{
}

// Uses -1 as the mark for no amount and no provider, because DoWriteToJSon treats 0 as a value to
// be written. The provider key belongs to the object's place in the body and is left alone.
void TZarPIXSaqueTroco::Clear()
{
    valor = Currency::fromRaw(-Currency::kScale);
    modalidadeAlteracao = false;
    modalidadeAgente = TZarPIXModalidadeAgente::maNENHUM;
    prestadorDoServicoDeSaque = -1;
}

void TZarPIXSaqueTroco::AssignSchema(const TZarPIXSchema &source)
{
    // The cast to a reference throws std::bad_cast when source is another schema class, before any
    // field has changed. The provider key is not copied, so a copy between a charge value and a
    // payment component keeps the target's own spelling.
    const auto &other = dynamic_cast<const TZarPIXSaqueTroco &>(source);
    valor = other.valor;
    modalidadeAlteracao = other.modalidadeAlteracao;
    modalidadeAgente = other.modalidadeAgente;
    prestadorDoServicoDeSaque = other.prestadorDoServicoDeSaque;
}

// Reached through WriteToJSon only when modalidadeAgente is set, since that is what IsEmpty tests.
void TZarPIXSaqueTroco::DoWriteToJSon(Json &json) const
{
    if (valor.raw() >= 0)
        json["valor"] = ValorPixComoTexto(valor);
    // True is written as the number 1 and false by leaving the member out; Booleano reads both
    // forms back.
    if (modalidadeAlteracao)
        json["modalidadeAlteracao"] = 1;
    json["modalidadeAgente"] = ModalidadeAgenteComoTexto(modalidadeAgente);
    if (prestadorDoServicoDeSaque >= 0)
        json[m_providerKey] = std::to_string(prestadorDoServicoDeSaque);
}

void TZarPIXSaqueTroco::DoReadFromJSon(const Json &json)
{
    valor = TextoLivreParaValor(Texto(json, "valor"));
    modalidadeAlteracao = Booleano(json, "modalidadeAlteracao");
    modalidadeAgente = ModalidadeAgenteDoTexto(Texto(json, "modalidadeAgente"));
    std::int64_t provider = -1;
    // Texto also returns the digits of a JSON number, so 12345678 and "12345678" give the same
    // provider. Absent or non-numeric text gives -1.
    prestadorDoServicoDeSaque = TryStrToInt64(Trim(Texto(json, m_providerKey.c_str())), provider) ? provider : -1;
}

void TZarPIXValor::DoReadFromJSon(const Json &json)
{
    // The free-form reader takes the last point or comma as the decimal mark, so "1.234,56" loads
    // as 1234.56. Unreadable text gives zero.
    valor = TextoLivreParaValor(Texto(json, "valor"));
}

TZarPIXComponentesValor::TZarPIXComponentesValor(std::string objectName) : TZarPIXSchema(std::move(objectName)) {}

void TZarPIXComponentesValor::Clear()
{
    // The parts have two different classes, so they are walked through base pointers. Clear is
    // virtual, and each part therefore returns to its own defaults: -1 for the saque and troco
    // amounts, zero for the others.
    for (TZarPIXSchema *part : {static_cast<TZarPIXSchema *>(&original), static_cast<TZarPIXSchema *>(&juros),
                                static_cast<TZarPIXSchema *>(&multa), static_cast<TZarPIXSchema *>(&abatimento),
                                static_cast<TZarPIXSchema *>(&desconto), static_cast<TZarPIXSchema *>(&saque),
                                static_cast<TZarPIXSchema *>(&troco)})
        part->Clear();
}

bool TZarPIXComponentesValor::IsEmpty() const
{
    // The saque and troco parts count as empty by their modality, the other parts by a zero
    // amount.
    return original.IsEmpty() && juros.IsEmpty() && multa.IsEmpty() && abatimento.IsEmpty() && desconto.IsEmpty()
           && saque.IsEmpty() && troco.IsEmpty();
}

void TZarPIXComponentesValor::DoReadFromJSon(const Json &json)
{
    // Two shapes are accepted: {"original":{"valor":"10.00"}} and {"original":"10.00"}. For the
    // first, the whole parent is passed on, because the part finds its own member by name. For the
    // second, the amount is read directly, and in text form only a point is taken as the decimal
    // mark.
    const auto it = json.find("original");
    if (it != json.end() && it->is_object())
        original.ReadFromJSon(json);
    else
        original.valor = Valor(json, "original");
    saque.ReadFromJSon(json);
    troco.ReadFromJSon(json);
    juros.ReadFromJSon(json);
    multa.ReadFromJSon(json);
    abatimento.ReadFromJSon(json);
    desconto.ReadFromJSon(json);
}

void TZarPIXHorario::Clear()
{
    // A time of 0 means absent, which is also what IsEmpty tests.
    solicitacao = liquidacao = 0;
    solicitacao_Bias = liquidacao_Bias = 0;
}

void TZarPIXHorario::DoReadFromJSon(const Json &json)
{
    solicitacao = DataHora(json, "solicitacao", solicitacao_Bias);
    liquidacao = DataHora(json, "liquidacao", liquidacao_Bias);
}

void TZarPIXDevolucao::Clear()
{
    descricao.clear();
    natureza = TZarPIXNaturezaDevolucao::ndNENHUMA;
    valor = Currency();
    id.clear();
    motivo.clear();
    rtrId.clear();
    status = TZarPIXStatusDevolucao::stdNENHUM;
    horario.Clear();
}

bool TZarPIXDevolucao::IsEmpty() const
{
    return descricao.empty() && natureza == TZarPIXNaturezaDevolucao::ndNENHUMA && valor.isZero() && id.empty()
           && motivo.empty() && rtrId.empty() && status == TZarPIXStatusDevolucao::stdNENHUM && horario.IsEmpty();
}

void TZarPIXDevolucao::DoReadFromJSon(const Json &json)
{
    descricao = Texto(json, "descricao");
    natureza = NaturezaDevolucaoDoTexto(Texto(json, "natureza"));
    valor = Valor(json, "valor");
    id = Texto(json, "id");
    motivo = Texto(json, "motivo");
    rtrId = Texto(json, "rtrId");
    status = StatusDevolucaoDoTexto(Texto(json, "status"));
    // Clears and fills the nested times from the "horario" member; without that member both times
    // stay 0.
    horario.ReadFromJSon(json);
}

void TZarPIX::Clear()
{
    endToEndId.clear();
    txid.clear();
    valor = Currency();
    chave.clear();
    horario = 0;
    horario_Bias = 0;
    infoPagador.clear();
    devolucoes.Clear();
    componentesValor.Clear();
}

// The bias is not tested because it has a meaning only together with a non-zero horario.
bool TZarPIX::IsEmpty() const
{
    return endToEndId.empty() && txid.empty() && valor.isZero() && chave.empty() && horario == 0 && infoPagador.empty()
           && devolucoes.IsEmpty() && componentesValor.IsEmpty();
}

void TZarPIX::DoReadFromJSon(const Json &json)
{
    endToEndId = Texto(json, "endToEndId");
    txid = Texto(json, "txid");
    valor = Valor(json, "valor");
    chave = Texto(json, "chave");
    horario = DataHora(json, "horario", horario_Bias);
    infoPagador = Texto(json, "infoPagador");
    devolucoes.ReadFromJSon(json);
    componentesValor.ReadFromJSon(json);
}

void TZarPIXViolacao::Clear()
{
    razao.clear();
    propriedade.clear();
    valor.clear();
}

void TZarPIXViolacao::AssignSchema(const TZarPIXSchema &source)
{
    const auto &other = dynamic_cast<const TZarPIXViolacao &>(source);
    razao = other.razao;
    propriedade = other.propriedade;
    valor = other.valor;
}

// Empty texts are left out, so a violation never carries a blank member.
void TZarPIXViolacao::DoWriteToJSon(Json &json) const
{
    if (!razao.empty())
        json["razao"] = razao;
    if (!propriedade.empty())
        json["propriedade"] = propriedade;
    if (!valor.empty())
        json["valor"] = valor;
}

void TZarPIXViolacao::DoReadFromJSon(const Json &json)
{
    razao = Texto(json, "razao");
    propriedade = Texto(json, "propriedade");
    valor = Texto(json, "valor");
}

void TZarPIXProblema::Clear()
{
    type_uri.clear();
    title.clear();
    status = 0;
    detail.clear();
    correlationId.clear();
    violacoes.Clear();
}

bool TZarPIXProblema::IsEmpty() const
{
    return type_uri.empty() && title.empty() && status == 0 && detail.empty() && correlationId.empty()
           && violacoes.IsEmpty();
}

void TZarPIXProblema::AssignSchema(const TZarPIXSchema &source)
{
    const auto &other = dynamic_cast<const TZarPIXProblema &>(source);
    type_uri = other.type_uri;
    title = other.title;
    status = other.status;
    detail = other.detail;
    correlationId = other.correlationId;
    // Assign empties this list and builds new elements from the source, so two problems never
    // share a violation object.
    violacoes.Assign(other.violacoes);
}

void TZarPIXProblema::DoWriteToJSon(Json &json) const
{
    // These three are written even when blank, as soon as any field makes the problem non-empty. A
    // problem with only status 400 gives {"type":"","title":"","status":400}, while the optional
    // texts and an empty violation list are left out.
    json["type"] = type_uri;
    json["title"] = title;
    json["status"] = status;
    if (!detail.empty())
        json["detail"] = detail;
    if (!correlationId.empty())
        json["correlationId"] = correlationId;
    violacoes.WriteToJSon(json);
}

void TZarPIXProblema::DoReadFromJSon(const Json &json)
{
    type_uri = Texto(json, "type");
    title = Texto(json, "title");
    // Numeric text such as "400" is accepted too; an absent or non-numeric status becomes 0.
    status = static_cast<int>(Inteiro(json, "status"));
    detail = Texto(json, "detail");
    correlationId = Texto(json, "correlationId");
    violacoes.ReadFromJSon(json);
}

} // namespace zel::pix
