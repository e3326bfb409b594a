/*
 * Builds the surroundings a store server test needs and the helpers to talk to the server. A
 * BackOffice claims an alias on the shared database server and fills it, settingsFor() turns its
 * path into settings, and RunningHalvex starts the module on them, so the three are used in that
 * order. argumento() makes the JSON half of a command, request() sends it and gathers the frames,
 * and the dataset helpers pick through the parsed reply. The tests' expected figures come from the
 * seed, so the two must change together.
 */
#pragma once

// The store server's tests: a private Firebird server on loopback (one per
// test program) serving back offices made from db/backoffice.sql and a
// seeded store, and the store server itself on 127.0.0.1 with a free port.

#include "common/db/script_runner.h"
#include "common/json/basic_json.h"
#include "common/tests/net_test_support.h"
#include "common/util/cp1252.h"
#include "store_server/halvex_module.h"
#include "testing/firebird_server.h"
#include "testing/store_key.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zel::halvex::test {

// The number of aliases set up on the private server, and so the most BackOffice objects one test
// program can make. With a fixture that holds a BackOffice, each test uses up one, so a program
// with more than 16 such tests needs a higher value.
inline constexpr int kBackOffices = 16;

/// The private server of this test program, started on first use.
inline testing::FirebirdServer &privateServer()
{
    // A static local is built once, even when threads race to it, and because the function is
    // inline the test program's source files share one server. The alias list is fixed at that
    // moment.
    static testing::FirebirdServer server([] {
        std::vector<std::string> aliases;
        // Gives retaguarda0 to retaguarda15. The BackOffice constructor builds the same names from
        // its own counter, so the two must change together.
        for (int i = 0; i < kBackOffices; ++i)
            aliases.push_back("retaguarda" + std::to_string(i));
        return aliases;
    }());
    return server;
}

