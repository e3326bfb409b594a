#pragma once

#include "common/meta/object_list.h"
#include "common/nullable/nullable.h"
#include "common/util/datetime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Field declarations: what a class says once about its fields, read by the
// JSON mapper and by the persistence instead of run-time type information.
/*
 * A class lists its fields in one X-macro, in field order, each with its
 * C++ type, its name and its roles; ZEL_DECLARE_FIELDS declares the members
 * and a static Meta() built once on first use:
 *
 *   #define ZEL_MOVIMENTOITEM_FIELDS(F)                                   \
 *       F(NullableInteger, Id, meta::Primary)                             \
 *       F(NullableInteger, Sequencial, meta::Reference)                   \
 *       F(NullableInteger, MovimentoId, meta::Foreign | meta::Reference)  \
 *       F(NullableString, Senha, meta::Secret)                            \
 *       F(NullableBytes, XmlNfe, meta::Column("XMLNFE"))
 *
 *   class TMovimentoItem : public TDataObject {
 *       ZEL_DECLARE_FIELDS(TMovimentoItem, ZEL_MOVIMENTOITEM_FIELDS, .table = "MOVIMENTOITEM")
 *   };
 *
 * A class whose base declares fields too uses ZEL_DECLARE_DERIVED_FIELDS with
 * the base class; the base's fields follow the class's own ones (a field of
 * the same name declared again hides the base's), and `.baseRoles` gives
 * inherited fields roles of their own (the sale header marks its inherited
 * item list as detail rows):
 *
 *   ZEL_DECLARE_DERIVED_FIELDS(TMovimento, TDataObjectList<TMovimentoItem>, ZEL_MOVIMENTO_FIELDS,
 *                              .table = "MOVIMENTO", .baseRoles = {{"Items", meta::Detail}})
 *
 * Field types: NullableXxx (columns), std::int32_t, double, bool, std::string,
 * TDate, TTime, TDateTime, enums with ZEL_ENUM_NAMES, meta::Set<E>, nested
 * objects (std::unique_ptr<T>), lists (meta::TObjectList<T> or any type with
 * the same Count/Item/AddNew/Clear members) and dynamic arrays of objects
 * (meta::ObjectArray<T>); T must declare its own fields. A type with a comma
 * in it needs an alias, since it stands inside a macro argument.
 */
namespace zel::meta {

/// Roles of a field: the member attributes of the persistence, plus
/// Secret (masked in error texts, stored encrypted), ReadOnly (identity or
/// computed, never written) and NotPersisted (JSON only, not a column).
enum class TMemberType : std::uint32_t {
    Table = 1u << 0,
    Primary = 1u << 1,
    Foreign = 1u << 2,
    AutoIncrement = 1u << 3,
    Detail = 1u << 4,
    Reference = 1u << 5,
    Ignore = 1u << 6,
    Secret = 1u << 8,
    ReadOnly = 1u << 9,
    NotPersisted = 1u << 10,
};

/// What one declaration says about a field besides its type and name.
struct FieldSpec {
    std::uint32_t roles = 0;
    const char *column = nullptr;   // column name when not the upper-cased field name
    const char *jsonKey = nullptr;  // JSON key when not the field name
    bool ignoreIfStrEmpty = false;  // text blank after trimming: no JSON member
    bool ignoreIfZero = false;      // accepted; changes nothing

