#include "common/meta/class_meta.h"

#include "common/expr/text_format.h"

namespace zel::meta {

const FieldMeta *ClassMeta::FindField(std::string_view name) const
{
    for (const auto &f : m_fields)
        if (expr::SameTextAscii(f.name, name))
            return &f;
    return nullptr;
}

namespace detail {

void fillColumnAndKey(FieldMeta &field)
{
    // Identifiers are upper-cased by ASCII rules, whatever the user's locale.
    field.column = field.spec.column ? field.spec.column : expr::UpperAscii(field.name);
    field.jsonKey = field.spec.jsonKey ? field.spec.jsonKey : field.name;
}

} // namespace detail

} // namespace zel::meta
