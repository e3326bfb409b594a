// The master-data loads over a seeded back office on the private server.

#include "store_server/tests/halvex_fixture.h"

#include "common/util/base64.h"

namespace {

using namespace zel;
using namespace zel::halvex;
using namespace zel::halvex::test;
using json::StrToBasicJson;
using Names = std::vector<std::string>;

std::string field(const json::TBasicJson *rows, const std::string &key, const std::string &value,
                  const std::string &column)
{
    const json::TBasicJson *r = row(rows, key, value);
    if (!r)
        return "<no row " + key + "=" + value + ">";
    const json::TBasicJson *v = r->Find(column);
    if (!v)
        return "<no column " + column + ">";
    return v->JsonType() == json::TJSonType::jtNull ? "null" : v->AsString();
}

Names column(const json::TBasicJson *rows, const std::string &key)
{
    Names values;
    for (std::size_t i = 0; rows && i < rows->Count(); ++i)
        values.push_back(rows->Child(i).Find(key)->AsString());
    return values;
}

int flagsAt(db::Connection &c, const std::string &where)
{
    return c.execute("SELECT COUNT(*) FROM TINTEGRACAOEXP WHERE SYNC_FLAG = 1 AND " + where).getInt(0);
}

TEST(HalvexCargas, FullLoadDatasetsInOrderWithTheirEncodings)
{
    BackOffice bo;
    THalvexModule halvex(settingsFor({bo.path()}));
    std::string reply;
    halvex.CargaCompleta("003", reply, bo.path());
    const auto json = StrToBasicJson(reply);

    // The back office has no IBPT rows: that dataset is left out.
    EXPECT_EQ(datasetNames(*json),
              (Names{"Condicao_de_Pagamento", "Clientes", "Tabela_Preco", "Produtos", "Promocao", "Forma_Pagamento",
                     "Ponto_de_Venda", "Regra_de_Preco", "Usuarios", "Conta_Caixa", "Banco", "Bandeira_Cartao"}))
        << reply;
    // Numbers as numbers, -1 for a first period of 0 days, the price choice.
    EXPECT_NE(reply.find(R"({"Condicao_de_Pagamento":[{"CODIGO":"30D","NOME":"30 dias","NUMEROPARCELAS":2,)"
                         R"("DIASPARCELA1":30,"INTERVALODIASPARCELA":30,"AVISTA":"F","DIASUTEIS":"T","PRECOCONDICAO":2},)"
                         R"({"CODIGO":"AV","NOME":"A vista","NUMEROPARCELAS":1,"DIASPARCELA1":-1,)"
                         R"("INTERVALODIASPARCELA":0,"AVISTA":"T","DIASUTEIS":"F","PRECOCONDICAO":1}]})"),
              std::string::npos)
        << reply;
    // Pure ASCII: accents as \u escapes; dates day first.
    EXPECT_NE(reply.find(R"("CIDADE":"S\u00E3o Paulo")"), std::string::npos);

    const auto *clientes = dataset(*json, "Clientes");
    EXPECT_EQ(column(clientes, "CODIGO"), (Names{"ADM1", "C0001", "C0004", "C0005", "O'B", "OB"}));
    EXPECT_EQ(field(clientes, "CODIGO", "C0001", "COMPLEMENTO"), "null");
    EXPECT_EQ(field(clientes, "CODIGO", "C0001", "ATIVO"), "T");
    EXPECT_EQ(field(clientes, "CODIGO", "C0001", "LIMITECREDITO"), "T");
    EXPECT_EQ(field(clientes, "CODIGO", "C0004", "LIMITECREDITO"), "F");
    EXPECT_EQ(field(clientes, "CODIGO", "C0001", "CIDADECODIGO"), "3550308");

    const auto *produtos = dataset(*json, "Produtos");
    EXPECT_EQ(column(produtos, "CODIGO"), (Names{"P001", "P002"}));
    EXPECT_EQ(field(produtos, "CODIGO", "P001", "ATIVO"), "F"); // INATIVO NULL
    EXPECT_EQ(field(produtos, "CODIGO", "P002", "ATIVO"), "T");
    EXPECT_EQ(field(produtos, "CODIGO", "P001", "ALIQUOTAICMS"), "18");
    EXPECT_EQ(field(produtos, "CODIGO", "P002", "ALIQUOTAICMS"), "0");
    // PIS and COFINS of a product sold in fractions are its main product's.
    EXPECT_EQ(field(produtos, "CODIGO", "P002", "ALIQUOTAPIS"), "1.65");
    EXPECT_EQ(field(produtos, "CODIGO", "P002", "ALIQUOTACOFINS"), "7.6");
    EXPECT_EQ(field(produtos, "CODIGO", "P001", "UNIDADE"), "UN");
    EXPECT_EQ(field(produtos, "CODIGO", "P002", "UNIDADE"), "CX");
    EXPECT_EQ(field(produtos, "CODIGO", "P001", "TABELAPRECOCODIGO"), "TP1");
    EXPECT_EQ(field(produtos, "CODIGO", "P001", "CSTICMS"), "00");

    // 10 % off 50 is 45; the branch value 20 of point of sale 003's branch gives 40.
    const auto *promocao = dataset(*json, "Promocao");
    ASSERT_NE(promocao, nullptr);
    ASSERT_EQ(promocao->Count(), 2u) << reply; // the expired promotion is not sent
    EXPECT_EQ(promocao->Child(0).ToJson(),
              R"({"CODIGO":10,"PRODUTOCODIGO":"P001","PRECO":40,"DATAINICIO":"01\/01\/2025","DATAFIM":"31\/12\/2099"})");
    EXPECT_EQ(promocao->Child(1).Find("PRECO")->AsString(), "30");
    std::string reply004;
    halvex.CargaCompleta("004", reply004, bo.path());
    const auto json004 = StrToBasicJson(reply004);
    EXPECT_EQ(field(dataset(*json004, "Promocao"), "PRODUTOCODIGO", "P001", "PRECO"), "45");

    // Forms of every branch, or of the point of sale's branch.
    const auto *formas = dataset(*json, "Forma_Pagamento");
    EXPECT_EQ(column(formas, "CODIGO"), (Names{"01", "03", "14"}));
    EXPECT_EQ(column(dataset(*json004, "Forma_Pagamento"), "CODIGO"), (Names{"01", "03", "04", "14"}));
    EXPECT_EQ(field(formas, "CODIGO", "03", "CNPJADMCARTAO"), "99888777000166");
    EXPECT_EQ(DecodeBase64(field(formas, "CODIGO", "14", "APICERTIFICADOPFX")), std::string("\x30\x82\x00\x01\x02", 5));

    const auto *pdvs = dataset(*json, "Ponto_de_Venda");
    EXPECT_EQ(column(pdvs, "CODIGO"), (Names{"003", "004"}));
    const std::vector<std::pair<std::string, std::string>> pdv003 = {
        {"ULTIMONUMERO", "45"},           {"ULTIMONUMERO2", "0"},
        {"FILIALAMBIENTENFE", "2"},       {"NUMVIASSANGRIA", "-1"},
        {"NUMVIASSUPRIMENTO", "2"},       {"NUMVIASSESSAO", "null"},
        {"FISCAL", "T"},                  {"TIPODOCUMENTOFINANCEIRO", "DUP"},
        {"CONDICAOPAGAMENTOCODIGO", "AV"}, {"DATAIBPT", "01/05/2026"},
        {"DATAINICIOEVENTOFISCAL", "10/03/2026 08:30:00"}, {"FILIALDADOSPROCON", "Procon: 151"},
        {"CODIGOCLIENTECONSUMIDOR", "C0001"}, {"SESSAOVISUALIZADIFERENCA", "F"},
        {"MODIMPRESSORANAOFISCAL", "0"},  {"BLOQUEIOSALDOTIPO", "N"},
        {"USATEF", "F"},                  {"TEFMAXCARTOES", "2"},
        {"FILIALCIDADEIBGE", "3550308"},  {"TEMPOAUTOSINCALTERADOS", "0"},
        {"VERIFICALIMITECREDITO", "T"},   {"USAANIMACAO", "T"},
        {"ULTIDVENDARETAGUARDA", "null"}, {"FILIALSENHACERTIFICADO", "U2VuaGE="},
    };
    for (const auto &[name, value] : pdv003)
        EXPECT_EQ(field(pdvs, "CODIGO", "003", name), value) << name;
    // Blobs as the Base64 of their bytes: the certificate column holds the
    // PFX as Base64 text, the logo raw bytes.
    EXPECT_EQ(DecodeBase64(field(pdvs, "CODIGO", "003", "FILIALCERTIFICADODIGITALPFX")), "TUlJQ2VydGlmaWNhZG8=");
    EXPECT_EQ(DecodeBase64(field(pdvs, "CODIGO", "003", "FILIALLOGOMARCA")),
              std::string("\x89PNG\r\n\x1a\n\x00\xff", 10));
    // Point of sale 004 has no fiscal sale type: the pre-sale type's values.
    EXPECT_EQ(field(pdvs, "CODIGO", "004", "FISCAL"), "F");
    EXPECT_EQ(field(pdvs, "CODIGO", "004", "TIPODOCUMENTOFINANCEIRO"), "BOL");
    EXPECT_EQ(field(pdvs, "CODIGO", "004", "CONDICAOPAGAMENTOCODIGO"), "30D");
    EXPECT_EQ(field(pdvs, "CODIGO", "004", "FILIALAMBIENTENFE"), "1");
    EXPECT_EQ(field(pdvs, "CODIGO", "004", "ULTIMONUMERO"), "0");

    // A percentage rule of 10 on 50 is 55; a value rule is its value.
    EXPECT_EQ(dataset(*json, "Regra_de_Preco")->ToJson(),
              R"({"Regra_de_Preco":[{"PRODUTOCODIGO":"P001","SEQUENCIAL":1,"QUANTIDADEINICIAL":3,)"
              R"("QUANTIDADEFINAL":10,"PRECO":55},{"PRODUTOCODIGO":"P001","SEQUENCIAL":2,)"
              R"("QUANTIDADEINICIAL":11,"QUANTIDADEFINAL":0,"PRECO":42}]})");
    // A user with two supervising seller rows is listed once.
    const auto *usuarios = dataset(*json, "Usuarios");
    EXPECT_EQ(column(usuarios, "CODIGO"), (Names{"1", "2"}));
    EXPECT_EQ(field(usuarios, "CODIGO", "2", "SUPERVISOR"), "T");
    EXPECT_EQ(field(usuarios, "CODIGO", "1", "SUPERVISOR"), "F");
    EXPECT_EQ(column(dataset(*json, "Conta_Caixa"), "CODIGO"), (Names{"01"}));
    EXPECT_EQ(column(dataset(*json, "Banco"), "CODIGOBANCO"), (Names{"001", "341"}));
}

TEST(HalvexCargas, PromotionAndPointOfSaleLoads)
{
    BackOffice bo;
    THalvexModule halvex(settingsFor({bo.path()}));
    std::string reply;
    halvex.CargaPromocao(reply, bo.path());
    const auto json = StrToBasicJson(reply);
    EXPECT_EQ(datasetNames(*json), (Names{"Produtos", "Promocao"}));
    // Every active promotion, expired ones too, and never a branch value.
    EXPECT_EQ(column(dataset(*json, "Promocao"), "PRECO"), (Names{"45", "30", "47.5"}));

    halvex.CargaPontoVenda(reply, bo.path());
    EXPECT_EQ(datasetNames(*StrToBasicJson(reply)), (Names{"Ponto_de_Venda"}));
}

class HalvexAlterados : public ::testing::Test {
protected:
    void raise(int empresa, const std::string &chave, const std::string &origem, const std::string &pdv,
               int flag = 1)
    {
        c.execute("INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA, SYNC_FLAG) VALUES (?, ?, ?, ?, ?)",
                  {empresa, chave, origem, pdv, flag});
    }
    /// The back office runs `sql` on an attachment of its own while the
    /// next changed-only load runs, between its reading and its end.
    void duranteACarga(const std::string &sql)
    {
        halvex.SetAntesDeLimparFlags([this, sql](const std::string &pdv) {
            EXPECT_EQ(pdv, "003");
            bo.connect().execute(sql);
        });
    }
    std::string carga(const std::string &pdv = "003")
    {
        std::string reply;
        halvex.CargaAlterados(pdv, reply, bo.path());
        return reply;
    }

