// The store's link: only a peer that holds the store's key gets anything,
// what crosses the network is encrypted, and the clear link of checkouts not
// yet updated exists only when the settings ask for it, without secrets.

#include "store_server/tests/halvex_fixture.h"

#include "testing/tcp_relay.h"

#include <sys/stat.h>

namespace {

using namespace zel;
using namespace zel::halvex;
using namespace zel::halvex::test;
using json::StrToBasicJson;
using nettest::RawPeer;
using nettest::TempLog;

// The seeded back office's secrets, as they are stored and as a load writes
// them (blobs travel as Base64 of their bytes).
const std::vector<std::string> kSegredos = {
    "VFVsSlEyVnlkR2xtYVdOaFpHOD0=", "TUlJQ2VydGlmaWNhZG8=", "MIICertificado", "U2VuaGE=", "Senha", "CSC-ABC", "pos-senha", "segredo-api",
    std::string("\x30\x82\x00\x01\x02", 5), "MIIAAQI=",
};

/// The one row of a reply's dataset, or null.
const json::TBasicJson *umaLinha(const json::TBasicJson &reply, const std::string &dataset, const std::string &key,
                                 const std::string &value)
{
    return row(halvex::test::dataset(reply, dataset), key, value);
}

std::string valor(const json::TBasicJson *linha, const std::string &key)
{
    const json::TBasicJson *v = linha ? linha->Find(key) : nullptr;
    return v ? v->AsString() : std::string("<ausente>");
}

std::unique_ptr<json::TBasicJson> cargaCompleta(RawPeer &peer, const std::string &banco)
{
    const Frames f = request(peer, "atualizacao_completa;" + argumento("003", banco));
    if (f.frames.size() != 2)
        return nullptr;
    return StrToBasicJson(f.frames[0].second);
}

TEST(StoreLink, AFullLoadCrossesTheNetworkEncryptedAndOnlyForTheStoresKey)
{
    TempLog log;
    BackOffice bo;
    RunningHalvex halvex{settingsFor({bo.path()})};
    zel::testing::TcpRelay rede("127.0.0.1", 0, halvex.port());

    {
        RawPeer caixa = RawPeer::connectSecure(rede.port(), zel::testing::testStoreKey());
        const auto carga = cargaCompleta(caixa, bo.path());
        ASSERT_TRUE(carga);
        // The checkout gets every secret it needs...
        const auto *pdv = umaLinha(*carga, "Ponto_de_Venda", "CODIGO", "003");
        ASSERT_TRUE(pdv);
        EXPECT_EQ(valor(pdv, "FILIALCERTIFICADODIGITALPFX"), "VFVsSlEyVnlkR2xtYVdOaFpHOD0=");
        EXPECT_EQ(valor(pdv, "CODIGOTOKEN"), "CSC-ABC");
        EXPECT_EQ(valor(umaLinha(*carga, "Forma_Pagamento", "CODIGO", "03"), "APICLIENTSECRET"), "segredo-api");
    }
    // ...and the network saw none of it, in any form, nor the protocol.
    const std::string visto = rede.seen();
    ASSERT_GT(visto.size(), 1000u);
    for (const auto &segredo : kSegredos)
        EXPECT_EQ(visto.find(segredo), std::string::npos) << "a secret crossed in clear: " << segredo;
    EXPECT_EQ(visto.find("pdv-command="), std::string::npos);
    EXPECT_EQ(visto.find("atualizacao_completa"), std::string::npos);

    // A peer without the key gets nothing: clear, or with another key.
    RawPeer semChave = RawPeer::connect(halvex.port());
    const Frames recusado = request(semChave, "atualizacao_completa;" + argumento("003", bo.path()));
    EXPECT_TRUE(recusado.closed);
    EXPECT_TRUE(recusado.frames.empty());
    EXPECT_THROW(RawPeer::connectSecure(halvex.port(), net::StoreKey::FromText("outra-chave-de-outra-loja")),
                 net::SocketError);
    // Refusals are logged, not once per peer: a flood cannot fill the disk.
    EXPECT_EQ(log.count("recusada"), 1u) << log.text();
    EXPECT_EQ(log.count("Entrou no Server"), 1u);
    // The key itself is never written anywhere.
    EXPECT_EQ(log.text().find(zel::testing::kTestStoreKey), std::string::npos);
}

// A link cut in the middle of the handshake is a lost link, never a wrong
// key; only the server's refusal of the key says so. The next try, with the
// same key, gets in.
TEST(StoreLink, AHandshakeCutOnTheWayIsALostLinkAndOnlyARefusedKeyIsTheKey)
{
    BackOffice bo;
    RunningHalvex halvex{settingsFor({bo.path()})};
    zel::testing::TcpRelay rede("127.0.0.1", 0, halvex.port());
    using Cut = zel::testing::TcpRelay::Cut;
    const struct {
        const char *nome;
        Cut corte;
        const char *motivo;
    } casos[] = {
        {"reset", Cut::Reset, "Conexão perdida no início do link seguro: Connection reset by peer"},
        {"end of stream", Cut::Close, "Conexão perdida no início do link seguro"},
        {"silence", Cut::Silence, "não completou o início do link seguro"},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        rede.cutNext(1, caso.corte);
        try {
            RawPeer::connectSecure(rede.port(), zel::testing::testStoreKey());
            ADD_FAILURE() << "the cut handshake completed";
        } catch (const net::SocketError &e) {
            EXPECT_NE(std::string(e.what()).find(caso.motivo), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("chave da loja"), std::string::npos) << e.what();
        }
        RawPeer caixa = RawPeer::connectSecure(rede.port(), zel::testing::testStoreKey());
        EXPECT_TRUE(cargaCompleta(caixa, bo.path()));
    }
    EXPECT_EQ(rede.cut(), 3);
    try {
        RawPeer::connectSecure(rede.port(), net::StoreKey::FromText("outra-chave-de-outra-loja"));
        ADD_FAILURE() << "another key got in";
    } catch (const net::SocketError &e) {
        EXPECT_NE(std::string(e.what()).find("chave da loja diferente"), std::string::npos) << e.what();
    }
}

TEST(StoreLink, TheClearLinkOnlyWhenAskedForWarnsAndCarriesNoSecret)
{
    TempLog log;
    BackOffice bo;
    // No key and no clear link asked for: the server does not start.
    THalvexSettings semNada = settingsFor({bo.path()});
    semNada.chaveLoja = {};
    THalvexModule recusa(semNada);
    try {
        recusa.ServiceCreate();
        ADD_FAILURE() << "a store server without the store's key started";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("chave da loja"), std::string::npos) << e.what();
    }

