// The object writer and reader, driven by the classes' field declarations.
#include "common/json/basic_json.h"

#include <cmath>
#include <limits>

namespace zel::json {

// May give an empty accessor. readObject then raises error 201 at the first nullable field it
// meets.
NullableAccessor currentNullableAccessor();

namespace {

using meta::FieldKind;
using meta::FieldMeta;

// An empty text counts as blank too, since the search finds nothing in it.
bool blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A blank jsonKey falls back to the field's name. The lowercase rule applies to either and changes
// only a leading ASCII capital: CustomerId becomes customerId. Only the writer uses this key;
// readObject looks members up by field.name.
std::string keyOf(const FieldMeta &field, const meta::ClassMeta &meta)
{
    std::string key = blank(field.jsonKey) ? field.name : field.jsonKey;
    if (meta.KeysStartWithLowercase() && !key.empty() && key[0] >= 'A' && key[0] <= 'Z')
        key[0] = static_cast<char>(key[0] + 32);
    return key;
}

// Files a member among the direct children of the object's node.
TBasicJson &memberNode(TBasicJson &node, const std::string &key)
{
    // A deep lookup could find the same key inside a nested object and write the value there.
    // Depth is therefore switched off for this one call and then put back, as the caller's setting
    // belongs to the node.
    const bool deep = node.Depth();
    node.SetDepth(false);
    TBasicJson &child = node.GetValues(key);
    node.SetDepth(deep);
    return child;
}

// Bit i of the mask stands for names[i]. With the names A, B, C a mask of 5 gives [A,C], and a
// mask of 0 gives [].
std::string setText(const FieldMeta &field, std::uint64_t mask)
{
    std::string text = "[";
    bool first = true;
    // The bound of 64 keeps the shift below defined, as shifting a 64-bit value by 64 or more is
    // not.
    for (std::size_t i = 0; i < field.enumeration.nameCount && i < 64; ++i) {
        if (mask & (std::uint64_t{1} << i)) {
            text += (first ? "" : ",") + std::string(field.enumeration.names[i]);
            first = false;
        }
    }
    return text + "]";
}

// Declared ahead because writeElements and writeObject call each other for nested objects.
void writeObject(const void *object, const meta::ClassMeta &meta, TBasicJson &node, const TFormatSettings &settings);

void writeElements(const FieldMeta &field, const void *member, TBasicJson &list, const TFormatSettings &settings,
                   bool nullForAbsent)
{
    const auto &ops = field.collection;
    const meta::ClassMeta &elementMeta = ops.elementMeta();
    // Counts empty slots not yet written. With the slots A, empty, B, empty the list becomes
    // [A,null,B], as the last gap is never flushed. With nullForAbsent it is [A,null,B,null].
    std::size_t pendingSlots = 0;
    for (std::size_t i = 0; i < ops.count(member); ++i) {
        const void *item = ops.item(member, i);
        if (!item) {
            if (nullForAbsent)
                list.SetValuesByIndex(list.Count(), std::make_unique<TBasicNull>());
            else
                ++pendingSlots;  // an empty slot prints null only when an object follows
            continue;
        }
        // Runs the count back to zero, so the next gap starts afresh. It must come before the
        // element is made, or the nulls would land behind the object.
        for (; pendingSlots > 0; --pendingSlots)
            list.SetValuesByIndex(list.Count(), std::make_unique<TBasicNull>());
        // Asking for the index one past the end makes a new element there, which writeObject then
        // fills in place.
        TBasicJson &element = list.GetValuesByIndex(list.Count());
        writeObject(item, elementMeta, element, settings);
    }
}

void writeNullable(const NullableBase &field, TBasicJson &node, const std::string &key, const TFormatSettings &settings)
{
    // An absent value still writes its member, as null, so the key shows in the text.
    if (!field.GetHasValue()) {
        node.SetValues(key, std::make_unique<TBasicNull>());
        return;
    }
    const expr::TValue v = field.GetValueAsTValue();
    switch (field.Kind()) {
    case NullableKind::Integer:
    case NullableKind::Int64:
    case NullableKind::Double:
        // All three kinds pass through double, so a 64-bit integer beyond 2^53 may lose its last
        // digits.
        memberNode(node, key).SetAsNumber(static_cast<double>(v.AsExtended()));
        break;
    case NullableKind::Date:
    case NullableKind::Time:
    case NullableKind::DateTime:
        // Short date, then the time unless it is midnight; a time alone
        // carries the zero date.
        memberNode(node, key).SetAsString(expr::DateTimeText(static_cast<double>(v.AsExtended()), settings.dateOrder));
        break;
    case NullableKind::String:
        memberNode(node, key).SetAsString(v.GetString());
        break;
    case NullableKind::Boolean:
        memberNode(node, key).SetAsBoolean(v.GetBoolean());
        break;
    case NullableKind::Bytes:
        // Bytes are written as null even when the field has a value.
        node.SetValues(key, std::make_unique<TBasicNull>());
        break;
    }
}

// Writes the members in the order of meta.Fields() and recurses into objects and lists. No depth
// is counted and no visited object is remembered, so the objects must not form a cycle.
void writeObject(const void *object, const meta::ClassMeta &meta, TBasicJson &node, const TFormatSettings &settings)
{
    for (const FieldMeta &field : meta.Fields()) {
        const std::string key = keyOf(field, meta);
        // A raw address, cast below by field.kind alone. The kind in the declaration must match
        // the member's real C++ type, or the cast reads the wrong bytes.
        const void *member = field.Address(object);
        switch (field.kind) {
        case FieldKind::Integer:
            memberNode(node, key).SetAsNumber(*static_cast<const std::int32_t *>(member));
            break;
        case FieldKind::Double:
            memberNode(node, key).SetAsNumber(*static_cast<const double *>(member));
            break;
        case FieldKind::Boolean:
            memberNode(node, key).SetAsBoolean(*static_cast<const bool *>(member));
            break;
        case FieldKind::String: {
            const auto &text = *static_cast<const std::string *>(member);
            // White space alone counts as empty here. The member is then left out altogether, not
            // written as an empty text.
            if (field.spec.ignoreIfStrEmpty && blank(text))
                break;
            memberNode(node, key).SetAsString(text);
            break;
        }
        case FieldKind::Date:
            memberNode(node, key).SetAsString(
                expr::ShortDateText(static_cast<const TDate *>(member)->value, settings.dateOrder));
            break;
        case FieldKind::Time:
            memberNode(node, key).SetAsString(expr::LongTimeText(static_cast<const TTime *>(member)->value));
            break;
        case FieldKind::DateTime:
            memberNode(node, key).SetAsString(
                expr::DateTimeText(static_cast<const TDateTime *>(member)->value, settings.dateOrder));
            break;
        case FieldKind::Enum: {
            const auto ordinal = field.enumeration.get(member);
            // An ordinal without a name is written as its number in text: with three names, 2
            // gives the last name and 3 gives "3".
            const bool known = ordinal >= 0 && static_cast<std::size_t>(ordinal) < field.enumeration.nameCount;
            memberNode(node, key).SetAsString(known ? std::string(field.enumeration.names[ordinal])
                                                    : std::to_string(ordinal));
            break;
        }
        case FieldKind::Set:
            memberNode(node, key).SetAsString(setText(field, static_cast<std::uint64_t>(field.enumeration.get(member))));
            break;
        case FieldKind::Nullable:
            writeNullable(field.GetNullable(object), node, key, settings);
            break;
        case FieldKind::Object: {
            // A single object goes through the same operations as a collection and is taken as
            // item 0. A null pointer means no object.
            const void *child = field.collection.item(member, 0);
            if (!child)
                node.SetValues(key, std::make_unique<TBasicNull>());
            else
                writeObject(child, field.collection.elementMeta(), memberNode(node, key), settings);
            break;
        }
        case FieldKind::List:
            // An empty list leaves its node empty, which prints null.
            writeElements(field, member, memberNode(node, key), settings, false);
            break;
        case FieldKind::ObjectArray:
            if (field.collection.count(member) == 0)
                break;  // an empty dynamic array writes no member
            // Absent elements are written as null, which keeps the others at their own index.
            writeElements(field, member, memberNode(node, key), settings, true);
            break;
        }
    }
}

std::int64_t truncated(double value, std::int64_t low, std::int64_t high)
{
    // The fraction is cut before the range test, so for a 32-bit field 2147483647.9 passes as
    // 2147483647 while 2147483648 throws.
    const double t = std::trunc(value);
    // Written as a negated test so that NaN, for which every comparison is false, throws too and
    // never reaches the cast.
    if (!(t >= static_cast<double>(low) && t <= static_cast<double>(high)))
        throw std::out_of_range("'" + expr::FloatToText(value) + "' is out of range");
    return static_cast<std::int64_t>(t);
}

// Text that does not parse in the given date order throws instead of giving a default. Callers
// with an optional value test for null first.
double dateOf(const TBasicJson &node, const TFormatSettings &settings)
{
    const std::string text = node.AsString();
    const auto value = expr::ParseDateTimeText(text, settings.dateOrder);
    if (!value)
        throw std::invalid_argument("'" + text + "' is not a valid date and time");
    return *value;
}

// Numbers and booleans keep their type. Everything else, objects and arrays included, goes over as
// whatever AsString gives.
expr::TValue plainValue(const TBasicJson &node)
{
    switch (node.JsonType()) {
    case TJSonType::jtNumber: return expr::TValue(node.AsNumber());
    case TJSonType::jtBool: return expr::TValue(node.AsBoolean());
    default: return expr::TValue(node.AsString());
    }
}

void readObject(void *object, const meta::ClassMeta &meta, TBasicJson &node, const TFormatSettings &settings);

void readElements(const FieldMeta &field, void *member, const TBasicJson &list, const TFormatSettings &settings)
{
    // A member that is no array adds nothing. A list then keeps what it had, while an object array
    // has already been cleared by the caller.
    if (list.JsonType() != TJSonType::jtArray)
        return;
    const meta::ClassMeta &elementMeta = field.collection.elementMeta();
    // Each element is made inside the collection first and filled afterwards, so one that fails
    // half way has already been added.
    for (std::size_t i = 0; i < list.Count(); ++i)
        readObject(field.collection.addNew(member), elementMeta, list.Child(i), settings);
}

// The node is not const because looking up a missing field adds it to the tree. Fields are
// assigned one by one, so when a conversion throws, those before it already have their new values.
void readObject(void *object, const meta::ClassMeta &meta, TBasicJson &node, const TFormatSettings &settings)
{
    for (const FieldMeta &field : meta.Fields()) {
        // The plain field name, found by the deep keyed read (created when missing).
        TBasicJson &m = node.GetValues(field.name);
        void *member = field.Address(object);
        switch (field.kind) {
        case FieldKind::Integer:
            // Null, which includes a member just created by the lookup, leaves the number as it
            // was. The double and date cases do the same.
            if (!m.IsNullValue())
                *static_cast<std::int32_t *>(member) = static_cast<std::int32_t>(
                    truncated(m.AsNumber(), std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max()));
            break;
        case FieldKind::Double:
            if (!m.IsNullValue())
                *static_cast<double *>(member) = m.AsNumber();
            break;
        // Assigned without a null test, unlike the numbers: a null member overwrites the old value
        // with what AsBoolean gives for it. Strings are treated likewise.
        case FieldKind::Boolean:
            *static_cast<bool *>(member) = m.AsBoolean();
            break;
        case FieldKind::String:
            *static_cast<std::string *>(member) = m.AsString();
            break;
        case FieldKind::Date:
            if (!m.IsNullValue())
                *static_cast<TDate *>(member) = TDate(dateOf(m, settings));
            break;
        case FieldKind::Time:
            if (!m.IsNullValue())
                *static_cast<TTime *>(member) = TTime(dateOf(m, settings));
            break;
        case FieldKind::DateTime:
            if (!m.IsNullValue())
                *static_cast<TDateTime *>(member) = TDateTime(dateOf(m, settings));
            break;
        case FieldKind::Enum:
            // The value is taken as an ordinal from 0 to nameCount - 1. With three names 2 is
            // accepted and 3 throws.
            field.enumeration.set(member, truncated(m.AsNumber(), 0,
                                                    static_cast<std::int64_t>(field.enumeration.nameCount) - 1));
            break;
        case FieldKind::Set:
            break;  // sets are written, not read
        case FieldKind::Nullable: {
            // Fetched before the null test, so error 201 is raised for a class with a nullable
            // field even when the member is null or missing.
            const NullableAccessor accessor = currentNullableAccessor();
            if (!accessor)
                throw EBasicJsonError(201);
            if (m.JsonType() != TJSonType::jtNull && !m.IsNullValue()) {
                NullableBase &nullable = field.GetNullable(object);
                const NullableKind kind = nullable.Kind();
                // Only these two kinds carry a date whose day and month could be swapped. A time
                // goes through plainValue like the other kinds.
                const bool data = kind == NullableKind::Date || kind == NullableKind::DateTime;
                // A month-first date text is read in the order it was written
                // (the default order is the nullable's own conversion).
                if (data && settings.dateOrder != expr::DateOrder::DayMonthYear &&
                    m.JsonType() == TJSonType::jtString && !m.AsString().empty())
                    accessor(nullable, expr::TValue(TDateTime(dateOf(m, settings))));
                else
                    accessor(nullable, plainValue(m));
            }
            break;
        }
        case FieldKind::Object:
            // There is no null test before addNew, so the child's fields are read even when the
            // member is null or missing.
            readObject(field.collection.addNew(member), field.collection.elementMeta(), m, settings);
            break;
        case FieldKind::List:
            readElements(field, member, m, settings);
            break;
        case FieldKind::ObjectArray:
            // Cleared first so that the array ends with just the elements of the text. The list
            // case above adds to what is already there.
            field.collection.clear(member);
            readElements(field, member, m, settings);
            break;
        }
    }
}

} // namespace

std::unique_ptr<TBasicJson> ObjectToBasicJson(const void *object, const meta::ClassMeta &meta, const std::string &root,
                                              const TFormatSettings &settings)
{
    auto node = std::make_unique<TBasicObject>();
    node->SetKey(root);
    // A null object gives a node with the root key and no members, not a null pointer.
    if (object)
        writeObject(object, meta, *node, settings);
    return node;
}

// False means only that no object was given. Values that do not convert leave as exceptions, and
// the tree may have gained empty members from the lookups.
bool TBasicJson::ToObject(void *object, const meta::ClassMeta &meta, const TFormatSettings &settings)
{
    if (!object)
        return false;
    readObject(object, meta, *this, settings);
    return true;
}

} // namespace zel::json