/// A Halvex.ini in `home` for `port` on 127.0.0.1 and the back office at
/// `banco` on the private server, closed to other accounts, as the server
/// wants it; `servidor` holds more lines of [Servidor].
inline void writeHalvexIni(const std::filesystem::path &home, std::uint16_t port, const std::string &banco,
                           const std::string &servidor = {})
{
    namespace fs = std::filesystem;
    const fs::path ini = home / "Halvex.ini";
    // servidor is placed inside [Servidor], just before the [Retaguarda] header, so each of its
    // lines must end in a newline; without the last one the header would run on from that line.
    zel::testing::writeFile(ini, "[Servidor]\nPorta=" + std::to_string(port) +
                                     "\nEndereco=127.0.0.1\nRedesPermitidas=127.0.0.0/8\n" + servidor +
                                     "[Retaguarda]\nBancos=" + banco + "\nUsuario=SYSDBA\nSenha=" +
                                     privateServer().password() + "\n");
    // Replacing the permissions, not adding to them, drops whatever group and other bits the umask
    // left when the file was created.
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

inline std::string backofficeSchema()
{
    return testing::readFile(std::filesystem::path(ZEL_SOURCE_DIR) / "db" / "backoffice.sql");
}

/// A store: company 1 with branches 1 and 2, points of sale "003"
/// (branch 1), "004" (branch 2) and an inactive "009"; customers with and
/// without credit; products, promotions, rules, forms, users, banks and
/// card brands. Company 2 holds a little of everything, never sent.
inline const char *kSeed = R"SQL(
INSERT INTO GEMPRESA VALUES (1, 'Zel Comercio', '2026-05-01');
INSERT INTO GEMPRESA VALUES (2, 'Outra Empresa', NULL);
INSERT INTO GCIDADE VALUES (1, 'São Paulo', 'SP', '3550308');
INSERT INTO GFILIAL (CODEMPRESA, CODFILIAL, NOME, NOMEFANTASIA, INSCRICAOESTADUAL, CGC, RUA, NUMERO, BAIRRO,
  COMPLEMENTO, CIDADE, CODCIDADE, ESTADO, CEP, TELEFONE, EMAIL, CERTIFICADOPFX, SENHACERTIFICADO, NUMEROTOKEN,
  CODIGOTOKEN, NFCEVALMAXSEMCPF, CRT, AMBIENTENFE, LOGOTIPO, DATAINICIOEVENTOFISCAL, UFVIGENCIAEVENTOFISCAL,
  USUARIOPOSCONTROLE, SENHAPOSCONTROLE, PRIMARYKEYPOSCONTROLE, USARCUSTOPORFILIAL)
  VALUES (1, 1, 'Zel Comercio Ltda', 'Zel Loja Centro', '111222333444', '11222333000181', 'Rua Direita', '10',
  'Centro', NULL, 'São Paulo', 1, 'SP', '01001000', '1130000000', 'loja@zel.com.br', 'TUlJQ2VydGlmaWNhZG8=',
  'U2VuaGE=', '1', 'CSC-ABC', 200, 1, 0, x'89504E470D0A1A0A00FF', '2026-03-10 08:30:00', 'SP', 'pos', 'pos-senha',
  'pk', 'F');
INSERT INTO GFILIAL (CODEMPRESA, CODFILIAL, NOME, CIDADE, ESTADO, AMBIENTENFE)
  VALUES (1, 2, 'Zel Filial Dois', 'Campinas', 'SP', 1);
INSERT INTO GPARAMETROS VALUES (1, 'T_CODCFOCONSUMIDOR', 'C0001');
INSERT INTO GPARAMETROS VALUES (1, 'T_MODELOETQBAL', '1');
INSERT INTO TOPERESTOQUE (CODOPEREST, SALDO1) VALUES ('SAIDA', 'D');
INSERT INTO TTIPOMOV VALUES ('2.2.01', 'NFC-e', 'DUP', 'T', 'AV', '01', 'SAIDA');
INSERT INTO TTIPOMOV VALUES ('2.2.02', 'Pre-venda', 'BOL', 'F', '30D', '01', 'SAIDA');
INSERT INTO TTIPOMOV2 VALUES ('2.2.01', 'Procon: 151', '65');
INSERT INTO TNUMSERIEFILIAL VALUES (1, '1', 1, '45');
INSERT INTO FCAIXA (CODEMPRESA, CODCAIXA, DESCRICAO, PERMITEABERTURA, IDUSUABERTURA, USUARIOEXCLUSIVO, INATIVO,
  CODCAIXATRANSF, MAXCARTOESTEF, QTDVIASTEF, OPERADORATEF, USATEF)
  VALUES (1, '01', 'Caixa 1', 'T', 1, 'F', NULL, '99', 2, 1, 'SITEF', NULL);
INSERT INTO FCAIXA (CODEMPRESA, CODCAIXA, DESCRICAO, INATIVO) VALUES (1, '02', 'Caixa velho', 'T');
INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO, INATIVO, CODCAIXA, SERIE, SERIE2, CODTMV,
  CODTMV2, CODVEN1, USAANIMACAO, TEMPOAUTOSINC, TEMPOAUTOSINCALTERADOS, USALIMITECREDITOPDV, NUMVIASSANGRIA,
  NUMVIASSUPRIMENTO, NUMVIASSESSAO)
  VALUES (1, '003', 1, 'PDV 3', NULL, '01', '1', '2', '2.2.01', '2.2.02', 'V1', 'T', 60, NULL, 'T', 0, 2, NULL);
INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO, CODCAIXA, SERIE, CODTMV2)
  VALUES (1, '004', 2, 'PDV 4', '01', '1', '2.2.02');
INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO, INATIVO)
  VALUES (1, '009', 1, 'PDV desativado', 'T');
