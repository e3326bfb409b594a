#include "common/db/checkout_schema.h"
#include "common/db/connection.h"
#include "common/db/table_columns.h"
#include "common/util/datetime.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using zel::db::Connection;
using zel::db::FieldType;
using zel::db::Params;
using zel::db::ResultSet;
using zel::testing::TempDatabase;

enum Kind { Integer, Double, String, TDate, TTime, TDateTime, Bytes };

struct ExpectedColumn {
    const char *name;
    Kind kind;
};

struct ExpectedTable {
    const char *name;
    std::vector<ExpectedColumn> columns;
};

// The tables and columns of the checkout database, in declaration order,
// with the value types of the entities that map them.
const std::vector<ExpectedTable> &expectedTables()
{
    static const std::vector<ExpectedTable> tables = {
        {"MOVIMENTO", {{"ID", Integer}, {"DATAEMISSAO", TDate}, {"SERIE", String}, {"NUMERO", String},
            {"VENDEDORCODIGO", String}, {"CLIENTECODIGO", String}, {"CONDICAOPAGAMENTOCODIGO", String},
            {"CPFCLIENTEMOVIMENTO", String}, {"NATUREZACODIGO", String}, {"PONTOVENDACODIGO", String},
            {"DESCONTO", Double}, {"PERCENTUALDESCONTO", Double}, {"VALORBRUTO", Double}, {"VALORLIQUIDO", Double},
            {"STATUS", String}, {"CLIENTEID", Integer}, {"CONDICAOPAGAMENTOID", Integer}, {"PONTOVENDAID", Integer},
            {"SESSAOCAIXAID", Integer}, {"INTEGRADO", String}, {"USUARIOID", Integer}, {"DESPESA", Double},
            {"HORAINSERCAO", TTime}, {"TABELAPRECOCODIGO", Integer}, {"CANCELADORETAGUARDA", String}}},
        {"MOVIMENTOITEM", {{"ID", Integer}, {"SEQUENCIAL", Integer}, {"MOVIMENTOID", Integer}, {"PRODUTOID", Integer},
            {"PRODUTOCODIGO", String}, {"QUANTIDADE", Double}, {"PRECOUNITARIO", Double}, {"PRECOTOTAL", Double},
            {"DESCONTOITEM", Double}, {"PERCENTUALDESCONTO", Double}, {"NATUREZACODIGO", String},
            {"VALORDESCONTO", Double}, {"BASECALCULOICMS", Double}, {"ALIQUOTAICMS", Double}, {"VALORICMS", Double},
            {"BASECALCULOPIS", Double}, {"ALIQUOTAPIS", Double}, {"VALORPIS", Double}, {"BASECALCULOCOFINS", Double},
            {"ALIQUOTACOFINS", Double}, {"VALORCOFINS", Double}, {"STATUS", String}, {"CUSTOUNITARIO", Double},
            {"PROMOCAOCODIGO", Integer}, {"RATEIODESPESA", Double}, {"HORAINSERCAO", TTime}}},
        {"LANCAMENTO", {{"ID", Integer}, {"SEQUENCIAL", Integer}, {"NUMEROLANCAMENTO", String},
            {"MOVIMENTOID", Integer}, {"CLIENTEID", Integer}, {"DATAEMISSAO", TDate}, {"DATABAIXA", TDate},
            {"DATAVENCIMENTO", TDate}, {"VALORORIGINAL", Double}, {"VALORBAIXADO", Double},
            {"VALORLANCAMENTO", Double}, {"STATUS", String}, {"PARCELA", Integer}, {"NUMEROPARCELAS", Integer},
            {"CONTACAIXAID", Integer}, {"NUMEROAUTORIZACAO", String}, {"NUMERONSU", String},
            {"FORMAPAGAMENTOID", Integer}, {"SESSAOCAIXAID", Integer}, {"SESSAOCAIXAOPERACAO", String},
            {"CODIGOBANCO", String}, {"CODIGOAGENCIA", String}, {"CONTACORRENTE", String}, {"NUMEROCHEQUE", String},
            {"DATAVENCIMENTOCHEQUE", TDate}, {"NOMINALCHEQUE", String}, {"CNPJCPFCHEQUE", String},
            {"TELEFONECHEQUE", String}, {"NUMEROPARCELACARTAO", Integer}, {"PARCELACARTAO", Integer},
            {"HORAINSERCAO", TTime}, {"IDTRANSACAOPIX", String}, {"HISTORICO", String}, {"ENDTOENDIDPIX", String},
            {"IDBANDEIRACARTAOSEFAZ", Integer}, {"TERMINALTEF", String}}},
        {"NFE", {{"ID", Integer}, {"MOVIMENTOID", Integer}, {"CHAVEACESSO", String}, {"NUMEROLOTE", String},
            {"NUMERORECIBO", String}, {"CSTAT", String}, {"XMOTIVO", String}, {"PROTOCOLO", String},
            {"STATUSNFE", Integer}, {"DIGESTVALUE", String}, {"IDLOTE", Integer}, {"TIPOEMISSAO", Integer},
            {"NPROTEPEC", String}, {"DHRECTOEPEC", TDateTime}, {"DATAAUTORIZACAO", TDateTime}, {"XMLNFE", Bytes}}},
        {"PRODUTO", {{"ID", Integer}, {"CODIGO", String}, {"DESCRICAO", String}, {"PRECO", Double}, {"SALDO", Double},
            {"FABRICANTE", String}, {"FABRICANTECODIGO", String}, {"NCM", String}, {"CEST", String},
            {"TABELAPRECOCODIGO", Integer}, {"ALIQUOTAICMS", Double}, {"ALIQUOTAPIS", Double},
            {"ALIQUOTACOFINS", Double}, {"NATUREZACODIGO", String}, {"CODIGOBARRAS", String}, {"UNIDADE", String},
            {"CSTPISCOFINS", String}, {"CSTICMS", String}, {"TIPONATICMS", String}, {"ORIGEMMERCADORIA", String},
            {"CFOP", String}, {"CUSTOUNITARIO", Double}, {"ATIVO", String}, {"CODIGOBALANCA", String},
            {"CSOSNICMS", String}, {"USAREGRAPRECO", String}, {"PRECOPRAZO", Double}, {"USABALANCA", String},
            {"REDUCAOBASEICMS", Double}, {"USAKIT", String}, {"REFERENCIAFAB2", String}}},
        {"PROMOCAOITEM", {{"ID", Integer}, {"CODIGO", Integer}, {"PRODUTOCODIGO", String}, {"PRECO", Double},
            {"DATAINICIO", TDate}, {"DATAFIM", TDate}}},
        {"REGRAPRECO", {{"ID", Integer}, {"PRODUTOCODIGO", String}, {"SEQUENCIAL", Integer},
            {"QUANTIDADEINICIAL", Double}, {"QUANTIDADEFINAL", Double}, {"PRECO", Double}}},
        {"TABELAPRECO", {{"ID", Integer}, {"CODIGO", Integer}, {"ACRESCIMODESCONTO", Double}, {"ATIVO", String}}},
        {"CLIENTE", {{"ID", Integer}, {"CODIGO", String}, {"NOME", String}, {"NOMEFANTASIA", String},
            {"CPFCNPJ", String}, {"IE", String}, {"FISJUR", String}, {"RUA", String}, {"NUMERO", String},
            {"BAIRRO", String}, {"COMPLEMENTO", String}, {"CEP", String}, {"CIDADE", String},
            {"CIDADECODIGO", String}, {"ESTADO", String}, {"PAIS", String}, {"TABELAPRECOID", Integer},
            {"ATIVO", String}, {"TABELAPRECOCODIGO", Integer}, {"LIMITECREDITO", String}, {"TIPOVENCIMENTO", String},
            {"DIAFIXOVENCIMENTO", Integer}, {"DIASEMANAVENCIMENTO", String}}},
        {"CONDICAOPAGAMENTO", {{"ID", Integer}, {"CODIGO", String}, {"NOME", String}, {"NUMEROPARCELAS", Integer},
            {"INTERVALODIASPARCELA", Integer}, {"DIASUTEIS", String}, {"AVISTA", String}, {"DIASPARCELA1", Integer},
            {"PRECOCONDICAO", Integer}}},
        {"FORMAPAGAMENTO", {{"ID", Integer}, {"CODIGO", String}, {"NOME", String}, {"TIPOPRIMITIVO", Integer},
            {"TIPOTRANSACAOCARTAO", Integer}, {"TIPOGPTEF", Integer}, {"BANDEIRACARTAO", Integer},
            {"DIASUTEIS", String}, {"DIASVENCIMENTO", Integer}, {"SOLICITACARTAOCHEQUE", String},
            {"CNPJADMCARTAO", String}, {"ATIVO", String}, {"USAINTEGRACAOPIX", String},
            {"BANCOINTEGRACAOPIX", Integer}, {"CHAVEBASIC", String}, {"CHAVEDEVELOPERKEY", String},
            {"APICLIENTID", String}, {"APICLIENTSECRET", String}, {"CHAVEPIX", String}, {"APICERTIFICADOKEY", Bytes},
            {"AMBIENTEPIX", Integer}, {"APICERTIFICADOPFX", Bytes}, {"SENHACERTIFICADOPFX", String},
            {"APICERTIFICADOCRT", Bytes}, {"USAINTEGRACAOPOSCONTROLE", String}, {"TERMINALPOSCONTROLE", String}}},
        {"BANCO", {{"ID", Integer}, {"CODIGOBANCO", String}, {"NOME", String}}},
        {"IBPT", {{"ID", Integer}, {"NCM", String}, {"EX", Integer}, {"TABELA", Integer},
            {"ALIQUOTANACIONAL", Double}, {"ALIQUOTAIMPORTADA", Double}, {"ALIQUOTAESTADUAL", Double},
            {"ALIQUOTAMUNICIPAL", Double}, {"CHAVE", String}, {"DATAIBPT", TDate}}},
        {"CONFIG", {{"ID", Integer}, {"ATIVO", String}, {"PATHBANCOSERVER", String}, {"IPSERVER", String},
            {"PONTOVENDAID", Integer}}},
        {"PONTOVENDA", {{"ID", Integer}, {"CODIGO", String}, {"DESCRICAO", String}, {"CONTACAIXACODIGO", String},
            {"CONTACAIXAID", Integer}, {"SERIE", String}, {"ULTIMONUMERO", String}, {"FILIALRAZAOSOCIAL", String},
            {"FILIALNOMEFANTASIA", String}, {"FILIALINSCRICAOESTADUAL", String}, {"FILIALCNPJ", String},
            {"FILIALRUA", String}, {"FILIALNUMERO", String}, {"FILIALBAIRRO", String}, {"FILIALCOMPLEMENTO", String},
            {"FILIALCIDADENOME", String}, {"FILIALCIDADEIBGE", String}, {"FILIALESTADO", String},
            {"FILIALCEP", String}, {"FILIALTELEFONE", String}, {"FILIALEMAIL", String},
            {"FILIALCERTIFICADODIGITALPFX", Bytes}, {"FILIALSENHACERTIFICADO", String},
            {"CODIGOCLIENTECONSUMIDOR", String}, {"TIPODOCUMENTOFINANCEIRO", String}, {"CODIGOTOKEN", String},
            {"NUMEROTOKEN", Integer}, {"CONDICAOPAGAMENTOCODIGO", String}, {"TIPORETORNOBALANCA", String},
            {"FISCAL", String}, {"DATAIBPT", TDate}, {"USATEF", String}, {"VALORMAXIMOSEMCPF", Double},
            {"FILIALCODIGOREGIMETRIBUTARIO", Integer}, {"FILIALAMBIENTENFE", Integer},
            {"ULTIMOUSUARIOLOGADO", String}, {"USAANIMACAO", String}, {"TEMPOAUTOSINC", Integer}, {"SERIE2", String},
            {"ULTIMONUMERO2", String}, {"CONFIRMAIMPRESSAO", String}, {"IMPRESSORAPADRAO", String},
            {"SESSAOVISUALIZADIFERENCA", String}, {"FILIALLOGOMARCA", Bytes}, {"BALANCAMODELO", Integer},
            {"BALANCAPORTA", Integer}, {"BALANCABAUDRATE", Integer}, {"BALANCADATABITS", Integer},
            {"BALANCAPARITY", Integer}, {"BALANCASTOPBITS", Integer}, {"BALANCAHANDSHAKING", Integer},
            {"TEMPOAUTOSINCALTERADOS", Integer}, {"FILIALDADOSPROCON", String}, {"VERIFICALIMITECREDITO", String},
            {"ULTIMONUMEROALTERADO", String}, {"OPERADORATEF", Integer}, {"ULTIDVENDARETAGUARDA", Integer},
            {"MODIMPRESSORANAOFISCAL", String}, {"DATAINICIOEVENTOFISCAL", TDate}, {"UFVIGENCIAEVENTOFISCAL", String},
            {"NUMVIASSANGRIA", Integer}, {"NUMVIASSUPRIMENTO", Integer}, {"NUMVIASSESSAO", Integer},
            {"TEFCAMINHOARQUIVO", String}, {"TEFNUMEROVIAS", Integer}, {"TEFCODIGOLOJASITEF", String},
            {"TEFENDERECOIPSITEF", String}, {"TEFNUMEROTERMINALSITEF", String}, {"TEFMAXCARTOES", Integer},
            {"TEFCONFIRMARANTESDAIMPRESSAO", String}, {"BLOQUEIOSALDOTIPO", String},
            {"BLOQUEIOSALDONUMAVISO", Integer}, {"BLOQUEIOSALDOQTDAVISO", Integer}, {"BLOQUEIOSALDOVALORMAX", Double},
            {"SENHAPOSCONTROLE", String}, {"USUARIOPOSCONTROLE", String}, {"IDPRODUTOPOSCONTROLE", String},
            {"PKPOSCONTROLE", String}, {"BLOQUEIOCARGACOMPLETA", String}, {"DATACARGACOMPLETA", TDate},
            {"ULTIDSESSAORETAGUARDA", Integer}}},
        {"USUARIO", {{"ID", Integer}, {"CODIGO", Integer}, {"NOME", String}, {"SENHA", String},
            {"SUPERVISOR", String}, {"PERCENTUALDESCONTOMOVIMENTO", Double}, {"PERCENTUALDESCONTOITEM", Double}}},
        {"VERSAO", {{"ID", Integer}, {"DATA", TDate}, {"HORA", TTime}, {"VERSAO", String}}},
        {"CONTACAIXA", {{"ID", Integer}, {"CODIGO", String}, {"DESCRICAO", String}, {"CONTROLASESSAO", String},
            {"USUARIOABERTURACODIGO", Integer}, {"USUARIOEXCLUSIVOSESSAO", String}}},
        {"SESSAOCAIXA", {{"ID", Integer}, {"LANCAMENTOIDABERTURA", Integer}, {"SESSAOABERTURA", TDateTime},
            {"SESSAOFECHAMENTO", TDateTime}, {"STATUS", String}, {"CONTACAIXAID", Integer},
            {"USUARIOSESSAOID", Integer}, {"INTEGRADO", String}}},
        {"SESSAOCAIXAFECHAMENTO", {{"ID", Integer}, {"SESSAOCAIXAID", Integer}, {"FORMAPAGAMENTOID", Integer},
            {"VALORMOVIMENTADO", Double}, {"VALORFECHAMENTO", Double}, {"VALORABERTURA", Double},
            {"VALORDIFERENCA", Double}}},
        {"BANDEIRACARTAO", {{"ID", Integer}, {"CODIGO", String}, {"NOME", String}}},
    };
    return tables;
}

