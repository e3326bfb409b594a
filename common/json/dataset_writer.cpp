/*
 * Turns the rows of a RowSource into JSON, either appended straight to a text or built as a
 * TBasicJson tree. Both ways hold a WalkGuard during the walk, stop early when there is no first
 * row, and share fieldText for values written as texts. DataSetTextWriter prepares its escaped
 * keys once in the constructor, so each row only appends; the tree way passes every value to the
 * callback, if given, before making its node.
 */
#include "common/json/dataset_writer.h"

#include "common/json/base64.h"

#include <algorithm>

namespace zel::json {

namespace {

// Pairs BeginWalk with EndWalk on every way out, including the early return for no rows and an
// exception from a field. The source must outlive the guard.
class WalkGuard {
public:
    explicit WalkGuard(RowSource &source) : m_source(source) { m_source.BeginWalk(); }
    ~WalkGuard() { m_source.EndWalk(); }
    WalkGuard(const WalkGuard &) = delete;
    WalkGuard &operator=(const WalkGuard &) = delete;

private:
    RowSource &m_source;
};

/// The text of a field written as a JSON text: Base64 lines for blobs and
/// 8-bit memos, dates in the settings' order.
std::string fieldText(TFieldType type, const expr::TValue &v, const TFormatSettings &settings)
{
    switch (type) {
    case TFieldType::Memo:
    case TFieldType::Blob: {
        if (v.Kind() == expr::TValueKind::Bytes)
            return Base64EncodeLines(v.GetBytes().data(), v.GetBytes().size());
        // A value not held as bytes is encoded from the bytes of its text form.
        const std::string text = v.ToText();
        return Base64EncodeLines(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    }
    case TFieldType::Date:
        return expr::ShortDateText(static_cast<double>(v.AsExtended()), settings.dateOrder);
    case TFieldType::Time:
        return expr::LongTimeText(static_cast<double>(v.AsExtended()));
    case TFieldType::DateTime:
        return expr::DateTimeText(static_cast<double>(v.AsExtended()), settings.dateOrder);
    case TFieldType::String:
        return v.ToText();
    default:
        break;
    }
    // Reached by field types that have no text form here; they raise "unknown data type".
    throw EBasicJsonError(2);
}

std::unique_ptr<TBasicJson> fieldNode(TFieldType type, const expr::TValue &v, const TFormatSettings &settings)
{
    // Tested before the type, because an empty value would otherwise read as 0 or false instead of
    // null.
    if (v.Kind() == expr::TValueKind::Empty)
        return std::make_unique<TBasicNull>();
    switch (type) {
    case TFieldType::Boolean:
        return std::make_unique<TBasicBool>(v.AsBoolean());
    case TFieldType::Integer:
    case TFieldType::Float:
        return std::make_unique<TBasicNumber>(static_cast<double>(v.AsExtended()));
    default:
        return std::make_unique<TBasicString>(fieldText(type, v, settings));
    }
}

} // namespace

DataSetTextWriter::DataSetTextWriter(RowSource &source, const std::set<std::string> &blanked,
                                     const TFormatSettings &settings)
    : m_source(source), m_settings(settings)
{
    // Names in blanked must be in upper case to match. A later field whose name differs only in
    // case takes over the earlier slot in place: ID, NAME, id gives two members, "id" first with
    // the third field's value, as SetValues does in the tree.
    for (std::size_t f = 0; f < source.FieldCount(); ++f) {
        const std::string name = source.FieldName(f);
        std::string key;
        AppendJsonString(key, name, true);
        key += ':';
        Slot slot{f, std::move(key), blanked.count(expr::UpperAscii(name)) > 0};
        const auto same = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot &s) {
            return expr::SameTextAscii(source.FieldName(s.field), name);
        });
        if (same != m_slots.end())
            *same = std::move(slot);
        else
            m_slots.push_back(std::move(slot));
    }
}

void DataSetTextWriter::AppendRow(std::string &out) const
{
    out += '{';
    bool first = true;
    for (const Slot &slot : m_slots) {
        if (!first)
            out += ',';
        first = false;
        out += slot.key;
        const expr::TValue value = m_source.Value(slot.field);
        // Null wins over blanking: a blanked field without a value prints null, and one with a
        // value prints "" whatever its type.
        if (value.Kind() == expr::TValueKind::Empty) {
            out += "null";
            continue;
        }
        if (slot.blanked) {
            out += "\"\"";
            continue;
        }
        const TFieldType type = m_source.FieldType(slot.field);
        switch (type) {
        case TFieldType::Boolean:
            out += value.AsBoolean() ? "true" : "false";
            continue;
        case TFieldType::Integer:
        case TFieldType::Float:
            AppendJsonNumber(out, static_cast<double>(value.AsExtended()));
            continue;
        default:
            break;
        }
        // Texts, dates and Base64 as the tree writes them.
        AppendJsonString(out, fieldText(type, value, m_settings), true);
    }
    out += '}';
}

// With no rows it returns false and leaves out untouched. An exception midway leaves the partial
// text in out, so the caller must then discard it.
bool DataSetTextWriter::AppendDataSet(const std::string &name, std::string &out) const
{
    WalkGuard guard(m_source);
    if (!m_source.First())
        return false;
    out += '{';
    AppendJsonString(out, name, true);
    out += ":[";
    bool first = true;
    // First() has already placed the source on a row, so the row is written before Next() is
    // asked.
    do {
        if (!first)
            out += ',';
        first = false;
        AppendRow(out);
    } while (m_source.Next());
    out += "]}";
    return true;
}

// Returns null when there are no rows, so callers must check before using the tree.
std::unique_ptr<TBasicJson> DataSetToBasicJson(RowSource &source, const FieldCallback &callback, bool useLabels,
                                               const std::string &name, bool asArray, const TFormatSettings &settings)
{
    WalkGuard guard(source);
    if (!source.First())
        return nullptr;
    auto root = std::make_unique<TBasicObject>();
    // With asArray the rows go into the root itself, which the first GetValuesByIndex turns from
    // object to array; otherwise they go into one member named by name, or by the source when name
    // is empty.
    TBasicJson *list = root.get();
    if (!asArray) {
        list = &root->GetValues(name.empty() ? source.Name() : name);
    }
    std::size_t row = 0;
    do {
        // row is always one past the last element, so each call appends exactly one new element.
        TBasicJson &element = list->GetValuesByIndex(row++);
        for (std::size_t f = 0; f < source.FieldCount(); ++f) {
            expr::TValue value = source.Value(f);
            if (callback)
                callback(f, value);
            // Two fields sharing a label or name collapse into one member, the later value
            // replacing the earlier.
            element.SetValues(useLabels ? source.DisplayLabel(f) : source.FieldName(f),
                              fieldNode(source.FieldType(f), value, settings));
        }
    } while (source.Next());
    return root;
}

} // namespace zel::json
