#pragma once

#include "payments/pix/pix_pagamento.h"

namespace zel::pix {

class TZarPIXInfoAdicional : public TZarPIXSchema {
public:
    TZarPIXInfoAdicional() = default;
    const char *ClassName() const override { return "TZarPIXInfoAdicional"; }
    void Clear() override;
    bool IsEmpty() const override { return nome.empty() && valor.empty(); }
    void AssignSchema(const TZarPIXSchema &source) override;
    std::string nome, valor;

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
};

/// At most 50 entries: a 51st fails, also while reading an answer.
class TZarPIXInfoAdicionalArray : public TZarPIXTypedArray<TZarPIXInfoAdicional> {
public:
    static constexpr std::size_t kLimite = 50;
    TZarPIXInfoAdicionalArray() : TZarPIXTypedArray("infoAdicionais") {}
    const char *ClassName() const override { return "TZarPIXInfoAdicionalArray"; }
    TZarPIXSchema &NewSchema() override;
};

/// Key, payer text and additional information: the base of the request and
/// of both answers.
class TZarPIXCobBase : public TZarPIXSchema {
public:
    explicit TZarPIXCobBase(std::string objectName = {}) : TZarPIXSchema(std::move(objectName)) {}
    const char *ClassName() const override { return "TZarPIXCobBase"; }
    void Clear() override;
    bool IsEmpty() const override;

    const std::string &chave() const { return m_chave; }
    /// A key of none of the five kinds fails with "Chave Inválida: %s" and
    /// the old key stays.
    void setChave(const std::string &value);
    const std::string &solicitacaoPagador() const { return m_solicitacaoPagador; }
    /// Keeps at most the first 140 characters.
    void setSolicitacaoPagador(const std::string &value);
    TZarPIXInfoAdicionalArray infoAdicionais;

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
    std::string m_chave, m_solicitacaoPagador;
};

/// "calendario": creation and presentation times, validity in seconds.
class TZarPIXCalendarioCobBase : public TZarPIXSchema {
public:
    TZarPIXCalendarioCobBase() : TZarPIXSchema("calendario") {}
    const char *ClassName() const override { return "TZarPIXCalendarioCobBase"; }
    void Clear() override;
    bool IsEmpty() const override;
    double criacao = 0, apresentacao = 0;
    int criacao_Bias = 0, apresentacao_Bias = 0;
    long long expiracao = 0;

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
};
using TZarPIXCalendarioCobSolicitada = TZarPIXCalendarioCobBase;
using TZarPIXCalendarioCobGerada = TZarPIXCalendarioCobBase;

class TZarPIXDevedor : public TZarPIXSchema {
public:
    TZarPIXDevedor() : TZarPIXSchema("devedor") {}
    const char *ClassName() const override { return "TZarPIXDevedor"; }
    void Clear() override;
    bool IsEmpty() const override;
    std::string cnpj, cpf, nome, nomeFantasia, email, logradouro, cidade, cep, uf;

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
};

class TZarPIXLocationBase : public TZarPIXSchema {
public:
    TZarPIXLocationBase() : TZarPIXSchema("loc") {}
    const char *ClassName() const override { return "TZarPIXLocationBase"; }
    void Clear() override;
    bool IsEmpty() const override;
    long long id = 0;
    std::string txId, location;
    TZarPIXTipoCobranca tipoCob = TZarPIXTipoCobranca::tcoNenhuma;
    double criacao = 0;
    int criacao_Bias = 0;

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
};
using TZarPIXLocationCobSolicitada = TZarPIXLocationBase;
using TZarPIXLocationCompleta = TZarPIXLocationBase;

class TZarPIXRetirada : public TZarPIXSchema {
public:
    TZarPIXRetirada() : TZarPIXSchema("retirada") {}
    const char *ClassName() const override { return "TZarPIXRetirada"; }
    void Clear() override;
    bool IsEmpty() const override { return saque.IsEmpty() && troco.IsEmpty(); }
    TZarPIXSaqueTroco saque{"saque", "prestadorDoServicoDeSaque"}, troco{"troco", "prestadorDoServicoDeSaque"};

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
};

/// "valor": the amount, written as text with two decimals.
class TZarPIXCobValor : public TZarPIXSchema {
public:
    TZarPIXCobValor() : TZarPIXSchema("valor") {}
    const char *ClassName() const override { return "TZarPIXCobValor"; }
    void Clear() override;
    bool IsEmpty() const override { return original.isZero() && retirada.IsEmpty(); }
    Currency original;
    bool modalidadeAlteracao = false;
    TZarPIXRetirada retirada;

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
};

/// The body that creates an immediate charge; its keys stand at the top level.
class TZarPIXCobSolicitada : public TZarPIXCobBase {
public:
    TZarPIXCobSolicitada() = default;
    const char *ClassName() const override { return "TZarPIXCobSolicitada"; }
    void Clear() override;
    bool IsEmpty() const override;
    TZarPIXCalendarioCobSolicitada calendario;
    TZarPIXDevedor devedor;
    TZarPIXLocationCobSolicitada loc;
    TZarPIXCobValor valor;

protected:
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
};

/// A revision of a charge: the same members as the request, and the status
/// the charge is to take (REMOVIDA_PELO_USUARIO_RECEBEDOR ends it).
class TZarPIXCobRevisada : public TZarPIXCobSolicitada {
public:
    const char *ClassName() const override { return "TZarPIXCobRevisada"; }
    void Clear() override;
    bool IsEmpty() const override;

    TZarPIXStatusCobranca status = TZarPIXStatusCobranca::stcNENHUM;

protected:
    /// "status" after the request's members, only when it is set.
    void DoWriteToJSon(Json &json) const override;
    void DoReadFromJSon(const Json &json) override;
};

/// The created charge as the bank answers it. Values are stored as read,
/// without the setters' checks.
class TZarPIXCobGerada : public TZarPIXCobBase {
public:
    TZarPIXCobGerada() = default;
    const char *ClassName() const override { return "TZarPIXCobGerada"; }
    void Clear() override;
    bool IsEmpty() const override;

    std::string pixCopiaECola;
    TZarPIXCalendarioCobGerada calendario;
    TZarPIXDevedor devedor;
    TZarPIXLocationCompleta loc;
    TZarPIXCobValor valor;
    std::string txId;
    long long revisao = 0;
    std::string location;
    TZarPIXStatusCobranca status = TZarPIXStatusCobranca::stcNENHUM;

protected:
    void DoReadFromJSon(const Json &json) override;
};

/// The charge as a query answers it, with the payments received.
class TZarPIXCobCompleta : public TZarPIXCobGerada {
public:
    const char *ClassName() const override { return "TZarPIXCobCompleta"; }
    void Clear() override;
    bool IsEmpty() const override { return TZarPIXCobGerada::IsEmpty() && pix.IsEmpty(); }
    TZarPIXArray pix;

protected:
    void DoReadFromJSon(const Json &json) override;
};

/// The answer of a list query ("cobs").
class TZarPIXCobsConsultadas : public TZarPIXSchema {
public:
    const char *ClassName() const override { return "TZarPIXCobsConsultadas"; }
    void Clear() override { cobs.Clear(); }
    bool IsEmpty() const override { return cobs.IsEmpty(); }
    TZarPIXTypedArray<TZarPIXCobCompleta> cobs{"cobs"};

protected:
    void DoReadFromJSon(const Json &json) override { cobs.ReadFromJSon(json); }
};

} // namespace zel::pix
