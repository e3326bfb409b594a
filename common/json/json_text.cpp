// JSON text of the tree: the writer (compact and indented) and the parser.
#include "common/json/basic_json.h"

#include "common/util/cp1252.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zel::json {

namespace {

// The parser accepts at most this many containers open at once: the 257th nested one makes
// JsonBuilder::open() refuse the text. That also bounds how deep the printer recurses over a
// parsed tree.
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
    // The call moves i past what it read. The loop in AppendJsonString has no step of its own and
    // relies on this to get ahead.
    const char32_t cp = DecodeUtf8Char(text, i);
    return cp == kInvalidCodePoint ? 0xFFFD : cp;
}

/// A byte of plain ASCII that goes out as it is.
bool plainAscii(unsigned char c)
{
    // The quote, backslash and slash are left out because each is written with an escape. Whatever
    // this refuses goes through the slower path of AppendJsonString, one code point at a time.
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/';
}

} // namespace

void AppendJsonString(std::string &out, std::string_view text, bool asciiOnly)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Runs of plain ASCII, most of any text, are copied at once.
        std::size_t run = i;
        while (run < text.size() && plainAscii(static_cast<unsigned char>(text[run])))
            ++run;
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        const char32_t cp = nextCodePoint(text, i);
        // Each `continue` belongs to the enclosing loop, so a short escape ends the work on this
        // character. Only the default leaves the switch and reaches the general cases below.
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
    out += '"';
}

void AppendJsonNumber(std::string &out, double value)
{
    // JSON has no notation for NaN or the infinities, so they become null and the text stays
    // parseable.
    if (!std::isfinite(value))
        out += "null";
    else
        out += expr::FloatToText(value);
}

/// Writes the tree's text into one string as it walks it: a load's reply
/// holds hundreds of thousands of values, and a text per value joined at
/// every level would copy each of them once per level.
class JsonPrinter {
public:
    JsonPrinter(bool formatted, int indentation) : m_formatted(formatted), m_indentation(indentation) {}

    // The text is moved out at the end, so a printer serves one call.
    std::string root(const TBasicJson &n)
    {
        // A root with a key is wrapped in an object of one member, since a bare key is no JSON:
        // key "a" with the text "b" gives {"a":"b"}. The value is at level 1 because the wrapper
        // takes level 0.
        if (!n.m_key.empty())
            container('{', '}', 1, 0, [&](std::size_t) { member(n.m_key, n, 1); });
        else if (n.m_type == TJSonType::jtArray)
            array(n, 0);
        else if (!n.m_children.empty() || n.m_type == TJSonType::jtNull || n.m_type == TJSonType::jtObject)
            object(n, 0);
        else
            scalar(n);
        return std::move(m_out);
    }

private:
    void value(const TBasicJson &n, int level)
    {
        // The array type is tested before the children, as arrays have children too. A node that
        // has children prints as an object whatever its other type says.
        if (n.m_type == TJSonType::jtArray)
            array(n, level);
        else if (!n.m_children.empty() || n.m_type == TJSonType::jtObject)
            object(n, level);
        else
            scalar(n);
    }

    void scalar(const TBasicJson &n)
    {
        switch (n.m_type) {
        case TJSonType::jtString: AppendJsonString(m_out, n.AsString(), !m_formatted); return;
        case TJSonType::jtNumber: AppendJsonNumber(m_out, n.AsNumber()); return;
        // std::get throws when the variant holds something else, so the type jtBool and a bool
        // value must be set together.
        case TJSonType::jtBool: m_out += std::get<bool>(n.m_value) ? "true" : "false"; return;
        default: m_out += "null"; return;
        }
    }

    void member(const std::string &key, const TBasicJson &n, int level)
    {
        AppendJsonString(m_out, key, !m_formatted);
        m_out += m_formatted ? ": " : ":";
        value(n, level);
    }

    // Children without a key are left out as well, since a member cannot be written without one.
    // An empty array still prints, as [].
    static bool printable(const TBasicJson &child)
    {
        // An object node without members has no printed form.
        return !child.m_key.empty() && !(child.m_type == TJSonType::jtObject && child.m_children.empty());
    }

    void object(const TBasicJson &n, int level)
    {
        // Members are filtered before anything is written because container() needs the final
        // count, both to place the commas and to choose the short {} form.
        std::vector<const TBasicJson *> members;
        members.reserve(n.m_children.size());
        for (const auto &child : n.m_children)
            if (printable(*child))
                members.push_back(child.get());
        container('{', '}', members.size(), level,
                  [&](std::size_t i) { member(members[i]->m_key, *members[i], level + 1); });
    }

