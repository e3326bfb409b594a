/*
 * Models a received PIX payment and the problem body of a refused call. TZarPIXArray owns the
 * payments, each with its list of refunds and a breakdown of its amount, and TZarPIXProblema owns
 * its violations in the same way. List elements have an empty object name and read straight from
 * their array element, while named parts find their own member inside the parent. Classes that
 * override DoReadFromJSon without DoWriteToJSon can only be read: writing a non-empty one raises
 * EZarPixException from the base class.
 */
#pragma once

#include "payments/pix/pix_schema.h"

namespace zel::pix {

/// Withdrawal ("saque") or change ("troco") part of an amount. The key of
/// the withdrawal provider differs between the charge value
/// ("prestadorDoServicoDeSaque") and the value components of a received
/// payment ("prestadorDeServicoDeSaque"): the bank API has both.
class TZarPIXSaqueTroco : public TZarPIXSchema {
public:
    // The object name is the member this part occupies in its parent, and providerKey is the
    // spelling used there for both reading and writing.
    TZarPIXSaqueTroco(std::string objectName, std::string providerKey);
    const char *ClassName() const override { return "TZarPIXSaqueTroco"; }
    void Clear() override;
    // The modality alone decides. An amount or provider set without a modality counts as empty and
    // is not written.
    bool IsEmpty() const override { return modalidadeAgente == TZarPIXModalidadeAgente::maNENHUM; }
    // Copies field by field, since the base class deletes its copy operations.
    void AssignSchema(const TZarPIXSchema &source) override;

    Currency valor = Currency::fromRaw(-Currency::kScale);   // -1: no amount
    bool modalidadeAlteracao = false;
    TZarPIXModalidadeAgente modalidadeAgente = TZarPIXModalidadeAgente::maNENHUM;
    long long prestadorDoServicoDeSaque = -1;                 // -1: none

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;

private:
    // Fixed at construction; neither Clear nor AssignSchema changes it.
    std::string m_providerKey;
};

/// One amount read leniently from the text member "valor".
class TZarPIXValor : public TZarPIXSchema {
public:
    explicit TZarPIXValor(std::string objectName) : TZarPIXSchema(std::move(objectName)) {}
    const char *ClassName() const override { return "TZarPIXValor"; }
    void Clear() override { valor = Currency(); }
    // An explicit zero cannot be told from an absent amount.
    bool IsEmpty() const override { return valor.isZero(); }
    Currency valor;

protected:
    void DoReadFromJSon(const Json &json) override;
};

// Breakdown of a received amount, read from the "componentesValor" member unless another name is
// given.
class TZarPIXComponentesValor : public TZarPIXSchema {
public:
    explicit TZarPIXComponentesValor(std::string objectName = "componentesValor");
    const char *ClassName() const override { return "TZarPIXComponentesValor"; }
    void Clear() override;
    bool IsEmpty() const override;

    // The text in braces is the JSON member each part looks up, so changing it changes the format
    // that is read.
    TZarPIXValor original{"original"}, juros{"juros"}, multa{"multa"}, abatimento{"abatimento"}, desconto{"desconto"};
    // Both use the payment spelling of the provider key, not the one of the charge value.
    TZarPIXSaqueTroco saque{"saque", "prestadorDeServicoDeSaque"}, troco{"troco", "prestadorDeServicoDeSaque"};

protected:
    void DoReadFromJSon(const Json &json) override;
};

// The two times of a refund, read from one nested object.
class TZarPIXHorario : public TZarPIXSchema {
public:
    explicit TZarPIXHorario(std::string objectName = "horario") : TZarPIXSchema(std::move(objectName)) {}
    const char *ClassName() const override { return "TZarPIXHorario"; }
    void Clear() override;
    bool IsEmpty() const override { return solicitacao == 0 && liquidacao == 0; }
    // Date-time numbers, with 0 for a time that was not given.
    double solicitacao = 0, liquidacao = 0;
    // Minutes, with the sign opposite to the offset in the text: "-03:00" gives 180 and "+01:00"
    // gives -60. Text without a zone gives -1.
    int solicitacao_Bias = 0, liquidacao_Bias = 0;

protected:
    void DoReadFromJSon(const Json &json) override;
};

/// One refund of a received payment.
class TZarPIXDevolucao : public TZarPIXSchema {
public:
    // Leaves the object name empty, so a refund is read from the array element itself.
    TZarPIXDevolucao() = default;
    const char *ClassName() const override { return "TZarPIXDevolucao"; }
    void Clear() override;
    bool IsEmpty() const override;

