#pragma once

#include "payments/pix/pix_types.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zel::pix {

/// Member order matters on the wire (the request body is compared byte for
/// byte by some banks), so every body is an ordered object.
using Json = nlohmann::ordered_json;

/// Base of every PIX JSON body. A schema occupies the member named by its
/// object name inside its parent, or the parent itself when the name is
/// empty. An empty schema writes nothing, not even its member name; a
/// missing member reads as an empty object.
class TZarPIXSchema {
public:
    explicit TZarPIXSchema(std::string objectName = {});
    virtual ~TZarPIXSchema() = default;
    TZarPIXSchema(const TZarPIXSchema &) = delete;
    TZarPIXSchema &operator=(const TZarPIXSchema &) = delete;

    /// Compact JSON text of a new object the schema is written into.
    std::string AsJSON() const;
    /// Clears, parses the text as a JSON object and reads it. Text that is
    /// not a JSON object raises EZarPixException with the reader's message.
    void SetAsJSON(const std::string &text);

    void WriteToJSon(Json &json) const;
    void ReadFromJSon(const Json &json);

    virtual void AssignSchema(const TZarPIXSchema &source);
    virtual void Clear();
    virtual bool IsEmpty() const { return false; }
    virtual const char *ClassName() const { return "TZarPIXSchema"; }

    const std::string &ObjectName() const { return fpObjectName; }
    bool IsBacen = false;

protected:
    virtual void DoWriteToJSon(Json &json) const;
    virtual void DoReadFromJSon(const Json &json);
    [[noreturn]] void naoImplementado(const char *operation) const;

    std::string fpObjectName;
};

/// An owning list of schemas held in one array member.
class TZarPIXSchemaArray {
public:
    explicit TZarPIXSchemaArray(std::string arrayName);
    virtual ~TZarPIXSchemaArray() = default;
    TZarPIXSchemaArray(const TZarPIXSchemaArray &) = delete;
    TZarPIXSchemaArray &operator=(const TZarPIXSchemaArray &) = delete;

    virtual void Clear() { m_items.clear(); }
    virtual TZarPIXSchema &NewSchema();
    virtual bool IsEmpty() const { return m_items.empty(); }
    virtual const char *ClassName() const { return "TZarPIXSchemaArray"; }
    void Assign(const TZarPIXSchemaArray &source);
    void WriteToJSon(Json &json) const;
    void ReadFromJSon(const Json &json);
    std::string AsJSON() const;
    void SetAsJSON(const std::string &text);

    std::size_t Count() const { return m_items.size(); }
    const std::string &ArrayName() const { return fpArrayName; }

protected:
    TZarPIXSchema &append(std::unique_ptr<TZarPIXSchema> item);
    std::vector<std::unique_ptr<TZarPIXSchema>> m_items;
    std::string fpArrayName;
};

/// A typed list: NewSchema makes an element of the list's own class.
template <typename T>
class TZarPIXTypedArray : public TZarPIXSchemaArray {
public:
    using TZarPIXSchemaArray::TZarPIXSchemaArray;
    TZarPIXSchema &NewSchema() override { return append(makeItem()); }
    T &New() { return static_cast<T &>(NewSchema()); }
    T &operator[](std::size_t i) const { return static_cast<T &>(*m_items.at(i)); }
    T &GetItem(std::size_t i) const { return (*this)[i]; }

protected:
    virtual std::unique_ptr<T> makeItem() { return std::make_unique<T>(); }
};

/// Lenient readers of one member of a JSON object: a missing member, or one
/// of another kind, gives the empty value.
namespace json_read {
std::string Texto(const Json &json, const char *key);
long long Inteiro(const Json &json, const char *key);
/// A JSON number or a text with a decimal point; anything else is 0.
Currency Valor(const Json &json, const char *key);
/// A JSON number (or numeric text) equal to 1.
bool Booleano(const Json &json, const char *key);
/// The date-time text, when not empty; bias -1 and 0 otherwise.
double DataHora(const Json &json, const char *key, int &bias);
} // namespace json_read

/// Parses answer text: UTF-8, or Windows-1252 when the bytes are not UTF-8.
Json ParseJsonObject(const std::string &text);
/// Compact text; invalid UTF-8 is replaced rather than raised.
std::string JsonText(const Json &json);

} // namespace zel::pix
