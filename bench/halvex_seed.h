#pragma once

// The back office the store-server benchmarks load from: one branch, a
// catalogue of products, a running promotion, and points of sale B00, B01,
// ... each with its own flagged products (product I*7+P for point of sale
// P), so that the points of sale's rows are spread over the same pages.

#include "common/db/connection.h"
#include "common/db/script_runner.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace zel::bench {

inline std::string pdvCode(int i)
{
    char code[16];
    std::snprintf(code, sizeof code, "B%02d", i);
    return code;
}

/// Fills a back office made from db/backoffice.sql: `pdvs` points of sale
/// with `rows` raised product flags each, over at least `products` products.
inline void seedBackOffice(db::Connection &c, int pdvs, int rows, int products)
{
    db::runScript(c, "INSERT INTO GEMPRESA VALUES (1, 'Bench', '2026-01-01');\n"
                     "INSERT INTO GFILIAL (CODEMPRESA, CODFILIAL, NOME, AMBIENTENFE) VALUES (1, 1, 'Filial', 2);\n"
                     "INSERT INTO TNATUREZA VALUES (1, '5102', 'Venda', '00', '102', '3', '5102', 0);\n"
                     "INSERT INTO TSTRIBUTARIA VALUES (1, 'T18', 18, 1, '5102');\n"
                     "INSERT INTO TPROMOCAO VALUES (1, 1, 'Promo', '2025-01-01', '2099-12-31', NULL);\n"
                     "COMMIT;\n");
    const std::string total = std::to_string(std::max(rows * 7 + pdvs, products));
    c.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + total +
                 ") DO BEGIN INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, NOMEFANTASIA, PRECO1, PRECO2, CODCLAS, CEST,"
                 " CODSIT, INATIVO, CODUNDVENDA, CODBARRAS, TIPOITEM, CSTPIS, SALDOGERALFISICO) VALUES (1,"
                 " 'P' || LPAD(:I, 6, '0'), 'Produto de teste numero ' || :I, 10 + MOD(:I, 90), 11 + MOD(:I, 90),"
                 " '22030000', '0302100', 'T18', 'F', 'UN', '789' || LPAD(:I, 10, '0'), '00', '01', MOD(:I, 50));"
                 " I = I + 1; END END");
    c.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 20) DO BEGIN"
                 " INSERT INTO TPROMITEM VALUES (1, 1, 'P' || LPAD(:I, 6, '0'), 10, 'P', NULL); I = I + 1; END END");
    c.executeRaw("EXECUTE BLOCK AS DECLARE P INTEGER = 0; DECLARE I INTEGER; BEGIN WHILE (P < " +
                 std::to_string(pdvs) +
                 ") DO BEGIN INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO)"
                 " VALUES (1, 'B' || LPAD(:P, 2, '0'), 1, 'PDV ' || :P); I = 0; WHILE (I < " +
                 std::to_string(rows) +
                 ") DO BEGIN INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA, SYNC_FLAG)"
                 " VALUES (1, 'P' || LPAD(:I * 7 + :P, 6, '0'), 'PRODUTO', 'B' || LPAD(:P, 2, '0'), 1); I = I + 1; END"
                 " P = P + 1; END END");
}

/// Raises every point of sale's flags again before a round of loads.
inline void raiseFlags(db::Connection &c)
{
    c.execute("UPDATE TINTEGRACAOEXP SET SYNC_FLAG = 1 WHERE SYNC_FLAG = 0");
    // In a store the flags are raised by the back office over minutes and
    // the database server collects the old versions of those rows long
    // before the checkouts ask; a full read does that collection here.
    c.execute("SELECT COUNT(*) FROM TINTEGRACAOEXP");
}

} // namespace zel::bench
