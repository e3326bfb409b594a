#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel::printer {

/// One registered tag of the printer's tag language.
class TZarTag {
public:
    const std::string &Nome() const noexcept { return m_nome; }
    /// Stored trimmed, lower-case and enclosed in "<" and ">".
    void SetNome(const std::string &nome);
    std::string Ajuda;
    bool EhBloco = false;
    int Sequencia = 0;
    int Tamanho() const noexcept { return static_cast<int>(m_nome.size()); }

private:
    std::string m_nome;
};

/// The owning list of tags; the first of two equal names wins.
class TZarTags {
public:
    TZarTag &New();
    void Add(std::unique_ptr<TZarTag> obj);
    const TZarTag *AcharTag(const std::string &nomeTag) const;
    std::size_t Count() const noexcept { return m_items.size(); }
    const TZarTag &operator[](std::size_t i) const { return *m_items[i]; }

private:
    std::vector<std::unique_ptr<TZarTag>> m_items;
};

/// Finds the tags in a byte string and replaces them by what the
/// callbacks answer; text outside tags passes through.
class TZarTagProcessor {
public:
    using TZarTagOnTraduzirTag = std::function<void(const std::string &ATag, std::string &TagTraduzida)>;
    using TZarTagOnTraduzirTagBloco =
        std::function<void(const std::string &ATag, const std::string &ConteudoBloco, std::string &BlocoTraduzido)>;
    using TZarTagOnAdicionarBlocoResposta = std::function<void(const std::string &ConteudoBloco)>;

    TZarTags Tags;
    bool IgnorarTags = false;
    bool TraduzirTags = true;
    TZarTagOnTraduzirTag OnTraduzirTag;
    TZarTagOnTraduzirTagBloco OnTraduzirTagBloco;
    TZarTagOnAdicionarBlocoResposta OnAdicionarBlocoResposta;

    void AddTags(const std::vector<std::string> &ArrayTags, const std::vector<std::string> &ArrayHelpTags,
                 bool TagEhBloco);
    std::string DecodificarTagsFormatacao(const std::string &ABinaryString);
    std::string TraduzirTag(const std::string &ATag);
    std::string TraduzirTagBloco(const std::string &ATag, const std::string &ConteudoBloco);
    void RetornarTags(std::vector<std::string> &AStringList, bool IncluiAjuda) const;

    /// The scanner: the next tag at or after `start` (0-based). Answers
    /// false when there is none; `tag` is lower-cased.
    static bool AcharProximaTag(const std::string &text, std::size_t start, std::string &tag, std::size_t &pos);

private:
    int m_depth = 0;
};

} // namespace zel::printer
