/*
 * Fills a checkout database with fixed rows, writing straight through the given connection and
 * neither opening nor committing a transaction itself. PointOfSale comes first: StoreCertificate
 * updates the PONTOVENDA row with ID 1 that it inserts, and OlderSales writes sales and sessions
 * that name cash account, point of sale and user 1. The password digests are literals, not
 * computed here.
 */
#include "testing/checkout_seed.h"

#include "common/util/base64.h"
#include "common/util/cript_senha.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <string>

namespace zel::testing::seed {

namespace {

// The digests of the passwords above, as the checkout stores them (checked
// against `openssl md5` in the login tests).
const char *digestOf(const char *password)
{
    const std::string p = password;
    if (p == "1234")
        return "81DC9BDB52D04DC20036DBD8313ED055";
    if (p == "9999")
        return "FA246D0262C3925617B0C72BB20EEB1D";
    // Every other password ends here, in kUsers just ANA's, which is upper-cased and cut to ten
    // characters before hashing. A user added with another password needs a branch of its own.
    return "E86410FA2D6E2634FD8AC5F4B3AFE7F3";  // "ABCDEFGHIJ"
}

} // namespace

void PointOfSale(db::Connection &connection, const char *lastUser)
{
    connection.execute("INSERT INTO CONTACAIXA (ID, CODIGO, DESCRICAO, CONTROLASESSAO) VALUES (1, '01', 'CAIXA 01', 'T')");
    connection.execute(
        "INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO, CONTACAIXACODIGO, CONTACAIXAID, SERIE, ULTIMONUMERO,"
        " SERIE2, ULTIMONUMERO2, FILIALRAZAOSOCIAL, FILIALNOMEFANTASIA, FILIALCNPJ, FILIALINSCRICAOESTADUAL,"
        " FILIALESTADO, FILIALCIDADENOME, FILIALCIDADEIBGE, FILIALAMBIENTENFE, FISCAL, USATEF, USAANIMACAO,"
        " ULTIMOUSUARIOLOGADO) VALUES (1, '001', 'PDV 01', '01', 1, '1', '0', '2', '0', 'ZEL COMERCIO LTDA',"
        " 'ZEL', '11222333000181', '123456789', 'SP', 'SAO PAULO', '3550308', 2, 'T', 'F', 'F', ?)",
        {std::string(lastUser ? lastUser : "")});
    // Names go in as parameters, so the apostrophe of O'BRIEN needs no escaping.
    for (const User &u : kUsers) {
        connection.execute("INSERT INTO USUARIO (ID, CODIGO, NOME, SENHA, SUPERVISOR) VALUES (?, ?, ?, ?, ?)",
                           {u.id, u.codigo, std::string(u.nome), std::string(digestOf(u.senha)),
                            std::string(u.supervisor ? "T" : "F")});
    }
    // Changes an active row and inserts none, so the database must already hold one.
    connection.execute("UPDATE CONFIG SET PONTOVENDAID = 1 WHERE ATIVO = 'T'");
}

void StoreCertificate(db::Connection &connection)
{
    const auto &certs = testCertificates();
    // The outer call encodes the text of the inner one, so a reader decodes twice: three bytes of
    // PFX become four characters, then eight.
    const std::string stored = EncodeBase64(EncodeBase64(readFile(certs.storePfx)));
    connection.execute("UPDATE PONTOVENDA SET FILIALCERTIFICADODIGITALPFX = ?, FILIALSENHACERTIFICADO = ? WHERE ID = 1",
                       {db::Bytes(stored.begin(), stored.end()), CriptSenha(certs.password)});
}

// Session and sale ids come from the generators, while NUMERO restarts at 1 on every call. A
// session starts whenever MOD(I, 100) is 1, so 250 sales make three, at 1, 101 and 201, the last
// with fifty. The items, 4 and 6, add up to the 10 of the sale and its payment. With vendas at
// zero or below, nothing is written.
void OlderSales(db::Connection &cx, int vendas)
{
    cx.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 1; DECLARE S INTEGER; DECLARE M INTEGER; BEGIN"
                  " WHILE (I <= " + std::to_string(vendas) + ") DO BEGIN"
                  "  IF (MOD(I, 100) = 1) THEN BEGIN"
                  "   S = GEN_ID(GEN_SESSAOCAIXA_ID, 1);"
                  "   INSERT INTO SESSAOCAIXA (ID, STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO)"
                  "    VALUES (:S, 'F', 1, 1, 'T');"
                  "   INSERT INTO SESSAOCAIXAFECHAMENTO (SESSAOCAIXAID, FORMAPAGAMENTOID, VALORFECHAMENTO)"
                  "    VALUES (:S, 1, 100);"
                  "  END"
                  "  M = GEN_ID(GEN_MOVIMENTO_ID, 1);"
                  "  INSERT INTO MOVIMENTO (ID, NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO,"
                  "   CANCELADORETAGUARDA, INTEGRADO, SESSAOCAIXAID, VALORBRUTO, VALORLIQUIDO)"
                  "   VALUES (:M, :I, '1', 'F', 1, '001', 'F', 'T', :S, 10, 10);"
                  "  INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, STATUS, QUANTIDADE, PRECOUNITARIO)"
                  "   VALUES (1, :M, 'F', 1, 4);"
                  "  INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, STATUS, QUANTIDADE, PRECOUNITARIO)"
                  "   VALUES (2, :M, 'F', 1, 6);"
                  "  INSERT INTO LANCAMENTO (SEQUENCIAL, MOVIMENTOID, FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS,"
                  "   VALORBAIXADO, NUMERONSU, IDTRANSACAOPIX) VALUES (1, :M, 1, :S, 'B', 10, :I, :I);"
                  "  INSERT INTO NFE (MOVIMENTOID, STATUSNFE, TIPOEMISSAO, CSTAT) VALUES (:M, 1, 1, '100');"
                  "  I = I + 1;"
                  " END"
                  " END");
}

} // namespace zel::testing::seed
