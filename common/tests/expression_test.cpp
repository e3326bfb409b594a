/*
 * Checks the SQL text that expression trees print, character by character, and then has Firebird
 * run some of it to show that the text means what the tree says. Fields and constants are combined
 * with the overloaded operators, and ToString turns the result into a condition, a conditional or
 * an ordering. The table runs under a changed global C++ locale, which is put back when its test
 * ends. The last test prints from two threads at once, since printing must not depend on shared
 * state.
 */
#include "common/expr/filter.h"
#include "common/nullable/nullable.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <locale>
#include <sstream>
#include <thread>

namespace {

using namespace zel;
using namespace zel::expr;

// A decimal comma, as on the stores' systems, without touching the C locale.
struct CommaNumpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The single character has the value 3, not the digit '3': groups of three digits, so a stream
    // would print 1234567 as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

// Changes the global C++ locale for as long as the object lives. Setting the new locale returns
// the old one, which the destructor puts back even when a test leaves early. A locale built with
// an added facet has no name, and for that reason std::locale::global leaves the C locale alone.
// The locale owns the facet and deletes it.
class CommaLocale {
public:
    CommaLocale() : m_previous(std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct))) {}
    ~CommaLocale() { std::locale::global(m_previous); }

private:
    std::locale m_previous;
};

// Makes a field with both a name and a value, because the side it stands on decides which is
// printed: on the left of a comparison the column name, on the right the value. So hora == hora
// gives "Hora" = '08:05:09'. An empty column name serves for fields used just for their value.
template <class T>
Nullable<T> field(const std::string &column, T value = T{})
{
    Nullable<T> f;
    f.SetName("name:" + column);
    f.SetValue(value);
    return f;
}

// Sorts by where the word stands in the description. POSITION gives 0 when the word is absent,
// which would sort first, so 0 becomes 999 and those rows go after the early matches.
TValueExpression productSearchOrder(const std::string &word, const NullableString &descricao)
{
    const auto position = TValueExpression::Position(word, descricao);
    return TValueExpression::IfThen(position > 0, position, 999);
}

// The text is built by a function called from the loop, which leaves room for local fields inside
// a case. The functions capture by reference, so the fields they use must live until the loop
// ends.
struct SqlCase {
    const char *name;
    std::function<std::string()> build;
    const char *expected;
};

