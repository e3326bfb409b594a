#pragma once

#include "common/util/datetime.h"
#include "common/util/document_validators.h"
#include "nfe/codes/dfe_codes.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zel::nfe {


/// A fixed-point amount in ten-thousandths, as the document model's money,
/// quantity and rate fields hold it. Printed from the integer, never through
/// a double.
struct ValorFixo {
    std::int64_t tenThousandths = 0;
};

/// The value given to `wCampo`: text, integer, binary double, fixed-point
/// amount or date-time; empty (monostate) reads as the null value.
class TGeradorValor {
public:
    TGeradorValor() = default;
    TGeradorValor(const char *text) : m_value(std::string(text ? text : "")) {}
    TGeradorValor(std::string text) : m_value(std::move(text)) {}
    TGeradorValor(std::string_view text) : m_value(std::string(text)) {}
    TGeradorValor(int number) : m_value(static_cast<std::int64_t>(number)) {}
    TGeradorValor(long number) : m_value(static_cast<std::int64_t>(number)) {}
    TGeradorValor(long long number) : m_value(static_cast<std::int64_t>(number)) {}
    TGeradorValor(double number) : m_value(number) {}
    TGeradorValor(ValorFixo amount) : m_value(amount) {}
    TGeradorValor(TDateTime moment) : m_value(moment) {}

    using Storage = std::variant<std::monostate, std::string, std::int64_t, double, ValorFixo, TDateTime>;
    const Storage &storage() const noexcept { return m_value; }

private:
    Storage m_value;
};

/// Options of one generator.
struct TGeradorOpcoes {
    char DecimalChar = '.';
    bool SomenteValidar = false;
    bool IdentarXML = false;
    bool RetirarEspacos = true;
    bool RetirarAcentos = true;
    int NivelIdentacao = 0;
    int TamanhoIdentacao = 3;
    bool SuprimirDecimais = false;
    bool TagVaziaNoFormatoResumido = true;
    std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    std::string QuebraLinha;
};

/// Builds an XML text element by element. Bad field values never raise: each
/// becomes one line of `ListaDeAlertas` and the element is written as it stands.
class TGerador {
public:
    TGerador() = default;

    std::string ArquivoFormatoXML;
    std::vector<std::string> ListaDeAlertas;
    std::string TagNivel;
    TGeradorOpcoes Opcoes;
    std::string Prefixo;
    std::string IgnorarTagNivel;
    std::string IgnorarTagIdentacao;

    /// Writes "<" + TAG + ">" (TAG may be "/name", "name attrs" or "name attrs/").
    void wGrupo(const std::string &TAG, const std::string &ID = "", bool Identar = true);

    /// Writes one element; `ocorrencias` 1 = required, 0 = optional, negative = skip.
    void wCampo(TdfeTipoCampo Tipo, const std::string &ID, const std::string &TAG, int min, int max,
                int ocorrencias, const TGeradorValor &valor, const std::string &Descricao = "",
                bool ParseTextoXML = true, const std::string &Atributo = "");

    /// A party's document as CNPJ or CPF chosen by its number of digits.
    void wCampoCNPJCPF(const std::string &IDCNPJ, const std::string &IDCPF, const std::string &CNPJCPF,
                       bool obrigatorio = true, bool PreencheZeros = true);

    /// A CNPJ for a Brazilian party (cPais 1058), an empty element otherwise.
    void wCampoCNPJ(const std::string &ID, const std::string &CNPJ, int cPais, bool obrigatorio);

    void wAlerta(const std::string &ID, const std::string &TAG, const std::string &Descricao,
                 const std::string &Alerta);

    /// Appends text as it stands: no check, no escaping.
    void wTexto(const std::string &Texto);

    /// The alerts joined with line breaks.
    std::string alertasTexto() const;

private:
    void appendIndented(const std::string &text);
};

/// Escapes &, <, >, the double quote and the apostrophe for text and attribute values.
std::string EscaparXML(const std::string &texto);

/// An attribute value as the writer puts it between double quotes: the
/// control characters element text drops are dropped, then it is escaped.
std::string AtributoXML(const std::string &texto);

/// Removes blanks and control characters at both ends (as the platform's Trim).
std::string Aparar(const std::string &texto);

/// The number of characters (code points) of a UTF-8 text.
std::size_t ContarCaracteres(const std::string &texto);


} // namespace zel::nfe
