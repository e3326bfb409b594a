/*
 * Builds the text of the Firebird statements for the checkout's loads, the flags behind them, the
 * stored id ranges and customer credit; it runs nothing, and the caller binds the named
 * parameters. Where a function takes a Carga, that value decides between the full rows and those
 * the point of sale's raised flags name, and with it which parameters the text contains. The flag
 * statements work as a set: FlagsEDados reads the versions and the rows behind the flags, and
 * ConfirmaFlags lowers the flags of given versions. Origins, keys and company rules must therefore
 * agree between the datasets, the origin lists and FlagsEDados.
 */
#include "store_server/cargas_sql.h"

#include "common/retorno/faixa_ids.h"

namespace zel::halvex::sql {

namespace {

/// A row is flagged when the point of sale has a raised flag of the origin
/// for its key (of the row's company, unless `empresa` is empty).
std::string flagged(const std::string &origem, const std::string &empresa, const std::string &chave)
{
    // The arguments go into the text as they stand: the origin is a quoted literal or a parameter
    // name, the other two are columns of the outer query. That query must not use the alias FL
    // itself, or the columns would be taken from the wrong table.
    return "EXISTS (SELECT 1 FROM TINTEGRACAOEXP FL WHERE FL.CODPONTOVENDA = :CODPDV AND FL.SYNC_FLAG = 1"
           " AND FL.ORIGEM = " + origem + " AND FL.CHAVE = " + chave +
           (empresa.empty() ? std::string{} : " AND FL.CODEMPRESA = " + empresa) + ")";
}

// Adds the quotes and escapes nothing, so it is for constants that contain no quote.
std::string literal(const char *text)
{
    return std::string("'") + text + "'";
}

/// The raised flags of the point of sale under an origin, alias FL.
std::string flagsOf(const char *origem)
{
    // Only the condition, without WHERE: the caller's FROM must give TINTEGRACAOEXP the alias FL.
    return std::string("FL.CODPONTOVENDA = :CODPDV AND FL.SYNC_FLAG = 1 AND FL.ORIGEM = '") + origem + "'";
}

} // namespace

// Covers every company, unlike the datasets fixed to company 1, so the company leads the order and
// is part of the flag's match. Inactive conditions are left out of both loads, even when flagged.
std::string CondicaoPagamento(Carga carga)
{
    // A period of 0 goes out as -1 while NULL stays NULL, because NULL = 0 is not true and the
    // ELSE returns the column. The COALESCE calls in the WHERE keep rows whose column is NULL; a
    // bare NULL <> 'C' would drop them.
    std::string sql =
        "SELECT C.CODCONDPGTO AS CODIGO, C.NOME, COALESCE(C.QUANTASVEZES1, 0) AS NUMEROPARCELAS,"
        " CASE WHEN C.PERIODOEMDIAS1 = 0 THEN -1 ELSE C.PERIODOEMDIAS1 END AS DIASPARCELA1,"
        " COALESCE(C.PRAZO1, 0) AS INTERVALODIASPARCELA, C.AVISTA,"
        " CASE WHEN C.CONTAGEMDIAS1 IN ('U', 'A') THEN 'T' ELSE 'F' END AS DIASUTEIS,"
        " CASE WHEN C.QUALPRECO IS NULL OR C.QUALPRECO IN ('1', 'N') THEN 1 ELSE 2 END AS PRECOCONDICAO"
        " FROM TCONDPGTO C"
        " WHERE COALESCE(C.INATIVO, 'F') <> 'T' AND COALESCE(C.VENDACOMPRA, '') <> 'C'";
    if (carga == Carga::Alterados)
        sql += " AND " + flagged(literal("CONDICAOPAGAMENTO"), "C.CODEMPRESA", "C.CODCONDPGTO");
    return sql + " ORDER BY C.CODEMPRESA, C.CODCONDPGTO";
}

// The full load sends active customers only. The changed-only load also sends the inactive ones,
// with their own ATIVO, so that a checkout which already has the customer learns of the change.
std::string Clientes(Carga carga)
{
    std::string sql =
        "SELECT C.CODCFO AS CODIGO, C.NOME, C.NOMEFANTASIA, C.CGCCFO AS CPFCNPJ, C.INSCRESTADUAL AS IE,"
        " C.PESSOAFISJUR AS FISJUR, C.RUA, C.NUMERO, C.BAIRRO, C.COMPLEMENTO, C.CEP, CI.NOME AS CIDADE,"
        " CI.CODIGOIBGE AS CIDADECODIGO, C.CODETD AS ESTADO, C.CODPAIS AS PAIS,";
    // In the full load the filter added further down has already removed the inactive customers,
    // so a constant 'T' is enough.
    sql += carga == Carga::Alterados ? " COALESCE(C.ATIVO, 'T') AS ATIVO," : " CAST('T' AS CHAR(1)) AS ATIVO,";
    // Only whether there is a credit limit goes out, not its amount: NULL and 0 give 'F', 500
    // gives 'T'. LimiteCredito reads the amount itself.
    sql += " C.CODTABPRECO AS TABELAPRECOCODIGO,"
           " CASE WHEN COALESCE(C.LIMITECREDITO, 0) > 0 THEN 'T' ELSE 'F' END AS LIMITECREDITO,"
           " C.TIPODIAVENCIMENTO AS TIPOVENCIMENTO, C.DIAVENCIMENTO AS DIAFIXOVENCIMENTO,"
           " C.DIASEMANAVENCTO AS DIASEMANAVENCIMENTO FROM ";
    // The changed-only load starts from the flags, so that its cost follows
    // the changes and not the size of the customer file.
    if (carga == Carga::Alterados)
        sql += "(SELECT DISTINCT FL.CODEMPRESA, FL.CHAVE FROM TINTEGRACAOEXP FL WHERE " + flagsOf("CLIENTE") +
               ") K JOIN FCFO C ON C.CODEMPRESA = K.CODEMPRESA AND C.CODCFO = K.CHAVE";
    else
        sql += "FCFO C";
    // The outer join keeps a customer whose city is missing or unknown; the city's name and code
    // are then NULL.
    sql += " LEFT JOIN GCIDADE CI ON CI.CODCIDADE = C.CODCIDADE"
           " WHERE C.CODEMPRESA = 1 AND COALESCE(C.TIPO, '') <> 'F'";
    // Must stay out of the changed-only load, or a customer turned inactive would silently yield
    // no row.
    if (carga != Carga::Alterados)
        sql += " AND COALESCE(C.ATIVO, 'T') <> 'F'";
    return sql + " ORDER BY C.CODCFO";
}

// The flag's key is the table's own code. A change to a product's entry in a price table is
// followed under the product's flag instead, as the PRODUTO rows of FlagsEDados show.
std::string TabelaPreco(Carga carga)
{
    std::string sql = "SELECT T.CODTABPRECO AS CODIGO, COALESCE(T.ACRESC_DESC, 0) AS ACRESCIMODESCONTO,"
                      " T.INATIVO AS ATIVO FROM TTABPRECO T"
                      " WHERE T.CODEMPRESA = 1 AND COALESCE(T.INATIVO, 'F') <> 'T'";
    if (carga == Carga::Alterados)
        sql += " AND " + flagged(literal("TABELAPRECO"), "T.CODEMPRESA", "T.CODTABPRECO");
    return sql + " ORDER BY T.CODTABPRECO";
}

/// The products the point of sale's flags name: flagged themselves, or
/// through their tax situation, or through that situation's nature of
/// operation (UNION keeps each once).
static std::string flaggedProducts()
{
    // All three branches must give the same two columns, company and product, since Produtos joins
    // the result as K. The second goes from the tax situation to its products; the third needs one
    // step more, from the nature to the situations that use it.
    return "SELECT FL.CODEMPRESA, FL.CHAVE AS CODPRD FROM TINTEGRACAOEXP FL WHERE " + flagsOf("PRODUTO") +
           " UNION SELECT P2.CODEMPRESA, P2.CODPRD FROM TINTEGRACAOEXP FL"
           " JOIN TPRODUTO P2 ON P2.CODEMPRESA = FL.CODEMPRESA AND P2.CODSIT = FL.CHAVE WHERE " +
           flagsOf("STRIBUTARIA") +
           " UNION SELECT P2.CODEMPRESA, P2.CODPRD FROM TINTEGRACAOEXP FL"
           " JOIN TNATUREZA N2 ON N2.CODEMPRESA = FL.CODEMPRESA AND N2.CODNAT = FL.CHAVE"
           " JOIN TSTRIBUTARIA S2 ON S2.CODEMPRESA = N2.CODEMPRESA AND S2.CODNAT = N2.CODNAT"
           " JOIN TPRODUTO P2 ON P2.CODEMPRESA = S2.CODEMPRESA AND P2.CODSIT = S2.CODSIT WHERE " +
           flagsOf("NATUREZA");
}

// The full load reads TPRODUTO directly; the changed-only load starts from flaggedProducts, so a
// single flag on a tax situation can bring many products. Both then share the same joins and
// filters: a flagged product without a CODCLAS, or of another TIPOITEM, is still left out.
std::string Produtos(Carga carga)
{
    // PIS and COFINS come from the main product when there is one: product 12 with CODPRDPRINCIPAL
    // 10 reads the rates of 10, and with NULL or empty text its own. Those subqueries need at most
    // one TTRBPRD row per product and tax, as a second would make the statement fail; the price
    // table's subquery uses FIRST 1 because a product can be in several. The ICMS rate is 0 unless
    // the situation's TIPO is 1.
    std::string sql =
        "SELECT P.CODPRD AS CODIGO, P.NOMEFANTASIA AS DESCRICAO, P.PRECO1 AS PRECO, P.PRECO2 AS PRECOPRAZO,"
        " P.SALDOGERALFISICO AS SALDO, F.NOME AS FABRICANTE, P.CODFAB AS FABRICANTECODIGO,"
        " P.NUMNOFABRIC2 AS REFERENCIAFAB2, P.CODCLAS AS NCM, P.CEST, P.ORIGEMMERCADORIA,"
        " (SELECT FIRST 1 TP.CODTABPRECO FROM TTABPRECOPRD TP"
        "   WHERE TP.CODEMPRESA = P.CODEMPRESA AND TP.CODPRD = P.CODPRD) AS TABELAPRECOCODIGO,"
        " CASE WHEN S.TIPO = 1 THEN COALESCE(S.ALIQUOTA, 0) ELSE 0 END AS ALIQUOTAICMS,"
        " (SELECT T.ALIQUOTA FROM TTRBPRD T WHERE T.CODEMPRESA = P.CODEMPRESA"
        "   AND T.CODPRD = COALESCE(NULLIF(P.CODPRDPRINCIPAL, ''), P.CODPRD) AND T.CODTRB = 'PIS') AS ALIQUOTAPIS,"
        " (SELECT T.ALIQUOTA FROM TTRBPRD T WHERE T.CODEMPRESA = P.CODEMPRESA"
        "   AND T.CODPRD = COALESCE(NULLIF(P.CODPRDPRINCIPAL, ''), P.CODPRD) AND T.CODTRB = 'COFINS') AS ALIQUOTACOFINS,"
        " S.CODNAT AS NATUREZACODIGO, P.CSTPIS AS CSTPISCOFINS,"
        " CASE WHEN P.INATIVO = 'T' OR P.INATIVO IS NULL THEN 'F' ELSE 'T' END AS ATIVO,"
        " N.CST AS CSTICMS, N.CST2 AS CSOSNICMS,"
        " CASE WHEN NULLIF(P.CODPRDPRINCIPAL, '') IS NOT NULL THEN P.UNIDADE ELSE P.CODUNDVENDA END AS UNIDADE,"
        " P.CODBARRAS AS CODIGOBARRAS, N.MODALIDADEBASECICMS AS TIPONATICMS, N.CFOP,"
        " COALESCE(P.CUSTOUNITARIO, 0) AS CUSTOUNITARIO, P.NUMNOFABRIC AS CODIGOBALANCA, P.USAREGRAPRECO,"
        " P.EXPORTABALANCA AS USABALANCA, N.FATORICMS AS REDUCAOBASEICMS, P.USAKIT"
        " FROM " + std::string(carga == Carga::Alterados ? "(" + flaggedProducts() + ") K JOIN TPRODUTO P"
                                                         " ON P.CODEMPRESA = K.CODEMPRESA AND P.CODPRD = K.CODPRD"
                                                       : "TPRODUTO P") +
        " LEFT JOIN TFAB F ON F.CODFAB = P.CODFAB"
        " LEFT JOIN TSTRIBUTARIA S ON S.CODEMPRESA = P.CODEMPRESA AND S.CODSIT = P.CODSIT"
        " LEFT JOIN TNATUREZA N ON N.CODEMPRESA = S.CODEMPRESA AND N.CODNAT = S.CODNAT"
        " WHERE COALESCE(P.CODCLAS, '') <> '' AND P.TIPOITEM IN ('00', '04', '05')";
    // Left out of the changed-only load, so that a product turned inactive is still sent, with
    // ATIVO 'F'.
    if (carga != Carga::Alterados)
        sql += " AND COALESCE(P.INATIVO, 'F') <> 'T'";
    return sql + " ORDER BY P.CODEMPRESA, P.CODPRD";
}

// Carga::Promocao gives the items of every active promotion with no date limit and no parameter.
// Any other value gives one and the same text, which needs :CODPDV, :HOJE and :HOJELOCAL and looks
// at no flags: the changed-only load gets all promotions in the date range as well.
std::string Promocao(Carga carga)
{
    // The branch value of the requesting point of sale replaces the item's
    // when it is above 0; the promotion load binds no point of sale.
    const std::string valor =
        carga == Carga::Promocao
            ? std::string("I.VALOR")
            : std::string("COALESCE((SELECT FIRST 1 PF.VALOR FROM TPROMITEMFILIAL PF"
                          " JOIN TPONTOVENDA PV ON PV.CODEMPRESA = PF.CODEMPRESA AND PV.CODFILIAL = PF.CODFILIAL"
                          " WHERE PF.CODEMPRESA = I.CODEMPRESA AND PF.IDPROMOCAO = I.IDPROMOCAO"
                          " AND PF.CODPRD = I.CODPRD AND PV.CODPONTOVENDA = :CODPDV AND PF.VALOR > 0), I.VALOR)");
    // Type 'P' takes V as a percentage off PRECO1: 80 with V = 25 gives 80 - 80 * 25 / 100 = 60.
    // Other types take V as the price itself. The inner query X gives the branch lookup the name
    // V, so that it is written once and used in both cases. The test for a NULL IDPROMOCAO drops
    // the promotions without items that the outer join lets through.
    std::string sql =
        "SELECT X.CODIGO, X.PRODUTOCODIGO,"
        " CAST(CASE WHEN X.TIPO = 'P' THEN X.PRECO1 - X.PRECO1 * X.V / 100 ELSE X.V END AS DOUBLE PRECISION) AS PRECO,"
        " X.DATAINICIO, X.DATAFIM FROM ("
        "SELECT I.CODEMPRESA, I.IDPROMOCAO AS CODIGO, I.CODPRD AS PRODUTOCODIGO, I.TIPO, P.PRECO1, " +
        valor +
        " AS V, PR.DTA_INICIO AS DATAINICIO, PR.DTA_TERMINIO AS DATAFIM"
        // The promotions lead (an outer join keeps them first, whatever the
        // statistics say), their items follow by their key.
        " FROM TPROMOCAO PR"
        " LEFT JOIN TPROMITEM I ON I.CODEMPRESA = PR.CODEMPRESA AND I.IDPROMOCAO = PR.IDPROMOCAO"
        " LEFT JOIN TPRODUTO P ON P.CODEMPRESA = I.CODEMPRESA AND P.CODPRD = I.CODPRD"
        " WHERE I.IDPROMOCAO IS NOT NULL AND COALESCE(PR.INATIVO, 'F') <> 'T' AND COALESCE(I.INATIVO, 'F') <> 'T'";
    // Returns before the date condition is added, as this load binds neither :HOJE nor :HOJELOCAL.
    if (carga == Carga::Promocao)
        return sql + ") X ORDER BY X.CODEMPRESA, X.CODIGO, X.PRODUTOCODIGO";
    // From the earliest day in force anywhere (the store may be behind this
    // machine's clock), by the index on the last day: the promotions of past
    // years are never read. Those already ended by this machine's own date
    // come first: a checkout keeps one promotion per product, the last one
    // it is sent, and one that ended must not take a running one's place.
    sql += " AND PR.DTA_TERMINIO >= :HOJE";
    // With :HOJELOCAL on the 10th, a promotion that ended on the 9th sorts as 0 and one ending on
    // the 10th as 1, so the last day still counts as running. Among the running ones of a product
    // the highest code comes last, and is the one the checkout keeps.
    return sql + ") X ORDER BY X.CODEMPRESA, IIF(X.DATAFIM < :HOJELOCAL, 0, 1), X.CODIGO, X.PRODUTOCODIGO";
}

// A form without rows in FFORMAPAGFILIAL is valid for every branch; one with rows goes only to
// points of sale of the branches listed. That test is in both loads, so :CODPDV is always needed.
std::string FormaPagamento(Carga carga)
{
    // CNPJADMCARTAO is read from the FCFO row the form points to, and is NULL when there is none.
    // This is why a customer's flag matters to this dataset.
    std::string sql =
        "SELECT FP.CODFORMA AS CODIGO, FP.DESCRICAO AS NOME, FP.TIPOFORMAPAG AS TIPOPRIMITIVO,"
        " FP.DIAUTIL AS DIASUTEIS, COALESCE(FP.NDIASVENCIMENTO, 0) AS DIASVENCIMENTO,"
        " FP.SOLICITACHEQUE AS SOLICITACARTAOCHEQUE, FP.TIPOTRANSACAO AS TIPOTRANSACAOCARTAO, FP.TIPOGPTEF,"
        " FP.BANDEIRA AS BANDEIRACARTAO, A.CGCCFO AS CNPJADMCARTAO,"
        " CASE WHEN FP.INATIVO = 'T' THEN 'F' ELSE 'T' END AS ATIVO,"
        " FP.APICLIENT_ID AS APICLIENTID, FP.APICLIENT_SECRET AS APICLIENTSECRET, FP.APICERTIFICADOKEY,"
        " FP.APICERTIFICADOCRT, FP.CHAVEBASIC, FP.CHAVEDEVELOPER_KEY AS CHAVEDEVELOPERKEY, FP.CHAVEPIX,"
        " FP.BANCOINTEGRACAOPIX, FP.AMBIENTEPIX, FP.APICERTIFICADOPFX, FP.SENHACERTIFICADOPFX,"
        " FP.USAINTEGRACAOPIX, FP.USAINTEGRACAOPOSCONTROLE, FP.NUMSERIETERMPOSCONTROLE AS TERMINALPOSCONTROLE"
        " FROM FFORMAPAG FP LEFT JOIN FCFO A ON A.CODEMPRESA = FP.CODEMPRESA AND A.CODCFO = FP.CODCFO"
        " WHERE FP.CODEMPRESA = 1 AND FP.TIPOFORMAPAG IN (1, 2, 3, 6, 14)"
        " AND (NOT EXISTS (SELECT 1 FROM FFORMAPAGFILIAL FF"
        "   WHERE FF.CODEMPRESA = FP.CODEMPRESA AND FF.CODFORMA = FP.CODFORMA)"
        "  OR EXISTS (SELECT 1 FROM FFORMAPAGFILIAL FF"
        "   JOIN TPONTOVENDA PV ON PV.CODEMPRESA = FF.CODEMPRESA AND PV.CODFILIAL = FF.CODFILIAL"
        "   WHERE FF.CODEMPRESA = FP.CODEMPRESA AND FF.CODFORMA = FP.CODFORMA AND PV.CODPONTOVENDA = :CODPDV))";
    // A flag on the linked customer also sends the form, because the row carries that customer's
    // CGCCFO. The outer parentheses are needed: AND binds tighter than OR, so without them a
    // flagged customer would bring in forms that the earlier conditions exclude. Inactive forms
    // are dropped from the full load only.
    if (carga == Carga::Alterados)
        sql += " AND (" + flagged(literal("FORMAPAGAMENTO"), "FP.CODEMPRESA", "FP.CODFORMA") + " OR " +
               flagged(literal("CLIENTE"), "FP.CODEMPRESA", "FP.CODCFO") + ")";
    else
        sql += " AND COALESCE(FP.INATIVO, 'F') <> 'T'";
    return sql + " ORDER BY FP.CODFORMA";
}

// Takes no parameter and covers all active points of sale of company 1, in order of code. The
// inner join to GFILIAL leaves out one whose branch does not exist; the other joins are outer, so
// missing settings come back as NULL or as the default given in the column.
std::string PontoVenda()
{
    // A scalar subquery: NULL when the parameter has no row for company 1, and an error if it had
    // two.
    const auto parametro = [](const char *nome) {
        return std::string("(SELECT PA.VALOR FROM GPARAMETROS PA WHERE PA.CODEMPRESA = 1 AND PA.PARAMETRO = '") +
               nome + "')";
    };
    // The argument names the column of P that holds the series, not the series itself: "SERIE2"
    // looks up the number of the series in P.SERIE2. A series with no number yet gives the text
    // '0'.
    const auto ultimoNumero = [](const char *serie) {
        return std::string("COALESCE((SELECT NS.NUMERO FROM TNUMSERIEFILIAL NS WHERE NS.CODEMPRESA = P.CODEMPRESA"
                           " AND NS.CODFILIAL = P.CODFILIAL AND NS.SERIE = P.") +
               serie + "), '0')";
    };
    // A count of 0 goes out as -1, 2 stays 2 and NULL stays NULL. The column keeps its own name in
    // the result.
    const auto vias = [](const char *coluna) {
        return std::string("CASE WHEN P.") + coluna + " = 0 THEN -1 ELSE P." + coluna + " END AS " + coluna;
    };
    // The document type and the payment condition follow CODTMV and fall back to CODTMV2 when
    // CODTMV is NULL or empty. FISCAL looks at the first type only, so without a CODTMV it is 'F'.
    // An AMBIENTENFE that is NULL or not above 0 becomes 2. The two highest ids are NULL for a
    // point of sale with nothing recorded at or below the ceiling.
    return "SELECT P.CODPONTOVENDA AS CODIGO, P.DESCRICAO, P.CODCAIXA AS CONTACAIXACODIGO,"
           " COALESCE(P.USAANIMACAO, 'F') AS USAANIMACAO, P.SERIE, " +
           ultimoNumero("SERIE") +
           " AS ULTIMONUMERO,"
           " G.NOME AS FILIALRAZAOSOCIAL, G.NOMEFANTASIA AS FILIALNOMEFANTASIA,"
           " G.INSCRICAOESTADUAL AS FILIALINSCRICAOESTADUAL, G.CGC AS FILIALCNPJ, G.RUA AS FILIALRUA,"
           " G.NUMERO AS FILIALNUMERO, G.BAIRRO AS FILIALBAIRRO, G.COMPLEMENTO AS FILIALCOMPLEMENTO,"
           " G.CIDADE AS FILIALCIDADENOME, GC.CODIGOIBGE AS FILIALCIDADEIBGE, G.ESTADO AS FILIALESTADO,"
           " G.CEP AS FILIALCEP, G.TELEFONE AS FILIALTELEFONE, G.EMAIL AS FILIALEMAIL,"
           " G.CERTIFICADOPFX AS FILIALCERTIFICADODIGITALPFX, G.SENHACERTIFICADO AS FILIALSENHACERTIFICADO, " +
           parametro("T_CODCFOCONSUMIDOR") + " AS CODIGOCLIENTECONSUMIDOR, " + parametro("T_MODELOETQBAL") +
           " AS TIPORETORNOBALANCA,"
           " CASE WHEN NULLIF(P.CODTMV, '') IS NOT NULL THEN U.CODTIPODOCLAN ELSE U2.CODTIPODOCLAN END"
           "  AS TIPODOCUMENTOFINANCEIRO,"
           " G.NUMEROTOKEN, G.CODIGOTOKEN,"
           " CASE WHEN U.GERANFE IN ('T', 'A') THEN 'T' ELSE 'F' END AS FISCAL,"
           " CASE WHEN NULLIF(P.CODTMV, '') IS NOT NULL THEN U.CODCPG ELSE U2.CODCPG END AS CONDICAOPAGAMENTOCODIGO,"
           " E.DTVIGENCIAIBPT AS DATAIBPT, G.NFCEVALMAXSEMCPF AS VALORMAXIMOSEMCPF,"
           " G.CRT AS FILIALCODIGOREGIMETRIBUTARIO,"
           " CASE WHEN G.AMBIENTENFE > 0 THEN G.AMBIENTENFE ELSE 2 END AS FILIALAMBIENTENFE,"
           " COALESCE(P.TEMPOAUTOSINC, 0) AS TEMPOAUTOSINC, COALESCE(" +
           parametro("F_VISUADIFSESSACX") +
           ", 'F') AS SESSAOVISUALIZADIFERENCA,"
           " P.SERIE2, " +
           ultimoNumero("SERIE2") +
           " AS ULTIMONUMERO2,"
           " COALESCE(P.CONFIRMAIMPRESSAOPDV, 'F') AS CONFIRMAIMPRESSAO, G.LOGOTIPO AS FILIALLOGOMARCA,"
           " COALESCE(P.TEMPOAUTOSINCALTERADOS, 0) AS TEMPOAUTOSINCALTERADOS,"
           " CAST(SUBSTRING(M.RODAPECUPOMFISCAL FROM 1 FOR 500) AS VARCHAR(500)) AS FILIALDADOSPROCON,"
           " COALESCE(P.USALIMITECREDITOPDV, 'F') AS VERIFICALIMITECREDITO,"
           // With the branch, the highest id is one entry of a descending
           // index (IX_TMOV_TESSIK_DESC, IX_FSESSAOCAIXA_TESSIK_DESC); a
           // point of sale's sales are recorded under its own branch. An id
           // above the ceiling the checkouts move to is left out: it would
           // leave the checkout no room.
           " (SELECT MAX(T.IDTESSIK) FROM TMOV T WHERE T.CODEMPRESA = P.CODEMPRESA"
           "   AND T.CODFILIAL = P.CODFILIAL AND T.CODPONTOVENDA = P.CODPONTOVENDA AND T.IDTESSIK <= " +
           std::to_string(retorno::kMaiorUltimoId) +
           ") AS ULTIDVENDARETAGUARDA,"
           " (SELECT MAX(S.IDTESSIK) FROM FSESSAOCAIXA S WHERE S.CODEMPRESA = P.CODEMPRESA"
           "   AND S.CODFILIAL = P.CODFILIAL AND S.CODPONTOVENDA = P.CODPONTOVENDA AND S.IDTESSIK <= " +
           std::to_string(retorno::kMaiorUltimoId) +
           ") AS ULTIDSESSAORETAGUARDA,"
           " G.DATAINICIOEVENTOFISCAL AS DATAINICIOEVENTOFISCAL, G.UFVIGENCIAEVENTOFISCAL AS UFVIGENCIAEVENTOFISCAL, " +
           vias("NUMVIASSANGRIA") + ", " + vias("NUMVIASSUPRIMENTO") + ", " + vias("NUMVIASSESSAO") +
           ", L.MAXCARTOESTEF AS TEFMAXCARTOES, L.QTDVIASTEF AS TEFNUMEROVIAS, L.OPERADORATEF,"
           " L.ENDERECOIPSITEF AS TEFENDERECOIPSITEF, L.CODIGOLOJASITEF AS TEFCODIGOLOJASITEF,"
           " L.NUMEROTERMINALSITEF AS TEFNUMEROTERMINALSITEF, L.CAMINHAARQTEF_DIAL AS TEFCAMINHOARQUIVO,"
           " L.CONFIRMATRANTESIMPRESSAO AS TEFCONFIRMARANTESDAIMPRESSAO,"
           " COALESCE(L.MODELOIMPRESSORA, '0') AS MODIMPRESSORANAOFISCAL, COALESCE(L.USATEF, 'F') AS USATEF,"
           " COALESCE(P.BLOQUEIOSALDOTIPO, 'N') AS BLOQUEIOSALDOTIPO,"
           " COALESCE(P.BLOQUEIOSALDONUMAVISO, 0) AS BLOQUEIOSALDONUMAVISO,"
           " COALESCE(P.BLOQUEIOSALDOVALORMAX, 0.00) AS BLOQUEIOSALDOVALORMAX,"
           " G.USUARIOPOSCONTROLE, G.SENHAPOSCONTROLE, G.PRIMARYKEYPOSCONTROLE AS PKPOSCONTROLE,"
           " P.BLOQUEIOCARGACOMPLETA"
           " FROM TPONTOVENDA P"
           " JOIN GFILIAL G ON G.CODEMPRESA = P.CODEMPRESA AND G.CODFILIAL = P.CODFILIAL"
           " LEFT JOIN GCIDADE GC ON GC.CODCIDADE = G.CODCIDADE"
           " LEFT JOIN GEMPRESA E ON E.CODEMPRESA = P.CODEMPRESA"
           " LEFT JOIN TTIPOMOV U ON U.CODTMV = P.CODTMV"
           " LEFT JOIN TTIPOMOV U2 ON U2.CODTMV = P.CODTMV2"
           " LEFT JOIN TTIPOMOV2 M ON M.CODTMV = P.CODTMV"
           " LEFT JOIN FCAIXA L ON L.CODEMPRESA = P.CODEMPRESA AND L.CODCAIXA = P.CODCAIXA"
           " WHERE P.CODEMPRESA = 1 AND COALESCE(P.INATIVO, 'F') <> 'T'"
           " ORDER BY P.CODPONTOVENDA";
}

// Lists the ids of a point of sale's sales, or of its sessions, from :DE to :ATE, both ends
// included. A reader of the sales must skip NULL ids and sort for itself if it needs an order.
std::string IdsGuardados(bool sessoes)
{
    // One range of one index per branch (a handful of GFILIAL rows, the
    // outer side of the join so that the optimizer cannot start from the
    // sales), bounded on every segment, (company, branch, point of sale, id)
    // for the sales, (point of sale, id) for the sessions: the reading
    // touches the window's own entries and no other point of sale's. The
    // other indexes the company or the IDMOV would match are kept out
    // ("+ 0"): a range on the company alone reads the whole table's index.
    // A branch without any comes back as one NULL id. No order asked: the
    // database server sorts nothing.
    if (sessoes)
        return "SELECT S.IDTESSIK FROM FSESSAOCAIXA S WHERE S.CODPONTOVENDA = :CODPDV"
               " AND S.IDTESSIK BETWEEN :DE AND :ATE AND S.CODEMPRESA + 0 = 1";
    // The conditions on T belong in the ON clause. Moved to the WHERE, they would reject the NULL
    // rows of the outer join and in effect make it an inner one, which the optimizer may start
    // from TMOV.
    return "SELECT T.IDTESSIK FROM GFILIAL F LEFT JOIN TMOV T ON T.CODEMPRESA = F.CODEMPRESA"
           " AND T.CODFILIAL = F.CODFILIAL AND T.CODPONTOVENDA = :CODPDV AND T.IDTESSIK BETWEEN :DE AND :ATE"
           " AND T.IDMOV + 0 > 0 WHERE F.CODEMPRESA = 1";
}

// Reads back the one range GravaConferido stores. Before the first write there is no row, which
// the caller must tell apart from a range.
std::string ConferidoDoPdv()
{
    return "SELECT CONFERIDODE, CONFERIDOATE FROM TCONFERENCIAPDV WHERE CODEMPRESA = 1 AND CODPONTOVENDA = :CODPDV";
}

std::string GravaConferido()
{
    // MATCHING on company and point of sale keeps a single row for each, replaced on every write.
    // The range is overwritten, not widened: after 1 to 100, writing 101 to 200 leaves only 101 to
    // 200, so the caller passes the whole range it wants kept.
    return "UPDATE OR INSERT INTO TCONFERENCIAPDV (CODEMPRESA, CODPONTOVENDA, CONFERIDODE, CONFERIDOATE, DATAHORA)"
           " VALUES (1, :CODPDV, :DE, :ATE, CURRENT_TIMESTAMP) MATCHING (CODEMPRESA, CODPONTOVENDA)";
}

// Covers every company and has no filter on inactive rows: the full load is the whole rule table.
std::string RegraPreco(Carga carga)
{
    // For type 'P' the rule's PRECO1 is a percentage added to the product's price: 50 with 10
    // gives 50 * (1 + 10 / 100) = 55, and with -10 gives 45. This is the opposite sign to
    // Promocao, where a positive percentage lowers the price. Other types take it as the price,
    // and NULL counts as 0.
    std::string sql =
        "SELECT R.CODPRD AS PRODUTOCODIGO, R.SEQUENCIAL, COALESCE(R.QUANTIDADEINICIAL, 0) AS QUANTIDADEINICIAL,"
        " COALESCE(R.QUANTIDADEFINAL, 0) AS QUANTIDADEFINAL,"
        " CAST(CASE WHEN R.TIPO = 'P' THEN COALESCE(P.PRECO1, 0) * (1 + COALESCE(R.PRECO1, 0) / 100)"
        "  ELSE COALESCE(R.PRECO1, 0) END AS DOUBLE PRECISION) AS PRECO"
        " FROM ";
    // The flag's key is the product code, not one rule, so a single flag brings all the quantity
    // ranges of that product. DISTINCT keeps two flags with the same company and key from doubling
    // them.
    if (carga == Carga::Alterados)
        sql += "(SELECT DISTINCT FL.CODEMPRESA, FL.CHAVE FROM TINTEGRACAOEXP FL WHERE " + flagsOf("REGRAPRECO") +
               ") K JOIN TREGRAPRECOQTD R ON R.CODEMPRESA = K.CODEMPRESA AND R.CODPRD = K.CHAVE";
    else
        sql += "TREGRAPRECOQTD R";
    // An outer join, so that a rule with a fixed price does not depend on the product's row being
    // found.
    sql += " LEFT JOIN TPRODUTO P ON P.CODEMPRESA = R.CODEMPRESA AND P.CODPRD = R.CODPRD";
    return sql + " ORDER BY R.CODEMPRESA, R.CODPRD, R.SEQUENCIAL";
}

// Sends the active users of company 1 marked for the checkout. SUPERVISOR is 'T' when at least one
// of the user's seller rows is a manager or supervisor; EXISTS keeps a user with several such rows
// to one line, where a join would repeat it.
std::string Usuarios(Carga carga)
{
    std::string sql =
        "SELECT U.IDUSU AS CODIGO, U.NOME, U.SENHA, U.PERCENTUALDESCONTO AS PERCENTUALDESCONTOMOVIMENTO,"
        " CASE WHEN EXISTS (SELECT 1 FROM TVENDEDOR V WHERE V.CODEMPRESA = U.CODEMPRESA AND V.IDUSU = U.IDUSU"
        "  AND (V.PFGERENTE = 'T' OR V.PFSUPERVISOR = 'T')) THEN 'T' ELSE 'F' END AS SUPERVISOR"
        " FROM GUSUARIOS U WHERE U.CODEMPRESA = 1 AND U.USUARIOPDV = 'T' AND COALESCE(U.INATIVO, 'F') <> 'T'";
    // The flag's key is text and IDUSU is not, hence the cast. FlagsEDados casts it the same way,
    // and the two must stay alike to find the same users.
    if (carga == Carga::Alterados)
        sql += " AND " + flagged(literal("USUARIO"), "U.CODEMPRESA", "CAST(U.IDUSU AS VARCHAR(20))");
    return sql + " ORDER BY U.IDUSU";
}

// Cash accounts of company 1 that are not inactive, in both loads; the flag's key is CODCAIXA.
std::string ContaCaixa(Carga carga)
{
    std::string sql = "SELECT C.CODCAIXA AS CODIGO, C.DESCRICAO, C.PERMITEABERTURA AS CONTROLASESSAO,"
                      " C.IDUSUABERTURA AS USUARIOABERTURACODIGO, C.USUARIOEXCLUSIVO AS USUARIOEXCLUSIVOSESSAO"
                      " FROM FCAIXA C WHERE C.CODEMPRESA = 1 AND COALESCE(C.INATIVO, 'F') <> 'T'";
    if (carga == Carga::Alterados)
        sql += " AND " + flagged(literal("CONTACAIXA"), "C.CODEMPRESA", "C.CODCAIXA");
    return sql + " ORDER BY C.CODCAIXA";
}

// Has no changed-only form and no origin among the flags: it is always the whole table. DATAIBPT
// is read from company 1 and is the same on each row, so the reader can take it from any of them.
std::string Ibpt()
{
    return "SELECT I.NCM, I.EX, I.TABELA, I.ALIQNAC AS ALIQUOTANACIONAL, I.ALIQIMP AS ALIQUOTAIMPORTADA,"
           " I.ALIQEST AS ALIQUOTAESTADUAL, I.ALIQMUN AS ALIQUOTAMUNICIPAL, I.CHAVE,"
           " (SELECT E.DTVIGENCIAIBPT FROM GEMPRESA E WHERE E.CODEMPRESA = 1) AS DATAIBPT"
           " FROM TIBPT I ORDER BY I.NCM, I.EX, I.TABELA";
}

// FBANCO is read without a company, so the empty second argument leaves the company out of the
// flag's match. The same choice is made by daEmpresa = false in FlagsEDados.
std::string Banco(Carga carga)
{
    std::string sql = "SELECT B.CODBANCO AS CODIGOBANCO, B.NOME FROM FBANCO B";
    // The base text has no WHERE yet, so the condition opens one here instead of adding an AND.
    if (carga == Carga::Alterados)
        sql += " WHERE " + flagged(literal("BANCO"), {}, "B.CODBANCO");
    return sql + " ORDER BY B.CODBANCO";
}

// Like Banco, without a company. The origin of its flags is not fixed in the text but bound by the
// caller as :ORIGEMBANDEIRA, which only the changed-only form contains.
std::string BandeiraCartao(Carga carga)
{
    std::string sql = "SELECT B.CODBANDEIRA AS CODIGO, B.DESCRICAO AS NOME FROM FBANDEIRA B";
    if (carga == Carga::Alterados)
        sql += " WHERE " + flagged(":ORIGEMBANDEIRA", {}, "B.CODBANDEIRA");
    return sql + " ORDER BY B.CODBANDEIRA";
}

// Made from the flags alone, so it has no full form. The sale's id is the part of the key before
// the first '/': '123/4' gives '123', and a key without one is taken whole. Grouping turns '123/1'
// and '123/2' into one row.
std::string MovimentoCancelado()
{
    return "SELECT X.ID, CAST('C' AS VARCHAR(1)) AS STATUS FROM ("
           "SELECT CASE WHEN POSITION('/' IN FL.CHAVE) > 0"
           " THEN SUBSTRING(FL.CHAVE FROM 1 FOR POSITION('/' IN FL.CHAVE) - 1) ELSE FL.CHAVE END AS ID"
           " FROM TINTEGRACAOEXP FL"
           " WHERE FL.CODPONTOVENDA = :CODPDV AND FL.ORIGEM = 'MOVIMENTO' AND FL.SYNC_FLAG = 1) X"
           " GROUP BY X.ID ORDER BY X.ID";
}

// Gives one row for each origin with at least one raised flag and none for the others, so a point
// of sale with nothing to send gets an empty result.
std::string OrigensComFlags()
{
    std::string sql;
    // These must be the same origins as in kFlagsDaCarga. One that is only there would have its
    // flags lowered without ever being reported here.
    for (const char *origem : {"CONDICAOPAGAMENTO", "CLIENTE", "TABELAPRECO", "PRODUTO", "STRIBUTARIA", "NATUREZA",
                               "FORMAPAGAMENTO", "REGRAPRECO", "USUARIO", "CONTACAIXA", "BANCO", "MOVIMENTO",
                               ":ORIGEMBANDEIRA"}) {
        // A leading colon marks a parameter, which must stay unquoted: BANCO becomes 'BANCO',
        // while :ORIGEMBANDEIRA is used as it is.
        const std::string valor = origem[0] == ':' ? std::string(origem) : literal(origem);
        if (!sql.empty())
            sql += " UNION ALL ";
        // RDB$DATABASE has exactly one row, so each branch gives one row or none. The cast is
        // needed for the parameter, which has no type of its own in a select list, and gives all
        // branches the same one.
        sql += "SELECT CAST(" + valor + " AS VARCHAR(30)) AS ORIGEM FROM RDB$DATABASE WHERE EXISTS (SELECT 1"
               " FROM TINTEGRACAOEXP FL WHERE FL.CODPONTOVENDA = :CODPDV AND FL.ORIGEM = " + valor +
               " AND FL.SYNC_FLAG = 1)";
    }
    return sql;
}

namespace {

/// The raised flags of the point of sale that the changed-only load reads.
constexpr const char *kFlagsDaCarga =
    " WHERE CODPONTOVENDA = :CODPDV AND SYNC_FLAG = 1 AND ORIGEM IN ('CONDICAOPAGAMENTO', 'CLIENTE',"
    " 'TABELAPRECO', 'PRODUTO', 'STRIBUTARIA', 'NATUREZA', 'FORMAPAGAMENTO', 'REGRAPRECO', 'USUARIO',"
    " 'CONTACAIXA', 'BANCO', 'MOVIMENTO', :ORIGEMBANDEIRA)";

} // namespace

std::string LimpaFlags()
{
    // Lowers the flags of these origins whatever their version, unlike ConfirmaFlags. The shared
    // condition names its columns without an alias, so that it fits this UPDATE as well as the
    // SELECT in FlagsEDados.
    return std::string("UPDATE TINTEGRACAOEXP SET SYNC_FLAG = 0") + kFlagsDaCarga;
}

// The first column is the flag's version, the key under which LeVersoesFlags groups; the next five
// go into the digest. A change in their number or order must be made there too. Each flag gives
// one row for itself and one for each data row behind it, so a data row that is added, changed or
// deleted alters the digest.
std::string FlagsEDados()
{
    // The rows each origin's flag stands for, by the flag's key: the rows
    // its dataset's row is made of that the back office may change without
    // touching the flag.
    struct Dados {
        // All three are pasted in as SQL: the origin carries its own quotes or is a parameter
        // name, and the key is an expression on the alias D.
        const char *origem, *tabela, *chave;
        // False for the tables matched by key alone, whose datasets pass no company to flagged.
        bool daEmpresa;
    };
    // An origin has one entry per table behind it. A flagged product with 3 tax rows and 2 price
    // tables gives 1 + 3 + 2 data rows, and 7 with the flag's own. A dataset that starts reading a
    // further table by the flag's key needs an entry here, or changes in that table would not keep
    // the flag raised.
    static constexpr Dados kDados[] = {
        {"'CONDICAOPAGAMENTO'", "TCONDPGTO", "D.CODCONDPGTO", true},
        {"'CLIENTE'", "FCFO", "D.CODCFO", true},
        {"'TABELAPRECO'", "TTABPRECO", "D.CODTABPRECO", true},
        {"'PRODUTO'", "TPRODUTO", "D.CODPRD", true},
        {"'PRODUTO'", "TTRBPRD", "D.CODPRD", true},
        {"'PRODUTO'", "TTABPRECOPRD", "D.CODPRD", true},
        {"'STRIBUTARIA'", "TSTRIBUTARIA", "D.CODSIT", true},
        {"'NATUREZA'", "TNATUREZA", "D.CODNAT", true},
        {"'FORMAPAGAMENTO'", "FFORMAPAG", "D.CODFORMA", true},
        {"'FORMAPAGAMENTO'", "FFORMAPAGFILIAL", "D.CODFORMA", true},
        {"'REGRAPRECO'", "TREGRAPRECOQTD", "D.CODPRD", true},
        {"'USUARIO'", "GUSUARIOS", "CAST(D.IDUSU AS VARCHAR(20))", true},
        {"'USUARIO'", "TVENDEDOR", "CAST(D.IDUSU AS VARCHAR(20))", true},
        {"'CONTACAIXA'", "FCAIXA", "D.CODCAIXA", true},
        {"'BANCO'", "FBANCO", "D.CODBANCO", false},
        {":ORIGEMBANDEIRA", "FBANDEIRA", "D.CODBANDEIRA", false},
    };
    // The flags themselves (a sale's cancellation has no other row) ...
    std::string sql = "SELECT FL.RDB$RECORD_VERSION AS VF, CAST('' AS VARCHAR(31)) AS TABELA, FL.ORIGEM,"
                      " FL.CODEMPRESA, FL.CHAVE, CAST(NULL AS BIGINT) AS VD FROM TINTEGRACAOEXP FL" +
                      std::string(kFlagsDaCarga);
    // ... and the rows they stand for.
    for (const Dados &d : kDados)
        sql += std::string(" UNION ALL SELECT FL.RDB$RECORD_VERSION, CAST('") + d.tabela +
               "' AS VARCHAR(31)), FL.ORIGEM, FL.CODEMPRESA, FL.CHAVE, D.RDB$RECORD_VERSION"
               " FROM TINTEGRACAOEXP FL JOIN " + d.tabela + " D ON " + d.chave + " = FL.CHAVE" +
               (d.daEmpresa ? " AND D.CODEMPRESA = FL.CODEMPRESA" : "") +
               " WHERE FL.CODPONTOVENDA = :CODPDV AND FL.SYNC_FLAG = 1 AND FL.ORIGEM = " + d.origem;
    // UNION ALL sorts nothing and sets no order; LeVersoesFlags sorts the rows before it hashes
    // them.
    return sql;
}

// Needs at least one version, since an empty IN list is not valid SQL. For 3 the list is :V0, :V1,
// :V2, to be bound along with :CODPDV and :ORIGEMBANDEIRA.
std::string ConfirmaFlags(std::size_t versoes)
{
    // The version alone would not be enough: one transaction can write flags of several points of
    // sale, and they all share its number. The common condition keeps the update to this one's
    // flags.
    std::string sql = std::string("UPDATE TINTEGRACAOEXP SET SYNC_FLAG = 0") + kFlagsDaCarga +
                      " AND RDB$RECORD_VERSION IN (";
    for (std::size_t i = 0; i < versoes; ++i)
        sql += (i ? ", :V" : ":V") + std::to_string(i);
    return sql + ")";
}

// Always returns one row, 0 when the customer has no matching entries. It adds up the original
// values of the entries with STATUSLAN 'A' and PAGREC 'R'.
std::string ValorEmAberto()
{
    // An entry whose document type is missing or has no classification is counted: COALESCE turns
    // the NULL into '', which differs from 'P'.
    return "SELECT COALESCE(SUM(L.VALORORIGINAL), 0) FROM FLAN L"
           " LEFT JOIN FTIPODOC T ON T.CODEMPRESA = L.CODEMPRESA AND T.CODTDO = L.CODTDO"
           " WHERE L.CODEMPRESA = 1 AND L.CODCFO = :CODCFO AND L.STATUSLAN = 'A' AND L.PAGREC = 'R'"
           " AND COALESCE(T.CLASSIFICACAO, '') <> 'P'";
}

// Unlike ValorEmAberto it can return no row, for an unknown customer, or a NULL limit, which
// Clientes treats like 0.
std::string LimiteCredito()
{
    return "SELECT LIMITECREDITO FROM FCFO WHERE CODEMPRESA = 1 AND CODCFO = :CODCFO";
}

} // namespace zel::halvex::sql