TEST(ExpressionSql, PrintsFirebirdText)
{
    CommaLocale comma;  // numbers and dates must not follow the locale
    // A stream takes the global locale when it is constructed, so this one must come after the
    // change. If it did not print a comma, the number cases below would pass without proving
    // anything.
    std::ostringstream probe;
    probe << 1.5;
    ASSERT_EQ(probe.str(), "1,5");
    const auto codigo = field<std::string>("Codigo", "123");
    const auto ativo = field<std::string>("Ativo", "T");
    const auto id = field<std::int32_t>("Id", 5);
    const auto descricao = field<std::string>("Descricao");
    const auto qualified = field<std::string>("PRODUTO.DESCRICAO");
    const auto emissao = field<TDate>("DataEmissao", TDate(EncodeDate(2024, 12, 31)));
    const auto hora = field<TTime>("Hora", TTime(EncodeTime(8, 5, 9)));
    // Date and time of day are added into one value. The 5th of March shows the order in the
    // literal, month first: 03/05/2024.
    const auto registro = field<TDateTime>("Registro", TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9)));
    const auto preco = field<double>("Preco");
    // Neither of these two is given a value. On the right of a comparison they print as '' and 0,
    // but inside a list an empty field prints as NULL.
    const NullableString emptyText;
    const NullableInteger emptyInt;

    // Each comparison and each and/or carries its own parentheses, so the text does not lean on
    // operator precedence. A conditional is the exception: its parts drop the outer pair and keep
    // those that change the meaning. Doubles keep all their digits, as 1234567.25 shows, and
    // switch to an exponent when very small or very large, as in 1E-6.
    const std::vector<SqlCase> cases = {
        {"and of two comparisons", [&] { return (codigo == "123" && ativo == "T").ToString(); },
         R"((("Codigo" = '123') and ("Ativo" = 'T')))"},
        {"integer bare", [&] { return (id == 5).ToString(); }, R"(("Id" = 5))"},
        {"date literal", [&] { return (emissao >= emissao.GetValue()).ToString(); },
         R"(("DataEmissao" >= '12/31/2024'))"},
        {"time literal", [&] { return (hora == hora).ToString(); }, R"(("Hora" = '08:05:09'))"},
        {"timestamp literal", [&] { return (registro != registro).ToString(); },
         R"(("Registro" <> '03/05/2024 14:07:09'))"},
        {"qualified column", [&] { return (qualified == "x").ToString(); }, R"(("PRODUTO"."DESCRICAO" = 'x'))"},
        {"three pieces keep two", [&] { return (field<std::string>("A.B.C") == "x").ToString(); },
         R"(("A"."B" = 'x'))"},
        {"quote inside a literal", [&] { return (descricao == "O'Brien").ToString(); },
         R"(("Descricao" = 'O''Brien'))"},
        {"input text is never a column", [&] { return (TValueExpression("name:Codigo") == 1).ToString(); },
         R"(('name:Codigo' = 1))"},
        {"empty right operand compares with default",
         [&] { return ((codigo == emptyText) && (id == emptyInt)).ToString(); },
         R"((("Codigo" = '') and ("Id" = 0)))"},
        {"or over and", [&] { return (ativo == "T" || (id > 3 && id < field<std::int32_t>("X", 9))).ToString(); },
         R"((("Ativo" = 'T') or (("Id" > 3) and ("Id" < 9))))"},
        {"not and negative", [&] { return (!(id == 5)).ToString() + " " + (-TValueExpression(2)).ToString(); },
         R"(not ("Id" = 5) (-2))"},
        {"starting with, containing",
         [&] { return (codigo.StartingWith("12") && descricao.Containing("caf'e")).ToString(); },
         R"((("Codigo" starting with '12') and ("Descricao" containing 'caf''e')))"},
        {"in list with an empty field",
         [&] { return codigo.InList({field<std::string>("", "A"), NullableString()}).ToString(); },
         R"(("Codigo" in ('A',NULL)))"},
        {"in constant array",
         [&] { return TValueExpression::Column("Codigo").In(TValueExpression::FromArray(std::vector<std::string>{"a", "b'c"})).ToString(); },
         R"(("Codigo" in ('a','b''c')))"},
        {"empty array", [&] { return TValueExpression::FromArray(std::vector<std::int32_t>{}).ToString(); }, "()"},
        {"decimal under a comma locale",
         [&] { return ((TValueExpression::Column("Preco") * 1.5) + 1234567.25).ToString(); },
         R"((("Preco" * 1.5) + 1234567.25))"},
        {"tiny and huge doubles", [&] { return (preco > 0.000001).ToString() + (preco < field<double>("", 1e20)).ToString(); },
         R"(("Preco" > 1E-6)("Preco" < 1E20))"},
        {"arithmetic words",
         [&] { return (TValueExpression::IntDivide(7, 2) % 3 - TValueExpression(1) / 2).ToString(); },
         "(((7 div 2) mod 3) - (1 / 2))"},
        {"boolean constant", [&] { return TBooleanExpression(true).ToString(); }, "True"},
        {"no node", [&] { return TValueExpression().ToString(); }, "(none)"},
        {"no node with an order",
         [&] { return TValueExpression().OrderBy({descricao}, true).ToString(); }, "(none)"},
        {"order by bare name, decreasing",
         [&] { return TValueExpression(TValueExpression::BareColumn("A") == 1).OrderBy({descricao}, true).ToString(); },
         "(A = 1) order by Descricao desc"},
        {"conditional parts unwrapped, then wrapped again",
         [&] { return (TValueExpression::IfThen(id == 5 && ativo == "T", 1, 2) == 3).ToString(); },
         R"((IIF("Id" = 5 and "Ativo" = 'T', 1, 2) = 3))"},
        {"conditional test keeps an or grouped under and",
         [&] {
             // The parentheses around the or must stay, because and binds tighter. Without them
             // the test would read as A = 1 or (B = 2 and C = 3).
             const auto a = field<std::int32_t>("A"), b = field<std::int32_t>("B"), c = field<std::int32_t>("C");
             return TValueExpression::IfThen((a == 1 || b == 2) && c == 3, 1, 0).ToString();
         },
         R"(IIF(("A" = 1 or "B" = 2) and "C" = 3, 1, 0))"},
        {"conditional parts: negated difference, not of an or, right-nested subtraction",
         [&] {
             // The right-hand subtraction keeps its parentheses: with A = 5 and B = 3, A - (B - 1)
             // is 3, while A - B - 1 would be 1.
             const auto a = TValueExpression::Column("A"), b = TValueExpression::Column("B");
             const auto x = field<std::int32_t>("A"), y = field<std::int32_t>("B");
             return TValueExpression::IfThen(!(x == 1 || y == 2), -(a - b), a - (b - 1)).ToString();
         },
         R"(IIF(not ("A" = 1 or "B" = 2), (-("A" - "B")), "A" - ("B" - 1)))"},
        {"negative of a negative constant", [&] { return (-TValueExpression(-5)).ToString(); }, "(-(-5))"},
        {"product search item",
         [&] { return productSearchOrder("word", descricao).ToString(); },
         "IIF( POSITION(UPPER('word'), UPPER(Descricao))  > 0,  POSITION(UPPER('word'), UPPER(Descricao)) , 999)"},
        {"product search word with a quote",
         [&] { return productSearchOrder("d'agua", qualified).ToString(); },
         "IIF( POSITION(UPPER('d''agua'), UPPER(PRODUTO.DESCRICAO))  > 0,  "
         "POSITION(UPPER('d''agua'), UPPER(PRODUTO.DESCRICAO)) , 999)"},
        {"filter ordered by search item then description",
         [&] {
             // The condition prints column names in quotes, the ordering prints them bare, and the
             // items are joined by a comma without a space.
             TValueExpression filter = descricao.Containing("cafe") && ativo == "T";
             return filter.OrderBy({productSearchOrder("cafe", descricao), descricao}).ToString();
         },
         "((\"Descricao\" containing 'cafe') and (\"Ativo\" = 'T')) order by "
         "IIF( POSITION(UPPER('cafe'), UPPER(Descricao))  > 0,  POSITION(UPPER('cafe'), UPPER(Descricao)) , 999),"
         "Descricao"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.build(), c.expected) << c.name;
}