    BackOffice bo;
    db::Connection c = bo.connect();
    THalvexModule halvex{settingsFor({bo.path()})};
};

TEST_F(HalvexAlterados, SendsTheFlaggedRowsAndClearsExactlyTheFlagsItRead)
{
    raise(1, "30D", "CONDICAOPAGAMENTO", "003");
    raise(1, "C0002", "CLIENTE", "003"); // deactivated: sent with ATIVO "F"
    raise(1, "ADM1", "CLIENTE", "003");  // the card administrator: its form too
    raise(1, "TP1", "TABELAPRECO", "003");
    raise(1, "ST", "STRIBUTARIA", "003"); // reaches P002
    raise(1, "5102", "NATUREZA", "003");  // reaches P001 through its tax situation
    raise(1, "P001", "PRODUTO", "003", 0); // already loaded
    raise(2, "P001", "PRODUTO", "003");    // another company's flag
    raise(1, "P001", "REGRAPRECO", "003");
    raise(1, "2", "USUARIO", "003");
    raise(1, "01", "CONTACAIXA", "003");
    raise(1, "341", "BANCO", "003");
    raise(1, "02", "BANDEIRACARTAO", "003");
    raise(1, "57/003", "MOVIMENTO", "003");
    raise(2, "57/003", "MOVIMENTO", "003"); // the same sale once
    raise(2, "88/003", "MOVIMENTO", "003");
    raise(1, "P001", "PRODUTO", "004"); // another point of sale's

    // A flag the back office raises while the load runs goes with the next one.
    duranteACarga("INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA) VALUES (1, 'P002', 'PRODUTO', '003')");
    const std::string reply = carga();
    halvex.SetAntesDeLimparFlags({});
    const auto json = StrToBasicJson(reply);
    EXPECT_EQ(datasetNames(*json),
              (Names{"Condicao_de_Pagamento", "Clientes", "Tabela_Preco", "Produtos", "Promocao", "Forma_Pagamento",
                     "Regra_de_Preco", "Usuarios", "Conta_Caixa", "Banco", "Bandeira_Cartao", "Movimento"}))
        << reply;
    EXPECT_EQ(column(dataset(*json, "Condicao_de_Pagamento"), "CODIGO"), (Names{"30D"}));
    EXPECT_EQ(column(dataset(*json, "Clientes"), "CODIGO"), (Names{"ADM1", "C0002"}));
    EXPECT_EQ(field(dataset(*json, "Clientes"), "CODIGO", "C0002", "ATIVO"), "F");
    EXPECT_EQ(column(dataset(*json, "Produtos"), "CODIGO"), (Names{"P001", "P002"}));
    EXPECT_EQ(column(dataset(*json, "Forma_Pagamento"), "CODIGO"), (Names{"03"}));
    EXPECT_EQ(column(dataset(*json, "Usuarios"), "CODIGO"), (Names{"2"}));
    EXPECT_EQ(column(dataset(*json, "Banco"), "CODIGOBANCO"), (Names{"341"}));
    EXPECT_EQ(column(dataset(*json, "Bandeira_Cartao"), "CODIGO"), (Names{"02"}));
    EXPECT_EQ(dataset(*json, "Movimento")->ToJson(),
              R"({"Movimento":[{"ID":"57","STATUS":"C"},{"ID":"88","STATUS":"C"}]})");

    // This point of sale's flags of every company are cleared, the one
    // raised meanwhile and the other point of sale's stay.
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), 1);
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003' AND CHAVE = 'P002' AND ORIGEM = 'PRODUTO'"), 1);
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '004'"), 1);

    // The next load sends that flag's product (and the running promotion).
    EXPECT_EQ(datasetNames(*StrToBasicJson(carga())), (Names{"Produtos", "Promocao"}));
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), 0);

    // Nothing flagged and no promotion running: no dataset at all.
    c.execute("UPDATE TPROMOCAO SET INATIVO = 'T'");
    EXPECT_EQ(carga(), R"({"dados":[]})");
}

