// The store server on loopback: dispatch, credit query, refusals, peers.

#include "store_server/tests/halvex_fixture.h"

#include "common/db/database_error.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace zel;
using namespace zel::halvex;
using namespace zel::halvex::test;
using json::StrToBasicJson;
using nettest::RawPeer;
using nettest::TempLog;
using Names = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so each test starts with its own freshly seeded
// store and its own server. The order of the members matters: halvex comes after bo because its
// settings need bo.path(), and since members die in reverse order the server stops while bo and
// log still exist.
class HalvexDispatch : public ::testing::Test {
protected:
    TempLog log;
    BackOffice bo;
    RunningHalvex halvex{settingsFor({bo.path()})};
};

TEST_F(HalvexDispatch, CommandsRouteCaseFreeAndOthersGetOnlyTheirEcho)
{
    RawPeer peer = halvex.connect();
    // A command without an argument: request() sends the word as the payload too, so the single
    // frame that returns is the echo, with the same text in both halves.
    const Frames connected = request(peer, "connected");
    ASSERT_EQ(connected.frames.size(), 1u);
    EXPECT_EQ(connected.frames[0], std::make_pair(std::string("connected"), std::string("connected")));

    // Capitals run the load; the reply's command is in lower case; without
    // CODPDV nothing is logged.
    const std::string upper = "ATUALIZA_PONTOVENDA;" + argumento("", bo.path());
    const Frames pdv = request(peer, upper);
    ASSERT_EQ(pdv.frames.size(), 2u);
    EXPECT_EQ(pdv.frames[0].first, "atualiza_pontovenda");
    EXPECT_EQ(datasetNames(*StrToBasicJson(pdv.frames[0].second)), (Names{"Ponto_de_Venda"}));
    // The echo keeps the capitals and the argument as they were sent. request() depends on that,
    // since it stops reading at the frame whose command equals the one it sent.
    EXPECT_EQ(pdv.frames[1], std::make_pair(upper, upper));
    EXPECT_EQ(log.count("Entrou no Server"), 0u);

    // An unknown word with a point of sale: logged, echoed, nothing run.
    const std::string other = "outra_coisa;" + argumento("003", bo.path());
    const Frames unknown = request(peer, other);
    ASSERT_EQ(unknown.frames.size(), 1u);
    EXPECT_EQ(unknown.frames[0].first, other);
    EXPECT_EQ(log.count("Comunicação Ponto de Venda PV [003]\r\n    Entrou no Server, command = " + other), 1u);
}

TEST_F(HalvexDispatch, CreditLimitIsTheLimitLessTheOpenReceivables)
{
    const std::string semLimite =
        R"({"dados":{"carga":"Consulta Limite Credito","erro":"Erro, Cliente sem Limite infomado"}})";
    struct Case {
        std::string cliente;
        std::string reply;
    };
    // The figures come from the seed. For C0001, FLAN rows 1 and 2 count (250 of type DUP and 100
    // with no type), giving 1000 - 350 = 650; rows 3 to 6 drop out. C0005 has a limit of 100 and
    // owes 250 under a type with no class, so the result is -150 and isn't raised to zero. OB owes
    // 10, but its limit of 0 is answered as no limit, not as -10.
    const std::vector<Case> cases = {
        // 1000 less 250 and 100 (a document type classified "P" and settled,
        // payable or other companies' rows are not counted).
        {"C0001", R"({"dados":{"carga":"Consulta Limite Credito","ValorLimite":650}})"},
        {"C0005", R"({"dados":{"carga":"Consulta Limite Credito","ValorLimite":-150}})"},
        {"O'B", R"({"dados":{"carga":"Consulta Limite Credito","ValorLimite":300}})"},
        {"OB", semLimite},        // limit 0
        {"C0004", semLimite},     // limit NULL
        {"NAOEXISTE", semLimite}, // unknown code
        {"", semLimite},          // no CODCLIENTE
        {"C0001;x", semLimite},   // a ";" inside a value belongs to the value
    };
    RawPeer peer = halvex.connect();
    for (const Case &c : cases) {
        // The checkout writes the word in capitals; the reply's is in lower case.
        const std::string command = "CONSULTA_LIMITE;" + argumento("003", bo.path(), c.cliente);
        const Frames f = request(peer, command);
        ASSERT_EQ(f.frames.size(), 2u) << c.cliente;
        EXPECT_EQ(f.frames[0], std::make_pair(std::string("consulta_limite"), c.reply)) << c.cliente;
        EXPECT_EQ(f.frames[1].first, command);
    }
}

