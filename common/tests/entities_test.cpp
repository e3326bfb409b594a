/*
 * Posts every entity class to a real checkout database and reads it back, with the columns marked
 * as secret encrypted on the way in and decrypted on the way out. The class metadata drives most
 * of it: the helpers walk the fields, give each one a sample value and compare what returns. The
 * suite shares one database and one encryption setting, so rows stay from test to test, each test
 * looks for its own ID or code, and a test that changes the key has to put it back. The last tests
 * cover joined lists and the column aliases these need.
 */
#include "common/db/connection.h"
#include "common/entities/entities.h"
#include "common/entities/secret_columns.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace zel;
using namespace zel::entities;
using meta::FieldKind;
using meta::FieldMeta;
using meta::TMemberType;
using zel::testing::TempDatabase;

// A typed value for the i-th column of an entity: distinct per column and
// exact through the database (times on whole seconds, binary fractions).
expr::TValue sampleValue(const FieldMeta &f, int i)
{
    // The values move with i, so a mix-up between two columns of the same kind shows: column 3
    // gets 103, 1003.25 or 4 March 2024, according to its kind.
    switch (f.nullableKind) {
    case NullableKind::Integer: return std::int32_t{100 + i};
    case NullableKind::Double: return 1000.25 + i;
    case NullableKind::String: return "v" + f.name + " ç";
    case NullableKind::Date: return TDate{EncodeDate(2024, 3, 1) + i};
    // The remainder keeps the minutes valid when an entity has more than sixty columns.
    case NullableKind::Time: return TTime{EncodeTime(8, i % 60, 30)};
    case NullableKind::DateTime: return TDateTime{EncodeDate(2024, 3, 1) + i + EncodeTime(14, 7, 9)};
    // A zero byte, 0xFF and a quote are the bytes most likely to be lost if binary data were
    // handled as text anywhere on the way.
    case NullableKind::Bytes: return TBytes{0, 1, 0xFF, static_cast<std::uint8_t>(i), '\''};
    default: break;
    }
    // A column of a new kind fails the test by name, so it cannot slip through unchecked.
    ADD_FAILURE() << f.name << ": no sample for this kind";
    return {};
}

bool sameValue(const expr::TValue &a, const expr::TValue &b)
{
    // Compared first, because the getters below are meant for a value of the matching kind.
    if (a.Kind() != b.Kind())
        return false;
    switch (a.Kind()) {
    // Times are fractions of a day that may be rounded on the way through the database. 1e-8 of a
    // day is just under a millisecond, and the samples use whole seconds.
    case expr::TValueKind::Time: return std::abs(a.GetTime().value - b.GetTime().value) < 1e-8;
    case expr::TValueKind::DateTime: return std::abs(a.GetDateTime().value - b.GetDateTime().value) < 1e-8;
    default: return a.Identical(b);
    }
}

template <class T>
const FieldMeta &primaryField()
{
    // Gives the first nullable field marked as primary, as a reference into the class's own
    // metadata. A class without one throws, as nothing could then be read back by key.
    for (const FieldMeta &f : T::Meta().Fields())
        if (f.kind == FieldKind::Nullable && f.Has(TMemberType::Primary))
            return f;
    throw std::logic_error(T::Meta().ClassName() + " has no primary column");
}

// One checkout database for the suite, its secret columns encrypted with a
// key file beside it.
class Entities : public ::testing::Test {
protected:
    // The database has to exist before encryption is switched on, because the setting is
    // registered under the database's path.
    static void SetUpTestSuite()
    {
        s_db = new TempDatabase(TempDatabase::Schema::Checkout);
        EnableSecretEncryption(database());
    }
    // The codec is removed while s_db still exists, as database() reads the path through it.
    static void TearDownTestSuite()
    {
        persist::SetSecretCodec(database(), nullptr);
        delete s_db;
        s_db = nullptr;
    }
    static std::string database() { return s_db->params().database; }
    static db::Connection &connection() { return s_db->connection(); }

    // Belongs to the two suite functions and is null outside them, so database() and connection()
    // may only be called while the suite runs.
    static TempDatabase *s_db;
};

TempDatabase *Entities::s_db = nullptr;