    // A user's password as the back office keeps it: the MD5 of "1234".
    const std::string digest = "81dc9bdb52d04dc20036dbd8313ed055";
    bo.connect().execute("UPDATE GUSUARIOS SET SENHA = ? WHERE IDUSU = 2", db::Params{digest});

    THalvexSettings aberto = settingsFor({bo.path()});
    aberto.linkAberto = true;
    RunningHalvex halvex{aberto};
    EXPECT_EQ(log.count("AVISO: LinkAberto=1"), 1u) << log.text();

    RawPeer antigo = RawPeer::connect(halvex.port());
    const auto carga = cargaCompleta(antigo, bo.path());
    ASSERT_TRUE(carga);
    EXPECT_EQ(log.count("sem link seguro"), 1u) << log.text();
    const auto *pdv = umaLinha(*carga, "Ponto_de_Venda", "CODIGO", "003");
    ASSERT_TRUE(pdv);
    for (const char *segredo : {"FILIALCERTIFICADODIGITALPFX", "FILIALSENHACERTIFICADO", "CODIGOTOKEN",
                                "USUARIOPOSCONTROLE", "SENHAPOSCONTROLE", "PKPOSCONTROLE"})
        EXPECT_EQ(valor(pdv, segredo), "") << segredo;
    EXPECT_EQ(valor(pdv, "FILIALCNPJ"), "11222333000181");   // the rest is as always
    EXPECT_EQ(valor(umaLinha(*carga, "Forma_Pagamento", "CODIGO", "03"), "APICLIENTSECRET"), "");
    EXPECT_EQ(valor(umaLinha(*carga, "Forma_Pagamento", "CODIGO", "14"), "APICERTIFICADOPFX"), "");
    // No user's password, in any form.
    const json::TBasicJson *usuarios = dataset(*carga, "Usuarios");
    ASSERT_TRUE(usuarios);
    for (std::size_t i = 0; i < usuarios->Count(); ++i)
        EXPECT_EQ(valor(&usuarios->Child(i), "SENHA"), "") << valor(&usuarios->Child(i), "NOME");
    const std::string texto = carga->ToJson();
    for (const auto &segredo : kSegredos)
        EXPECT_EQ(texto.find(segredo), std::string::npos) << segredo;
    std::string maiusculo = digest;
    for (char &ch : maiusculo)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string &forma : {digest, maiusculo, std::string("h1"), std::string("h2")})
        EXPECT_EQ(texto.find("\"" + forma + "\""), std::string::npos) << forma;

    // The store's own checkouts still get everything on the secure link.
    RawPeer novo = halvex.connect();
    const auto segura = cargaCompleta(novo, bo.path());
    ASSERT_TRUE(segura);
    EXPECT_EQ(valor(umaLinha(*segura, "Ponto_de_Venda", "CODIGO", "003"), "CODIGOTOKEN"), "CSC-ABC");
    EXPECT_EQ(valor(umaLinha(*segura, "Usuarios", "CODIGO", "2"), "SENHA"), digest);
    EXPECT_EQ(log.count("sem link seguro"), 1u);
}

TEST(StoreLink, TheKeyFileIsPrivateAndAShortKeyIsRefused)
{
    zel::testing::TempDir pasta{"chave-loja"};
    EXPECT_TRUE(net::StoreKey::FromFolder(pasta.path()).empty());   // no file: no key
    zel::testing::writeFile(pasta.path() / net::StoreKey::kFileName, "curta\n");
    EXPECT_THROW(net::StoreKey::FromFolder(pasta.path()), std::runtime_error);

    zel::testing::writeFile(pasta.path() / net::StoreKey::kFileName, std::string(zel::testing::kTestStoreKey) + "\r\n");
    ::chmod((pasta.path() / net::StoreKey::kFileName).c_str(), 0644);
    std::string notas;
    const net::StoreKey lida = net::StoreKey::FromFolder(pasta.path(), &notas);
    ASSERT_FALSE(lida.empty());
    EXPECT_EQ(lida.psk(), zel::testing::testStoreKey().psk());   // blanks and line ends are not part of it
    EXPECT_NE(notas.find("0600"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((pasta.path() / net::StoreKey::kFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
