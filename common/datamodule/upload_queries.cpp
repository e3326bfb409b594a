#include "common/datamodule/upload_queries.h"

namespace zel::upload {

// "ORDER BY ID + 0" sorts the rows an index found (a batch, the pending
// sales) where "ORDER BY ID" would walk the whole primary key in order to
// filter it: the cost of the latter grows with every sale kept.

const std::string_view kPendingBatchSql =
    " SELECT FIRST 100(M.ID) ID  FROM MOVIMENTO M "
    " WHERE M.STATUS = 'F' AND M.INTEGRADO = 'F' AND (M.VALORLIQUIDO > 0 OR EXISTS (SELECT 1 FROM NFE N WHERE N.MOVIMENTOID = M.ID AND N.STATUSNFE IN (0, 1))) "
    " ORDER BY M.ID + 0 ASC ";

const std::string_view kPendingCountSql =
    "SELECT COUNT(*) FROM MOVIMENTO M WHERE M.STATUS = 'F' AND M.INTEGRADO = 'F' AND (M.VALORLIQUIDO > 0 OR EXISTS"
    " (SELECT 1 FROM NFE N WHERE N.MOVIMENTOID = M.ID AND N.STATUSNFE IN (0, 1)))";

namespace {

// A sale travels when it has a value, or a note (authorised, or issued
// offline) even at 0,00: a sale the discount takes to nothing is still in
// the store's books.
constexpr std::string_view kWithValueOrNote =
    "(M.VALORLIQUIDO > 0 OR EXISTS (SELECT 1 FROM NFE N WHERE N.MOVIMENTOID = M.ID AND N.STATUSNFE IN (0, 1)))";

// A session still travels while the back office has not confirmed it, and
// again while it is open (its closing is still to come).
constexpr std::string_view kSessionPending = "(S.INTEGRADO = 'F' OR (S.INTEGRADO = 'T' AND S.STATUS = 'A'))";

// The code of the point of sale of the active settings row.
constexpr std::string_view kActivePointOfSaleCode =
    "(SELECT FIRST 1 PV.CODIGO FROM CONFIG C JOIN PONTOVENDA PV ON PV.ID = C.PONTOVENDAID"
    " WHERE C.ATIVO = 'T' ORDER BY C.ID)";

std::string inBatch(const std::string &column, const std::string &batch)
{
    return column + " IN (" + (batch.empty() ? std::string("0") : batch) + ")";
}

// A pending session's cash line (opening, withdrawal, supply) travels at
// every upload, whether or not a sale of its session does.
constexpr std::string_view kCashLine = "L.SESSAOCAIXAOPERACAO IS NOT NULL AND L.SESSAOCAIXAOPERACAO <> ''";

// The sessions (S) whose rows travel: still pending, and holding one of the
// batch's sales (any sale when there is no batch) or a cash line. A cash
// line goes with its session's row so that the store server tells the
// session apart from another under the same id (a checkout put back to an
// older copy): without it the line went to whichever session the back
// office held under that id. The pending test comes first so that the
// pending sessions (SESSAOCAIXA_IDX2) drive the reading, not every session
// kept.
std::string pendingSessions(const std::string &batch)
{
    std::string sales = batch.empty() ? std::string("SELECT M.SESSAOCAIXAID FROM MOVIMENTO M")
                                      : "SELECT M.SESSAOCAIXAID FROM MOVIMENTO M WHERE " + inBatch("M.ID", batch);
    return std::string(kSessionPending) + " AND (S.ID IN (" + sales +
           ") OR EXISTS (SELECT 1 FROM LANCAMENTO L WHERE L.SESSAOCAIXAID = S.ID AND " + std::string(kCashLine) + "))";
}

std::string sessaoCaixaSql(const std::string &batch)
{
    return "SELECT DISTINCT S.ID, 0 AS IDSESSAO, CC.CODIGO AS CODCAIXA,"
           " S.SESSAOABERTURA AS DATAHORAABERTURA, S.SESSAOFECHAMENTO AS DATAHORAFECHAMENTO,"
           " COALESCE((SELECT SUM(L.VALORBAIXADO) FROM LANCAMENTO L"
           " WHERE L.SESSAOCAIXAID = S.ID AND L.SESSAOCAIXAOPERACAO = 'A'), 0) AS SALDOINICIAL,"
           " COALESCE((SELECT SUM(F.VALORFECHAMENTO) FROM SESSAOCAIXAFECHAMENTO F"
           " WHERE F.SESSAOCAIXAID = S.ID), 0) AS SALDOBAIXADORECEBIDO,"
           " U.CODIGO AS IDUSUABERTURA, U.CODIGO AS IDUSUFECHAMENTO, U.CODIGO AS IDUSUOPERADOR, "
           + std::string(kActivePointOfSaleCode) + " AS CODPDV"
           " FROM SESSAOCAIXA S"
           " LEFT JOIN CONTACAIXA CC ON CC.ID = S.CONTACAIXAID"
           " LEFT JOIN USUARIO U ON U.ID = S.USUARIOSESSAOID"
           " WHERE " + pendingSessions(batch) +
           " ORDER BY S.ID";
}

std::string sessaoFechamentoSql(const std::string &batch)
{
    return "SELECT DISTINCT F.ID, 0 AS IDSESSAO, FP.CODIGO AS CODFORMA,"
           " COALESCE(F.VALORMOVIMENTADO, 0) AS VALORCALCULADO, COALESCE(F.VALORFECHAMENTO, 0) AS VALORINFORMADO,"
           " COALESCE(F.VALORABERTURA, 0) AS VALORABERTURA, COALESCE(F.VALORDIFERENCA, 0) AS DIFERENCA,"
           " F.SESSAOCAIXAID"
           " FROM SESSAOCAIXA S"
           " LEFT JOIN SESSAOCAIXAFECHAMENTO F ON F.SESSAOCAIXAID = S.ID"
           " LEFT JOIN FORMAPAGAMENTO FP ON FP.ID = F.FORMAPAGAMENTOID"
           " WHERE F.VALORFECHAMENTO IS NOT NULL AND " + pendingSessions(batch) +
           " ORDER BY F.ID";
}

std::string movimentoSql(const std::string &condition)
{
    return "SELECT 0 AS IDMOV, M.NUMERO AS NUMEROMOV, M.SERIE, 0 AS CODFILIAL, 0 AS CODLOC,"
           " M.CLIENTECODIGO AS CODCFO, 0 AS CODTMV, M.DATAEMISSAO, M.DATAEMISSAO AS DATASAIDA,"
           " M.CONDICAOPAGAMENTOCODIGO AS CODCPG, M.VALORLIQUIDO, M.VALORBRUTO,"
           " COALESCE(M.DESCONTO, 0) AS VALORDESC, COALESCE(M.PERCENTUALDESCONTO, 0) AS PERCENTUALDESC,"
           " 0 AS CODCAIXA, M.STATUS, M.ID, M.PONTOVENDACODIGO AS CODPONTOVENDA, M.SESSAOCAIXAID AS IDSESSAO,"
           " U.CODIGO AS CODUSUARIO, M.CPFCLIENTEMOVIMENTO AS CGCCONSUMIDOR, M.ID AS IDTESSIK,"
           " CASE WHEN M.SERIE = P.SERIE THEN 'T' ELSE 'F' END AS FISCAL, 0 AS PERCENTUALDESP,"
           " M.DESPESA AS VALORDESP, M.DATAEMISSAO + M.HORAINSERCAO AS HORARIOEMISSAO"
           " FROM MOVIMENTO M"
           " LEFT JOIN USUARIO U ON U.ID = M.USUARIOID"
           " LEFT JOIN PONTOVENDA P ON P.ID = M.PONTOVENDAID"
           " WHERE " + condition + " AND " + std::string(kWithValueOrNote) +
           " ORDER BY M.ID + 0";
}

std::string movimentoItemSql(const std::string &batch)
{
    return "SELECT 0 AS IDMOV, I.SEQUENCIAL AS NSEQ, I.PRODUTOCODIGO AS CODPRD, I.QUANTIDADE, I.PRECOUNITARIO,"
           " COALESCE(I.PERCENTUALDESCONTO, 0) AS PERCENTUALDESC, COALESCE(I.DESCONTOITEM, 0) AS VALORDESC,"
           " M.DATAEMISSAO, PR.UNIDADE AS CODUND, I.NATUREZACODIGO AS CODNAT, I.PRECOTOTAL AS VALORTOTALITEM,"
           " 'N' AS FLAGEFEITOSALDO, PR.DESCRICAO, 'N' AS STATUS, I.MOVIMENTOID, I.CUSTOUNITARIO,"
           " I.PROMOCAOCODIGO AS IDPROMOCAO,"
           " COALESCE(I.BASECALCULOICMS, 0) AS BASECALCULOICMS, COALESCE(I.ALIQUOTAICMS, 0) AS ALIQUOTAICMS,"
           " COALESCE(I.VALORICMS, 0) AS VALORICMS, COALESCE(I.BASECALCULOPIS, 0) AS BASECALCULOPIS,"
           " COALESCE(I.ALIQUOTAPIS, 0) AS ALIQUOTAPIS, COALESCE(I.VALORPIS, 0) AS VALORPIS,"
           " COALESCE(I.BASECALCULOCOFINS, 0) AS BASECALCULOCOFINS, COALESCE(I.ALIQUOTACOFINS, 0) AS ALIQUOTACOFINS,"
           " COALESCE(I.VALORCOFINS, 0) AS VALORCOFINS, PR.CSTPISCOFINS, I.PRODUTOID AS CODPRODUTO,"
           " '' AS CODSIT, COALESCE(I.VALORDESCONTO, 0) AS RATEIODESC, COALESCE(I.RATEIODESPESA, 0) AS RATEIODESP,"
           " CASE WHEN P.FILIALCODIGOREGIMETRIBUTARIO IN (1, 4) THEN PR.CSOSNICMS ELSE PR.CSTICMS END AS CST,"
           " I.PRECOUNITARIO AS PRECOBASE, I.PRECOUNITARIO AS PRECOTABELA, I.PRECOUNITARIO AS VALORUNITARIO"
           " FROM MOVIMENTOITEM I"
           " JOIN MOVIMENTO M ON M.ID = I.MOVIMENTOID"
           " LEFT JOIN PRODUTO PR ON PR.ID = I.PRODUTOID"
           " LEFT JOIN PONTOVENDA P ON P.ID = M.PONTOVENDAID"
           " WHERE " + inBatch("I.MOVIMENTOID", batch) + " AND I.STATUS = 'F'"
           " ORDER BY I.MOVIMENTOID, I.SEQUENCIAL, I.ID";
}

// One row per instalment of each sale, the paid amounts of its payments
// summed; a sale without payment rows still gives one row. Firebird names
// the second sale id column itself, so it is aliased here.
std::string lancamentoSql(const std::string &batch)
{
    return "SELECT 0 AS IDLAN, 0 AS CODIFILIAL, M.CLIENTECODIGO AS CODCFO, M.ID AS MOVIMENTOID, '' AS CODTDO,"
           " L.NUMEROLANCAMENTO AS NUMERODOCUMENTO, L.PARCELA, 0 AS IDMOV, 'R' AS PAGREC, L.DATAVENCIMENTO,"
           " L.DATAEMISSAO, L.DATABAIXA, '' AS CODCAIXA, COALESCE(L.VALORORIGINAL, 0) AS VALORORIGINAL,"
           " COALESCE(SUM(L.VALORBAIXADO), 0) AS VALORBAIXADO, L.STATUS AS STATUSLAN, L.NUMEROPARCELAS AS NPARCELA,"
           " M.ID AS MOVIMENTOID_1, '' AS CODVEN"
           " FROM MOVIMENTO M"
           " LEFT JOIN LANCAMENTO L ON L.MOVIMENTOID = M.ID AND (L.VALORBAIXADO > 0 OR L.VALORBAIXADO IS NULL)"
           " WHERE " + inBatch("M.ID", batch) +
           " GROUP BY M.CLIENTECODIGO, M.ID, L.NUMEROLANCAMENTO, L.PARCELA, L.DATAVENCIMENTO, L.DATAEMISSAO,"
           " L.DATABAIXA, L.VALORORIGINAL, L.STATUS, L.NUMEROPARCELAS"
           " ORDER BY M.ID, L.PARCELA, L.DATAVENCIMENTO, L.STATUS";
}

// The batch's payments and the cash lines of the sessions still to send,
// each arm by its own index (the payments' sale, the pending sessions'
// lines): an OR of the two made Firebird walk every payment kept. UNION
// drops a row both arms find, as the OR did; the 14th column is L.ID.
std::string extratoSql(const std::string &batch)
{
    const std::string colunas =
        "SELECT 0 AS IDEXTRATO, 0 AS CODCAIXA, L.DATABAIXA AS DATA, L.VALORBAIXADO AS VALOR, 'D' AS TIPO,"
        " L.NUMEROLANCAMENTO AS NUMERODOCUMENTO, 0 AS CODFILIAL, FP.CODIGO AS CODFORMA,"
        " L.NUMEROAUTORIZACAO AS NUMAUTORIZ, L.PARCELA, L.NUMEROPARCELAS, L.NUMERONSU AS NSU_DOC,"
        " L.MOVIMENTOID, L.ID AS LANCAMENTOID, 'F' AS COMPENSADO, 0 AS IDSESSAO, L.SESSAOCAIXAID,"
        " L.SESSAOCAIXAOPERACAO, L.PARCELACARTAO, L.NUMEROPARCELACARTAO, L.CODIGOBANCO, L.CODIGOAGENCIA,"
        " L.CONTACORRENTE, L.NUMEROCHEQUE, L.DATAVENCIMENTOCHEQUE AS DATAVENCIMENTO,"
        " L.NOMINALCHEQUE AS NOMEEMITENTE, L.CNPJCPFCHEQUE AS CNPJCPF, L.TELEFONECHEQUE AS TELEMITENTE,"
        " L.DATAVENCIMENTOCHEQUE, L.IDTRANSACAOPIX, L.HISTORICO, L.ENDTOENDIDPIX, L.IDBANDEIRACARTAOSEFAZ,"
        " L.TERMINALTEF";
    return colunas +
           " FROM LANCAMENTO L"
           " LEFT JOIN FORMAPAGAMENTO FP ON FP.ID = L.FORMAPAGAMENTOID"
           " WHERE " + inBatch("L.MOVIMENTOID", batch) +
           " AND L.DATABAIXA IS NOT NULL AND L.VALORBAIXADO <> 0"
           " UNION " +
           colunas +
           // An outer join keeps the pending sessions the outer stream (an
           // inner one let Firebird start from every payment kept); the
           // condition on L drops the sessions without such lines.
           " FROM SESSAOCAIXA S"
           " LEFT JOIN LANCAMENTO L ON L.SESSAOCAIXAID = S.ID"
           " LEFT JOIN FORMAPAGAMENTO FP ON FP.ID = L.FORMAPAGAMENTOID"
           " WHERE " + std::string(kSessionPending) +
           " AND " + std::string(kCashLine) +
           " ORDER BY 14";
}

std::string notaSql(const std::string &batch)
{
    return "SELECT N.CHAVEACESSO, N.NUMEROLOTE, N.NUMERORECIBO, N.CSTAT, N.XMOTIVO, N.DATAAUTORIZACAO,"
           " N.PROTOCOLO AS NPROT, N.STATUSNFE, N.DIGESTVALUE, N.XMLNFE, N.TIPOEMISSAO, N.NPROTEPEC,"
           " N.DHRECTOEPEC, N.MOVIMENTOID"
           // The batch's sales outward (an inner join let Firebird start
           // from the point of sale and read all its sales of the series).
           " FROM MOVIMENTO M"
           " LEFT JOIN PONTOVENDA P ON P.ID = M.PONTOVENDAID"
           " LEFT JOIN NFE N ON N.MOVIMENTOID = M.ID"
           " WHERE " + inBatch("M.ID", batch) + " AND M.SERIE = P.SERIE"
           " ORDER BY M.ID + 0";
}

} // namespace

std::string MovimentoSql(const std::string *batch)
{
    if (!batch)
        return movimentoSql("M.STATUS = 'F' AND M.INTEGRADO = 'F'");
    return movimentoSql(inBatch("M.ID", *batch));
}

std::array<UploadQuery, 7> UploadQueries(const std::string &batch)
{
    return {{
        {"SessaoCaixa", sessaoCaixaSql(batch)},
        {"SessaoFechamento", sessaoFechamentoSql(batch)},
        {"Movimento", MovimentoSql(&batch)},
        {"MovimentoItem", movimentoItemSql(batch)},
        {"Lancamento", lancamentoSql(batch)},
        {"Extrato", extratoSql(batch)},
        {"Nota", notaSql(batch)},
    }};
}

} // namespace zel::upload