TEST_F(Entities, EachPostsAndReadsBackEveryColumn)
{
    ForEachEntity([&]<class T>() {
        const meta::ClassMeta &meta = T::Meta();
        SCOPED_TRACE(meta.ClassName());
        // The loops below recognise this field by its address, so Fields() must hand out the same
        // objects on each call.
        const FieldMeta &primary = primaryField<T>();

        T written(&connection());
        written.UsingReference(false);
        // Counts only the fields that receive a sample. The reading loop has to skip the same
        // fields in the same order, or each expected value would belong to another column.
        int i = 0;
        for (const FieldMeta &f : meta.Fields())
            if (f.kind == FieldKind::Nullable && &f != &primary)
                f.GetNullable(written.Self()).SetValueFromTValue(sampleValue(f, i++));
        written.Post();
        const NullableBase &id = primary.GetNullable(written.Self());
        // The key was left empty, so a value here comes from Post. Without it there is nothing to
        // look the row up by.
        ASSERT_TRUE(id.GetHasValue());

        T read(&connection());
        read.UsingReference(false);
        // The second object gets the key alone, so all its other values must come from the
        // database.
        primary.GetNullable(read.Self()).SetValueFromTValue(id.GetValueAsTValue());
        read.Open();
        i = 0;
        for (const FieldMeta &f : meta.Fields()) {
            if (f.kind != FieldKind::Nullable || &f == &primary)
                continue;
            // Advances before the check for ignored columns, because those took a number when the
            // samples were written.
            const expr::TValue expected = sampleValue(f, i++);
            const NullableBase &value = f.GetNullable(read.Self());
            // The column was given a sample above, so finding it empty shows that it was left out
            // of the write.
            if (f.Has(TMemberType::Ignore)) {
                EXPECT_FALSE(value.GetHasValue()) << f.name << " is never written";
                continue;
            }
            EXPECT_TRUE(sameValue(value.GetValueAsTValue(), expected)) << f.name;
            if (!f.Has(TMemberType::Secret))
                continue;
            // In the table itself the secret is encrypted.
            db::ResultSet raw = connection().execute("SELECT " + f.column + " FROM " + meta.Table() +
                                                     " WHERE " + primary.column + " = ?",
                                                     db::Params{id.GetValueAsTValue().GetInteger()});
            std::string stored;
            // Binary secrets need the byte getter; text ones are read as they are. Both must start
            // with the same mark.
            if (f.nullableKind == NullableKind::Bytes) {
                const auto bytes = raw.getBytes(0);
                stored.assign(bytes.begin(), bytes.end());
            } else {
                stored = raw.getString(0);
            }
            EXPECT_TRUE(stored.starts_with("ZENC1:")) << f.name << ": " << stored;
            // The text samples begin with "v" and the column name, so finding that in the table
            // would mean the secret was stored readable.
            EXPECT_EQ(stored.find("v" + f.name), std::string::npos) << f.name;
        }
    });
}

TEST_F(Entities, SecretColumnsAreTheStoresCredentials)
{
    // The comparison depends on order: entities as ForEachEntity visits them, columns as their
    // metadata lists them. Marking another column as secret, or removing a mark, means changing
    // this list too.
    std::vector<std::string> secret;
    ForEachEntity([&]<class T>() {
        for (const FieldMeta &f : T::Meta().Fields())
            if (f.Has(TMemberType::Secret))
                secret.push_back(T::Meta().Table() + "." + f.column);
    });
    EXPECT_EQ(secret, (std::vector<std::string>{
                          "FORMAPAGAMENTO.CHAVEBASIC", "FORMAPAGAMENTO.CHAVEDEVELOPERKEY",
                          "FORMAPAGAMENTO.APICLIENTID", "FORMAPAGAMENTO.APICLIENTSECRET",
                          "FORMAPAGAMENTO.APICERTIFICADOKEY", "FORMAPAGAMENTO.APICERTIFICADOPFX",
                          "FORMAPAGAMENTO.SENHACERTIFICADOPFX", "FORMAPAGAMENTO.APICERTIFICADOCRT",
                          "PONTOVENDA.FILIALCERTIFICADODIGITALPFX", "PONTOVENDA.FILIALSENHACERTIFICADO",
                          "PONTOVENDA.CODIGOTOKEN", "PONTOVENDA.SENHAPOSCONTROLE",
                          "PONTOVENDA.USUARIOPOSCONTROLE", "PONTOVENDA.PKPOSCONTROLE"}));
}

