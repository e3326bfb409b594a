#pragma once

#include "common/util/datetime.h"
#include "nfe/codes/dfe_codes.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace zel::nfe {

/// A field converted by its type: text (tcStr, tcEsp), 32-bit integer
/// (tcInt), 64-bit integer (tcInt64), decimal (tcDe*) or date-time (the date
/// and time types). Absent fields give the empty value of the type.
using TValorCampo = std::variant<std::string, std::int32_t, std::int64_t, double, zel::TDateTime>;

/// Reads XML documents by scanning their text for tag patterns. It builds no
/// tree and checks no structure: the caller puts the whole document into
/// `Arquivo`, cuts nested groups out level by level with `rExtrai` and reads
/// fields of the group cut last. What it tolerates and what it misreads follow
/// from the scanning rules (a group ends at the first closing tag of its name,
/// field names match in any letter case, the first occurrence wins, a
/// self-closing or namespace-prefixed element reads as absent).
///
/// Texts are UTF-8; positions are byte positions, which the ASCII-only
/// upper-casing keeps. One reader must not be used by two threads at once.
class TLeitor {
public:
    static constexpr int kNivelMaximo = 10;

    TLeitor() = default;

    /// The whole document.
    std::string Arquivo;
    /// The current group, in which the field reads search; set by every
    /// `rExtrai` and writable by the caller.
    std::string Grupo;

    /// Loads a file as lines of text (code page from its byte-order mark,
    /// else UTF-8 when valid, else Windows-1252) into `Arquivo`, each line
    /// followed by CR LF. Always true; file errors throw std::runtime_error.
    bool CarregarArquivo(const std::filesystem::path &CaminhoArquivo);

    /// Cuts the `item`-th group `TagInicio` ... `TagFim` out of the group last
    /// extracted at level `nivel` - 1 (level 0 is `Arquivo`) and keeps it at
    /// level `nivel` and in `Grupo`. Returns the group, or the empty text when
    /// it is not found (the level then keeps its previous text). Levels run
    /// from 1 to 10; any other throws std::out_of_range.
    std::string rExtrai(int nivel, std::string_view TagInicio, std::string_view TagFim = {}, int item = 1);

    /// The trimmed, undecoded content of the first field `TAG` of `Grupo`
    /// (letter case of a to z ignored); empty when absent. `rCampo` converts it.
    [[nodiscard]] std::string conteudoCampo(std::string_view TAG, std::string_view TAGparada = {}) const;

    /// The first field `TAG` of `Grupo` converted by `Tipo`. tcBoolStr,
    /// tcStrOrig, tcNumStr and tcDe1 are not readable and throw
    /// std::runtime_error "Tag <TAG> com conteúdo inválido. " + content; bad
    /// dates throw EConvertError.
    [[nodiscard]] TValorCampo rCampo(TdfeTipoCampo Tipo, std::string_view TAG, std::string_view TAGparada = {}) const;

    /// The `CNPJ` field of `Grupo`, or its `CPF` field when that is empty.
    [[nodiscard]] std::string rCampoCNPJCPF(std::string_view TAGparada = {}) const;

    /// The value of attribute `Atributo` in `Grupo`; with `Tag`, an attribute
    /// of that name before the first occurrence of `Tag` is passed over.
    [[nodiscard]] std::string rAtributo(std::string_view Atributo, std::string_view Tag = {}) const;

    /// 1-based position of the last occurrence of `SubStr` in `S`, 0 when none.
    [[nodiscard]] static std::size_t PosLast(std::string_view SubStr, std::string_view S);

    /// The group last extracted at a level (0 is the document, `Arquivo`).
    [[nodiscard]] const std::string &Nivel(int nivel) const;

private:
    std::array<std::string, kNivelMaximo + 1> m_nivel;
    // Each assignment of a level's group counts here, so that a remembered
    // position in it is known to be stale.
    std::array<unsigned, kNivelMaximo + 1> m_geracao{};
    // Where the last search of a level's text stood after skipping the
    // occurrences before the one asked for: the readers ask for item 1, 2,
    // 3... of a group in turn, and starting each search from the document's
    // beginning made a document with many of them quadratic to read.
    struct Salto {
        int nivel = 0;
        std::string fim;
        const char *base = nullptr;
        std::size_t tamanho = 0;
        unsigned geracao = 0;
        int item = 0;
        std::size_t deslocamento = 0;
    };
    Salto m_salto;
    // The upper-cased copy of Grupo that field reads search, made again only
    // when Grupo changed: a document with many items reads dozens of fields
    // from each group.
    mutable std::string m_grupoDoCache;
    mutable std::string m_grupoMaiusculo;
};

} // namespace zel::nfe