    constexpr bool Has(TMemberType t) const { return (roles & static_cast<std::uint32_t>(t)) != 0; }
    friend constexpr FieldSpec operator|(FieldSpec a, const FieldSpec &b)
    {
        a.roles |= b.roles;
        if (b.column)
            a.column = b.column;
        if (b.jsonKey)
            a.jsonKey = b.jsonKey;
        a.ignoreIfStrEmpty = a.ignoreIfStrEmpty || b.ignoreIfStrEmpty;
        a.ignoreIfZero = a.ignoreIfZero || b.ignoreIfZero;
        return a;
    }
};

constexpr FieldSpec Role(TMemberType t) { return FieldSpec{.roles = static_cast<std::uint32_t>(t)}; }
inline constexpr FieldSpec None{};
inline constexpr FieldSpec Table = Role(TMemberType::Table);
inline constexpr FieldSpec Primary = Role(TMemberType::Primary);
inline constexpr FieldSpec Foreign = Role(TMemberType::Foreign);
inline constexpr FieldSpec AutoIncrement = Role(TMemberType::AutoIncrement);
inline constexpr FieldSpec Detail = Role(TMemberType::Detail);
inline constexpr FieldSpec Reference = Role(TMemberType::Reference);
inline constexpr FieldSpec Ignore = Role(TMemberType::Ignore);
inline constexpr FieldSpec Secret = Role(TMemberType::Secret);
inline constexpr FieldSpec ReadOnly = Role(TMemberType::ReadOnly);
inline constexpr FieldSpec NotPersisted = Role(TMemberType::NotPersisted);
inline constexpr FieldSpec IgnoreIfStrEmpty{.ignoreIfStrEmpty = true};
inline constexpr FieldSpec IgnoreIfZero{.ignoreIfZero = true};
constexpr FieldSpec Column(const char *name) { return FieldSpec{.column = name}; }
constexpr FieldSpec JsonKey(const char *key) { return FieldSpec{.jsonKey = key}; }

/// Identifiers of an enumeration whose values run 0, 1, 2 ...; declared with
/// ZEL_ENUM_NAMES(Type, "a", "b", ...) at global scope or inside namespace zel.
template <class E>
struct EnumNames;

#define ZEL_ENUM_NAMES(Enum, ...)                                               \
    template <>                                                                 \
    struct zel::meta::EnumNames<Enum> {                                         \
        static constexpr std::array<std::string_view, std::initializer_list<std::string_view>{__VA_ARGS__}.size()> \
            names{__VA_ARGS__};                                                 \
    }

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

/// A set of enumeration values (up to 64), written in JSON as "[a,c]".
template <NamedEnum E>
class Set {
public:
    Set() = default;
    Set(std::initializer_list<E> values)
    {
        for (E v : values)
            Include(v);
    }
    void Include(E v) { m_bits |= bit(v); }
    void Exclude(E v) { m_bits &= ~bit(v); }
    bool Contains(E v) const { return (m_bits & bit(v)) != 0; }
    std::uint64_t Mask() const { return m_bits; }
    void SetMask(std::uint64_t bits) { m_bits = bits; }
    friend bool operator==(const Set &, const Set &) = default;

private:
    static std::uint64_t bit(E v) { return std::uint64_t{1} << static_cast<unsigned>(v); }
    std::uint64_t m_bits = 0;
};

enum class FieldKind {
    Integer, Double, Boolean, String, Date, Time, DateTime, Enum, Set,
    Nullable,     // one of the NullableXxx columns
    Object,       // std::unique_ptr<T>: absent or one object
    List,         // TObjectList<T>: an enumerable list
    ObjectArray,  // std::vector<std::unique_ptr<T>>: a dynamic array
};

class ClassMeta;
using MetaFunction = const ClassMeta &(*)();

/// Polymorphic root of the objects that generic code must recognise when it
/// meets them as elements of a field (the persistent objects): an element
/// whose class derives from it is reachable through CollectionOps::asObject.
class TObjectBase {
public:
    virtual ~TObjectBase() = default;
};

/// Element access of Object, List and ObjectArray fields. `member` is the
/// field's address. For an Object, Count is 0 or 1 and AddNew creates the
/// object when absent and returns it.
struct CollectionOps {
    MetaFunction elementMeta = nullptr;
    std::function<std::size_t(const void *member)> count;
    std::function<const void *(const void *member, std::size_t i)> item;  // null for an absent element
    std::function<void *(void *member, std::size_t i)> mutableItem;
    std::function<void *(void *member)> addNew;
    std::function<void(void *member)> clear;
    /// The element as its polymorphic root; empty unless the element's class
    /// derives from TObjectBase.
    std::function<TObjectBase *(void *element)> asObject;
};

/// Ordinal (Enum) or bit mask (Set) access and the identifiers.
struct EnumOps {
    const std::string_view *names = nullptr;
    std::size_t nameCount = 0;
    std::function<std::int64_t(const void *member)> get;
    std::function<void(void *member, std::int64_t value)> set;
};

struct FieldMeta {
    std::string name;     // as declared (property name)
    std::string column;   // column name (upper case unless given)
    std::string jsonKey;  // JSON key written (the name unless given)
    FieldSpec spec;
    FieldKind kind = FieldKind::Integer;
    NullableKind nullableKind = NullableKind::String;  // for Nullable fields
    std::function<void *(void *object)> address;
    CollectionOps collection;
    EnumOps enumeration;