TEST_F(Entities, SaleItemsAndInvoiceAnswerFollowTheirKeys)
{
    TMovimento venda(&connection());
    venda.UsingReference(false);
    venda.Status.SetValue("I");
    // The item belongs to the sale and is not told the sale's ID, which does not exist yet.
    // Posting the sale has to fill it in, as the check on MovimentoId below shows.
    TMovimentoItem &item = venda.Add();
    item.Sequencial.SetValue(1);
    item.ProdutoId.SetValue(7);
    item.Quantidade.SetValue(2.0);
    venda.Post();
    ASSERT_TRUE(venda.Id.GetHasValue());

    TMovimento lida(&connection());
    lida.UsingReference(false);
    lida.Id.SetValue(venda.Id.GetValue());
    // Opening the sale by its ID also loads its items.
    lida.Open();
    ASSERT_EQ(lida.Count(), 1u);
    EXPECT_EQ(lida[0].MovimentoId.GetValue(), venda.Id.GetValue());
    EXPECT_EQ(lida[0].Quantidade.GetValue(), 2.0);

    // The answer is one row per sale, replaced by a later one.
    for (const char *cstat : {"110", "100"}) {
        // Each round starts with a new object that knows only the sale, so the second Post has to
        // find the row of the first by that key and turn "110" into "100".
        TNFe nfe(&connection());
        nfe.MovimentoId.SetValue(venda.Id.GetValue());
        nfe.CStat.SetValue(cstat);
        nfe.Post();
    }
    db::ResultSet rows = connection().execute("SELECT CSTAT FROM NFE WHERE MOVIMENTOID = ?",
                                              db::Params{venda.Id.GetValue()});
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.getString(0), "100");
}

TEST_F(Entities, SecretStoredBeforeEncryptionReadsAsItIs)
{
    // Written with plain SQL, past the entity and its encryption, to get the row of a database
    // from before secrets were encrypted.
    const int id = connection()
                       .execute("INSERT INTO PONTOVENDA (CODIGO, CODIGOTOKEN, FILIALCERTIFICADODIGITALPFX) "
                                "VALUES ('PLAIN', 'csc-in-clear', ?) RETURNING ID",
                                db::Params{db::Bytes{'M', 'I', 'I'}})
                       .getInt(0);
    TPontoVenda pv(&connection());
    // Open looks the row up by the code here, without an ID, and fills in the ID along with the
    // other columns.
    pv.Codigo.SetValue("PLAIN");
    pv.Open();
    EXPECT_EQ(pv.Id.GetValue(), id);
    // A stored value without the "ZENC1:" mark is taken as plain and handed over unchanged, both
    // for text and for bytes.
    EXPECT_EQ(pv.CodigoToken.GetValue(), "csc-in-clear");
    EXPECT_EQ(pv.FilialCertificadoDigitalPfx.GetValue(), (TBytes{'M', 'I', 'I'}));

    // Written again, it is encrypted.
    pv.Post();
    EXPECT_TRUE(connection()
                    .execute("SELECT CODIGOTOKEN FROM PONTOVENDA WHERE ID = ?", db::Params{id})
                    .getString(0)
                    .starts_with("ZENC1:"));
}

TEST_F(Entities, FailedWriteMasksTheSecrets)
{
    TPontoVenda pv(&connection());
    pv.UsingReference(false);
    pv.Codigo.SetValue("MASK");
    pv.CodigoToken.SetValue("csc-que-nao-aparece");
    // The secret itself is valid. It is this other column that makes the database refuse the row,
    // so the error arises while the secret is part of the same write.
    pv.Descricao.SetValue(std::string(300, 'x'));  // longer than the column
    try {
        pv.Post();
        // FAIL records the failure and returns from the test instead of throwing, so the handler
        // below does not take it for the expected error.
        FAIL() << "the write should fail";
    } catch (const std::exception &e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("PONTOVENDA"), std::string::npos) << message;
        // Neither the readable secret nor its encrypted form may appear in the message, while the
        // table's name must, so that the error can still be traced.
        EXPECT_EQ(message.find("csc-que-nao-aparece"), std::string::npos) << message;
        EXPECT_EQ(message.find("ZENC1:"), std::string::npos) << message;
    }
}