bool matches(Kind kind, FieldType type)
{
    switch (kind) {
    case Integer: return type == FieldType::Integer;
    case Double: return type == FieldType::Double;
    case String: return type == FieldType::VarChar || type == FieldType::BlobText;
    case TDate: return type == FieldType::Date;
    case TTime: return type == FieldType::Time;
    case TDateTime: return type == FieldType::Timestamp;
    case Bytes: return type == FieldType::BlobBinary;
    }
    return false;
}

class CheckoutSchema : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_db = new TempDatabase(TempDatabase::Schema::Checkout); }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }
    Connection &connection() { return s_db->connection(); }

    static TempDatabase *s_db;
};

TempDatabase *CheckoutSchema::s_db = nullptr;

TEST_F(CheckoutSchema, TablesAndColumnsFollowTheEntities)
{
    std::vector<std::string> expectedNames;
    for (const ExpectedTable &table : expectedTables()) {
        expectedNames.push_back(table.name);
        SCOPED_TRACE(table.name);
        auto columns = zel::db::tableColumns(connection(), table.name);
        ASSERT_EQ(columns.size(), table.columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i].name, table.columns[i].name) << "position " << i;
            EXPECT_TRUE(matches(table.columns[i].kind, columns[i].type))
                << columns[i].name << " is " << columns[i].typeText();
            // Only the key refuses NULL: empty values are written as NULL.
            EXPECT_EQ(columns[i].notNull, columns[i].name == "ID") << columns[i].name;
        }
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(zel::db::tableNames(connection()), expectedNames);
}