INSERT INTO TCONDPGTO (CODEMPRESA, CODCONDPGTO, NOME, QUANTASVEZES1, PERIODOEMDIAS1, PRAZO1, AVISTA, CONTAGEMDIAS1,
  QUALPRECO, INATIVO, VENDACOMPRA, CODCCUSTO, CODCCUSTOAVISTA)
  VALUES (1, 'AV', 'A vista', 1, 0, NULL, 'T', 'C', NULL, NULL, 'V', 'CC1', 'CC2');
INSERT INTO TCONDPGTO (CODEMPRESA, CODCONDPGTO, NOME, QUANTASVEZES1, PERIODOEMDIAS1, PRAZO1, AVISTA, CONTAGEMDIAS1,
  QUALPRECO) VALUES (1, '30D', '30 dias', 2, 30, 30, 'F', 'U', '2');
INSERT INTO TCONDPGTO (CODEMPRESA, CODCONDPGTO, NOME, VENDACOMPRA) VALUES (1, 'CMP', 'Compra', 'C');
INSERT INTO TCONDPGTO (CODEMPRESA, CODCONDPGTO, NOME, INATIVO) VALUES (1, 'OLD', 'Antiga', 'T');
INSERT INTO FCFO (CODEMPRESA, CODCFO, NOME, NOMEFANTASIA, CGCCFO, PESSOAFISJUR, RUA, NUMERO, CEP, CODCIDADE,
  CODETD, CODPAIS, ATIVO, TIPO, CODTABPRECO, LIMITECREDITO, DIAVENCIMENTO)
  VALUES (1, 'C0001', 'Maria Silva', 'Maria', '12345678909', 'F', 'Rua B', '5', '02002000', 1, 'SP', '1058', NULL,
  'C', 'TP1', 1000, 10);