TEST_F(Entities, WrongOrMissingKeyFileGivesAClearError)
{
    TFormaPagamento forma(&connection());
    forma.Codigo.SetValue("PIX");
    forma.ApiClientSecret.SetValue("segredo-do-banco");
    forma.Post();

    // Reads the row with whichever key is set at the time and returns the error text. A read that
    // succeeds counts as a failure.
    const auto openError = [&] {
        TFormaPagamento lida(&connection());
        lida.Codigo.SetValue("PIX");
        try {
            lida.Open();
        } catch (const std::exception &e) {
            // After a failed read the field has to stay empty, so that encrypted text can never
            // pass for the secret.
            EXPECT_FALSE(lida.ApiClientSecret.GetHasValue());
            return std::string{e.what()};
        }
        ADD_FAILURE() << "no error";
        return std::string{};
    };

    // Another key (a database copied without its key file, then given a new one).
    const fs::path otherKey = s_db->folder() / "other.key";
    // Encrypting something once brings the key file into being; the result is not needed. Without
    // this step the read would complain of a missing key, as in the next case, and not of a wrong
    // one.
    SecretCipher(otherKey).Encrypt("x", "T.C");
    EnableSecretEncryption(database(), otherKey);
    std::string message = openError();
    EXPECT_NE(message.find("FORMAPAGAMENTO.APICLIENTSECRET"), std::string::npos) << message;
    EXPECT_NE(message.find("does not decrypt"), std::string::npos) << message;

    // Nothing was ever encrypted with this key, so its file does not exist. Reading must report
    // that, as a freshly made key could not open the stored secret.
    EnableSecretEncryption(database(), s_db->folder() / "missing.key");
    message = openError();
    EXPECT_NE(message.find("missing"), std::string::npos) << message;

    // Restores the key the suite started with, which the other tests depend on. The read below
    // also shows that the failed attempts left the stored secret intact.
    EnableSecretEncryption(database());
    TFormaPagamento lida(&connection());
    lida.Codigo.SetValue("PIX");
    lida.Open();
    EXPECT_EQ(lida.ApiClientSecret.GetValue(), "segredo-do-banco");
}

} // namespace

namespace {

// Every column but the primary key gets a sample value (first at `offset`).
template <class T>
void fillSamples(T &object, int offset)
{
    // The offset makes objects differ from one another: the first integer column is 100 with
    // offset 0 and 140 with offset 40. Ignored columns take a number too.
    int i = offset;
    for (const FieldMeta &f : T::Meta().Fields())
        if (f.kind == FieldKind::Nullable && !f.Has(TMemberType::Primary))
            f.GetNullable(object.Self()).SetValueFromTValue(sampleValue(f, i++));
}

template <class T>
void expectSameColumns(const T &read, const T &written)
{
    SCOPED_TRACE(T::Meta().ClassName());
    for (const FieldMeta &f : T::Meta().Fields()) {
        // Ignored columns are never stored, so the object read has nothing in them to compare. The
        // primary key is not skipped: Post put it in the written object, and the read one must
        // have the same.
        if (f.kind != FieldKind::Nullable || f.Has(TMemberType::Ignore))
            continue;
        // Self() is not available on a const object. The cast is only used for reading, and
        // neither object is changed.
        const NullableBase &a = f.GetNullable(const_cast<T &>(read).Self());
        const NullableBase &b = f.GetNullable(const_cast<T &>(written).Self());
        // Leaves only this helper, so the calling test goes on with its next comparison.
        ASSERT_TRUE(a.GetHasValue()) << f.name;
        EXPECT_TRUE(sameValue(a.GetValueAsTValue(), b.GetValueAsTValue())) << f.name;
    }
}

} // namespace

