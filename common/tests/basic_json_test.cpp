/*
 * Pins the exact text and the error behaviour of the JSON library: objects written from their
 * field lists, text parsed into a tree and read back into objects, and data sets written with or
 * without a tree in between. One sample class with a field of each kind serves both the writing
 * and the reading tests, so a change to its list shows up in several expectations. Reading
 * nullable fields depends on a globally installed accessor, which a small scope object sets and
 * clears so that tests do not affect each other. Most checks compare whole strings, so key order,
 * escaping and line ends are part of the contract.
 */
#include "common/json/basic_json.h"
#include "common/json/dataset_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The order matters: the reader test passes the number 2 and expects Vermelho, counting from 0.
enum class TCor { Azul, Verde, Vermelho };

} // namespace

// The names match the enumerators by position, so both lists must change together. The line stands
// at global scope, which is why the unnamed namespace closes before it and opens again after it.
ZEL_ENUM_NAMES(TCor, "Azul", "Verde", "Vermelho");

namespace {

using namespace zel;
using namespace zel::json;

#define FILHO_FIELDS(F) F(std::string, Nome, meta::None)
// The smallest possible child object, used below through a unique_ptr, an object list and an
// object array.
class TFilho {
    ZEL_DECLARE_FIELDS(TFilho, FILHO_FIELDS)
};

using TFilhoPtr = std::unique_ptr<TFilho>;
using TCores = meta::Set<TCor>;

// The order here is the key order in the expected texts. Ausente is left null on purpose while
// Presente is filled, so both states of an owned object are covered.
#define EXEMPLO_FIELDS(F)                                  \
    F(std::int32_t, Codigo, meta::None)                    \
    F(std::string, Apelido, meta::IgnoreIfStrEmpty)        \
    F(std::string, Texto, meta::JsonKey("Rotulo"))         \
    F(TCor, Cor, meta::None)                               \
    F(TCores, Cores, meta::None)                           \
    F(TFilhoPtr, Ausente, meta::None)                      \
    F(TFilhoPtr, Presente, meta::None)                     \
    F(meta::TObjectList<TFilho>, Lista, meta::None)        \
    F(meta::ObjectArray<TFilho>, Vetor, meta::None)        \
    F(NullableDate, Data, meta::None)                      \
    F(NullableTime, Hora, meta::None)                      \
    F(NullableDateTime, Momento, meta::None)               \
    F(NullableInteger, Quantidade, meta::None)             \
    F(NullableString, Obs, meta::None)

class TExemplo {
    ZEL_DECLARE_FIELDS(TExemplo, EXEMPLO_FIELDS)
};

#define MINUSCULO_FIELDS(F) F(double, ValorBruto, meta::None)
// With keysStartWithLowercase only the first letter changes: ValorBruto is written as valorBruto.
class TMinusculo {
    ZEL_DECLARE_FIELDS(TMinusculo, MINUSCULO_FIELDS, .keysStartWithLowercase = true)
};

// Installs the accessor for the lifetime of the object, also when an ASSERT leaves the test early.
// The destructor clears the accessor instead of restoring an earlier one, so scopes must not be
// nested.
class NullableAccessorScope {
public:
    NullableAccessorScope() { SetNullableAccessor(DefaultNullableAccessor()); }
    ~NullableAccessorScope() { SetNullableAccessor(nullptr); }
};

TEST(BasicJsonWriter, WritesEachFieldKind)
{
    TExemplo e;
    e.Codigo = 7;
    // Spaces alone count as empty for IgnoreIfStrEmpty, so the Apelido key is missing from the
    // expected text.
    e.Apelido = "   ";
    e.Texto = "x";
    e.Cor = TCor::Verde;
    e.Cores = {TCor::Azul, TCor::Vermelho};
    e.Presente = std::make_unique<TFilho>();
    e.Presente->Nome = "n";
    e.Data = TDate(EncodeDate(2024, 3, 5));
    // A time is a fraction of a day, 8/24 here, counted from day zero, so it is written with the
    // date 30/12/1899.
    e.Hora = TTime(EncodeTime(8, 0, 0));
    e.Momento = TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9));
    e.Obs = "ç/";
    // An empty Lista is written as null, while an empty Vetor is left out altogether. The set
    // becomes one string, "[Azul,Vermelho]", not a JSON array.
    EXPECT_EQ(ObjectToBasicJson(&e)->ToJson(),
              R"({"Codigo":7,"Rotulo":"x","Cor":"Verde","Cores":"[Azul,Vermelho]","Ausente":null,)"
              R"("Presente":{"Nome":"n"},"Lista":null,"Data":"05\/03\/2024","Hora":"30\/12\/1899 08:00:00",)"
              R"("Momento":"05\/03\/2024 14:07:09","Quantidade":null,"Obs":"\u00E7\/"})");

    e.Lista.AddNew().Nome = "l";
    // A null entry keeps its place in the array and is written as null.
    e.Vetor.push_back(nullptr);
    e.Vetor.push_back(std::make_unique<TFilho>());
    const std::string text = ObjectToBasicJson(&e, "dados")->ToJson();
    EXPECT_NE(text.find(R"("Lista":[{"Nome":"l"}],"Vetor":[null,{"Nome":""}])"), std::string::npos) << text;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the name given above wraps the object in an outer one.
    EXPECT_EQ(text.rfind(R"({"dados":{"Codigo":7,)", 0), 0u) << text;
}