/// Whether a listening socket has a connection waiting.
bool pendingConnection(const net::Socket &listener)
{
    // A timeout of 0 makes poll() return at once. Nothing is accepted here, so a waiting
    // connection stays in the queue, and a poll() error (-1) reads as no connection.
    pollfd p{listener.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

TEST_F(HalvexDispatch, DatabasesOutsideTheSettingAreNeverAttached)
{
    // A listener where an unlisted database would be: no one knocks.
    net::Socket trap = net::Socket::listenOn("127.0.0.1", 0);
    const std::string byPath = "127.0.0.1/" + std::to_string(privateServer().port()) + ":" +
                               privateServer().databaseFile(bo.alias()).string();
    // Here the alias is a real one, but the port is the trap's, so an attempt to attach would show
    // up as a connection waiting there.
    const std::string elsewhere = "127.0.0.1/" + std::to_string(trap.localPort()) + ":" + bo.alias();
    RawPeer peer = halvex.connect();
    for (const std::string &database : {elsewhere, byPath}) {
        const std::string arg = argumento("003", database, "C0001");
        EXPECT_EQ(request(peer, "atualizacao_completa;" + arg).frames.at(0).second,
                  R"({"dados":{"erro":"Erro na carga Completa: Verificar Log !\r\n","carga":"Carga Completa"}})");
        EXPECT_EQ(request(peer, "atualizacao_alterados;" + arg).frames.at(0).second,
                  R"({"dados":{"erro":"Erro na carga Alterados: Verificar Log !\r\n","carga":"Carga Alterados"}})");
        EXPECT_EQ(request(peer, "consulta_limite;" + arg).frames.at(0).second,
                  R"({"dados":{"erro":"Erro na Consulta Limite Credito: Verificar Log !\r\n",)"
                  R"("carga":"Consulta Limite Credito"}})");
        const Frames pdv = request(peer, "atualiza_pontovenda;" + arg);
        ASSERT_EQ(pdv.frames.size(), 2u);
        EXPECT_EQ(pdv.frames[0], std::make_pair(std::string("atualiza_pontovenda"), std::string{}));
    }
    // The system completes a TCP connection to a listening socket before anyone accepts it, so an
    // attempt made during the requests above would be waiting here.
    EXPECT_FALSE(pendingConnection(trap));
    // Nor would the database server itself serve that file by its path.
    db::ConnectionParams direct = privateServer().params(bo.alias());
    direct.database = byPath;
    EXPECT_THROW(db::Connection::open(direct), db::DatabaseError);
    // Two databases times four commands make eight failures, so at least eight lines are expected.
    EXPECT_GE(log.count("Erro na conexão com o banco retaguarda."), 8u);
}

TEST_F(HalvexDispatch, BadJsonClosesOnlyItsConnection)
{
    RawPeer good = halvex.connect();
    RawPeer bad = halvex.connect();
    // Each broken command gets a connection of its own because the server closes it afterwards.
    // The first argument is cut off after a key, the second is empty, and neither brings even an
    // echo.
    for (const std::string &command : {std::string("atualizacao_completa;{\"CODPDV\":"), std::string("consulta_limite;")}) {
        RawPeer broken = halvex.connect();
        const Frames f = request(broken, command);
        EXPECT_TRUE(f.closed) << command;
        EXPECT_TRUE(f.frames.empty()) << command;
    }
    EXPECT_TRUE(request(bad, "atualiza_promocao;[1,").closed);
    // good was opened before the broken commands were sent, so its answer shows that their
    // closures didn't touch it.
    EXPECT_EQ(request(good, "connected").frames.size(), 1u);
    EXPECT_EQ(log.count("Comando com JSON inválido de 127.0.0.1"), 3u);
}

TEST_F(HalvexDispatch, UploadGoesToItsHandlerAndItsEchoCarriesTheWordOnly)
{
    const std::string command = "enviar_vendas_retaguarda;" + argumento("003", bo.path());
    const std::string sales = R"({"dados":[{"Movimento":[{"ID":1}]}]})";
    RawPeer peer = halvex.connect();
    // Not built in: nothing but the echo.
    Frames f = request(peer, command, sales);
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.frames[0], std::make_pair(command, std::string("enviar_vendas_retaguarda")));

    // The handler fills these by reference. They are read only after request() has returned, that
    // is, after the echo that follows the handler's own reply.
    std::string received;
    std::string database;
    halvex.module().SetGravaVendasRetaguarda([&](THalvexModule &module, const std::string &payload,
                                                 const net::PClientStruct &client, const std::string &db,
                                                 const std::string &) {
        received = payload;
        database = db;
        module.Server()->Write(client, "enviar_vendas_retaguarda", std::string(R"({"dados":{}})"));
    });
    f = request(peer, command, sales);
    ASSERT_EQ(f.frames.size(), 2u);
    EXPECT_EQ(f.frames[0], std::make_pair(std::string("enviar_vendas_retaguarda"), std::string(R"({"dados":{}})")));
    EXPECT_EQ(f.frames[1].second, "enviar_vendas_retaguarda");
    EXPECT_EQ(received, sales);
    EXPECT_EQ(database, bo.path());
}

TEST_F(HalvexDispatch, ConcurrentChangedOnlyLoadsGetTheirOwnReplies)
{
    db::Connection c = bo.connect();
    c.execute("INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA) VALUES (1, 'P001', 'PRODUTO', '003')");
    c.execute("INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA) VALUES (1, 'P002', 'PRODUTO', '004')");
    // Each thread writes only to its own slot and the slots are read after both joins, so no lock
    // is needed.
    std::string replies[2];
    std::thread loads[2];
    const char *pdvs[2] = {"003", "004"};
    for (int i = 0; i < 2; ++i)
        loads[i] = std::thread([&, i] {
            RawPeer peer = halvex.connect();
            const Frames f = request(peer, "atualizacao_alterados;" + argumento(pdvs[i], bo.path()));
            if (!f.frames.empty())
                replies[i] = f.frames[0].second;
        });
    for (auto &t : loads)
        t.join();
    const auto produtos = [](const std::string &reply) {
        Names codes;
        const auto json = StrToBasicJson(reply);
        const auto *rows = dataset(*json, "Produtos");
        for (std::size_t i = 0; rows && i < rows->Count(); ++i)
            codes.push_back(rows->Child(i).Find("CODIGO")->AsString());
        return codes;
    };
    // One code per reply shows that the two loads didn't mix: P001 was queued for 003 and P002 for
    // 004.
    EXPECT_EQ(produtos(replies[0]), (Names{"P001"})) << replies[0];
    EXPECT_EQ(produtos(replies[1]), (Names{"P002"})) << replies[1];
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM TINTEGRACAOEXP WHERE SYNC_FLAG = 1").getInt(0), 0);
}

/// A client whose address is 127.0.0.2.
RawPeer connectFrom(const char *source, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        throw std::runtime_error("cannot bind the client to " + std::string(source));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0)
        throw std::runtime_error("cannot connect from " + std::string(source));
    return RawPeer{net::Socket{fd}};
}