TEST_F(HalvexAlterados, ALoadToConfirmClearsOnConfirmationTheFlagsItReadAndNobodyRaisedAgain)
{
    const auto aConfirmar = [&](const std::string &pdv = "003") {
        std::string reply;
        halvex.CargaAlterados(pdv, reply, bo.path(), true);
        return reply;
    };
    const auto confirma = [&](const std::string &id, const std::string &pdv = "003") {
        std::string reply;
        halvex.ConfirmaAlterados(pdv, id, reply, bo.path());
        return reply;
    };
    raise(1, "P001", "PRODUTO", "003");
    raise(1, "C0001", "CLIENTE", "003");
    raise(1, "TP1", "TABELAPRECO", "003");
    raise(1, "P001", "PRODUTO", "004");
    // Raised while the load reads: not in what it read.
    duranteACarga("INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA) VALUES (1, 'P002', 'PRODUTO', '003')");
    const std::string reply = aConfirmar();
    halvex.SetAntesDeLimparFlags({});
    const auto json = StrToBasicJson(reply);
    ASSERT_EQ(json->Child(0).Key(), "IDCARGA") << reply;
    const std::string id = json->Child(0).AsString();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(datasetNames(*json), (Names{"Clientes", "Tabela_Preco", "Produtos", "Promocao"}));
    EXPECT_EQ(column(dataset(*json, "Produtos"), "CODIGO"), (Names{"P001"}));
    // Sent and not confirmed: every flag stays, and the next load sends them again.
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), 4);
    EXPECT_EQ(halvex.CargasPendentes().Count(), 1u);

    // Raised again after the reading (the same value written anew).
    c.execute("UPDATE TINTEGRACAOEXP SET SYNC_FLAG = 1 WHERE CHAVE = 'C0001'");
    // Only the point of sale that asked can confirm its load.
    EXPECT_NE(confirma(id, "004").find(R"("erro":"Erro na confirma\u00E7\u00E3o da carga Alterados: Verificar Log !\r\n)"),
              std::string::npos);
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '004'"), 1);
    EXPECT_EQ(confirma(id), R"({"dados":{"carga":"Confirma Alterados","confirmados":2}})");
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), 2);
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003' AND CHAVE IN ('C0001', 'P002')"), 2);
    // Once only; an unknown id clears nothing.
    for (const std::string &outro : {id, std::string("x")})
        EXPECT_NE(confirma(outro).find(R"("carga":"Confirma Alterados")"), std::string::npos);
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), 2);
    EXPECT_EQ(halvex.CargasPendentes().Count(), 0u);

    // The next load sends what stayed; confirmed, nothing is left.
    const auto next = StrToBasicJson(aConfirmar());
    EXPECT_EQ(column(dataset(*next, "Clientes"), "CODIGO"), (Names{"C0001"}));
    EXPECT_EQ(column(dataset(*next, "Produtos"), "CODIGO"), (Names{"P002"}));
    EXPECT_EQ(confirma(next->Child(0).AsString()), R"({"dados":{"carga":"Confirma Alterados","confirmados":2}})");
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), 0);
    // Nothing flagged: nothing to confirm.
    EXPECT_EQ(aConfirmar().find("IDCARGA"), std::string::npos);
    EXPECT_EQ(halvex.CargasPendentes().Count(), 0u);
}

