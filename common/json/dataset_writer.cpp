#include "common/json/dataset_writer.h"

#include "common/json/base64.h"

namespace zel::json {

namespace {

class WalkGuard {
public:
    explicit WalkGuard(RowSource &source) : m_source(source) { m_source.BeginWalk(); }
    ~WalkGuard() { m_source.EndWalk(); }
    WalkGuard(const WalkGuard &) = delete;
    WalkGuard &operator=(const WalkGuard &) = delete;

private:
    RowSource &m_source;
};

std::unique_ptr<TBasicJson> fieldNode(TFieldType type, const expr::TValue &v, const TFormatSettings &settings)
{
    if (v.Kind() == expr::TValueKind::Empty)
        return std::make_unique<TBasicNull>();
    switch (type) {
    case TFieldType::Boolean:
        return std::make_unique<TBasicBool>(v.AsBoolean());
    case TFieldType::Integer:
    case TFieldType::Float:
        return std::make_unique<TBasicNumber>(static_cast<double>(v.AsExtended()));
    case TFieldType::Memo:
    case TFieldType::Blob: {
        if (v.Kind() == expr::TValueKind::Bytes)
            return std::make_unique<TBasicString>(Base64EncodeLines(v.GetBytes().data(), v.GetBytes().size()));
        const std::string text = v.ToText();
        return std::make_unique<TBasicString>(
            Base64EncodeLines(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
    }
    case TFieldType::Date:
        return std::make_unique<TBasicString>(expr::ShortDateText(static_cast<double>(v.AsExtended()), settings.dateOrder));
    case TFieldType::Time:
        return std::make_unique<TBasicString>(expr::LongTimeText(static_cast<double>(v.AsExtended())));
    case TFieldType::DateTime:
        return std::make_unique<TBasicString>(expr::DateTimeText(static_cast<double>(v.AsExtended()), settings.dateOrder));
    case TFieldType::String:
        return std::make_unique<TBasicString>(v.ToText());
    case TFieldType::Unknown:
        break;
    }
    throw EBasicJsonError(2);
}

} // namespace

std::unique_ptr<TBasicJson> DataSetToBasicJson(RowSource &source, const FieldCallback &callback, bool useLabels,
                                               const std::string &name, bool asArray, const TFormatSettings &settings)
{
    WalkGuard guard(source);
    if (!source.First())
        return nullptr;
    auto root = std::make_unique<TBasicObject>();
    TBasicJson *list = root.get();
    if (!asArray) {
        list = &root->GetValues(name.empty() ? source.Name() : name);
    }
    std::size_t row = 0;
    do {
        TBasicJson &element = list->GetValuesByIndex(row++);
        for (std::size_t f = 0; f < source.FieldCount(); ++f) {
            expr::TValue value = source.Value(f);
            if (callback)
                callback(f, value);
            element.SetValues(useLabels ? source.DisplayLabel(f) : source.FieldName(f),
                              fieldNode(source.FieldType(f), value, settings));
        }
    } while (source.Next());
    return root;
}

} // namespace zel::json
