/*
 * Reads sales, cash drawer operations, session closings and PIX payments from the database and
 * lays each out as a ReceiptDoc; nothing is written back or printed here. A builder runs its
 * queries, fills a local Doc block by block in print order and moves the finished document out.
 * Results read as a single row are const, while those with several rows are walked with eof() and
 * next(). The builders for instalments and PIX return nullopt when there is nothing to hand out.
 */
#include "module/receipts/comprovantes.h"

#include "common/util/datetime.h"
#include "common/util/text.h"
#include "module/receipts/dfe_report.h"

#include <cmath>

namespace zel::ferrant {

using db::Params;
using db::ResultSet;
using report::Alinhamento;
using report::Celula;
using report::Fonte;
using report::Linha;
using report::ReceiptDoc;
using report::Texto;

namespace {

constexpr const char *kValor = "#,0.00;-#,0.00";
constexpr const char *kDraft = "Draft 17cpi";

// The WHERE on the outer-joined CONFIG drops points of sale without an active configuration, so
// the LEFT JOIN acts as an inner one.
const char *const kQryDadosPDV =
    "SELECT P.* FROM PONTOVENDA P\n"
    "LEFT JOIN CONFIG C ON (C.PONTOVENDAID = P.ID)\n"
    "WHERE C.ATIVO = 'T'";

// The sale with its customer and operator. Change is stored as negative VALORBAIXADO, so -SUM
// turns entries of -3.00 and -2.00 into 5.00. Both item totals skip STATUS 'C', and COALESCE keeps
// items whose STATUS is NULL, which a bare comparison would drop. A sum over no rows gives NULL,
// not zero.
const char *const kQryImpMov =
    "SELECT M.*, F.NOMEFANTASIA, F.CPFCNPJ, F.CODIGO, F.IE, F.RUA, F.NUMERO NUMEROCLIENTE, F.BAIRRO, F.COMPLEMENTO,\n"
    "F.CEP, F.CIDADE, F.ESTADO, F.PAIS, U.NOME OPERADOR,\n"
    "(SELECT -SUM(L.VALORBAIXADO) FROM LANCAMENTO L WHERE L.MOVIMENTOID = M.ID AND L.VALORBAIXADO < 0) VALORTROCO,\n"
    "(SELECT SUM(I.QUANTIDADE) FROM MOVIMENTOITEM I WHERE I.MOVIMENTOID = M.ID AND COALESCE(I.STATUS,'') <> 'C') "
    "TOTALITENS,\n"
    "(SELECT SUM(I.DESCONTOITEM) FROM MOVIMENTOITEM I WHERE I.MOVIMENTOID = M.ID AND COALESCE(I.STATUS,'') <> 'C') "
    "TOTALDESCONTOITENS\n"
    "FROM MOVIMENTO M\n"
    "LEFT JOIN CLIENTE F ON (F.CODIGO = M.CLIENTECODIGO)\n"
    "LEFT JOIN USUARIO U ON (U.ID = M.USUARIOID)\n"
    "WHERE M.ID = :ID";

// The sale's rows are found by their own MOVIMENTOID, which their index
// serves. A condition on the outer-joined MOVIMENTO (M.ID = :ID) is served by
// no index and read the item and payment tables whole, growing with every
// sale kept. The inner join keeps exactly the rows the outer join with that
// condition gave (those of an existing sale), in the same order.
const char *const kQryImpMovItens =
    "SELECT I.*, P.DESCRICAO DESCRICAOPRODUTO, P.UNIDADE UNIDADEMEDIDA\n"
    "FROM MOVIMENTOITEM I\n"
    "JOIN MOVIMENTO M ON (M.ID = I.MOVIMENTOID)\n"
    "LEFT JOIN PRODUTO P ON (P.ID = I.PRODUTOID)\n"
    "WHERE I.STATUS <> 'C' AND I.MOVIMENTOID = :ID";

// Positive settlements only: the negative change entries are left out here and reach the receipt
// as VALORTROCO from kQryImpMov.
const char *const kQryImpMovExtratos =
    "SELECT L.*, F.NOME NOMEFORMA FROM LANCAMENTO L\n"
    "JOIN MOVIMENTO M ON (M.ID = L.MOVIMENTOID)\n"
    "LEFT JOIN FORMAPAGAMENTO F ON (L.FORMAPAGAMENTOID = F.ID)\n"
    "WHERE L.STATUS = 'B' AND L.VALORBAIXADO > 0 AND L.MOVIMENTOID = :ID";

// Entries with a balance still open. COALESCE counts a NULL VALORBAIXADO as nothing paid; without
// it the difference would be NULL and the unpaid entry would be lost.
const char *const kQryImpMovLancamentos =
    "SELECT L.* FROM LANCAMENTO L \n"
    "JOIN MOVIMENTO M ON (M.ID = L.MOVIMENTOID)\n"
    "WHERE L.MOVIMENTOID = :ID\n"
    "AND (L.VALORLANCAMENTO - COALESCE(L.VALORBAIXADO,0)) > 0\n"
    "AND L.VALORLANCAMENTO > 0";

// IDUSER only picks the name to print, with an empty string as fallback; it does not filter
// entries. ID and OPERACAO must both match the entry.
const char *const kQryImpSangriaSuprimento =
    "SELECT L.*, F.NOME NOMEFORMA, C.CODIGO CODIGOCAIXA, C.DESCRICAO NOMECAIXA,\n"
    "COALESCE((SELECT U.NOME FROM USUARIO U WHERE U.ID = :IDUSER), '') USUARIO\n"
    "FROM LANCAMENTO L\n"
    "LEFT JOIN FORMAPAGAMENTO F ON (L.FORMAPAGAMENTOID = F.ID)\n"
    "LEFT JOIN CONTACAIXA C ON (C.ID = L.CONTACAIXAID)\n"
    "WHERE L.STATUS = 'B' AND L.SESSAOCAIXAOPERACAO = :OPERACAO AND L.ID = :ID";

// Entries with SESSAOCAIXAOPERACAO 'D' feed VALORSUPRIMENTO, 'S' VALORSANGRIA, and NULL the two
// sales sums. The first sales sum needs status 'B' and settlement on the issue date; the second
// takes the other statuses and tests NULL apart, because NULL <> 'B' is not true. Testing
// MP.STATUS removes entries without a sale despite the LEFT JOIN. A session whose own STATUS is
// not 'F' yields no row.
const char *const kQryImpSessaoCaixa =
    "SELECT S.*,\n"
    "(SELECT SUM(L.VALORBAIXADO) FROM LANCAMENTO L WHERE L.SESSAOCAIXAID = S.ID AND L.SESSAOCAIXAOPERACAO = 'D') "
    "VALORSUPRIMENTO,\n"
    "(SELECT SUM(L.VALORBAIXADO) FROM LANCAMENTO L WHERE L.SESSAOCAIXAID = S.ID AND L.SESSAOCAIXAOPERACAO = 'S') "
    "VALORSANGRIA,\n"
    "(SELECT SUM(L.VALORBAIXADO) FROM LANCAMENTO L\n"
    "  LEFT JOIN MOVIMENTO MP ON ((MP.ID = L.MOVIMENTOID))\n"
    "  WHERE L.SESSAOCAIXAID = S.ID AND L.STATUS = 'B' AND (L.DATABAIXA = L.DATAEMISSAO)\n"
    "  AND L.SESSAOCAIXAOPERACAO IS NULL AND MP.STATUS = 'F' ) VALORVENDAVISTA,\n"
    "(SELECT SUM(L.VALORLANCAMENTO) FROM LANCAMENTO L\n"
    "  LEFT JOIN MOVIMENTO MP ON ((MP.ID = L.MOVIMENTOID))\n"
    "  WHERE L.SESSAOCAIXAID = S.ID AND ((L.STATUS <> 'B') OR (L.STATUS IS NULL))\n"
    "  AND L.SESSAOCAIXAOPERACAO IS NULL AND MP.STATUS = 'F' ) VALORVENDAPRAZO,\n"
    "F.VALORBAIXADO VALORABERTURA, U.NOME NOMEUSUARIO\n"
    "FROM SESSAOCAIXA S\n"
    "LEFT JOIN LANCAMENTO F ON (F.ID = S.LANCAMENTOIDABERTURA)\n"
    "LEFT JOIN USUARIO U ON (U.ID = S.USUARIOSESSAOID)\n"
    "WHERE S.STATUS = 'F' AND S.ID = :ID";

const char *const kQryImpSessaoFechamento =
    "SELECT S.*, R.NOME NOMEFORMA\n"
    "FROM SESSAOCAIXAFECHAMENTO S\n"
    "LEFT JOIN SESSAOCAIXA F ON (F.ID = S.SESSAOCAIXAID)\n"
    "LEFT JOIN FORMAPAGAMENTO R ON (R.ID = S.FORMAPAGAMENTOID)\n"
    "WHERE F.STATUS = 'F' AND S.SESSAOCAIXAID = :ID";

const char *const kQryImpPix =
    "SELECT L.*, C.CODIGO, M.PONTOVENDACODIGO\n"
    "FROM LANCAMENTO L \n"
    "JOIN MOVIMENTO M ON (M.ID = L.MOVIMENTOID)\n"
    "LEFT JOIN CONTACAIXA C ON (C.ID = L.CONTACAIXAID)\n"
    "WHERE L.MOVIMENTOID = :ID\n"
    "AND COALESCE(L.VALORBAIXADO,0) > 0 AND L.VALORLANCAMENTO > 0\n"
    "AND COALESCE(L.IDTRANSACAOPIX, '') <> ''";

// Money compared in whole cents: a double difference such as 0.09 may be
// 0.0900000001 and fall on the wrong side.
long long centavos(double v) { return std::llround(v * 100); }

std::string s(const ResultSet &r, const char *campo) { return r.getString(campo); }

/// An amount, or empty when the field is NULL (a sum over no rows).
std::string v(const ResultSet &r, const char *campo, const char *mascara = kValor)
{
    // Zero and NULL differ on paper: zero prints as 0.00, NULL as nothing.
    return r.isNull(campo) ? std::string{} : FormatarMascara(r.getDouble(campo), mascara);
}

// A NULL date gives empty text, so its caption is still printed. In the masks nn stands for
// minutes, as mm is the month.
std::string data(const ResultSet &r, const char *campo, const char *formato = "dd/mm/yyyy")
{
    if (r.isNull(campo))
        return {};
    return FormatDateTime(formato, r.value(campo).asDateTime().value);
}

// Gathers the blocks of one document; the order of calls is the order of the blocks. fonte is the
// base font that t() and linha() copy into each block, so changing it affects only blocks added
// later.
struct Doc {
    ReceiptDoc doc;
    Fonte fonte;