INSERT INTO FCFO (CODEMPRESA, CODCFO, NOME, TIPO, ATIVO, LIMITECREDITO) VALUES (1, 'C0002', 'Desativado', 'C', 'F', 500);
INSERT INTO FCFO (CODEMPRESA, CODCFO, NOME, TIPO) VALUES (1, 'F0001', 'Fornecedor', 'F');
INSERT INTO FCFO (CODEMPRESA, CODCFO, NOME, TIPO, LIMITECREDITO) VALUES (1, 'O''B', 'O''Brien', 'C', 300);
INSERT INTO FCFO (CODEMPRESA, CODCFO, NOME, TIPO, LIMITECREDITO) VALUES (1, 'OB', 'Obed', 'C', 0);
INSERT INTO FCFO (CODEMPRESA, CODCFO, NOME, TIPO, LIMITECREDITO) VALUES (1, 'C0004', 'Sem limite', 'C', NULL);
INSERT INTO FCFO (CODEMPRESA, CODCFO, NOME, TIPO, LIMITECREDITO) VALUES (1, 'C0005', 'Devedor', 'C', 100);
INSERT INTO FCFO (CODEMPRESA, CODCFO, NOME, TIPO, CGCCFO) VALUES (1, 'ADM1', 'Administradora', 'A', '99888777000166');
INSERT INTO FCFO (CODEMPRESA, CODCFO, NOME, TIPO, LIMITECREDITO) VALUES (2, 'C0001', 'Outra Maria', 'C', 9000);
INSERT INTO FTIPODOC VALUES (1, 'DUP', 'Duplicata', 'R');
INSERT INTO FTIPODOC VALUES (1, 'PRO', 'Promissoria', 'P');
INSERT INTO FTIPODOC VALUES (1, 'BOL', 'Boleto', NULL);
INSERT INTO FLAN (CODEMPRESA, IDLAN, CODCFO, CODTDO, PAGREC, STATUSLAN, VALORORIGINAL) VALUES (1, 1, 'C0001', 'DUP', 'R', 'A', 250);
INSERT INTO FLAN (CODEMPRESA, IDLAN, CODCFO, CODTDO, PAGREC, STATUSLAN, VALORORIGINAL) VALUES (1, 2, 'C0001', NULL, 'R', 'A', 100);
INSERT INTO FLAN (CODEMPRESA, IDLAN, CODCFO, CODTDO, PAGREC, STATUSLAN, VALORORIGINAL) VALUES (1, 3, 'C0001', 'PRO', 'R', 'A', 400);
INSERT INTO FLAN (CODEMPRESA, IDLAN, CODCFO, CODTDO, PAGREC, STATUSLAN, VALORORIGINAL) VALUES (1, 4, 'C0001', 'DUP', 'R', 'B', 70);
INSERT INTO FLAN (CODEMPRESA, IDLAN, CODCFO, CODTDO, PAGREC, STATUSLAN, VALORORIGINAL) VALUES (1, 5, 'C0001', 'DUP', 'P', 'A', 80);
INSERT INTO FLAN (CODEMPRESA, IDLAN, CODCFO, CODTDO, PAGREC, STATUSLAN, VALORORIGINAL) VALUES (2, 6, 'C0001', 'DUP', 'R', 'A', 999);
INSERT INTO FLAN (CODEMPRESA, IDLAN, CODCFO, CODTDO, PAGREC, STATUSLAN, VALORORIGINAL) VALUES (1, 7, 'C0005', 'BOL', 'R', 'A', 250);
INSERT INTO FLAN (CODEMPRESA, IDLAN, CODCFO, CODTDO, PAGREC, STATUSLAN, VALORORIGINAL) VALUES (1, 8, 'OB', 'DUP', 'R', 'A', 10);
INSERT INTO TTABPRECO VALUES (1, 'TP1', 'Tabela 1', 5.5, NULL);
INSERT INTO TTABPRECO VALUES (1, 'TP2', 'Tabela velha', NULL, 'T');
INSERT INTO TTABPRECOPRD VALUES (1, 'TP1', 'P001');
INSERT INTO TFAB VALUES ('F1', 'Fabricante Um');
INSERT INTO TNATUREZA VALUES (1, '5102', 'Venda', '00', '102', '3', '5102', 0);
INSERT INTO TNATUREZA VALUES (1, '5405', 'Venda ST', '60', '500', '3', '5405', 0);
INSERT INTO TSTRIBUTARIA VALUES (1, 'T18', 18, 1, '5102');
INSERT INTO TSTRIBUTARIA VALUES (1, 'ST', 0, 2, '5405');
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, NOMEFANTASIA, PRECO1, PRECO2, CODFAB, CODCLAS, CEST, ORIGEMMERCADORIA,
  CODSIT, INATIVO, CODUNDVENDA, CODBARRAS, TIPOITEM, CSTPIS, SALDOGERALFISICO)
  VALUES (1, 'P001', 'Cerveja 350ml', 50, 52, 'F1', '22030000', '0302100', '0', 'T18', NULL, 'UN', '7891234567895',
  '00', '01', 12);
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, NOMEFANTASIA, PRECO1, CODCLAS, CODSIT, CODPRDPRINCIPAL, QTDEMBALAGEM,
  INATIVO, UNIDADE, CODUNDVENDA, TIPOITEM) VALUES (1, 'P002', 'Cerveja cx 12', 540, '22030000', 'ST', 'P001', 12,
  'F', 'CX', 'UN', '04');
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, NOMEFANTASIA, PRECO1, CODCLAS, INATIVO, TIPOITEM) VALUES (1, 'P003', 'Fora de linha', 1, '22030000', 'T', '00');
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, NOMEFANTASIA, PRECO1, CODCLAS, TIPOITEM, INATIVO) VALUES (1, 'P004', 'Sem NCM', 1, '', '00', 'F');
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, NOMEFANTASIA, PRECO1, CODCLAS, TIPOITEM, INATIVO) VALUES (1, 'P005', 'Uso e consumo', 1, '22030000', '07', 'F');
INSERT INTO TTRBPRD VALUES (1, 'P001', 'PIS', 1.65);
INSERT INTO TTRBPRD VALUES (1, 'P001', 'COFINS', 7.6);
INSERT INTO TTRBPRD VALUES (1, 'P002', 'PIS', 9.9);
INSERT INTO TPROMOCAO VALUES (1, 10, 'Verao', '2025-01-01', '2099-12-31', NULL);
INSERT INTO TPROMOCAO VALUES (1, 11, 'Vencida', '2020-01-01', '2020-12-31', NULL);
INSERT INTO TPROMITEM VALUES (1, 10, 'P001', 10, 'P', NULL);
INSERT INTO TPROMITEM VALUES (1, 10, 'P002', 30, 'V', NULL);
INSERT INTO TPROMITEM VALUES (1, 11, 'P001', 5, 'P', NULL);
INSERT INTO TPROMITEMFILIAL VALUES (1, 10, 'P001', 1, 20);
INSERT INTO FFORMAPAG (CODEMPRESA, CODFORMA, DESCRICAO, TIPOFORMAPAG, NDIASVENCIMENTO, INATIVO) VALUES (1, '01', 'Dinheiro', 1, NULL, NULL);
INSERT INTO FFORMAPAG (CODEMPRESA, CODFORMA, DESCRICAO, TIPOFORMAPAG, CODCFO, APICLIENT_SECRET) VALUES (1, '03', 'Cartao', 3, 'ADM1', 'segredo-api');
INSERT INTO FFORMAPAG (CODEMPRESA, CODFORMA, DESCRICAO, TIPOFORMAPAG) VALUES (1, '05', 'Boleto', 5);
INSERT INTO FFORMAPAG (CODEMPRESA, CODFORMA, DESCRICAO, TIPOFORMAPAG) VALUES (1, '04', 'Cheque', 2);
INSERT INTO FFORMAPAG (CODEMPRESA, CODFORMA, DESCRICAO, TIPOFORMAPAG, APICERTIFICADOPFX) VALUES (1, '14', 'PIX', 14, x'3082000102');
INSERT INTO FFORMAPAG (CODEMPRESA, CODFORMA, DESCRICAO, TIPOFORMAPAG, INATIVO) VALUES (1, '06', 'Vale velho', 6, 'T');
INSERT INTO FFORMAPAGFILIAL VALUES (1, '04', 2);
INSERT INTO TREGRAPRECOQTD VALUES (1, 'P001', 1, 3, 10, 'P', 10);
INSERT INTO TREGRAPRECOQTD VALUES (1, 'P001', 2, 11, NULL, 'V', 42);
INSERT INTO GUSUARIOS VALUES (1, 1, 'Ana', 'h1', 5, 'T', NULL);
INSERT INTO GUSUARIOS VALUES (1, 2, 'Bia', 'h2', 0, 'T', NULL);
INSERT INTO GUSUARIOS VALUES (1, 3, 'Caio', 'h3', 0, 'F', NULL);
INSERT INTO TVENDEDOR VALUES (1, 'V1', 1, 'F', 'F');
INSERT INTO TVENDEDOR VALUES (1, 'V2', 2, 'T', NULL);
INSERT INTO TVENDEDOR VALUES (1, 'V3', 2, NULL, 'T');
INSERT INTO FBANCO VALUES ('001', 'Banco do Brasil');
INSERT INTO FBANCO VALUES ('341', 'Itau');
INSERT INTO FBANDEIRA VALUES ('01', '0001', 'Visa', NULL);
INSERT INTO FBANDEIRA VALUES ('02', '0002', 'Master', NULL);
COMMIT;
)SQL";