// Firebird itself reads the texts: the rows found tell which grouping it saw.
TEST(ExpressionSql, FirebirdReadsWhatTheTreeSays)
{
    zel::testing::TempDatabase database;
    db::Connection &c = database.connection();
    // Firebird stores unquoted names in capitals, so these columns match the quoted "A", "B" and
    // "C" that the trees print.
    c.executeRaw("CREATE TABLE T (A INTEGER, B INTEGER, C INTEGER)");
    for (const char *row : {"1, 0, 0", "0, 2, 3", "1, 2, 3", "0, 2, 0", "5, 0, 0", "-5, 0, 0"})
        c.executeRaw(std::string{"INSERT INTO T (A, B, C) VALUES ("} + row + ")");
    const auto a = field<std::int32_t>("A"), b = field<std::int32_t>("B"), cc = field<std::int32_t>("C");
    // The condition goes into the statement as it is. Sorting by all three columns fixes the order
    // of the rows, so they can be compared with a plain list.
    const auto rows = [&](const std::string &condition) {
        std::vector<std::string> found;
        db::ResultSet r = c.execute("SELECT A, B, C FROM T WHERE " + condition + " ORDER BY A, B, C");
        for (r.first(); !r.eof(); r.next())
            found.push_back(std::to_string(r.getInt(0)) + "," + std::to_string(r.getInt(1)) + "," +
                            std::to_string(r.getInt(2)));
        return found;
    };
    // (A = 1 or B = 2) and C = 3: "1,0,0" would also pass were the or read last.
    const auto grouped = TValueExpression::IfThen((a == 1 || b == 2) && cc == 3, 1, 0) == 1;
    EXPECT_EQ(rows(grouped.ToString()), (std::vector<std::string>{"0,2,3", "1,2,3"})) << grouped.ToString();
    // A = -(-5): read as a comment, the rest of the statement would be lost.
    const auto doubleMinus = a == -TValueExpression(-5);
    // Of the rows with B = 0, just the one with A = 5 fits. The row with -5 is there to be found
    // if a sign were lost.
    EXPECT_EQ(rows(doubleMinus.ToString() + " AND B = 0"), (std::vector<std::string>{"5,0,0"}))
        << doubleMinus.ToString();
    const auto negatedDifference =
        TValueExpression::IfThen(!(a == 1 || b == 2), -(TValueExpression::Column("A") - TValueExpression::Column("B")), 1) == -5;
    // For 5,0,0 the test holds and -(5 - 0) is -5. For -5,0,0 the result is 5, and rows with A = 1
    // or B = 2 give 1, so neither matches.
    EXPECT_EQ(rows(negatedDifference.ToString()), (std::vector<std::string>{"5,0,0"})) << negatedDifference.ToString();
}

TEST(ExpressionSql, OrderByRefusesNonTextItems)
{
    TValueExpression filter(TValueExpression::BareColumn("A") == 1);
    // The number is refused by OrderBy itself, before anything is printed.
    EXPECT_THROW(filter.OrderBy({TValueExpression(5)}), EInvalidCast);
}

// The conditional's unwrapped printing must not leak into filters printed at
// the same time on another thread.
TEST(ExpressionSql, ConditionalsOnOneThreadLeaveOtherFiltersWrapped)
{
    const auto descricao = field<std::string>("Descricao");
    const auto ativo = field<std::string>("Ativo", "T");
    const auto id = field<std::int32_t>("Id", 1);
    const auto filter = ativo == "T" || (id > 3 && id != 7);
    // Taken before the second thread starts, so it is the text printed with nothing else running.
    const std::string expected = filter.ToString();
    ASSERT_EQ(expected, R"((("Ativo" = 'T') or (("Id" > 3) and ("Id" <> 7))))");

    std::atomic<bool> stop{false};
    std::thread conditionals([&] {
        while (!stop)
            (void)productSearchOrder("x", descricao).ToString();
    });
    int mismatches = 0;
    // Counts the differences instead of checking inside the loop, so a failure gives one message
    // and not thousands, and nothing can leave the test before the join.
    for (int i = 0; i < 20000; ++i)
        mismatches += filter.ToString() != expected;
    stop = true;
    // The thread uses the flag and the field by reference, and destroying a thread that was not
    // joined ends the program.
    conditionals.join();
    EXPECT_EQ(mismatches, 0);
}

} // namespace
