/*
 * Converts the upload's record set between JSON text and objects, for the request and for the
 * reply. Requests are read with the default date settings, while FromReply and ToReply share
 * mesPrimeiro, so a change of date order there affects both ends of the reply.
 */
#include "common/retorno/set_classes_retorno.h"

#include "common/json/basic_json.h"
#include "common/util/base64.h"

namespace zel::retorno {

std::unique_ptr<TSetClassesRetorno> TSetClassesRetorno::FromRequest(std::string_view text)
{
    auto set = TDataObject::FromJson<TSetClassesRetorno>(text);
    if (!set)
        return nullptr;
    // The checkout sends the invoice XML as Base64 text; the record holds its bytes.
    for (auto &nota : set->Nota) {
        // Null rows and notes without XML stay as they are; the rest are decoded in place, once
        // per request.
        if (!nota || !nota->XmlNfe.GetHasValue())
            continue;
        const TBytes &text64 = nota->XmlNfe.InternalGetValue();
        // Decoded into a separate string first, because `text64` may refer to the very field
        // assigned next.
        const std::string xml = DecodeBase64(std::string_view(reinterpret_cast<const char *>(text64.data()), text64.size()));
        nota->XmlNfe = TBytes(xml.begin(), xml.end());
    }
    return set;
}

namespace {

json::TFormatSettings mesPrimeiro()
{
    json::TFormatSettings settings;
    settings.dateOrder = expr::DateOrder::MonthDayYear;
    return settings;
}

} // namespace

std::unique_ptr<TSetClassesRetorno> TSetClassesRetorno::FromReply(std::string_view text)
{
    return TDataObject::FromJson<TSetClassesRetorno>(text, mesPrimeiro());
}

std::string TSetClassesRetorno::ToReply(const std::string &erro,
                                       const std::vector<std::pair<std::string, std::string>> &membros) const
{
    // The node is "dados" itself.
    auto dados = json::ObjectToBasicJson(Self(), GetMeta(), "dados", mesPrimeiro());
    // An empty `erro` adds no member, whereas `membros` entries are set even when their text is
    // empty.
    if (!erro.empty())
        dados->SetValues("erro", std::make_unique<json::TBasicString>(erro));
    for (const auto &[nome, valor] : membros)
        dados->SetValues(nome, std::make_unique<json::TBasicString>(valor));
    return dados->ToJson(false);
}

} // namespace zel::retorno