    bool Has(TMemberType t) const { return spec.Has(t); }
    void *Address(void *object) const { return address(object); }
    const void *Address(const void *object) const { return address(const_cast<void *>(object)); }
    template <class M>
    M &Get(void *object) const { return *static_cast<M *>(Address(object)); }
    template <class M>
    const M &Get(const void *object) const { return *static_cast<const M *>(Address(object)); }
    NullableBase &GetNullable(void *object) const { return Get<NullableBase>(object); }
    const NullableBase &GetNullable(const void *object) const { return Get<NullableBase>(object); }
};

/// Options of a class's declaration (designated initializers in the macro).
struct ClassSpec {
    const char *table = nullptr;          // the entity's table; none for plain classes
    bool keysStartWithLowercase = false;  // JSON keys with a lower-case first letter
    std::vector<std::pair<const char *, FieldSpec>> baseRoles = {};  // roles added to inherited fields
};

/// One class's declared fields, own ones first, then the inherited ones.
class ClassMeta {
public:
    const std::string &ClassName() const { return m_className; }
    const std::string &Table() const { return m_table; }
    bool IsEntity() const { return !m_table.empty(); }
    bool KeysStartWithLowercase() const { return m_keysStartWithLowercase; }
    const std::vector<FieldMeta> &Fields() const { return m_fields; }
    /// Field by name, compared without regard to (ASCII) case; null when absent.
    const FieldMeta *FindField(std::string_view name) const;

private:
    template <class C>
    friend class ClassBuilder;
    std::string m_className;
    std::string m_table;
    bool m_keysStartWithLowercase = false;
    std::vector<FieldMeta> m_fields;
};

template <class T>
concept HasMeta = requires {
    { T::Meta() } -> std::same_as<const ClassMeta &>;
};

template <class L>
concept ObjectListLike = requires(L &l, const L &cl, std::size_t i) {
    typename L::ItemType;
    { cl.Count() } -> std::convertible_to<std::size_t>;
    { cl.Item(i) } -> std::convertible_to<const typename L::ItemType *>;
    { l.AddNew() } -> std::same_as<typename L::ItemType &>;
    l.Clear();
};

namespace detail {
template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type { using Element = T; };
template <class T>
struct IsObjectArray : std::false_type {};
template <class T>
struct IsObjectArray<std::vector<std::unique_ptr<T>>> : std::true_type { using Element = T; };
template <class T>
struct IsSet : std::false_type {};
template <class E>
struct IsSet<Set<E>> : std::true_type { using Enum = E; };
template <class>
inline constexpr bool alwaysFalse = false;

void fillColumnAndKey(FieldMeta &field);
} // namespace detail

template <class T>
using ObjectArray = std::vector<std::unique_ptr<T>>;

/// Builds a ClassMeta; used by the macros, or directly for classes that
/// can't use them.
template <class C>
class ClassBuilder {
public:
    explicit ClassBuilder(std::string className, ClassSpec spec = {}) : m_spec(std::move(spec))
    {
        m_meta.m_className = std::move(className);
        m_meta.m_table = m_spec.table ? m_spec.table : "";
        m_meta.m_keysStartWithLowercase = m_spec.keysStartWithLowercase;
    }

