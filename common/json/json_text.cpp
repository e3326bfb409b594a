// JSON text of the tree: the writer (compact and indented) and the parser.
#include "common/json/basic_json.h"

#include "common/util/cp1252.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zel::json {

namespace {

constexpr std::size_t kMaxDepth = 256;
constexpr const char *kLineBreak = "\r\n";

void appendHex4(std::string &out, unsigned unit)
{
    static const char digits[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at text[i]; an invalid byte gives U+FFFD.
char32_t nextCodePoint(std::string_view text, std::size_t &i)
{
    const char32_t cp = DecodeUtf8Char(text, i);
    return cp == kInvalidCodePoint ? 0xFFFD : cp;
}

std::string quoted(std::string_view text, bool asciiOnly)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = nextCodePoint(text, i);
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '/': out += "\\/"; continue;
        case '\b': out += "\\b"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\f': out += "\\f"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        if (cp < 0x20) {
            appendHex4(out, cp);  // never raw, even in the indented form
        } else if (cp > 0x7F && asciiOnly) {
            if (cp > 0xFFFF) {
                const char32_t v = cp - 0x10000;
                appendHex4(out, 0xD800 + (v >> 10));
                appendHex4(out, 0xDC00 + (v & 0x3FF));
            } else {
                appendHex4(out, cp);
            }
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out + "\"";
}

std::string numberText(double value)
{
    if (!std::isfinite(value))
        return "null";
    return expr::FloatToText(value);
}

} // namespace

class JsonPrinter {
public:
    JsonPrinter(bool formatted, int indentation) : m_formatted(formatted), m_indentation(indentation) {}

    std::string root(const TBasicJson &n) const
    {
        if (!n.m_key.empty())
            return container('{', '}', {{member(n.m_key, value(n, 1))}}, 0);
        if (n.m_type == TJSonType::jtArray)
            return array(n, 0);
        if (!n.m_children.empty() || n.m_type == TJSonType::jtNull || n.m_type == TJSonType::jtObject)
            return object(n, 0);
        return scalar(n);
    }

private:
    std::string value(const TBasicJson &n, int level) const
    {
        if (n.m_type == TJSonType::jtArray)
            return array(n, level);
        if (!n.m_children.empty() || n.m_type == TJSonType::jtObject)
            return object(n, level);
        return scalar(n);
    }

    std::string scalar(const TBasicJson &n) const
    {
        switch (n.m_type) {
        case TJSonType::jtString: return quoted(n.AsString(), !m_formatted);
        case TJSonType::jtNumber: return numberText(n.AsNumber());
        case TJSonType::jtBool: return std::get<bool>(n.m_value) ? "true" : "false";
        default: return "null";
        }
    }

    std::string member(const std::string &key, const std::string &text) const
    {
        return quoted(key, !m_formatted) + (m_formatted ? ": " : ":") + text;
    }

    static bool printable(const TBasicJson &child)
    {
        // An object node without members has no printed form.
        return !child.m_key.empty() && !(child.m_type == TJSonType::jtObject && child.m_children.empty());
    }

    std::string object(const TBasicJson &n, int level) const
    {
        std::vector<std::string> items;
        for (const auto &child : n.m_children)
            if (printable(*child))
                items.push_back(member(child->m_key, value(*child, level + 1)));
        return container('{', '}', items, level);
    }

    std::string array(const TBasicJson &n, int level) const
    {
        // Keyed leaves filed into an array node form one object (a row).
        const bool keyedLeaves = !n.m_children.empty()
                                 && std::all_of(n.m_children.begin(), n.m_children.end(), [](const auto &c) {
                                        return !c->m_key.empty() && c->m_children.empty();
                                    });
        if (keyedLeaves)
            return object(n, level);
        std::vector<std::string> items;
        for (const auto &child : n.m_children) {
            const TBasicJson &e = *child;
            if (e.m_type == TJSonType::jtArray || !e.m_children.empty())
                items.push_back(value(e, level + 1));
            else
                items.push_back(scalar(e));
        }
        return container('[', ']', items, level);
    }

