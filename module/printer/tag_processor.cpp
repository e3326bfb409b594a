/*
 * Replaces tags in a text by what the callbacks supply and returns the new string.
 * DecodificarTagsFormatacao drives the work: the scanner finds a tag, the registry tells a block
 * from a simple tag, and TraduzirTag or TraduzirTagBloco asks the matching callback. A block's
 * content goes back through the same decoder before its callback sees it, so nested tags are
 * resolved from the inside out.
 */
#include "module/printer/tag_processor.h"

#include "common/util/text.h"

#include <cctype>

namespace zel::printer {

namespace {

std::string Lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 pass
    // through unsigned char first.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

void TZarTag::SetNome(const std::string &nome)
{
    std::string n = Lower(Trim(nome));
    // Adding the opening bracket first leaves n non-empty, so back() below is valid; an empty name
    // ends up as "<>".
    if (n.empty() || n.front() != '<')
        n.insert(n.begin(), '<');
    if (n.back() != '>')
        n.push_back('>');
    m_nome = std::move(n);
}

TZarTag &TZarTags::New()
{
    Add(std::make_unique<TZarTag>());
    return *m_items.back();
}

void TZarTags::Add(std::unique_ptr<TZarTag> obj)
{
    m_items.push_back(std::move(obj));
    // Taken after the push, so numbering starts at 1.
    m_items.back()->Sequencia = static_cast<int>(m_items.size());
}

const TZarTag *TZarTags::AcharTag(const std::string &nomeTag) const
{
    const std::string wanted = Lower(nomeTag);
    for (const auto &t : m_items)
        if (t->Nome() == wanted)
            return t.get();
    return nullptr;
}

void TZarTagProcessor::AddTags(const std::vector<std::string> &ArrayTags, const std::vector<std::string> &ArrayHelpTags,
                               bool TagEhBloco)
{
    for (std::size_t i = 0; i < ArrayTags.size(); ++i) {
        TZarTag &t = Tags.New();
        t.SetNome(ArrayTags[i]);
        if (i < ArrayHelpTags.size())
            t.Ajuda = ArrayHelpTags[i];
        t.EhBloco = TagEhBloco;
    }
}

bool TZarTagProcessor::AcharProximaTag(const std::string &text, std::size_t start, std::string &tag, std::size_t &pos)
{
    const std::size_t lt = text.find('<', start);
    if (lt == std::string::npos)
        return false;
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string::npos)
        return false;
    // Steps back to the last '<' before the '>', so a stray one stays text: in "a < b <n>" the
    // searches stop at 2 and 8, and pos becomes 6.
    pos = text.rfind('<', gt);
    tag = Lower(text.substr(pos, gt - pos + 1));
    return true;
}

std::string TZarTagProcessor::TraduzirTag(const std::string &ATag)
{
    std::string result;
    if (!ATag.empty() && !IgnorarTags && OnTraduzirTag)
        OnTraduzirTag(ATag, result);
    return result;
}

// While tags are ignored, for <ignorar_tags>, or with no block callback, the content comes back
// undecoded. Otherwise the callback gets the decoded content, which also stands as the result if
// it assigns nothing.
std::string TZarTagProcessor::TraduzirTagBloco(const std::string &ATag, const std::string &ConteudoBloco)
{
    std::string result = ConteudoBloco;
    if (!ATag.empty() && !IgnorarTags && ATag != "<ignorar_tags>") {
        const std::string decoded = DecodificarTagsFormatacao(ConteudoBloco);
        if (OnTraduzirTagBloco) {
            result = decoded;
            OnTraduzirTagBloco(ATag, decoded, result);
        }
    }
    return result;
}

std::string TZarTagProcessor::DecodificarTagsFormatacao(const std::string &ABinaryString)
{
    if (!TraduzirTags)
        return ABinaryString;

    // Counts nested calls made through TraduzirTagBloco; the destructor restores m_depth even when
    // a callback throws.
    struct DepthGuard {
        int &depth;
        explicit DepthGuard(int &d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(m_depth);

    const std::string &text = ABinaryString;
    std::string result;
    auto append = [&](const std::string &piece) {
        if (piece.empty())
            return;
        result += piece;
        // Nested pieces are not reported on their own; the outermost call reports the finished
        // block.
        if (OnAdicionarBlocoResposta && m_depth <= 1)
            OnAdicionarBlocoResposta(piece);
    };

    std::size_t done = 0;  // first byte not yet handled
    std::string tag;
    std::size_t pos = 0;
    while (AcharProximaTag(text, done, tag, pos)) {
        append(text.substr(done, pos - done));
        // Lower-casing keeps the byte count, so tag.size() is also the tag's length in text.
        std::size_t consumed = pos + tag.size();
        std::string translation;
        const TZarTag *registered = Tags.AcharTag(tag);
        if (!registered) {
            translation = tag;
        } else if (!registered->EhBloco) {
            translation = TraduzirTag(tag);
        } else {
            const std::string closing = "</" + tag.substr(1);
            std::string inner;
            std::size_t innerPos = 0;
            std::size_t search = consumed;
            bool found = false;
            while (AcharProximaTag(text, search, inner, innerPos)) {
                if (inner == closing) {
                    found = true;
                    break;
                }
                search = innerPos + inner.size();
            }
            // The first matching closing tag ends the block. In "<n>ab</n>" consumed is 3 and
            // innerPos 5, so content is "ab" and consumed becomes 9. Without a closing tag only
            // the opening one is dropped.
            if (found) {
                const std::string content = text.substr(consumed, innerPos - consumed);
                translation = TraduzirTagBloco(tag, content);
                consumed = innerPos + closing.size();
            }
        }
        append(translation);
        done = consumed;
    }
    if (done < text.size())
        append(text.substr(done));
    return result;
}

void TZarTagProcessor::RetornarTags(std::vector<std::string> &AStringList, bool IncluiAjuda) const
{
    AStringList.clear();
    for (std::size_t i = 0; i < Tags.Count(); ++i) {
        const TZarTag &t = Tags[i];
        std::string line = t.Nome();
        if (IncluiAjuda) {
            if (t.EhBloco)
                line += " - Bloco";
            line += " - " + t.Ajuda;
        }
        AStringList.push_back(line);
    }
}

} // namespace zel::printer