    Doc(const char *titulo, Fonte f) : fonte(std::move(f))
    {
        doc.titulo = titulo;
        doc.alturaMaximaMm = 297;
    }
    void t(const std::string &texto, bool negrito = false, Alinhamento al = Alinhamento::Esquerda, int tamanho = 0)
    {
        // Works on a copy, so bold and size apply to this text only; a tamanho of 0 keeps the base
        // size.
        Fonte f = fonte;
        f.negrito = negrito;
        if (tamanho)
            f.tamanhoPx = tamanho;
        doc.blocos.push_back(Texto{texto, f, al});
    }
    void linha(std::vector<Celula> celulas) { doc.blocos.push_back(Linha{std::move(celulas), fonte}); }
    void par(const std::string &rotulo, const std::string &valor, bool negrito = false)
    {
        linha({Celula{rotulo, 0, Alinhamento::Esquerda, negrito}, Celula{valor, 110, Alinhamento::Direita, negrito}});
    }
    void regua(bool tracejada = false) { doc.blocos.push_back(report::Regua{1, tracejada}); }
    // The space comes before the rule to leave room for a handwritten signature above it.
    void assinatura(const std::string &legenda, bool negrito = false)
    {
        doc.blocos.push_back(report::Espaco{28});
        regua();
        t(legenda, negrito, Alinhamento::Centro);
    }
};

ResultSet dadosPDV(db::Connection &c) { return c.execute(kQryDadosPDV); }

// For queries whose one parameter is :ID; kQryImpSangriaSuprimento needs more and binds its own.
ResultSet porId(db::Connection &c, const char *sql, int id) { return c.execute(sql, Params().set("ID", id)); }

// Shop header shared by the sale receipt and the instalment voucher; it reads the current row of
// pdv and does not advance it.
void cabecalhoLoja(Doc &d, const ResultSet &pdv)
{
    d.t(s(pdv, "FILIALRAZAOSOCIAL"));
    d.t(s(pdv, "FILIALNOMEFANTASIA"), true);
    d.t("CNPJ: " + s(pdv, "FILIALCNPJ") + " I.E: " + s(pdv, "FILIALINSCRICAOESTADUAL"));
    d.t(s(pdv, "FILIALRUA") + ", " + s(pdv, "FILIALNUMERO"));
    d.t(s(pdv, "FILIALBAIRRO"));
    d.t(s(pdv, "FILIALCIDADENOME") + "-" + s(pdv, "FILIALESTADO"));
    d.t("Fone: " + s(pdv, "FILIALTELEFONE"));
}

} // namespace

// Builds the sale receipt. itens and extratos are advanced by their loops and so cannot be const;
// pdv and mov stay on their row and can be read again further down.
ReceiptDoc MontarImpMov(db::Connection &conexao, int id)
{
    const ResultSet pdv = dadosPDV(conexao);
    const ResultSet mov = porId(conexao, kQryImpMov, id);
    ResultSet itens = porId(conexao, kQryImpMovItens, id);
    ResultSet extratos = porId(conexao, kQryImpMovExtratos, id);

    Doc d("reportImpMov", {kDraft, 9});
    d.doc.margemInferior = 2;
    cabecalhoLoja(d, pdv);
    d.regua();
    d.t("DAV - DOCUMENTO AUXILIAR DE VENDA", true, Alinhamento::Centro);
    d.t("SEM VALOR FISCAL", true, Alinhamento::Centro);
    d.regua();
    d.t("Emissão: " + data(mov, "DATAEMISSAO") + " " + data(mov, "HORAINSERCAO", "h:nn:ss"));
    d.t("Número: " + s(mov, "NUMERO"));
    d.regua();
    d.linha({Celula{"Cód.", 50}, Celula{"Descrição"}, Celula{"Qtd.", 50, Alinhamento::Direita},
             Celula{"Vlr. UN", 50, Alinhamento::Direita}, Celula{"Total", 55, Alinhamento::Direita}});
    // An item takes two rows: code and description, then quantity with unit, unit price and total.
    // A sale without items leaves just the column headings.
    for (; !itens.eof(); itens.next()) {
        d.linha({Celula{s(itens, "PRODUTOCODIGO"), 50}, Celula{s(itens, "DESCRICAOPRODUTO")}});
        const std::string qtd =
            FormatarMascara(itens.getDouble("QUANTIDADE"), "#,0.000;-#,0.000") + "  " + s(itens, "UNIDADEMEDIDA");
        d.linha({Celula{qtd}, Celula{v(itens, "PRECOUNITARIO"), 70, Alinhamento::Direita},
                 Celula{v(itens, "PRECOTOTAL"), 70, Alinhamento::Direita}});
    }
    d.regua();
    d.par("QTD. TOTAL DE ITENS", v(mov, "TOTALITENS", "#,0.000;-#,0.000"));
    d.par("VALOR BRUTO R$", v(mov, "VALORBRUTO"));
    const double descontoItens = mov.getDouble("TOTALDESCONTOITENS");
    // Adds item discounts to the sale's own: 5.00 on the sale and 2.50 on items print 7.50. An
    // item sum of zero or less leaves the sale's discount alone.
    const double desconto = descontoItens <= 0 ? mov.getDouble("DESCONTO") : mov.getDouble("DESCONTO") + descontoItens;
    d.par("DESCONTO R$", FormatarMascara(desconto, kValor));
    d.par("VALOR TOTAL R$", v(mov, "VALORLIQUIDO"), true);
    d.par("FORMA DE PAGAMENTO", "VALOR PAGO", true);
    for (; !extratos.eof(); extratos.next())
        d.par(s(extratos, "NOMEFORMA"), v(extratos, "VALORBAIXADO"));
    d.par("Troco R$", v(mov, "VALORTROCO"), true);
    d.regua();
    d.t("Cliente: " + s(mov, "CLIENTECODIGO") + " - " + s(mov, "NOMEFANTASIA"));
    d.t("Operador: " + s(mov, "OPERADOR"));
    // doc is a member of d, which a plain return would copy; std::move hands its blocks over
    // instead.
    return std::move(d.doc);
}

ReceiptDoc MontarImpSangriaSuprimento(db::Connection &conexao, int id, int idUsuario, const std::string &operacao)
{
    const ResultSet pdv = dadosPDV(conexao);
    ResultSet mov = conexao.execute(kQryImpSangriaSuprimento,
                                    Params().set("IDUSER", idUsuario).set("ID", id).set("OPERACAO", operacao));

    Doc d("reportImpSangriaSuprimento", {"Arial", 9});
    d.doc.margemSuperior = 2;
    d.doc.margemInferior = 2;
    d.t(s(pdv, "FILIALRAZAOSOCIAL"), true);
    d.t(s(pdv, "FILIALNOMEFANTASIA"), true);
    d.regua();
    d.t("Comprovante de Operação", true, Alinhamento::Centro);
    const std::string op = s(mov, "SESSAOCAIXAOPERACAO");
    // "S" prints SANGRIA, "D" prints REFORÇO, and other values fall through to the opening title
    // ABERTURA.
    d.t(op == "S" ? "SANGRIA" : op == "D" ? "REFORÇO" : "ABERTURA", true, Alinhamento::Centro, 16);
    d.regua();
    d.t("** SEM VALOR FISCAL **", false, Alinhamento::Centro);
    // The issue time is the moment of building, not a date from the entry, so a reprint shows a
    // new time.
    d.linha({Celula{"Emissão: " + FormatDateTime("dd/mm/yyyy hh:nn:ss", Now())},
             Celula{"Nº: " + s(mov, "ID"), 90, Alinhamento::Direita}});
    d.linha({Celula{"Caixa: " + s(mov, "NOMECAIXA")},
             Celula{"Sessão: " + s(mov, "SESSAOCAIXAID"), 90, Alinhamento::Direita}});
    d.t("Usuário: " + s(mov, "USUARIO"));
    d.regua();
    // Read before the loop, which leaves mov past its last row with nothing current to read.
    const std::string historico = s(mov, "HISTORICO");
    for (; !mov.eof(); mov.next())
        d.par(s(mov, "NOMEFORMA"), v(mov, "VALORBAIXADO"), true);
    d.regua();
    if (!historico.empty())
        d.t("Descrição: " + historico);
    d.assinatura("Caixa");
    d.assinatura("Responsável");
    return std::move(d.doc);
}

// Builds the closing report of one session: its own figures first, then a table that sets the
// system's amount against the declared one per payment form, with totals and two signature lines.
ReceiptDoc MontarImpSessaoCaixa(db::Connection &conexao, int idSessao, const std::string &identificacao)
{
    const ResultSet pdv = dadosPDV(conexao);
    const ResultSet sessao = porId(conexao, kQryImpSessaoCaixa, idSessao);
    ResultSet fechamento = porId(conexao, kQryImpSessaoFechamento, idSessao);
    // Finds the payment form whose TIPOPRIMITIVO is 1, which the loop below treats as cash. FIRST
    // 1 limits the answer to one row even if several forms qualify.
    const ResultSet formaDinheiro =
        conexao.execute("SELECT FIRST 1(F.ID) FROM FORMAPAGAMENTO F WHERE F.TIPOPRIMITIVO = ?", Params{1});
    // An empty result has no value to test, so empty() comes first. std::size_t{0} addresses the
    // column by position; a bare 0 also converts to a null pointer and could be taken for a name.
    const bool temDinheiro = !formaDinheiro.empty() && !formaDinheiro.isNull(std::size_t{0});
    const int idDinheiro = temDinheiro ? formaDinheiro.getInt(std::size_t{0}) : 0;

    Doc d("reportImpSessaoCaixa", {kDraft, 9});
    d.doc.margemSuperior = 2;
    d.doc.margemInferior = 2;
    d.doc.margemDireita = 2;
    d.t(identificacao, false, Alinhamento::Direita, 5);
    d.regua();
    d.t("FECHAMENTO CAIXA", true, Alinhamento::Centro, 16);
    d.regua();
    d.t("** SEM VALOR FISCAL **", false, Alinhamento::Centro);
    d.par("PDV: ", s(pdv, "DESCRICAO"));
    d.par("Data Abertura: ", data(sessao, "SESSAOABERTURA", "dd/mm/yyyy h:nn:ss"));
    d.par("Data Fechamento: ", data(sessao, "SESSAOFECHAMENTO", "dd/mm/yyyy h:nn:ss"));
    d.par("Operador: ", s(sessao, "NOMEUSUARIO"));
    d.par("Fundo Inicial: ", v(sessao, "VALORABERTURA"));
    d.t("RESUMO OPERACIONAL ");
    d.regua(true);
    d.par("Valor Reforço:", v(sessao, "VALORSUPRIMENTO"));
    d.par("Valor Sangria:", v(sessao, "VALORSANGRIA"));
    d.par("Vendas à Vista:", v(sessao, "VALORVENDAVISTA"));
    d.par("Vendas à Prazo: ", v(sessao, "VALORVENDAPRAZO"));
    d.t(std::string(48, '='));
    d.t("Resumo por Forma de Pagamento");
    d.linha({Celula{"Tipo Pgto"}, Celula{"Sistema", 60, Alinhamento::Direita},
             Celula{"Informado", 60, Alinhamento::Direita}, Celula{"Diferença", 60, Alinhamento::Direita}});
    d.t(std::string(48, '='));
    // Added below to the cash row: 200.00 moved with a 50.00 float prints 250.00 in the Sistema
    // column.
    const double abertura = sessao.getDouble("VALORABERTURA");
    // Summed from the raw fields, not from the formatted cells, so display rounding does not build
    // up.
    double totalSistema = 0, totalInformado = 0, totalDiferenca = 0;
    for (; !fechamento.eof(); fechamento.next()) {
        double sistema = fechamento.getDouble("VALORMOVIMENTADO");
        // The opening float belongs to the cash form only.
        if (temDinheiro && !fechamento.isNull("FORMAPAGAMENTOID") && fechamento.getInt("FORMAPAGAMENTOID") == idDinheiro)
            sistema += abertura;
        totalSistema += fechamento.getDouble("VALORMOVIMENTADO") + fechamento.getDouble("VALORABERTURA");
        totalInformado += fechamento.getDouble("VALORFECHAMENTO");
        totalDiferenca += fechamento.getDouble("VALORDIFERENCA");
        d.linha({Celula{s(fechamento, "NOMEFORMA")}, Celula{FormatarMascara(sistema, kValor), 60, Alinhamento::Direita},
                 Celula{v(fechamento, "VALORFECHAMENTO"), 60, Alinhamento::Direita},
                 Celula{v(fechamento, "VALORDIFERENCA"), 60, Alinhamento::Direita}});
    }
    d.regua();
    d.par("Total Sistema:", FormatarMascara(totalSistema, kValor));
    d.par("Total Informado Manual:", FormatarMascara(totalInformado, kValor));
    d.par("Total Diferença:", FormatarMascara(totalDiferenca, kValor));
    d.assinatura("Caixa");
    d.assinatura("Responsável");
    return std::move(d.doc);
}

// Builds the instalment voucher, or nullopt when nothing stays open. The sale as a whole is
// checked first, then its entries one by one, and the document is started only after both.
std::optional<ReceiptDoc> MontarImpDuplicatas(db::Connection &conexao, int idMovimento)
{
    const ResultSet tmp = conexao.execute(
        "SELECT (SELECT TRUNC(COALESCE(SUM(L.VALORBAIXADO), 0),2) FROM LANCAMENTO L WHERE  L.MOVIMENTOID = M.ID) "
        "VALORBAIXADO, TRUNC(M.VALORLIQUIDO, 2) VALORVENDA FROM MOVIMENTO M WHERE M.ID = ?",
        Params{idMovimento});
    // Paid minus sold, in cents. From 0 to 9 the sale counts as paid: 100.05 against 100.00 gives
    // 5 and no voucher, while 60.00 against 100.00 gives -4000 and goes on. From 10 upwards it
    // also goes on, and the open entries decide.
    const long long diferenca = centavos(tmp.getDouble("VALORBAIXADO")) - centavos(tmp.getDouble("VALORVENDA"));
    if (diferenca >= 0 && diferenca <= 9)
        return std::nullopt;

    const ResultSet pdv = dadosPDV(conexao);
    const ResultSet mov = porId(conexao, kQryImpMov, idMovimento);
    porId(conexao, kQryImpMovItens, idMovimento);
    porId(conexao, kQryImpMovExtratos, idMovimento);
    ResultSet lancamentos = porId(conexao, kQryImpMovLancamentos, idMovimento);

    struct Parcela {
        std::string emissao, parcela, vencimento, valor;
    };
    // Filled before a block is added, so an empty list can still end in nullopt.
    std::vector<Parcela> abertas;
    for (; !lancamentos.eof(); lancamentos.next()) {
        // Sums the payments of the same instalment number in this sale, since they may sit in
        // other rows than the one being read. An instalment of 50.00 with 30.00 and 20.00 recorded
        // gives 5000 >= 5000 and is left out. Parameters are positional: PARCELA first, then
        // MOVIMENTOID.
        const ResultSet baixas = conexao.execute(
            "SELECT TRUNC(COALESCE(SUM(R.VALORBAIXADO), 0),2) VALORBAIXAS FROM LANCAMENTO R WHERE  R.PARCELA = ? "
            "AND R.MOVIMENTOID = ?",
            Params{lancamentos.value("PARCELA"), lancamentos.value("MOVIMENTOID")});
        // Paid at the checkout: left off the voucher, the row stays as it is.
        if (centavos(baixas.getDouble("VALORBAIXAS")) >= centavos(lancamentos.getDouble("VALORLANCAMENTO")))
            continue;
        abertas.push_back({data(lancamentos, "DATAEMISSAO"),
                           s(lancamentos, "PARCELA") + "/" + s(lancamentos, "NUMEROPARCELAS"),
                           data(lancamentos, "DATAVENCIMENTO"), v(lancamentos, "VALORLANCAMENTO")});
    }
    if (abertas.empty())
        return std::nullopt;

    Doc d("reportImpDuplicatas", {kDraft, 9});
    cabecalhoLoja(d, pdv);
    d.regua();
    d.t("DESDOBRAMENTO DAS DUPLICATAS", true, Alinhamento::Centro, 13);
    d.t("** SEM VALOR FISCAL **", false, Alinhamento::Centro);
    d.regua();
    d.linha({Celula{"Emissão: " + data(mov, "DATAEMISSAO")}, Celula{"Número: " + s(mov, "NUMERO"), 120}});
    d.regua();
    d.t("Cliente: " + s(mov, "NOMEFANTASIA"));
    d.t("CPF: " + s(mov, "CPFCNPJ"));
    d.t("Endereço: " + s(mov, "RUA") + ", " + s(mov, "NUMEROCLIENTE") + ", " + s(mov, "BAIRRO"));
    d.t("CEP: " + s(mov, "CEP") + " / " + s(mov, "CIDADE") + " - " + s(mov, "ESTADO"));
    d.regua();
    d.linha({Celula{"Emissão", 70}, Celula{"Parc.", 50}, Celula{"Vencimento", 80}, Celula{"Valor", 0, Alinhamento::Direita}});
    d.regua();
    for (const auto &p : abertas)
        d.linha({Celula{p.emissao, 70}, Celula{p.parcela, 50}, Celula{p.vencimento, 80},
                 Celula{p.valor, 0, Alinhamento::Direita}});
    d.assinatura(s(mov, "NOMEFANTASIA"), true);
    d.t(s(pdv, "FILIALCIDADENOME") + "/" + s(pdv, "FILIALESTADO") + "  " + data(mov, "DATAEMISSAO"), false,
        Alinhamento::Direita);
    return std::move(d.doc);
}

// Builds the establishment's PIX slip, with one section per payment, so a sale paid in several
// transfers still gives a single document.
std::optional<ReceiptDoc> MontarImpPix(db::Connection &conexao, int idMovimento)
{
    const ResultSet tmp = conexao.execute(
        "SELECT (SELECT TRUNC(COALESCE(SUM(L.VALORBAIXADO), 0),2) FROM LANCAMENTO L WHERE  L.MOVIMENTOID = M.ID AND "
        "COALESCE(L.IDTRANSACAOPIX, '') <> '') VALORBAIXADO, TRUNC(M.VALORLIQUIDO, 2) VALORVENDA FROM MOVIMENTO M "
        "WHERE M.ID = ?",
        Params{idMovimento});
    // The sum counts only entries with a transaction id, so a sale paid wholly by other means
    // gives 0 and stops here.
    if (centavos(tmp.getDouble("VALORBAIXADO")) <= 0)
        return std::nullopt;
    ResultSet pix = porId(conexao, kQryImpPix, idMovimento);
    // Still needed after the sum: kQryImpPix also wants VALORLANCAMENTO above zero, so a positive
    // sum may come with no rows, which would leave a slip with just its title.
    if (pix.empty())
        return std::nullopt;

    Doc d("reportImpPix", {kDraft, 9});
    d.t("Comprovante PIX - Via estabelecimento", false, Alinhamento::Centro);
    for (; !pix.eof(); pix.next()) {
        d.regua();
        d.linha({Celula{"Ponto de Venda: " + s(pix, "PONTOVENDACODIGO")},
                 Celula{"Caixa: " + s(pix, "CODIGO"), 100, Alinhamento::Direita}});
        d.t("Compra Carteira Digital");
        d.linha({Celula{"Valor: " + v(pix, "VALORBAIXADO", "$#,0.00;($#,0.00)")},
                 Celula{"Doc.:" + s(pix, "NUMEROLANCAMENTO"), 120, Alinhamento::Direita}});
        d.t("E.:" + s(pix, "IDTRANSACAOPIX"));
        // The date is that of the settlement, the time that of the entry's insertion.
        d.t(data(pix, "DATABAIXA") + " " + data(pix, "HORAINSERCAO", "hh:nn"));
    }
    return std::move(d.doc);
}

} // namespace zel::ferrant