TEST_F(CheckoutSchema, SeedRowsAreThere)
{
    ResultSet versao = connection().execute("SELECT DATA, HORA, VERSAO FROM VERSAO");
    ASSERT_EQ(versao.rowCount(), 1u);
    EXPECT_EQ(versao.getString("VERSAO"), "25.05.01");
    EXPECT_EQ(versao.getDate("DATA").value, zel::Date());
    EXPECT_FALSE(versao.isNull("HORA"));

    ResultSet config = connection().execute("SELECT ATIVO, PONTOVENDAID FROM CONFIG");
    ASSERT_EQ(config.rowCount(), 1u);
    EXPECT_EQ(config.getString("ATIVO"), "T");
    EXPECT_TRUE(config.isNull("PONTOVENDAID"));
}

TEST_F(CheckoutSchema, SearchedColumnsAreIndexed)
{
    const std::vector<std::pair<std::string, std::string>> searched = {
        {"PRODUTO", "CODIGOBARRAS"}, {"PRODUTO", "CODIGO"},        {"MOVIMENTOITEM", "MOVIMENTOID"},
        {"LANCAMENTO", "MOVIMENTOID"}, {"LANCAMENTO", "SESSAOCAIXAID"}, {"NFE", "MOVIMENTOID"},
        {"MOVIMENTO", "STATUS"},     {"CLIENTE", "CODIGO"},        {"IBPT", "NCM"},
        {"PROMOCAOITEM", "PRODUTOCODIGO"}, {"SESSAOCAIXA", "CONTACAIXAID"}, {"BANDEIRACARTAO", "CODIGO"},
    };
    for (const auto &[table, column] : searched) {
        // The column leads some index of the table.
        ResultSet rs = connection().execute(
            "SELECT COUNT(*) FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
            "WHERE I.RDB$RELATION_NAME = ? AND S.RDB$FIELD_NAME = ? AND S.RDB$FIELD_POSITION = 0",
            Params{table, column});
        EXPECT_GT(rs.getInt(0), 0) << table << "." << column;
    }
}

