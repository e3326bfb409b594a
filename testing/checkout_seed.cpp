#include "testing/checkout_seed.h"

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
    for (const User &u : kUsers) {
        connection.execute("INSERT INTO USUARIO (ID, CODIGO, NOME, SENHA, SUPERVISOR) VALUES (?, ?, ?, ?, ?)",
                           {u.id, u.codigo, std::string(u.nome), std::string(digestOf(u.senha)),
                            std::string(u.supervisor ? "T" : "F")});
    }
    connection.execute("UPDATE CONFIG SET PONTOVENDAID = 1 WHERE ATIVO = 'T'");
}

} // namespace zel::testing::seed