// The join lists the checkout uses, against its own schema: every joined
// column's alias must be a name Firebird takes (31 bytes at most).
TEST_F(Entities, EveryJoinListReadsTheJoinedRows)
{
    TProduto produto(&connection());
    produto.UsingReference(false);
    // The samples go in first and the code afterwards, as filling would overwrite it. The
    // promotion and the price rule get the same "JOIN1", which is what links the three rows.
    fillSamples(produto, 0);
    produto.Codigo.SetValue("JOIN1");
    produto.Post();
    TPromocaoItem promocao(&connection());
    promocao.UsingReference(false);
    fillSamples(promocao, 40);
    promocao.ProdutoCodigo.SetValue("JOIN1");
    promocao.Post();
    TRegraPreco regra(&connection());
    regra.UsingReference(false);
    fillSamples(regra, 50);
    regra.ProdutoCodigo.SetValue("JOIN1");
    regra.Post();

    TMovimento venda(&connection());
    venda.UsingReference(false);
    fillSamples(venda, 0);
    // Posted ahead of its item and invoice, because both need the ID that this assigns.
    venda.Post();
    TMovimentoItem item(&connection());
    item.UsingReference(false);
    fillSamples(item, 60);
    item.MovimentoId.SetValue(venda.Id.GetValue());
    item.Post();
    TNFe nfe(&connection());
    fillSamples(nfe, 90);
    nfe.MovimentoId.SetValue(venda.Id.GetValue());
    nfe.Post();

    {
        TPesquisaProduto lista(&connection());
        // The comparisons here are between column objects: they build the condition for the query
        // in `filter` instead of giving a result at once. Naming "JOIN1" leaves out the products
        // that other tests put in the same table.
        lista.Table([](TProduto &p, TPromocaoItem &promo, expr::TValueExpression &filter) {
            filter = p.Codigo == "JOIN1" && promo.Preco > 0;
        });
        ASSERT_EQ(lista.Count(), 1u) << lista.LastQuery();
        // lista[0] is the product, and item 0 of Join0 is the promotion from the same row of the
        // result.
        expectSameColumns(lista[0], produto);
        expectSameColumns(*lista.Join0().Item(0), promocao);
    }
    {
        TPesRegraPrecoProduto lista(&connection());
        lista.Table([](TRegraPreco &r, TProduto &p, expr::TValueExpression &filter) {
            filter = r.ProdutoCodigo == "JOIN1" && p.Codigo == "JOIN1";
        });
        ASSERT_EQ(lista.Count(), 1u) << lista.LastQuery();
        expectSameColumns(lista[0], regra);
        expectSameColumns(*lista.Join0().Item(0), produto);
    }
    {
        persist::TDataObjectList<TMovimento, TMovimentoItem, TNFe> lista(&connection());
        lista.Table([&](TMovimento &m, TMovimentoItem &i, TNFe &n, expr::TValueExpression &filter) {
            filter = m.Id == venda.Id.GetValue() && i.PercentualDesconto >= 0 && n.MovimentoId == venda.Id.GetValue();
        });
        ASSERT_EQ(lista.Count(), 1u) << lista.LastQuery();
        // "MOVIMENTOITEM$PERCENTUALDESCONTO" has 32 characters, one too many, so the query must
        // show the shortened form. Only its fixed start is searched for.
        EXPECT_NE(lista.LastQuery().find("\"MOVIMENTOITEM\".\"PERCENTUALDESCONTO\" MOVIMENTOITEM$PERCENTUA$"),
                  std::string::npos)
            << lista.LastQuery();
        // Both arguments must have the same type for the template to accept them, hence the cast
        // to the plain sale.
        expectSameColumns(static_cast<const TMovimento &>(lista[0]), venda);
        expectSameColumns(*lista.Join0().Item(0), item);
        expectSameColumns(*lista.Join1().Item(0), nfe);
    }
}

TEST(JoinedColumnAlias, FitsAFirebirdNameAndStaysDistinct)
{
    using persist::detail::JoinedColumnAlias;
    EXPECT_EQ(JoinedColumnAlias("Produto", "Codigo"), "PRODUTO$CODIGO");
    // 15 + 1 + 15 = 31, exactly the limit, so the name is kept whole.
    const std::string exact = JoinedColumnAlias("ABCDEFGHIJKLMNO", "PQRSTUVWXYZ1234");  // 31 bytes
    EXPECT_EQ(exact, "ABCDEFGHIJKLMNO$PQRSTUVWXYZ1234");
    const std::string a = JoinedColumnAlias("MOVIMENTOITEM", "PERCENTUALDESCONTO");
    // These names differ from the first only after the point where the alias is cut, so the shared
    // start cannot tell them apart. The rest of the alias has to, within the eight characters that
    // remain.
    const std::string b = JoinedColumnAlias("MOVIMENTOITEM", "PERCENTUALDESCONTO2");
    const std::string c = JoinedColumnAlias("MOVIMENTOITEM", "PERCENTUALDESCONTX");
    for (const std::string &alias : {a, b, c}) {
        EXPECT_LE(alias.size(), 31u) << alias;
        EXPECT_EQ(alias.rfind("MOVIMENTOITEM$PERCENTUA", 0), 0u) << alias;
    }
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    // Letter case makes no difference, and the same names give the same alias each time.
    EXPECT_EQ(a, JoinedColumnAlias("movimentoitem", "PercentualDesconto"));
}