TEST(BasicJsonWriter, LowerCaseKeysAreReadBack)
{
    TMinusculo m;
    m.ValorBruto = 1.5;
    const std::string text = ObjectToBasicJson(&m)->ToJson();
    EXPECT_EQ(text, R"({"valorBruto":1.5})");
    TMinusculo back;
    // The lower-case key must find the ValorBruto field again, or the value would be lost on the
    // round trip.
    StrToBasicJson(text)->ToObject(&back);
    EXPECT_EQ(back.ValorBruto, 1.5);
}

TEST(BasicJsonWriter, EscapesCompactAndIndentedText)
{
    auto root = StrToBasicJson(R"({"a":"\u00e7/\"\\\t\u0001","b":[1,2.5],"c":"\ud83d\ude00"})");
    EXPECT_EQ(root->ToJson(false), R"({"a":"\u00E7\/\"\\\t\u0001","b":[1,2.5],"c":"\uD83D\uDE00"})");
    // Indented text keeps non-ASCII characters as UTF-8, but still escapes slashes and control
    // characters; lines end in CR LF and each level adds four spaces.
    EXPECT_EQ(root->ToJson(true), "{\r\n    \"a\": \"ç\\/\\\"\\\\\\t\\u0001\",\r\n    \"b\": [\r\n        1,\r\n"
                                  "        2.5\r\n    ],\r\n    \"c\": \"\xF0\x9F\x98\x80\"\r\n}");
    TBasicJson fresh;
    EXPECT_EQ(fresh.ToJson(), "{}");
    // Indexing an absent key creates it, which turns the empty object into one with a member.
    fresh["a"].SetAsString("v");
    EXPECT_EQ(fresh.ToJson(), R"({"a":"v"})");
    EXPECT_EQ(PairsToJson({{"cliente", "001"}, {"valor", 10.5}, {"ok", true}, {"nada", expr::TValue()}}),
              R"({"cliente":"001","valor":10.5,"ok":true,"nada":null})");
    EXPECT_THROW(PairsToJson({{"sozinho"}}), std::runtime_error);
}

TEST(BasicJsonTree, KeyedReadFindsNestedKeysAndCreatesMissingOnes)
{
    auto root = StrToBasicJson(R"({"x":{"y":1},"z":2})");
    ASSERT_EQ(root->Count(), 2u);
    // Count covers direct members only, so y is not among the two, yet the keyed lookup descends
    // into x and finds it.
    EXPECT_EQ((*root)["Y"].AsNumber(), 1);  // nested hit, any case
    EXPECT_EQ(root->Count(), 2u);
    // Even a read adds the missing key, as a null member of the root, so the count rises to 3.
    EXPECT_EQ((*root)["w"].JsonType(), TJSonType::jtNull);
    EXPECT_EQ(root->Count(), 3u);
    // Without depth the lookup stays at the root's own members, so y is created there and the
    // nested y keeps its 1.
    root->SetDepth(false);
    (*root)["y"].SetAsNumber(5);
    EXPECT_EQ(root->Count(), 4u);
    EXPECT_EQ(root->Child(0).Child(0).AsNumber(), 1);
}