    void array(const TBasicJson &n, int level)
    {
        // Keyed leaves filed into an array node form one object (a row).
        const bool keyedLeaves = !n.m_children.empty()
                                 && std::all_of(n.m_children.begin(), n.m_children.end(), [](const auto &c) {
                                        return !c->m_key.empty() && c->m_children.empty();
                                    });
        if (keyedLeaves) {
            object(n, level);
            return;
        }
        container('[', ']', n.m_children.size(), level, [&](std::size_t i) {
            const TBasicJson &e = *n.m_children[i];
            // An element of object type without children falls to scalar() and prints null, so
            // [{}] comes out as [null]. An empty array goes through value() and stays [].
            if (e.m_type == TJSonType::jtArray || !e.m_children.empty())
                value(e, level + 1);
            else
                scalar(e);
        });
    }

    /// `open`, the `count` items (each written by `item`), `close`; one
    /// item a line in the indented form.
    template <class Item>
    void container(char open, char close, std::size_t count, int level, Item &&item)
    {
        m_out += open;
        // Both forms write an empty container as {} or [] with no line break inside.
        if (count == 0) {
            m_out += close;
            return;
        }
        if (!m_formatted) {
            for (std::size_t i = 0; i < count; ++i) {
                if (i)
                    m_out += ',';
                item(i);
            }
            m_out += close;
            return;
        }
        m_out += kLineBreak;
        for (std::size_t i = 0; i < count; ++i) {
            // Items stand one level deeper than the brackets. At level 1 with an indentation of 2
            // they get four spaces, and the closing bracket below gets two.
            m_out.append(static_cast<std::size_t>((level + 1) * m_indentation), ' ');
            item(i);
            if (i + 1 < count)
                m_out += ',';
            m_out += kLineBreak;
        }
        m_out.append(static_cast<std::size_t>(level * m_indentation), ' ');
        m_out += close;
    }

    bool m_formatted;
    int m_indentation;
    std::string m_out;
};

std::string TBasicJson::ToJson(bool formatted) const
{
    // The indentation comes from the node the call is made on, not from its children.
    return JsonPrinter(formatted, m_indentation).root(*this);
}

/// Builds the tree from the parser's events; each member is filed among the
/// direct children of its own object (a repeated key replaces the earlier
/// value there).
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    // Owns the whole tree. The frames on the stack only point into it, so it must not be released
    // while parsing goes on.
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
    // Integers are kept as double, so above 2^53 neighbouring values merge: 9007199254740993
    // becomes 9007199254740992.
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
        // The key waits in the frame of the open object until its value arrives. The parser
        // reports keys only inside an object, so the stack is not empty here.
        m_stack.back().key = k;
        return true;
    }
    // Returning false makes sax_parse answer false, which StrToBasicJson turns into its own
    // exception.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    struct Frame {
        // Stays valid while siblings are added, because the children are held by unique_ptr and a
        // growing vector moves the pointers, not the nodes.
        TBasicJson *node;
        std::string key;
    };

    bool number(double v)
    {
        return scalar([v](TBasicJson &n) { n.SetAsNumber(v); }, [v] { return std::make_unique<TBasicNumber>(v); });
    }

    // Gives the node for the frame's pending key. A repeated key reuses the earlier node, keeping
    // its place in the order but taking the new spelling.
    TBasicJson &memberNode(Frame &f)
    {
        for (auto &child : f.node->m_children) {
            if (expr::SameTextAscii(child->m_key, f.key)) {
                child->m_key = f.key;
                child->m_value = std::monostate{};
                child->m_type = TJSonType::jtNull;
                // Old children must go, or a scalar that replaces an object would still print as
                // an object.
                child->m_children.clear();
                return *child;
            }
        }
        auto node = std::make_unique<TBasicJson>();
        node->m_key = f.key;
        f.node->m_type = TJSonType::jtObject;
        return f.node->append(std::move(node));
    }

    // Object members are changed in place through setMember, as memberNode() has already keyed and
    // filed the node. Array elements are made fresh by makeElement and have no key.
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
        // The type is set before the frame is pushed because scalar() and open() read it to decide
        // whether what follows is an element or a member.
        node->m_type = type;
        m_stack.push_back(Frame{node, {}});
        return true;
    }

    bool close()
    {
        // Nothing is filed here: each node was attached to its parent when it was opened.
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
        // The two flags demand that the text ends after the document and refuse comments, so
        // {"a":1} x fails.
        ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const nlohmann::json::exception &) {
        ok = false;
    }
    if (!ok || !builder.result)
        throw EBasicJsonError(1);
    return std::move(builder.result);
}

} // namespace zel::json