/// A fresh seeded back office per call (one of the server's aliases).
class BackOffice {
public:
    BackOffice()
    {
        // Shared by all objects in the program and never lowered, so an alias isn't used twice
        // even after its BackOffice is gone. The atomic increment keeps the numbers distinct when
        // threads create objects together.
        static std::atomic<int> next{0};
        const int n = next++;
        // The private server knows only the aliases it was started with: numbers 0 to 15 pass, and
        // the seventeenth object gets 16 and throws before a database is touched.
        if (n >= kBackOffices)
            throw std::runtime_error("more back offices than the private server serves");
        m_alias = "retaguarda" + std::to_string(n);
        db::Connection c = privateServer().createDatabase(m_alias, backofficeSchema());
        // The inserts need the tables, so the schema goes in first. The seed ends with its own
        // COMMIT, so the rows are there for other connections, such as the server's, once the
        // constructor returns.
        db::runScript(c, kSeed);
    }
    const std::string &alias() const { return m_alias; }
    // This is the connection string, not a file path. The tests put the same text in the server's
    // list of databases and in DBPATHSERVER, and a request naming a database outside that list is
    // refused.
    std::string path() const { return privateServer().connectionString(m_alias); }
    db::Connection connect() const { return privateServer().connect(m_alias); }

private:
    std::string m_alias;
};