TEST(BasicJsonParser, FilesMembersAmongTheirOwnObjectsChildren)
{
    // The root's b must not overwrite the b inside a, although a keyed lookup would find that one
    // first. The repeated c keeps one member with the last value, hence three members from four
    // pairs.
    auto root = StrToBasicJson(R"({"a":{"b":1},"b":2,"c":3,"c":4})");
    ASSERT_EQ(root->Count(), 3u);
    EXPECT_EQ(root->Child(0).Child(0).AsNumber(), 1);
    EXPECT_EQ(root->Child(1).Key(), "b");
    EXPECT_EQ(root->Child(1).AsNumber(), 2);
    EXPECT_EQ(root->Child(2).AsNumber(), 4);
    EXPECT_EQ(StrToBasicJson("[1,null,\"x\",[true]]")->ToJson(), R"([1,null,"x",[true]])");
}

TEST(BasicJsonParser, RefusesMalformedAndOverDeepInput)
{
    // Besides broken syntax, the list holds bare scalars at the top level, invalid UTF-8, a lone
    // surrogate, a raw control character and a trailing comment. The 257 brackets are one level
    // over the limit, and the 300000 must end in the same error, not in a stack overflow.
    const std::vector<std::string> corpus = {
        "", " ", "{", "}", "[1,]", R"({"a":})", "{'a':1}", "{a:1}", "1", "\"s\"", "true", "null",
        "[1] x", R"({"a":1,})", "\xff", R"({"a":"\ud800"})", R"({"a":NaN})", "{\"a\":\"\x01\"}",
        "[01]", "{\"a\":1}/*c*/", std::string(257, '[') + std::string(257, ']'),
        std::string(300000, '['),
    };
    for (const auto &text : corpus) {
        try {
            StrToBasicJson(text);
            ADD_FAILURE() << "accepted: " << text.substr(0, 40);
        } catch (const EBasicJsonError &e) {
            EXPECT_EQ(e.Code(), 1);
            EXPECT_STREQ(e.what(), "BasicJson error: 1\r\nDetails: JSON inválido");
        }
    }
    // The limit itself, 256 levels, is still accepted.
    EXPECT_NO_THROW(StrToBasicJson(std::string(256, '[') + std::string(256, ']')));
}

TEST(BasicJsonReader, NullablesNeedTheAccessor)
{
    const auto root = StrToBasicJson(R"({"Cor":2,"Quantidade":3,"Data":"05/03/2024","Obs":null})");
    TExemplo e;
    e.Obs = "kept";
    // The inner catch checks the code and throws again, so that the outer macro can still check
    // the type.
    EXPECT_THROW(
        {
            try {
                root->ToObject(&e);
            } catch (const EBasicJsonError &error) {
                EXPECT_EQ(error.Code(), 201);
                throw;
            }
        },
        EBasicJsonError);

    // From here to the end of the test the same read succeeds, because the accessor is installed.
    NullableAccessorScope accessor;
    ASSERT_TRUE(root->ToObject(&e));
    EXPECT_EQ(e.Quantidade.GetValue(), 3);
    EXPECT_EQ(e.Data.GetValue().value, EncodeDate(2024, 3, 5));
    // The number 2 is taken as the enumerator's position.
    EXPECT_EQ(e.Cor, TCor::Vermelho);
    EXPECT_EQ(e.Obs.GetValue(), "kept");  // null leaves the field as it was
    ASSERT_TRUE(e.Presente);              // absent objects are created
}