TEST_F(HalvexAlterados, ARowChangedBehindARaisedFlagKeepsItOnConfirmation)
{
    // The back office changes the row a flag stands for and leaves the
    // flag, already raised, as it is: the load sent the row as it was.
    struct Case {
        std::string origem, chave, muda;
    };
    const std::vector<Case> cases = {
        {"CONDICAOPAGAMENTO", "30D", "UPDATE TCONDPGTO SET NOME = 'Outra' WHERE CODCONDPGTO = '30D'"},
        {"CLIENTE", "C0001", "UPDATE FCFO SET NOME = 'Outro' WHERE CODCFO = 'C0001'"},
        {"TABELAPRECO", "TP1", "UPDATE TTABPRECO SET ACRESC_DESC = 7 WHERE CODTABPRECO = 'TP1'"},
        {"PRODUTO", "P001", "UPDATE TPRODUTO SET PRECO1 = 77 WHERE CODPRD = 'P001'"},
        {"PRODUTO", "P001", "UPDATE TTRBPRD SET ALIQUOTA = 2 WHERE CODPRD = 'P001'"},
        {"STRIBUTARIA", "ST", "UPDATE TSTRIBUTARIA SET ALIQUOTA = 4 WHERE CODSIT = 'ST'"},
        {"NATUREZA", "5102", "UPDATE TNATUREZA SET CFOP = '5101' WHERE CODNAT = '5102'"},
        {"FORMAPAGAMENTO", "03", "UPDATE FFORMAPAG SET DESCRICAO = 'Outro' WHERE CODFORMA = '03'"},
        {"REGRAPRECO", "P001", "UPDATE TREGRAPRECOQTD SET PRECO1 = 9 WHERE CODPRD = 'P001' AND SEQUENCIAL = 2"},
        {"USUARIO", "2", "UPDATE GUSUARIOS SET PERCENTUALDESCONTO = 3 WHERE IDUSU = 2"},
        {"USUARIO", "2", "UPDATE TVENDEDOR SET PFGERENTE = 'F' WHERE IDUSU = 2"},
        {"CONTACAIXA", "01", "UPDATE FCAIXA SET DESCRICAO = 'Outro' WHERE CODCAIXA = '01'"},
        {"BANCO", "341", "UPDATE FBANCO SET NOME = 'Outro' WHERE CODBANCO = '341'"},
        {"BANDEIRACARTAO", "02", "UPDATE FBANDEIRA SET DESCRICAO = 'Outra' WHERE CODBANDEIRA = '02'"},
    };
    for (const Case &caso : cases) {
        SCOPED_TRACE(caso.muda);
        c.execute("DELETE FROM TINTEGRACAOEXP");
        raise(1, caso.chave, caso.origem, "003");
        raise(1, "P002", "PRODUTO", "003"); // another flag, in its own transaction: cleared
        std::string reply;
        halvex.CargaAlterados("003", reply, bo.path(), true);
        const auto json = StrToBasicJson(reply);
        ASSERT_EQ(json->Child(0).Key(), "IDCARGA") << reply;
        c.execute(caso.muda);
        std::string confirmada;
        halvex.ConfirmaAlterados("003", json->Child(0).AsString(), confirmada, bo.path());
        EXPECT_EQ(confirmada, R"({"dados":{"carga":"Confirma Alterados","confirmados":1}})");
        EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), 1);
        EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003' AND CHAVE = '" + caso.chave + "' AND ORIGEM = '" + caso.origem + "'"), 1);
        // Sent again as it is now; nothing changed meanwhile: cleared.
        halvex.CargaAlterados("003", reply, bo.path(), true);
        halvex.ConfirmaAlterados("003", StrToBasicJson(reply)->Child(0).AsString(), confirmada, bo.path());
        EXPECT_EQ(confirmada, R"({"dados":{"carga":"Confirma Alterados","confirmados":1}})");
        EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), 0);
    }
}

