#pragma once

#include "common/util/datetime.h"
#include "nfe/codes/dfe_codes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace zel::nfe {

/// One answer of the tax authority parsed for reading through LerXmlExterno:
/// no network, no entity expansion, and an answer with a DOCTYPE reads as no
/// document at all. Elements are found by local name in any
/// namespace; texts are trimmed. Never raises: a text that is no XML gives
/// a document without root.
class TRespostaXml {
public:
    class No {
    public:
        explicit No(_xmlNode *node = nullptr) : m_node(node) {}
        explicit operator bool() const { return m_node != nullptr; }
        /// The first child element of that local name, or an empty node.
        [[nodiscard]] No Filho(const std::string &nome) const;
        /// Every child element of that local name, in order.
        [[nodiscard]] std::vector<No> Filhos(const std::string &nome) const;
        [[nodiscard]] std::string Atributo(const std::string &nome) const;
        /// The trimmed text; empty for an empty node.
        [[nodiscard]] std::string Texto() const;
        /// The text's digits as a number; 0 when none remain or it is too large.
        [[nodiscard]] int Inteiro() const;
        /// A date-time text ("2025-05-01T10:00:00-03:00", the offset ignored,
        /// or "2025-05-01"); 0 when missing or not readable.
        [[nodiscard]] TDateTime DataHora() const;
        /// The environment code ("1" production, "2" homologation); `padrao`
        /// for a missing or unknown code.
        [[nodiscard]] TdfeTipoAmbiente Ambiente(TdfeTipoAmbiente padrao) const;
        /// The element with its children as XML text.
        [[nodiscard]] std::string OuterXml() const;

    private:
        _xmlNode *m_node;
    };

    explicit TRespostaXml(const std::string &xml);
    ~TRespostaXml();
    TRespostaXml(const TRespostaXml &) = delete;
    TRespostaXml &operator=(const TRespostaXml &) = delete;

    [[nodiscard]] No Raiz() const;

private:
    _xmlDoc *m_doc = nullptr;
};

/// Reads "YYYY-MM-DD[Thh:mm:ss[...]]" as local date-time; 0 when not readable.
TDateTime LerDataHoraXml(const std::string &texto);

} // namespace zel::nfe
