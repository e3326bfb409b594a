/*
 * Reads the cancelled sales from the database into a tree of cash sessions, sales and items, then
 * lays that tree out as a printable page. The two halves meet only in the report structure:
 * loading does the grouping, the rounding and all the sums, and the layout just formats what it is
 * given without touching the database. Amounts travel as whole hundredths from the moment a column
 * is read until they become text. Grouping relies on the sales arriving ordered by session.
 */
#include "sync_agent/rel_vendas_canceladas.h"

#include "common/db/connection.h"

#include <cmath>

namespace zel::lumaro {

namespace {

// Pixels at 96 per inch. The font sizes below follow the same scale, rounded: 8 pt is 8 * 96 / 72
// = 10.67, so 11.
constexpr double kPxPorMm = 96.0 / 25.4;
constexpr int kCorpo = 11;   // 8 pt
constexpr int kSessao = 16;  // 12 pt
constexpr int kTitulo = 19;  // 14 pt
const char *const kFonte = "Draft 17cpi";

// The LEFT JOINs leave null columns when a sale has no matching client, operator or point of sale;
// those become empty text, so the row is still listed.
std::string texto(const db::ResultSet &r, const char *coluna)
{
    const db::Value &v = r.value(coluna);
    return v.isNull() ? std::string() : v.asString();
}

// Rounds instead of truncating, because 0.29 * 100 is 28.999... in a double and a plain cast would
// give 28. Null counts as 0, and anything past two decimals is rounded away, quantities included.
std::int64_t centesimos(const db::ResultSet &r, const char *coluna)
{
    const db::Value &v = r.value(coluna);
    return v.isNull() ? 0 : std::llround(v.asDouble() * 100.0);
}

report::Fonte fonte(int px = kCorpo, bool negrito = false)
{
    report::Fonte f;
    f.familia = kFonte;
    f.tamanhoPx = px;
    f.negrito = negrito;
    return f;
}

report::Linha linha(std::vector<report::Celula> celulas, bool negrito = false, std::string nome = {})
{
    report::Linha l;
    l.celulas = std::move(celulas);
    l.fonte = fonte(kCorpo, negrito);
    l.nome = std::move(nome);
    return l;
}

report::Regua pontilhada()
{
    report::Regua r;
    r.tracejada = true;
    return r;
}

using report::Alinhamento;

} // namespace

std::string FormataValor(std::int64_t c)
{
    const bool negativo = c < 0;
    // Negated as unsigned, since the lowest int64 has no positive counterpart and negating it
    // signed would overflow.
    const std::uint64_t v = negativo ? 0 - static_cast<std::uint64_t>(c) : static_cast<std::uint64_t>(c);
    std::string inteiro = std::to_string(v / 100);
    // Goes from right to left, so an insertion never shifts the positions still to come: "1234567"
    // gets a dot at 4, then at 1, giving "1.234.567". Stopping at 0 keeps "123" free of a leading
    // dot.
    for (int i = static_cast<int>(inteiro.size()) - 3; i > 0; i -= 3)
        inteiro.insert(static_cast<std::size_t>(i), ".");
    const unsigned frac = static_cast<unsigned>(v % 100);
    // The sign is added apart because the whole part may be zero: -5 gives "-0,05", with the
    // fraction padded to two digits.
    return (negativo ? "-" : "") + inteiro + "," + (frac < 10 ? "0" : "") + std::to_string(frac);
}

TRelVendasCanceladas CarregaVendasCanceladas(db::Connection &conexao, const std::optional<TFiltroDatas> &filtro)
{
    // The dates are bound, never written into the text. Ordered by session
    // so that each session is one group with its whole total.
    std::string sql =
        "SELECT M.ID, M.NUMERO, M.DATAEMISSAO, M.HORAINSERCAO, M.VALORLIQUIDO, M.CONDICAOPAGAMENTOCODIGO, "
        "M.SESSAOCAIXAID, P.FILIALRAZAOSOCIAL, P.FILIALCNPJ, C.NOMEFANTASIA AS NOMECLIENTE, U.NOME AS NOMEOPERADOR "
        "FROM MOVIMENTO M LEFT JOIN PONTOVENDA P ON P.ID = M.PONTOVENDAID "
        "LEFT JOIN CLIENTE C ON C.ID = M.CLIENTEID LEFT JOIN USUARIO U ON U.ID = M.USUARIOID "
        "WHERE M.STATUS = 'C' AND M.ID IN (SELECT MOVIMENTOID FROM MOVIMENTOITEM)";
    db::Params params;
    // With a filter, a sale whose DATAEMISSAO is null fails both comparisons and drops out; it
    // shows up only when no filter is given. The values must be added in the order of the
    // placeholders.
    if (filtro) {
        sql += " AND M.DATAEMISSAO >= ? AND M.DATAEMISSAO <= ?";
        params.add(filtro->inicio).add(filtro->fim);
    }
    sql += " ORDER BY M.SESSAOCAIXAID, M.ID";
    db::ResultSet vendas = conexao.execute(sql, params);

    TRelVendasCanceladas rel;
    for (; !vendas.eof(); vendas.next()) {
        TVendaCancelada v;
        v.id = static_cast<int>(vendas.value("ID").asInt64());
        v.numero = texto(vendas, "NUMERO");
        if (!vendas.value("DATAEMISSAO").isNull())
            v.dataEmissao = vendas.value("DATAEMISSAO").asDate();
        if (!vendas.value("HORAINSERCAO").isNull())
            v.hora = vendas.value("HORAINSERCAO").asTime();
        v.cliente = texto(vendas, "NOMECLIENTE");
        v.condicaoPagamento = texto(vendas, "CONDICAOPAGAMENTOCODIGO");
        v.operador = texto(vendas, "NOMEOPERADOR");
        v.valorLiquido = centesimos(vendas, "VALORLIQUIDO");
        // The branch heading comes from the first sale that has a company name, and both fields
        // are taken from that same row.
        if (rel.filialRazaoSocial.empty()) {
            rel.filialRazaoSocial = texto(vendas, "FILIALRAZAOSOCIAL");
            rel.filialCnpj = texto(vendas, "FILIALCNPJ");
        }

        // The sale's items by their index, then sorted ("+ 0": not by a
        // walk of the whole primary key).
        db::ResultSet itens = conexao.execute(
            "SELECT I.PRODUTOCODIGO, I.QUANTIDADE, I.PRECOUNITARIO, I.PRECOTOTAL, P.DESCRICAO AS DESCRICAOPRODUTO, "
            "P.UNIDADE AS UNIDADEMEDIDA FROM MOVIMENTOITEM I LEFT JOIN PRODUTO P ON P.ID = I.PRODUTOID "
            "WHERE I.MOVIMENTOID = ? AND I.STATUS IS DISTINCT FROM 'C' ORDER BY I.ID + 0",
            db::Params{v.id});
        // This can run zero times: the sales query asks for an item row of any status, while this
        // one leaves out those with 'C'. Such a sale stays in the report, and in the totals, with
        // no items.
        for (; !itens.eof(); itens.next()) {
            TItemCancelado i;
            i.codigo = texto(itens, "PRODUTOCODIGO");
            i.descricao = texto(itens, "DESCRICAOPRODUTO");
            i.unidade = texto(itens, "UNIDADEMEDIDA");
            i.quantidade = centesimos(itens, "QUANTIDADE");
            i.precoUnitario = centesimos(itens, "PRECOUNITARIO");
            i.precoTotal = centesimos(itens, "PRECOTOTAL");
            v.itens.push_back(std::move(i));
        }

        const db::Value &sessao = vendas.value("SESSAOCAIXAID");
        const std::optional<int> id =
            sessao.isNull() ? std::nullopt : std::optional<int>(static_cast<int>(sessao.asInt64()));
        // Compares with the last group only, which is enough because of the ORDER BY: sessions 3,
        // 3, 5 give two groups. Sales without a session compare equal to each other and share one
        // group with an empty id.
        if (rel.sessoes.empty() || rel.sessoes.back().sessaoCaixaId != id)
            rel.sessoes.push_back(TSessaoCancelada{id, {}, 0});
        // Totals add the sale's net value, not its item prices. They are taken before the push,
        // which moves the sale away.
        rel.sessoes.back().total += v.valorLiquido;
        rel.total += v.valorLiquido;
        rel.sessoes.back().vendas.push_back(std::move(v));
    }
    return rel;
}

report::ReceiptDoc DocumentoVendasCanceladas(const TRelVendasCanceladas &rel, double impressoEm)
{
    report::ReceiptDoc doc;
    doc.titulo = "Relatório de Vendas Canceladas no PDV";
    // The width is in pixels, 210 mm being about 794, while the height limit is in millimetres.
    doc.larguraPx = 210 * kPxPorMm;
    doc.alturaMaximaMm = 297;
    doc.paginasCheias = true;
    doc.margemSuperior = doc.margemInferior = doc.margemEsquerda = doc.margemDireita = 6.35;

    report::Texto titulo{doc.titulo, fonte(kTitulo, true), Alinhamento::Centro, report::kPreto, "titulo"};
    doc.blocos.push_back(titulo);
    doc.blocos.push_back(linha({{rel.filialRazaoSocial, 0},
                                {FormatDateTime("dd/mm/yyyy hh:nn:ss", impressoEm), 160, Alinhamento::Direita}},
                               false, "filial"));
    doc.blocos.push_back(linha({{rel.filialCnpj, 0}}));
    doc.blocos.push_back(report::Espaco{8});

    for (const TSessaoCancelada &s : rel.sessoes) {
        const std::string id = s.sessaoCaixaId ? std::to_string(*s.sessaoCaixaId) : std::string();
        // The whole session is one block: the pages break between sessions
        // where a session fits on a page.
        report::DuasColunas grupo;
        grupo.larguraEsquerda = 1e6;
        grupo.nome = "sessao";
        // Refers into grupo, so it must not be used once the block is moved into the document at
        // the end of the loop.
        auto &g = grupo.esquerda;
        g.push_back(report::Texto{"Sessão de Caixa: " + id, fonte(kSessao, true), Alinhamento::Esquerda,
                                  report::kPreto, "sessao"});
        g.push_back(pontilhada());
        // The column widths and alignments here and in the item header must match those of the
        // sale and item rows below, or the values no longer line up under their titles.
        g.push_back(linha({{"Numero Mov.", 90},
                           {"Data Mov.", 120},
                           {"Cliente", 0},
                           {"Cond. Pagto", 80},
                           {"Operador", 140},
                           {"Valor Liq.", 90, Alinhamento::Direita}},
                          true));
        g.push_back(linha({{"", 30},
                           {"Codigo", 90},
                           {"Descrição", 0},
                           {"Und. Medida", 80},
                           {"Quantidade", 80, Alinhamento::Direita},
                           {"Valor Un.", 90, Alinhamento::Direita},
                           {"Valor Total", 90, Alinhamento::Direita}},
                          true));
        g.push_back(pontilhada());
        for (const TVendaCancelada &v : s.vendas) {
            // Date and time may each be missing; whichever exists is still printed.
            const std::string data = (v.dataEmissao ? FormatDateTime("dd/mm/yy", v.dataEmissao->value) : "") +
                                     (v.hora ? " " + FormatDateTime("h:nn:ss", v.hora->value) : "");
            g.push_back(linha({{v.numero, 90},
                               {data, 120},
                               {v.cliente, 0},
                               {v.condicaoPagamento, 80},
                               {v.operador, 140},
                               {FormataValor(v.valorLiquido), 90, Alinhamento::Direita}}));
            // Quantities are hundredths too, so the money format fits them: 150 prints as "1,50".
            for (const TItemCancelado &i : v.itens)
                g.push_back(linha({{"", 30},
                                   {i.codigo, 90},
                                   {i.descricao, 0},
                                   {i.unidade, 80},
                                   {FormataValor(i.quantidade), 80, Alinhamento::Direita},
                                   {FormataValor(i.precoUnitario), 90, Alinhamento::Direita},
                                   {FormataValor(i.precoTotal), 90, Alinhamento::Direita}}));
        }
        g.push_back(linha({{"Total de Movimento cancelado na sessão: " + id + " = ", 0, Alinhamento::Direita},
                           {FormataValor(s.total), 90, Alinhamento::Direita}},
                          true, "totalSessao"));
        g.push_back(report::Espaco{6});
        doc.blocos.push_back(std::move(grupo));
    }
    // Reached even without sessions, so an empty report still prints its heading and a total of
    // "0,00".
    doc.blocos.push_back(pontilhada());
    doc.blocos.push_back(linha({{"Valor Total de Movimento cancelado = ", 0, Alinhamento::Direita},
                                {FormataValor(rel.total), 90, Alinhamento::Direita}},
                               true, "totalGeral"));
    return doc;
}

} // namespace zel::lumaro