TEST(HalvexCargasPendentes, KeepsAFewLoadsPerPointOfSaleAndABoundedNumberInAll)
{
    TCargasPendentes pendentes;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < TCargasPendentes::kPorPontoVenda + 2; ++i)
        ids.push_back(pendentes.Guarda({"db", "003", {{static_cast<std::int64_t>(i), 7}}}));
    const std::string outro = pendentes.Guarda({"db", "004", {{1, 7}}});
    EXPECT_EQ(pendentes.Count(), TCargasPendentes::kPorPontoVenda + 1);
    // The oldest of 003 went first.
    EXPECT_FALSE(pendentes.Retira(ids[0], "db", "003").has_value());
    EXPECT_FALSE(pendentes.Retira(ids[1], "db", "003").has_value());
    EXPECT_FALSE(pendentes.Retira(ids[2], "outro", "003").has_value()); // another back office's id
    const auto carga = pendentes.Retira(ids[2], "db", "003");
    ASSERT_TRUE(carga);
    EXPECT_EQ(carga->versoes, (TVersoesFlags{{2, 7}}));
    EXPECT_TRUE(pendentes.Retira(outro, "db", "004").has_value());
    for (std::size_t i = 0; i < TCargasPendentes::kTotal + 10; ++i)
        pendentes.Guarda({"db", std::to_string(i), {{1, 7}}});
    EXPECT_EQ(pendentes.Count(), TCargasPendentes::kTotal);
}