/// Adds `n` plain active products (X00000, X00001, ...) to a back office.
inline void maisProdutos(db::Connection &c, int n)
{
    // The loop runs inside the database as one statement, which spares a round trip per product.
    // LPAD gives five characters and cuts longer numbers, so the codes stay distinct for n up to
    // 100000. Prices cycle from 1 to 90: product 95 costs 1 + 95 mod 90 = 6. With n = 0 nothing is
    // added.
    c.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(n) +
                 ") DO BEGIN INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, NOMEFANTASIA, PRECO1, CODCLAS, TIPOITEM,"
                 " INATIVO) VALUES (1, 'X' || LPAD(:I, 5, '0'), 'Produto extra ' || :I, 1 + MOD(:I, 90), '22030000',"
                 " '00', 'F'); I = I + 1; END END");
}

/// Settings that serve the back office on 127.0.0.1, any free port.
inline THalvexSettings settingsFor(const std::vector<std::string> &bancos)
{
    THalvexSettings s;
    // Port 0 lets the system choose, so programs running side by side don't clash;
    // RunningHalvex::port() gives the port that was chosen.
    s.porta = 0;
    s.endereco = "127.0.0.1";
    s.bancos = bancos;
    s.usuario = "SYSDBA";
    s.senha = privateServer().password();
    s.chaveLoja = testing::testStoreKey();
    return s;
}

/// The JSON argument of a request.
inline std::string argumento(const std::string &pdv, const std::string &database, const std::string &cliente = {})
{
    json::TBasicObject o;
    // An empty pdv or cliente leaves the member out and doesn't send an empty string, which is how
    // the tests form requests without CODPDV or CODCLIENTE. DBPATHSERVER is always there:
    // argumento("003", db) gives CODPDV and DBPATHSERVER only.
    if (!pdv.empty())
        o.SetValues("CODPDV", std::make_unique<json::TBasicString>(pdv));
    o.SetValues("DBPATHSERVER", std::make_unique<json::TBasicString>(database));
    if (!cliente.empty())
        o.SetValues("CODCLIENTE", std::make_unique<json::TBasicString>(cliente));
    return o.ToJson();
}

/// The rows of a dataset of a load reply, or nullptr when it is absent.
inline const json::TBasicJson *dataset(const json::TBasicJson &reply, const std::string &name)
{
    // A load reply has the form {"dados":[{"Produtos":[...]},...]}: each element is an object with
    // one member, whose key is the dataset's name. The result points into reply, so it is valid
    // only as long as reply lives.
    const json::TBasicJson *dados = reply.Find("dados");
    if (!dados)
        return nullptr;
    // Count() is tested first so that Child(0) is reached only where there is exactly one member.
    // A dataset without rows is still found, which keeps it distinct from an absent one.
    for (std::size_t i = 0; i < dados->Count(); ++i)
        if (dados->Child(i).Count() == 1 && dados->Child(i).Child(0).Key() == name)
            return &dados->Child(i).Child(0);
    return nullptr;
}