    template <class M, class Owner>
        requires std::is_base_of_v<Owner, C>
    ClassBuilder &Field(const char *name, M Owner::*member, FieldSpec spec = {})
    {
        FieldMeta f;
        f.name = name;
        f.spec = spec;
        f.address = [member](void *object) -> void * { return &(static_cast<C *>(object)->*member); };
        describe<M>(f);
        detail::fillColumnAndKey(f);
        m_meta.m_fields.push_back(std::move(f));
        return *this;
    }

    /// Appends the fields Base declares (after this class's own).
    template <class Base>
        requires std::is_base_of_v<Base, C> && HasMeta<Base>
    ClassBuilder &Inherit()
    {
        for (const FieldMeta &bf : Base::Meta().Fields()) {
            FieldMeta f = bf;
            f.address = [inner = bf.address](void *object) -> void * {
                return inner(static_cast<Base *>(static_cast<C *>(object)));
            };
            m_inherited.push_back(std::move(f));
        }
        return *this;
    }

    ClassMeta Build()
    {
        for (FieldMeta &f : m_inherited) {
            if (m_meta.FindField(f.name))
                continue;  // hidden by a field of the same name declared here
            for (const auto &[name, extra] : m_spec.baseRoles)
                if (f.name == name)
                    f.spec = f.spec | extra;
            m_meta.m_fields.push_back(std::move(f));
        }
        m_inherited.clear();
        return std::move(m_meta);
    }

private:
    template <class T>
    static void setAsObject(CollectionOps &c)
    {
        if constexpr (std::is_base_of_v<TObjectBase, T>)
            c.asObject = [](void *element) -> TObjectBase * { return static_cast<T *>(element); };
    }

    template <class M>
    static void describe(FieldMeta &f)
    {
        if constexpr (std::is_base_of_v<NullableBase, M>) {
            f.kind = FieldKind::Nullable;
            f.nullableKind = M{}.Kind();
        } else if constexpr (std::is_same_v<M, std::int32_t>) {
            f.kind = FieldKind::Integer;
        } else if constexpr (std::is_same_v<M, double>) {
            f.kind = FieldKind::Double;
        } else if constexpr (std::is_same_v<M, bool>) {
            f.kind = FieldKind::Boolean;
        } else if constexpr (std::is_same_v<M, std::string>) {
            f.kind = FieldKind::String;
        } else if constexpr (std::is_same_v<M, TDate>) {
            f.kind = FieldKind::Date;
        } else if constexpr (std::is_same_v<M, TTime>) {
            f.kind = FieldKind::Time;
        } else if constexpr (std::is_same_v<M, TDateTime>) {
            f.kind = FieldKind::DateTime;
        } else if constexpr (NamedEnum<M>) {
            f.kind = FieldKind::Enum;
            f.enumeration.names = EnumNames<M>::names.data();
            f.enumeration.nameCount = EnumNames<M>::names.size();
            f.enumeration.get = [](const void *m) { return static_cast<std::int64_t>(*static_cast<const M *>(m)); };
            f.enumeration.set = [](void *m, std::int64_t v) { *static_cast<M *>(m) = static_cast<M>(v); };
        } else if constexpr (detail::IsSet<M>::value) {
            using E = typename detail::IsSet<M>::Enum;
            f.kind = FieldKind::Set;
            f.enumeration.names = EnumNames<E>::names.data();
            f.enumeration.nameCount = EnumNames<E>::names.size();
            f.enumeration.get = [](const void *m) { return static_cast<std::int64_t>(static_cast<const M *>(m)->Mask()); };
            f.enumeration.set = [](void *m, std::int64_t v) { static_cast<M *>(m)->SetMask(static_cast<std::uint64_t>(v)); };
        } else if constexpr (detail::IsUniquePtr<M>::value) {
            using T = typename detail::IsUniquePtr<M>::Element;
            static_assert(HasMeta<T>, "a nested object's class must declare its fields");
            f.kind = FieldKind::Object;
            auto &c = f.collection;
            c.elementMeta = &T::Meta;
            setAsObject<T>(c);
            c.count = [](const void *m) -> std::size_t { return *static_cast<const M *>(m) ? 1 : 0; };
            c.item = [](const void *m, std::size_t) -> const void * { return static_cast<const M *>(m)->get(); };
            c.mutableItem = [](void *m, std::size_t) -> void * { return static_cast<M *>(m)->get(); };
            c.addNew = [](void *m) -> void * {
                auto &p = *static_cast<M *>(m);
                if (!p)
                    p = std::make_unique<T>();
                return p.get();
            };
            c.clear = [](void *m) { static_cast<M *>(m)->reset(); };
        } else if constexpr (detail::IsObjectArray<M>::value) {
            using T = typename detail::IsObjectArray<M>::Element;
            static_assert(HasMeta<T>, "an array element's class must declare its fields");
            f.kind = FieldKind::ObjectArray;
            auto &c = f.collection;
            c.elementMeta = &T::Meta;
            setAsObject<T>(c);
            c.count = [](const void *m) { return static_cast<const M *>(m)->size(); };
            c.item = [](const void *m, std::size_t i) -> const void * { return (*static_cast<const M *>(m))[i].get(); };
            c.mutableItem = [](void *m, std::size_t i) -> void * { return (*static_cast<M *>(m))[i].get(); };
            c.addNew = [](void *m) -> void * {
                return static_cast<M *>(m)->emplace_back(std::make_unique<T>()).get();
            };
            c.clear = [](void *m) { static_cast<M *>(m)->clear(); };
        } else if constexpr (ObjectListLike<M>) {
            using T = typename M::ItemType;
            static_assert(HasMeta<T>, "a list item's class must declare its fields");
            f.kind = FieldKind::List;
            auto &c = f.collection;
            c.elementMeta = &T::Meta;
            setAsObject<T>(c);
            c.count = [](const void *m) -> std::size_t { return static_cast<const M *>(m)->Count(); };
            c.item = [](const void *m, std::size_t i) -> const void * { return static_cast<const M *>(m)->Item(i); };
            c.mutableItem = [](void *m, std::size_t i) -> void * {
                return const_cast<T *>(static_cast<const T *>(static_cast<const M *>(m)->Item(i)));
            };
            c.addNew = [](void *m) -> void * { return &static_cast<M *>(m)->AddNew(); };
            c.clear = [](void *m) { static_cast<M *>(m)->Clear(); };
        } else {
            static_assert(detail::alwaysFalse<M>, "field type not supported by the field declarations");
        }
    }