    std::string descricao;
    // The zero enumerator also stands for a text that matches no known name.
    TZarPIXNaturezaDevolucao natureza = TZarPIXNaturezaDevolucao::ndNENHUMA;
    Currency valor;
    std::string id, motivo, rtrId;
    TZarPIXStatusDevolucao status = TZarPIXStatusDevolucao::stdNENHUM;
    TZarPIXHorario horario;

protected:
    void DoReadFromJSon(const Json &json) override;
};

// Owning list of refunds kept in the "devolucoes" array.
class TZarPIXDevolucoes : public TZarPIXTypedArray<TZarPIXDevolucao> {
public:
    TZarPIXDevolucoes() : TZarPIXTypedArray("devolucoes") {}
    const char *ClassName() const override { return "TZarPIXDevolucoes"; }
};

/// One received PIX payment.
class TZarPIX : public TZarPIXSchema {
public:
    TZarPIX() = default;
    const char *ClassName() const override { return "TZarPIX"; }
    void Clear() override;
    bool IsEmpty() const override;

    std::string endToEndId, txid;
    Currency valor;
    std::string chave;
    // Date-time number, 0 when absent; its bias follows the same sign rule as the times of a
    // refund.
    double horario = 0;
    int horario_Bias = 0;
    std::string infoPagador;
    TZarPIXDevolucoes devolucoes;
    TZarPIXComponentesValor componentesValor;

protected:
    void DoReadFromJSon(const Json &json) override;
};

// Owning list of payments read from the "pix" array of an answer.
class TZarPIXArray : public TZarPIXTypedArray<TZarPIX> {
public:
    TZarPIXArray() : TZarPIXTypedArray("pix") {}
    const char *ClassName() const override { return "TZarPIXArray"; }
};

class TZarPIXViolacao : public TZarPIXSchema {
public:
    TZarPIXViolacao() = default;
    const char *ClassName() const override { return "TZarPIXViolacao"; }
    void Clear() override;
    bool IsEmpty() const override { return razao.empty() && propriedade.empty() && valor.empty(); }
    void AssignSchema(const TZarPIXSchema &source) override;
    // Here valor is text, not an amount: it holds whatever the violation reports, and a JSON
    // number is kept as its JSON text.
    std::string razao, propriedade, valor;

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
};

// Owning list kept in the "violacoes" array; its elements implement AssignSchema, which Assign
// needs.
class TZarPIXViolacoes : public TZarPIXTypedArray<TZarPIXViolacao> {
public:
    TZarPIXViolacoes() : TZarPIXTypedArray("violacoes") {}
    const char *ClassName() const override { return "TZarPIXViolacoes"; }
};

/// The problem body of a refused call (RFC 7807 with the PIX violations).
class TZarPIXProblema : public TZarPIXSchema {
public:
    TZarPIXProblema() = default;
    const char *ClassName() const override { return "TZarPIXProblema"; }
    void Clear() override;
    bool IsEmpty() const override;
    void AssignSchema(const TZarPIXSchema &source) override;

    std::string type_uri, title;
    // 0 means that no status was given.
    int status = 0;
    std::string detail, correlationId;
    TZarPIXViolacoes violacoes;

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
};

} // namespace zel::pix