    std::string container(char open, char close, const std::vector<std::string> &items, int level) const
    {
        std::string out(1, open);
        if (items.empty())
            return out + close;
        if (!m_formatted) {
            for (std::size_t i = 0; i < items.size(); ++i)
                out += (i ? "," : "") + items[i];
            return out + close;
        }
        out += kLineBreak;
        const std::string inner(static_cast<std::size_t>((level + 1) * m_indentation), ' ');
        for (std::size_t i = 0; i < items.size(); ++i)
            out += inner + items[i] + (i + 1 < items.size() ? "," : "") + kLineBreak;
        return out + std::string(static_cast<std::size_t>(level * m_indentation), ' ') + close;
    }

    bool m_formatted;
    int m_indentation;
};

std::string TBasicJson::ToJson(bool formatted) const
{
    return JsonPrinter(formatted, m_indentation).root(*this);
}

/// Builds the tree from the parser's events; each member is filed among the
/// direct children of its own object (a repeated key replaces the earlier
/// value there).
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    std::unique_ptr<TBasicJson> result;

    bool null() override
    {
        return scalar([](TBasicJson &n) { n.m_value = nullptr; n.m_type = TJSonType::jtNull; },
                      [] { return std::make_unique<TBasicNull>(); });
    }
    bool boolean(bool v) override
    {
        return scalar([v](TBasicJson &n) { n.SetAsBoolean(v); }, [v] { return std::make_unique<TBasicBool>(v); });
    }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t &) override { return number(v); }
    bool string(string_t &v) override
    {
        return scalar([&v](TBasicJson &n) { n.SetAsString(v); }, [&v] { return std::make_unique<TBasicString>(v); });
    }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override { return open(TJSonType::jtObject); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(TJSonType::jtArray); }
    bool end_array() override { return close(); }
    bool key(string_t &k) override
    {
        m_stack.back().key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    struct Frame {
        TBasicJson *node;
        std::string key;
    };

    bool number(double v)
    {
        return scalar([v](TBasicJson &n) { n.SetAsNumber(v); }, [v] { return std::make_unique<TBasicNumber>(v); });
    }

    TBasicJson &memberNode(Frame &f)
    {
        for (auto &child : f.node->m_children) {
            if (expr::SameTextAscii(child->m_key, f.key)) {
                child->m_key = f.key;
                child->m_value = std::monostate{};
                child->m_type = TJSonType::jtNull;
                child->m_children.clear();
                return *child;
            }
        }
        auto node = std::make_unique<TBasicJson>();
        node->m_key = f.key;
        f.node->m_type = TJSonType::jtObject;
        return f.node->append(std::move(node));
    }

    template <class SetMember, class MakeElement>
    bool scalar(SetMember setMember, MakeElement makeElement)
    {
        if (m_stack.empty())
            return false;  // a top-level scalar is no document
        Frame &f = m_stack.back();
        if (f.node->m_type == TJSonType::jtArray)
            f.node->append(makeElement());
        else
            setMember(memberNode(f));
        return true;
    }

    bool open(TJSonType type)
    {
        if (m_stack.size() >= kMaxDepth)
            return false;
        TBasicJson *node = nullptr;
        if (m_stack.empty()) {
            result = std::make_unique<TBasicJson>();
            node = result.get();
        } else if (Frame &f = m_stack.back(); f.node->m_type == TJSonType::jtArray) {
            node = &f.node->append(std::make_unique<TBasicJson>());
        } else {
            node = &memberNode(f);
        }
        node->m_type = type;
        m_stack.push_back(Frame{node, {}});
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    std::vector<Frame> m_stack;
};

std::unique_ptr<TBasicJson> StrToBasicJson(std::string_view text)
{
    JsonBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const nlohmann::json::exception &) {
        ok = false;
    }
    if (!ok || !builder.result)
        throw EBasicJsonError(1);
    return std::move(builder.result);
}

} // namespace zel::json
