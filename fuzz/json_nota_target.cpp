#include "fuzz/fuzz_targets.h"

#include "common/json/basic_json.h"
#include "common/sale/nota.h"

#include <string_view>

namespace zel::fuzz {

void FuzzJsonNota(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<json::TBasicJson> tree;
    try {
        tree = json::StrToBasicJson(text);
    } catch (const json::EBasicJsonError &) {
        return;
    }
    // Both writers give JSON that parses again (the writer leaves empty
    // objects and nulls in arrays out, so the tree need not stay the same),
    // and the compact and indented forms of one tree read back alike.
    const std::string compact = tree->ToJson();
    std::string first;
    for (const std::string &written : {compact, tree->ToJson(true)}) {
        std::unique_ptr<json::TBasicJson> again;
        try {
            again = json::StrToBasicJson(written);
        } catch (const json::EBasicJsonError &) {
            throw InvariantBroken("written JSON does not parse: " + written.substr(0, 200));
        }
        if (first.empty())
            first = again->ToJson();
        else if (again->ToJson() != first)
            throw InvariantBroken("compact and indented JSON read back different: " + written.substr(0, 200));
    }
    // The invoice service reads each sale this way; a value of the wrong
    // kind is the mapper's error, never a crash.
    if (tree->JsonType() != json::TJSonType::jtObject)
        return;
    sale::TNota nota;
    try {
        tree->ToObject(&nota);
    } catch (const json::EBasicJsonError &) {
    } catch (const std::invalid_argument &) {
    } catch (const std::out_of_range &) {
    }
}

} // namespace zel::fuzz
