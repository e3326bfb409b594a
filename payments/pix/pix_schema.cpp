/*
 * Gives every PIX body its common path to and from JSON. Text passes through ParseJsonObject, then
 * ReadFromJSon clears the object, finds its member and calls the virtual DoReadFromJSon;
 * WriteToJSon runs the opposite way and skips empty schemas. Lists do the same over an array,
 * creating elements through the virtual NewSchema. The base hooks raise an exception naming the
 * class, so a derived class has to override those it uses, and Clear is needed for any read.
 */
#include "payments/pix/pix_schema.h"

#include "common/util/cp1252.h"
#include "common/util/text.h"

namespace zel::pix {

namespace {

bool validUtf8(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size())
        if (DecodeUtf8Char(text, pos) == kInvalidCodePoint)
            return false;
    return true;
}

// A static object, so the returned reference stays valid after the call. It lets an absent member
// go through the same reading code as a present one.
const Json &emptyObject()
{
    static const Json empty = Json::object();
    return empty;
}

// Treats an explicit null like an absent member. The pointer refers into json and is good only
// while json lives unchanged.
const Json *member(const Json &json, const char *key)
{
    if (!json.is_object())
        return nullptr;
    const auto it = json.find(key);
    return it == json.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

Json ParseJsonObject(const std::string &text)
{
    Json json;
    try {
        // The bytes are tested first because a single Windows-1252 accented letter, such as byte
        // E9 followed by a plain letter, is not valid UTF-8 and would make the parser fail.
        json = Json::parse(validUtf8(text) ? text : Cp1252ToUtf8(text));
    } catch (const nlohmann::json::exception &e) {
        // Turned into the module's own exception type, so callers need not catch the library's.
        throw EZarPixException(e.what());
    }
    if (!json.is_object())
        throw EZarPixException("JSON inválido: um objeto era esperado");
    return json;
}

std::string JsonText(const Json &json)
{
    // An indent of -1 gives one line without added blanks.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace json_read {

std::string Texto(const Json &json, const char *key)
{
    const Json *value = member(json, key);
    if (value == nullptr)
        return {};
    if (value->is_string())
        return value->get<std::string>();
    // A number or boolean gives its JSON text, so 123 becomes "123" and true becomes "true".
    // Arrays and objects give an empty text.
    if (value->is_number() || value->is_boolean())
        return value->dump();
    return {};
}

long long Inteiro(const Json &json, const char *key)
{
    const Json *value = member(json, key);
    if (value == nullptr)
        return 0;
    if (value->is_number_integer() || value->is_number_unsigned())
        return value->get<long long>();
    // The fraction is dropped, so 2.9 gives 2.
    if (value->is_number_float())
        return static_cast<long long>(value->get<double>());
    std::int64_t n = 0;
    if (value->is_string() && TryStrToInt64(Trim(value->get<std::string>()), n))
        return n;
    return 0;
}

Currency Valor(const Json &json, const char *key)
{
    const Json *value = member(json, key);
    Currency out;
    if (value == nullptr)
        return out;
    // Going through the number's text keeps its decimal digits: 0.1 is read as one tenth exactly.
    // A form with an exponent is refused by the text reader and falls back to the double.
    if (value->is_number())
        return TryTextoParaValor(value->dump(), out) ? out : Currency(value->get<double>());
    if (value->is_string() && TryTextoParaValor(value->get<std::string>(), out))
        return out;
    return Currency();
}

bool Booleano(const Json &json, const char *key)
{
    const Json *value = member(json, key);
    if (value == nullptr)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    // The number 1 and the text "1" are true; the text "true" is not, since it is not a number.
    return Inteiro(json, key) == 1;
}

double DataHora(const Json &json, const char *key, int &bias)
{
    const std::string text = Texto(json, key);
    // An empty text is an absent date, not an error. Any other text must start with a valid date,
    // or DataHoraPixDoTexto raises.
    if (Trim(text).empty()) {
        bias = 0;
        return 0;
    }
    return DataHoraPixDoTexto(text, bias);
}

} // namespace json_read

TZarPIXSchema::TZarPIXSchema(std::string objectName) : fpObjectName(std::move(objectName)) {}

void TZarPIXSchema::naoImplementado(const char *operation) const
{
    throw EZarPixException(std::string("Método ") + operation + " não implementado para Classe " + ClassName());
}

void TZarPIXSchema::AssignSchema(const TZarPIXSchema &) { naoImplementado("AssignSchema"); }
void TZarPIXSchema::DoWriteToJSon(Json &) const { naoImplementado("DoWriteToJSon"); }
void TZarPIXSchema::DoReadFromJSon(const Json &) { naoImplementado("DoReadFromJSon"); }
void TZarPIXSchema::Clear() { naoImplementado("Clear"); }

void TZarPIXSchema::WriteToJSon(Json &json) const
{
    if (IsEmpty())
        return;
    if (fpObjectName.empty()) {
        DoWriteToJSon(json);
        return;
    }
    // Indexing creates the member when it is absent and keeps it when it is there, so fields
    // already written under the same name survive. A member of another kind is replaced by an
    // object.
    Json &target = json[fpObjectName];
    if (!target.is_object())
        target = Json::object();
    DoWriteToJSon(target);
}

void TZarPIXSchema::ReadFromJSon(const Json &json)
{
    // Clearing first keeps values of an earlier read from showing through where the new body lacks
    // a member.
    Clear();
    if (fpObjectName.empty()) {
        DoReadFromJSon(json);
        return;
    }
    const Json *target = member(json, fpObjectName.c_str());
    // An absent or wrongly typed member reads as an empty object instead of raising.
    DoReadFromJSon(target != nullptr && target->is_object() ? *target : emptyObject());
}

std::string TZarPIXSchema::AsJSON() const
{
    Json json = Json::object();
    WriteToJSon(json);
    return JsonText(json);
}

void TZarPIXSchema::SetAsJSON(const std::string &text)
{
    // Clears before parsing, so the object is left empty when the text is refused.
    Clear();
    ReadFromJSon(ParseJsonObject(text));
}

TZarPIXSchemaArray::TZarPIXSchemaArray(std::string arrayName) : fpArrayName(std::move(arrayName)) {}

TZarPIXSchema &TZarPIXSchemaArray::NewSchema()
{
    throw EZarPixException(std::string("Método NewSchema não implementado para Classe ") + ClassName());
}

TZarPIXSchema &TZarPIXSchemaArray::append(std::unique_ptr<TZarPIXSchema> item)
{
    m_items.push_back(std::move(item));
    return *m_items.back();
}

void TZarPIXSchemaArray::Assign(const TZarPIXSchemaArray &source)
{
    Clear();
    // NewSchema makes an element of this list's class and AssignSchema copies into it; an element
    // class without AssignSchema raises at the first item.
    for (const auto &item : source.m_items)
        NewSchema().AssignSchema(*item);
}

void TZarPIXSchemaArray::WriteToJSon(Json &json) const
{
    if (m_items.empty())
        return;
    Json array = Json::array();
    // Each item is written into its own object, so an empty item still takes its place as {} and
    // the count is kept.
    for (const auto &item : m_items)
        array.push_back(Json::parse(item->AsJSON()));
    json[fpArrayName] = std::move(array);
}

void TZarPIXSchemaArray::ReadFromJSon(const Json &json)
{
    Clear();
    const Json *array = member(json, fpArrayName.c_str());
    if (array == nullptr || !array->is_array())
        return;
    // An element that is not an object still adds an item, read as empty, so positions match the
    // source array.
    for (const Json &element : *array)
        NewSchema().ReadFromJSon(element.is_object() ? element : emptyObject());
}

std::string TZarPIXSchemaArray::AsJSON() const
{
    Json json = Json::object();
    WriteToJSon(json);
    return JsonText(json);
}

void TZarPIXSchemaArray::SetAsJSON(const std::string &text)
{
    Clear();
    ReadFromJSon(ParseJsonObject(text));
}

} // namespace zel::pix