TEST(DataSetWriter, WritesRowsNullsAndBlobLines)
{
    MemoryRowSource rows("Consulta", {{"Id", TFieldType::Integer},
                                      {"Nome", TFieldType::String},
                                      {"Foto", TFieldType::Blob},
                                      {"Data", TFieldType::Date}});
    // The bytes wrap at 256, so index 37 gives 259 - 256 = 3. In Base64, 100 bytes make 34 groups
    // of 4, or 136 characters, split as 76, a CR LF and 60.
    expr::TBytes blob(100);
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<std::uint8_t>(i * 7);
    rows.AddRow({1, "Açaí", blob, TDate(EncodeDate(2024, 3, 5))});
    rows.AddRow({expr::TValue(), expr::TValue(), expr::TValue(), expr::TValue()});

    const auto tree = DataSetToBasicJson(rows, {}, false, "Dados");
    ASSERT_TRUE(tree);
    const std::string text = tree->ToJson();
    EXPECT_EQ(text.rfind(R"({"Dados":[{"Id":1,"Nome":"A\u00E7a\u00ED","Foto":")", 0), 0u) << text;
    EXPECT_NE(text.find(R"("Data":"05\/03\/2024"},{"Id":null,"Nome":null,"Foto":null,"Data":null}]})"),
              std::string::npos)
        << text;

    const auto back = StrToBasicJson(text);
    // The keyed lookup descends through the rows and returns the Foto of the first one.
    const std::string foto = (*back)["Foto"].AsString();
    ASSERT_EQ(foto.size(), 76u + 2u + 60u);
    EXPECT_EQ(foto.substr(76, 2), "\r\n");

    MemoryRowSource empty("Vazio", {{"Id", TFieldType::Integer}});
    // A source without rows gives a null pointer, not an empty array, so callers must test the
    // result.
    EXPECT_EQ(DataSetToBasicJson(empty), nullptr);

    MemoryRowSource odd("Estranho", {{"X", TFieldType::Unknown}});
    odd.AddRow({1});
    odd.AddRow({2});
    odd.First();
    // Moves to row 1, counted from 0, so that a restored position differs from the start.
    odd.Next();
    EXPECT_THROW(DataSetToBasicJson(odd), EBasicJsonError);
    EXPECT_EQ(odd.CurrentRow(), 1u);  // the row is restored after a failure
}

TEST(DataSetTextWriter, WritesTheTreesTextWithoutTheTree)
{
    MemoryRowSource rows("Consulta", {{"Id", TFieldType::Integer},
                                      {"Preco", TFieldType::Float},
                                      {"Nome", TFieldType::String},
                                      {"Ativo", TFieldType::Boolean},
                                      {"Foto", TFieldType::Blob},
                                      {"Obs", TFieldType::Memo},
                                      {"Data", TFieldType::Date},
                                      {"Hora", TFieldType::Time},
                                      {"Quando", TFieldType::DateTime},
                                      {"NOME", TFieldType::String}, // takes the first Nome's place
                                      {"Senha", TFieldType::String}});
    // 200 bytes make 268 Base64 characters, enough for several line breaks.
    expr::TBytes blob(200);
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<std::uint8_t>(i * 13);
    rows.AddRow({1, 12.5, "Açaí \"x\" a/b\\c\r\n\t\x01 😀", true, blob, "memo\nlinha", TDate(EncodeDate(2024, 3, 5)),
                 0.5, 45000.75, "segundo", "s3nh4"});
    // Covers NaN, and the difference between an empty text and a null; the next row does the same
    // for an empty blob.
    rows.AddRow({expr::TValue(), std::nan(""), "", false, expr::TValue(), "", expr::TValue(), expr::TValue(),
                 expr::TValue(), expr::TValue(), expr::TValue()});
    rows.AddRow({-7, 1e300, "ÿ€", true, expr::TBytes{}, expr::TValue(), TDate(EncodeDate(1999, 12, 31)), 0.0, 0.0,
                 "x", ""});

    // The same text as the tree's, row by row and whole, from any current row.
    rows.First();
    // Starting from the middle row shows that both writers cover the whole source and then return
    // to where it stood.
    rows.Next();
    const std::string tree = DataSetToBasicJson(rows, {}, false, "Dados")->ToJson();
    std::string text;
    ASSERT_TRUE(DataSetTextWriter(rows).AppendDataSet("Dados", text));
    EXPECT_EQ(text, tree);
    EXPECT_EQ(rows.CurrentRow(), 1u);

    // Blanked fields: an empty text for a value, null stays null.
    std::string blanked;
    // The name matches the Senha column regardless of case.
    DataSetTextWriter(rows, {"SENHA"}).AppendDataSet("Dados", blanked);
    EXPECT_NE(blanked.find(R"("Senha":""})"), std::string::npos) << blanked;
    EXPECT_NE(blanked.find(R"("Senha":null})"), std::string::npos) << blanked;
    EXPECT_EQ(blanked.find("s3nh4"), std::string::npos);

    MemoryRowSource empty("Vazio", {{"Id", TFieldType::Integer}});
    std::string none = "x";
    EXPECT_FALSE(DataSetTextWriter(empty).AppendDataSet("Vazio", none));
    // With no rows the writer returns false and leaves the caller's text untouched.
    EXPECT_EQ(none, "x");

    MemoryRowSource odd("Estranho", {{"X", TFieldType::Unknown}});
    odd.AddRow({1});
    std::string failed;
    EXPECT_THROW(DataSetTextWriter(odd).AppendDataSet("Estranho", failed), EBasicJsonError);
}

} // namespace