TEST(HalvexPeers, PeersOutsideTheAllowedNetworksAreClosedUnread)
{
    TempLog log;
    BackOffice bo;
    // The allowed networks must be set before the server is built from the settings, so this test
    // makes its own objects and doesn't use the fixture.
    THalvexSettings settings = settingsFor({bo.path()});
    settings.redesPermitidas = *TRedesPermitidas::Parse("127.0.0.1/32");
    RunningHalvex halvex(settings);

    RawPeer outsider = connectFrom("127.0.0.2", halvex.port());
    RawPeer insider = halvex.connect();
    const Frames refused = request(outsider, "consulta_limite;" + argumento("003", bo.path(), "C0001"));
    EXPECT_TRUE(refused.closed);
    EXPECT_TRUE(refused.frames.empty());
    const Frames served = request(insider, "consulta_limite;" + argumento("003", bo.path(), "C0001"));
    ASSERT_EQ(served.frames.size(), 2u);
    EXPECT_NE(served.frames[0].second.find("\"ValorLimite\":650"), std::string::npos);
    EXPECT_EQ(log.count("conexão recusada de 127.0.0.2"), 1u);
    // Both peers sent the same command, and the single entry belongs to insider: the command from
    // outsider never got as far as this log line.
    EXPECT_EQ(log.count("Entrou no Server"), 1u);
}

} // namespace