    ClassSpec m_spec;
    ClassMeta m_meta;
    std::vector<FieldMeta> m_inherited;
};

} // namespace zel::meta

#define ZEL_META_MEMBER_(type, name, spec) type name{};
#define ZEL_META_FIELD_(type, name, spec) builder.Field(#name, &Self::name, spec);

#define ZEL_META_DECLARE_(Class, LIST, INHERIT, ...)                                          \
public:                                                                                       \
    LIST(ZEL_META_MEMBER_)                                                                    \
    static const ::zel::meta::ClassMeta &Meta()                                               \
    {                                                                                         \
        using Self = Class;                                                                   \
        static const ::zel::meta::ClassMeta meta = [] {                                       \
            ::zel::meta::ClassBuilder<Self> builder(#Class, ::zel::meta::ClassSpec{__VA_ARGS__}); \
            LIST(ZEL_META_FIELD_)                                                             \
            INHERIT                                                                           \
            return builder.Build();                                                           \
        }();                                                                                  \
        return meta;                                                                          \
    }                                                                                         \
    const ::zel::meta::ClassMeta &GetMeta() const { return Meta(); }

/// Declares the members of LIST and the class's static Meta(); the optional
/// trailing arguments initialize its meta::ClassSpec (.table = "...", ...).
#define ZEL_DECLARE_FIELDS(Class, LIST, ...) ZEL_META_DECLARE_(Class, LIST, , __VA_ARGS__)

/// The same for a class whose base class declares fields too.
#define ZEL_DECLARE_DERIVED_FIELDS(Class, Base, LIST, ...) \
    ZEL_META_DECLARE_(Class, LIST, builder.template Inherit<Base>();, __VA_ARGS__)