TEST_F(HalvexAlterados, EachOriginAloneBringsExactlyTheDatasetsItReaches)
{
    // The load asks only for the datasets whose origins have a raised flag:
    // each origin alone must still reach every dataset it feeds.
    struct Case {
        std::string origem, chave;
        Names datasets;
    };
    const std::vector<Case> cases = {
        {"CONDICAOPAGAMENTO", "30D", {"Condicao_de_Pagamento", "Promocao"}},
        {"CLIENTE", "ADM1", {"Clientes", "Promocao", "Forma_Pagamento"}},
        {"TABELAPRECO", "TP1", {"Tabela_Preco", "Promocao"}},
        {"PRODUTO", "P001", {"Produtos", "Promocao"}},
        {"STRIBUTARIA", "ST", {"Produtos", "Promocao"}},
        {"NATUREZA", "5102", {"Produtos", "Promocao"}},
        {"FORMAPAGAMENTO", "01", {"Promocao", "Forma_Pagamento"}},
        {"REGRAPRECO", "P001", {"Promocao", "Regra_de_Preco"}},
        {"USUARIO", "2", {"Promocao", "Usuarios"}},
        {"CONTACAIXA", "01", {"Promocao", "Conta_Caixa"}},
        {"BANCO", "341", {"Promocao", "Banco"}},
        {"BANDEIRACARTAO", "02", {"Promocao", "Bandeira_Cartao"}},
        {"MOVIMENTO", "57/003", {"Promocao", "Movimento"}},
        {"OUTRA", "X", {"Promocao"}},
    };
    for (const Case &k : cases) {
        c.execute("DELETE FROM TINTEGRACAOEXP");
        raise(1, k.chave, k.origem, "003");
        raise(1, k.chave, k.origem, "004"); // another point of sale's: stays
        const std::string reply = carga();
        EXPECT_EQ(datasetNames(*StrToBasicJson(reply)), k.datasets) << k.origem << ": " << reply;
        const int left = k.origem == "OUTRA" ? 1 : 0;
        EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), left) << k.origem;
        EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '004'"), 1) << k.origem;
    }
}