TEST_F(CheckoutSchema, EmbeddedScriptIsTheSourceScript)
{
    EXPECT_EQ(std::string{zel::db::checkoutSchemaScript()},
              zel::testing::readFile(std::filesystem::path{ZEL_SOURCE_DIR} / "db" / "checkout.sql"));
}

TEST(CheckoutSchemaIds, EveryTableGetsItsIdFromItsGenerator)
{
    TempDatabase db{TempDatabase::Schema::Checkout};
    Connection &c = db.connection();
    for (const ExpectedTable &table : expectedTables()) {
        SCOPED_TRACE(table.name);
        const std::string insert = std::string{"INSERT INTO "} + table.name + " DEFAULT VALUES RETURNING ID";
        int first = c.execute(insert).getInt("ID");
        int second = c.execute(insert).getInt("ID");
        EXPECT_GT(first, 0);
        EXPECT_EQ(second, first + 1);
        // A given id is kept.
        EXPECT_EQ(c.execute(std::string{"INSERT INTO "} + table.name + " (ID) VALUES (1000) RETURNING ID").getInt(0),
                  1000);
    }
}

TEST(CheckoutSchemaIds, SaleAndSessionIdsJumpPastTheBackOfficeIds)
{
    TempDatabase db{TempDatabase::Schema::Checkout};
    Connection &c = db.connection();
    // Without a point of sale the generators count from 1.
    EXPECT_EQ(c.execute("INSERT INTO MOVIMENTO (STATUS) VALUES ('I') RETURNING ID").getInt(0), 1);

    int pdv = c.execute("INSERT INTO PONTOVENDA (CODIGO, ULTIDVENDARETAGUARDA, ULTIDSESSAORETAGUARDA) "
                        "VALUES ('001', 500, 70) RETURNING ID")
                  .getInt(0);
    c.execute("UPDATE CONFIG SET PONTOVENDAID = ? WHERE ATIVO = 'T'", Params{pdv});

    // Next value 2 is not above 500: the generator advances by 500 + 2000.
    EXPECT_EQ(c.execute("INSERT INTO MOVIMENTO (STATUS) VALUES ('I') RETURNING ID").getInt(0), 2502);
    EXPECT_EQ(c.execute("INSERT INTO MOVIMENTO (STATUS) VALUES ('I') RETURNING ID").getInt(0), 2503);
    EXPECT_EQ(c.execute("INSERT INTO SESSAOCAIXA (STATUS) VALUES ('A') RETURNING ID").getInt(0), 2071);
    EXPECT_EQ(c.execute("INSERT INTO SESSAOCAIXA (STATUS) VALUES ('A') RETURNING ID").getInt(0), 2072);

    // A second active configuration row does not stop sales from being written.
    c.execute("INSERT INTO CONFIG (ATIVO, PONTOVENDAID) VALUES ('T', ?)", Params{pdv});
    EXPECT_EQ(c.execute("INSERT INTO MOVIMENTO (STATUS) VALUES ('I') RETURNING ID").getInt(0), 2504);
}

} // namespace
