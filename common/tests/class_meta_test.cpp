/*
 * Checks that field lists declared through macros yield one metadata object per class, and that
 * this metadata is enough to read members and to carry an object through JSON and back. The
 * classes model a header with detail rows: the header derives from a list template that holds the
 * items, and both declare a Status so that hiding can be observed. The first test inspects the
 * metadata; the second fills an object, reads it through its field entries, then serializes it and
 * parses the text into a new object.
 */
#include "common/json/basic_json.h"
#include "common/meta/class_meta.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;
using meta::FieldKind;
using meta::TMemberType;

// A header with detail rows, declared the way the sale entities are: a list
// base class holding the items, and the header's own columns.
#define ITEM_FIELDS(F)                                              \
    F(NullableInteger, Id, meta::Primary)                           \
    F(NullableInteger, MovimentoId, meta::Foreign | meta::Reference) \
    F(NullableDouble, Quantidade, meta::None)

class TItem {
    ZEL_DECLARE_FIELDS(TItem, ITEM_FIELDS, .table = "MOVIMENTOITEM")
};

// The list names T itself, so it expands only inside a template whose parameter is called T.
#define LISTA_FIELDS(F)                          \
    F(meta::TObjectList<T>, Items, meta::None)   \
    F(NullableString, Status, meta::None)

template <class T>
class TLista {
    ZEL_DECLARE_FIELDS(TLista, LISTA_FIELDS)
};

#define CABECALHO_FIELDS(F)                                          \
    F(NullableInteger, Id, meta::Primary)                            \
    F(NullableString, Status, meta::Reference)                       \
    F(NullableString, SenhaPix, meta::Secret | meta::Column("CHAVE_PIX")) \
    F(NullableTime, HoraInsercao, meta::Ignore)

class TCabecalho : public TLista<TItem> {
    // Items is declared in the base without a role; baseRoles adds Detail to it for this header
    // alone.
    ZEL_DECLARE_DERIVED_FIELDS(TCabecalho, TLista<TItem>, CABECALHO_FIELDS, .table = "MOVIMENTO",
                               .baseRoles = {{"Items", meta::Detail}})
};

TEST(ClassMeta, DeclaresFieldsOnceWithRolesAndInheritance)
{
    const meta::ClassMeta &m = TCabecalho::Meta();
    EXPECT_EQ(&m, &TCabecalho::Meta());  // built once
    EXPECT_EQ(m.Table(), "MOVIMENTO");
    std::vector<std::string> names;
    for (const auto &f : m.Fields())
        names.push_back(f.name);
    // Own fields first; the base's Status is hidden by the header's own.
    EXPECT_EQ(names, (std::vector<std::string>{"Id", "Status", "SenhaPix", "HoraInsercao", "Items"}));

    // The lower-case name still finds Items, so the lookup ignores case.
    const auto *items = m.FindField("items");
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->kind, FieldKind::List);
    EXPECT_TRUE(items->Has(TMemberType::Detail));
    EXPECT_EQ(&items->collection.elementMeta(), &TItem::Meta());
    // The role added by the header must not leak into the base's own metadata.
    EXPECT_FALSE(TLista<TItem>::Meta().FindField("Items")->Has(TMemberType::Detail));

    const auto *senha = m.FindField("SenhaPix");
    EXPECT_TRUE(senha->Has(TMemberType::Secret));
    EXPECT_EQ(senha->column, "CHAVE_PIX");
    // Without an explicit Column the column name is the field name in upper case.
    EXPECT_EQ(m.FindField("HoraInsercao")->column, "HORAINSERCAO");
    EXPECT_EQ(m.FindField("HoraInsercao")->nullableKind, NullableKind::Time);
    EXPECT_TRUE(m.FindField("Status")->Has(TMemberType::Reference));
    const auto *movimentoId = TItem::Meta().FindField("MovimentoId");
    EXPECT_TRUE(movimentoId->Has(TMemberType::Foreign) && movimentoId->Has(TMemberType::Reference));
}

TEST(ClassMeta, GenericAccessReachesMembersThroughTheBase)
{
    TCabecalho cab;
    cab.Id = 5;
    // The object holds two Status members. The qualified name writes the base's one, and "base"
    // must turn up neither in the lookup nor in the JSON.
    cab.TLista<TItem>::Status = "base";
    cab.Status = "I";
    cab.Items.AddNew().MovimentoId = 5;

    const meta::ClassMeta &m = cab.GetMeta();
    EXPECT_EQ(m.FindField("Id")->GetNullable(&cab).GetValueAsTValue().AsInt64(), 5);
    EXPECT_EQ(m.FindField("Status")->GetNullable(&cab).GetValueAsTValue().AsString(), "I");
    const auto *items = m.FindField("Items");
    // From here on the list is an untyped pointer; count and item of the collection entry know the
    // real type.
    const void *list = items->Address(&cab);
    ASSERT_EQ(items->collection.count(list), 1u);
    const void *item = items->collection.item(list, 0);
    EXPECT_EQ(TItem::Meta().FindField("MovimentoId")->GetNullable(item).GetValueAsTValue().AsInt64(), 5);

    json::SetNullableAccessor(json::DefaultNullableAccessor());
    const std::string text = json::ObjectToBasicJson(&cab)->ToJson();
    // Fields follow the order of Fields(), under the field name and not the column name, and unset
    // values are written as null.
    EXPECT_EQ(text, R"({"Id":5,"Status":"I","SenhaPix":null,"HoraInsercao":null,)"
                    R"("Items":[{"Id":null,"MovimentoId":5,"Quantidade":null}]})");
    TCabecalho back;
    ASSERT_TRUE(json::StrToBasicJson(text)->ToObject(&back));
    json::SetNullableAccessor(nullptr);
    EXPECT_EQ(back.Id.GetValue(), 5);
    ASSERT_EQ(back.Items.Count(), 1u);
    EXPECT_EQ(back.Items.Item(0)->MovimentoId.GetValue(), 5);
}

} // namespace