TEST_F(HalvexAlterados, AFlagChangedWhileTheLoadRunsFailsItAndKeepsEveryFlag)
{
    raise(1, "30D", "CONDICAOPAGAMENTO", "003");
    raise(1, "C0001", "CLIENTE", "003");
    duranteACarga("UPDATE TINTEGRACAOEXP SET SYNC_FLAG = 1 WHERE CHAVE = 'C0001'");
    const std::string reply = carga();
    EXPECT_EQ(reply.rfind(R"({"dados":{"erro":"Erro na carga Alterados: Verificar Log !\r\n)", 0), 0u) << reply;
    EXPECT_NE(reply.find(R"("carga":"Carga Alterados")"), std::string::npos);
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), 2);
}

TEST_F(HalvexAlterados, AMissingColumnEndsTheLoadsInTheirErrorObjectAndKeepsTheFlags)
{
    raise(1, "P001", "PRODUTO", "003");
    c.executeRaw("ALTER TABLE TPRODUTO DROP CEST");
    const std::string reply = carga();
    EXPECT_EQ(reply.rfind(R"({"dados":{"erro":"Erro na carga Alterados: Verificar Log !\r\n)", 0), 0u) << reply;
    EXPECT_NE(reply.find("CEST"), std::string::npos) << reply;
    EXPECT_EQ(flagsAt(c, "CODPONTOVENDA = '003'"), 1);

    std::string full;
    halvex.CargaCompleta("003", full, bo.path());
    EXPECT_EQ(full.rfind(R"({"dados":{"erro":"Erro na carga Completa. Falta campo no banco retaguarda !\r\n)", 0), 0u)
        << full;
    EXPECT_NE(full.find(R"("carga":"Carga Completa"}})"), std::string::npos) << full;
    halvex.CargaPromocao(full, bo.path());
    EXPECT_NE(full.find(R"(Erro na carga de Promocao. Falta campo no banco retaguarda !\r\n)"), std::string::npos);
    EXPECT_NE(full.find(R"("carga":"Carga Promo\u00E7\u00E3o")"), std::string::npos) << full;
}

} // namespace