/// The names of a load reply's datasets, in order.
inline std::vector<std::string> datasetNames(const json::TBasicJson &reply)
{
    std::vector<std::string> names;
    const json::TBasicJson *dados = reply.Find("dados");
    // In an error reply dados is an object, not an array, and the type test turns that into an
    // empty list. It comes before Child(0), which would otherwise be asked of plain values such as
    // the erro text.
    for (std::size_t i = 0; dados && dados->JsonType() == json::TJSonType::jtArray && i < dados->Count(); ++i)
        names.push_back(dados->Child(i).Child(0).Key());
    return names;
}

/// The row of a dataset whose member `key` holds `value`.
inline const json::TBasicJson *row(const json::TBasicJson *rows, const std::string &key, const std::string &value)
{
    // rows may be null, so the result of dataset() can be passed straight in. Rows without the key
    // are passed over, values are compared as text, and the first match wins; the pointer belongs
    // to the parsed reply.
    for (std::size_t i = 0; rows && i < rows->Count(); ++i)
        if (const auto *v = rows->Child(i).Find(key); v && v->AsString() == value)
            return &rows->Child(i);
    return nullptr;
}

/// One request over a raw connection: the frames up to its echo, payloads
/// inflated and read as UTF-8.
struct Frames {
    std::vector<std::pair<std::string, std::string>> frames;
    bool closed = false; // the server closed the connection
};
inline Frames request(nettest::RawPeer &peer, const std::string &command, const std::string &payload = {})
{
    Frames result;
    try {
        // An empty payload is replaced by the command, so request(peer, "connected") sends the
        // word twice and a truly empty payload can't be sent this way.
        peer.send(net::encodeFrame(command, payload.empty() ? command : payload));
    } catch (const std::exception &) {
        result.closed = true; // refused before the request went out
        return result;
    }
    // Ends in two ways: with the echo, or with a connection that yields no more frames. In the
    // second case the frames already read are kept, so a caller that cares must look at closed as
    // well as at frames.
    while (true) {
        auto frame = peer.readInflated();
        if (!frame) {
            result.closed = true;
            return result;
        }
        result.frames.emplace_back(frame->first, Cp1252ToUtf8(frame->second));
        // The match is exact, case included. After CONSULTA_LIMITE;{...} the reply named
        // consulta_limite doesn't end the loop, but the echo does. For a bare word such as
        // connected, the first frame with that name ends it, so a reply under the same word would
        // hide the echo behind it.
        if (frame->first == command)
            return result;
    }
}

/// A store server over the given back offices, listening on 127.0.0.1.
class RunningHalvex {
public:
    // m_key is declared before m_module and so is copied before settings is moved from. With the
    // members the other way round the key would be read from a moved-from object.
    explicit RunningHalvex(THalvexSettings settings) : m_key(settings.chaveLoja), m_module(std::move(settings))
    {
        m_module.ServiceCreate();
        m_module.ServiceStart();
    }
    // Stopping here, in the destructor's body, comes before m_module itself is destroyed, and a
    // test that leaves early through a failed ASSERT still stops its server.
    ~RunningHalvex() { m_module.ServiceStop(); }
    THalvexModule &module() { return m_module; }
    std::uint16_t port() { return m_module.Server()->Port(); }
    /// A peer on the secure link when the server has a key, else clear.
    nettest::RawPeer connect()
    {
        // Each call opens a new connection. Both ends must use the same key, so it comes from the
        // settings the server was built with.
        return m_key.empty() ? nettest::RawPeer::connect(port()) : nettest::RawPeer::connectSecure(port(), m_key);
    }

private:
    net::StoreKey m_key;
    THalvexModule m_module;
};

} // namespace zel::halvex::test
