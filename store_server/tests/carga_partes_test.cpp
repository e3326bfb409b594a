// A full load in parts: asked for with "CARGAEMPARTES", it goes out in frames
// of a set size, numbered, the last one marked, that together carry exactly
// the rows of the single reply; over a clear link none of them carries a
// secret.

#include "store_server/indices_retaguarda.h"
#include "store_server/tests/halvex_fixture.h"

#include <functional>
#include <tuple>

namespace {

using namespace zel;
using namespace zel::halvex;
using namespace zel::halvex::test;
using json::StrToBasicJson;

std::string pedidoEmPartes(const std::string &banco)
{
    auto argumento = StrToBasicJson(halvex::test::argumento("003", banco));
    argumento->SetValues("CARGAEMPARTES", std::make_unique<json::TBasicString>("T"));
    return "atualizacao_completa;" + argumento->ToJson();
}

/// Every dataset's rows as compact JSON lines, dataset by dataset in order.
void juntaLinhas(const json::TBasicJson &reply, std::vector<std::pair<std::string, std::string>> &linhas)
{
    const json::TBasicJson *dados = reply.Find("dados");
    for (std::size_t i = 0; dados && i < dados->Count(); ++i) {
        const json::TBasicJson &rows = dados->Child(i).Child(0);
        for (std::size_t j = 0; j < rows.Count(); ++j)
            linhas.emplace_back(rows.Key(), rows.Child(j).ToJson());
    }
}

/// The member of a part's top level.
const json::TBasicJson *membro(const json::TBasicJson &parte, const std::string &key)
{
    for (std::size_t i = 0; i < parte.Count(); ++i)
        if (parte.Child(i).Key() == key)
            return &parte.Child(i);
    return nullptr;
}

/// A full load in parts asked as point of sale 003 of `banco`, with
/// `membros` added to the request.
Frames cargaEmPartes(nettest::RawPeer &peer, const std::string &banco,
                     const std::vector<std::pair<const char *, const char *>> &membros)
{
    auto argumento = StrToBasicJson(halvex::test::argumento("003", banco));
    argumento->SetValues("CARGAEMPARTES", std::make_unique<json::TBasicString>("T"));
    for (const auto &[chave, valor] : membros)
        argumento->SetValues(chave, std::make_unique<json::TBasicString>(valor));
    return request(peer, "atualizacao_completa;" + argumento->ToJson());
}

TEST(HalvexCargaEmPartes, SmallPartsCarryTheWholeLoadNumberedInOrderTheLastMarked)
{
    BackOffice bo;
    db::Connection b = bo.connect();
    maisProdutos(b, 150);
    THalvexSettings settings = settingsFor({bo.path()});
    settings.tamanhoParteCarga = 2048;
    RunningHalvex halvex{settings};
    nettest::RawPeer peer = halvex.connect();

    // Asked as before: one reply.
    const Frames inteira = request(peer, "atualizacao_completa;" + argumento("003", bo.path()));
    ASSERT_EQ(inteira.frames.size(), 2u);
    std::vector<std::pair<std::string, std::string>> esperado;
    juntaLinhas(*StrToBasicJson(inteira.frames[0].second), esperado);
    ASSERT_GT(esperado.size(), 150u);

    // In parts: many frames, then the echo.
    const std::string pedido = pedidoEmPartes(bo.path());
    const Frames partes = request(peer, pedido);
    ASSERT_FALSE(partes.closed);
    ASSERT_GT(partes.frames.size(), 10u);
    EXPECT_EQ(partes.frames.back().first, pedido);
    std::vector<std::pair<std::string, std::string>> recebido;
    std::size_t maiorLinha = 0;
    for (const auto &[linha, _] : esperado)
        maiorLinha = std::max(maiorLinha, linha.size());
    for (std::size_t i = 0; i + 1 < partes.frames.size(); ++i) {
        const auto &[comando, texto] = partes.frames[i];
        EXPECT_EQ(comando, "atualizacao_completa");
        const auto parte = StrToBasicJson(texto);
        const json::TBasicJson *numero = membro(*parte, "PARTE");
        ASSERT_TRUE(numero) << texto.substr(0, 200);
        EXPECT_EQ(numero->AsString(), std::to_string(i + 1));
        const json::TBasicJson *fim = membro(*parte, "FIM");
        EXPECT_EQ(fim != nullptr, i + 2 == partes.frames.size()) << "part " << i + 1;
        if (fim)
            EXPECT_EQ(fim->AsString(), "T");
        // A part ends at the first row past its size.
        EXPECT_LT(texto.size(), settings.tamanhoParteCarga + 4096u) << "part " << i + 1;
        juntaLinhas(*parte, recebido);
    }
    EXPECT_EQ(recebido, esperado);
}

// The agent names windows of its latest sale and session ids: the last part
// says which of them the back office lacks of the point of sale (under any
// of its branches, a sale with its IDMOV): below the lowest held id and
// above the highest as well as between, the whole window when it holds
// none of it. Nothing for a window not asked or not a range, and a window
// wider than the bound is cut to its last ids.
TEST(HalvexCargaEmPartes, TheLastPartNamesTheIdsOfTheWindowsTheBackOfficeLacks)
{
    BackOffice bo;
    db::Connection b = bo.connect();
    int idMov = 900;
    for (const auto &[filial, idTessik, comIdMov] : std::vector<std::tuple<int, int, bool>>{
             {1, 10, true}, {1, 11, true}, {1, 12, false}, {1, 14, true}, {2, 15, true}, {1, 15, true}, {1, 20, true}})
        b.execute("INSERT INTO TMOV (IDMOV, CODEMPRESA, CODFILIAL, CODPONTOVENDA, IDTESSIK) VALUES (?, 1, ?, '003', ?)",
                  db::Params{comIdMov ? ++idMov : -(++idMov), filial, idTessik});
    for (int sessao : {3, 5})
        b.execute("INSERT INTO FSESSAOCAIXA (CODEMPRESA, IDSESSAO, CODFILIAL, CODPONTOVENDA, IDTESSIK, KEYPDV)"
                  " VALUES (1, ?, 1, '003', ?, ?)",
                  db::Params{800 + sessao, sessao, "003/" + std::to_string(sessao)});
    RunningHalvex halvex{settingsFor({bo.path()})};
    nettest::RawPeer peer = halvex.connect();

    const struct {
        const char *nome;
        std::vector<std::pair<const char *, const char *>> pedido;
        const char *vendas; // nullptr: the member is absent
        const char *sessoes;
    } casos[] = {
        {"janelas", {{"CONFEREVENDAS", "8-30"}, {"CONFERESESSOES", "1-9"}}, "8-9,12-13,16-19,21-30", "1-2,4-4,6-9"},
        {"nada faltando", {{"CONFEREVENDAS", "14-15"}, {"CONFERESESSOES", "5-5"}}, "", ""},
        {"abaixo do menor", {{"CONFEREVENDAS", "1-11"}}, "1-9", nullptr},
        {"nada guardado", {{"CONFEREVENDAS", "21-40"}, {"CONFERESESSOES", "6-7"}}, "21-40", "6-7"},
        {"sem janelas", {}, nullptr, nullptr},
        {"janela ilegível", {{"CONFEREVENDAS", "8-x"}, {"CONFERESESSOES", "9-1"}}, nullptr, nullptr},
        {"janela larga demais", {{"CONFEREVENDAS", "1-100000"}}, "80001-100000", nullptr},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        const Frames partes = cargaEmPartes(peer, bo.path(), caso.pedido);
        ASSERT_GE(partes.frames.size(), 2u);
        const auto ultima = StrToBasicJson(partes.frames[partes.frames.size() - 2].second);
        ASSERT_TRUE(membro(*ultima, "FIM"));
        for (const auto &[chave, esperado] : {std::pair{"VENDASFALTANTES", caso.vendas},
                                              std::pair{"SESSOESFALTANTES", caso.sessoes}}) {
            const json::TBasicJson *m = membro(*ultima, chave);
            EXPECT_EQ(m != nullptr, esperado != nullptr) << chave;
            if (m && esperado)
                EXPECT_EQ(m->AsString(), esperado) << chave;
        }
        // Only the last part carries them.
        for (std::size_t i = 0; i + 2 < partes.frames.size(); ++i)
            EXPECT_FALSE(membro(*StrToBasicJson(partes.frames[i].second), "VENDASFALTANTES"));
    }
}

// The back office keeps, per point of sale, the range in which it found the
// checkout's sales whole, and a later load reads the window only above it.
// The range grows up to the first missing sale the checkout had sent, its
// lowest sale still to go and the highest held; a sale the checkout never
// sends (cancelled) does not hold it back. A range put back (a restore)
// makes the loads read from there again; a checkout of the previous release
// or a claim that is not one changes nothing; without the table (a back
// office the store server could not add it to) the whole window is read.
TEST(HalvexCargaEmPartes, TheSalesWindowIsReadAboveTheRangeFoundWholeBefore)
{
    BackOffice bo;
    db::Connection b = bo.connect();
    int idMov = 900;
    const auto guarda = [&](std::initializer_list<int> ids) {
        for (const int id : ids)
            b.execute("INSERT INTO TMOV (IDMOV, CODEMPRESA, CODFILIAL, CODPONTOVENDA, IDTESSIK) VALUES (?, 1, 1, '003', ?)",
                      db::Params{++idMov, id});
    };
    guarda({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}); // 10 was cancelled
    RunningHalvex halvex{settingsFor({bo.path()})};
    nettest::RawPeer peer = halvex.connect();
    // The range kept for the point of sale ("" without the table).
    const auto conferido = [](const BackOffice &banco) {
        db::Connection l = banco.connect();
        if (l.execute("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'TCONFERENCIAPDV'").empty())
            return std::string();
        const db::ResultSet r =
            l.execute("SELECT CONFERIDODE || '-' || CONFERIDOATE FROM TCONFERENCIAPDV WHERE CODPONTOVENDA = '003'");
        return r.empty() ? std::string("nenhum") : r.at(0, 0).asString();
    };

    const struct {
        const char *nome;
        std::function<void()> antes;
        std::vector<std::pair<const char *, const char *>> pedido;
        const char *vendas;
        const char *depois;
    } passos[] = {
        {"caixa da versão anterior", {}, {{"CONFEREVENDAS", "1-20"}}, "10-10", "nenhum"},
        {"uma venda ainda a enviar", {},
         {{"CONFEREVENDAS", "1-20"}, {"VENDASENVIADAS", "1-9,11-17"}, {"VENDAPENDENTE", "18"}}, "10-10", "1-17"},
        {"só acima do conferido",
         [&] {
             b.execute("DELETE FROM TMOV WHERE CODPONTOVENDA = '003' AND IDTESSIK = 5"); // not read again
             guarda({21, 22});
         },
         {{"CONFEREVENDAS", "1-22"}, {"VENDASENVIADAS", "1-9,11-22"}}, "", "1-22"},
        {"uma venda enviada faltando", [&] { guarda({24, 26}); },
         {{"CONFEREVENDAS", "1-26"}, {"VENDASENVIADAS", "1-9,11-26"}}, "23-23,25-25", "1-22"},
        {"ids que o caixa nunca envia", {},
         {{"CONFEREVENDAS", "1-26"}, {"VENDASENVIADAS", "1-9,11-22,24-24,26-26"}}, "23-23,25-25", "1-26"},
        {"conferido posto de volta",
         [&] { b.execute("UPDATE TCONFERENCIAPDV SET CONFERIDOATE = 4 WHERE CODPONTOVENDA = '003'"); },
         {{"CONFEREVENDAS", "1-26"}, {"VENDASENVIADAS", "1-9,11-22,24-24,26-26"}}, "5-5,10-10,23-23,25-25", "1-4"},
        {"janela acima do conferido", {},
         {{"CONFEREVENDAS", "10-26"}, {"VENDASENVIADAS", "11-22,24-24,26-26"}}, "10-10,23-23,25-25", "10-26"},
        {"pedido ilegível", [&] { b.execute("UPDATE TCONFERENCIAPDV SET CONFERIDOATE = 12"); },
         {{"CONFEREVENDAS", "10-26"}, {"VENDASENVIADAS", "20-22,11-19"}}, "23-23,25-25", "10-12"},
        {"pendente ilegível", {},
         {{"CONFEREVENDAS", "10-26"}, {"VENDASENVIADAS", "11-22"}, {"VENDAPENDENTE", "x"}}, "23-23,25-25", "10-12"},
    };
    const auto carga = [&](nettest::RawPeer &peer, const BackOffice &banco, const auto &passo) {
        SCOPED_TRACE(passo.nome);
        if (passo.antes)
            passo.antes();
        const Frames partes = cargaEmPartes(peer, banco.path(), passo.pedido);
        ASSERT_GE(partes.frames.size(), 2u);
        const auto ultima = StrToBasicJson(partes.frames[partes.frames.size() - 2].second);
        ASSERT_TRUE(membro(*ultima, "FIM"));
        const json::TBasicJson *vendas = membro(*ultima, "VENDASFALTANTES");
        ASSERT_TRUE(vendas);
        EXPECT_EQ(vendas->AsString(), passo.vendas);
        EXPECT_EQ(conferido(banco), passo.depois);
    };
    for (const auto &passo : passos)
        carga(peer, bo, passo);

    // A back office of the previous release, before the store server's
    // start has added the table: the whole window, and nothing kept; once
    // the table is made, the next load keeps its range.
    BackOffice antiga;
    db::Connection a = antiga.connect();
    a.executeRaw("DROP TABLE TCONFERENCIAPDV");
    a.execute("INSERT INTO TMOV (IDMOV, CODEMPRESA, CODFILIAL, CODPONTOVENDA, IDTESSIK) VALUES (1, 1, 1, '003', 2)");
    RunningHalvex outro{settingsFor({antiga.path()})};
    nettest::RawPeer outroPeer = outro.connect();
    const decltype(passos[0]) semTabela{"sem a tabela", {}, {{"CONFEREVENDAS", "1-3"}, {"VENDASENVIADAS", "2-2"}},
                                        "1-1,3-3", ""};
    carga(outroPeer, antiga, semTabela);
    EXPECT_TRUE(CriaConferenciaFaltante(a, antiga.path()));
    EXPECT_TRUE(CriaConferenciaFaltante(a, antiga.path()));
    carga(outroPeer, antiga, decltype(passos[0]){"tabela feita", {}, semTabela.pedido, "1-1,3-3", "1-2"});
}

TEST(HalvexCargaEmPartes, OverTheClearLinkNoPartCarriesASecret)
{
    BackOffice bo;
    THalvexSettings settings = settingsFor({bo.path()});
    settings.tamanhoParteCarga = 1024;
    settings.linkAberto = true;
    RunningHalvex halvex{settings};

    nettest::RawPeer antigo = nettest::RawPeer::connect(halvex.port());
    const Frames aberto = request(antigo, pedidoEmPartes(bo.path()));
    ASSERT_GT(aberto.frames.size(), 2u);
    std::string tudo;
    for (const auto &[_, texto] : aberto.frames)
        tudo += texto;
    EXPECT_NE(tudo.find("11222333000181"), std::string::npos);   // the branch's CNPJ: the rest is there
    for (const char *segredo : {"CSC-ABC", "segredo-api", "pos-senha", "VFVsSlEyVnlkR2xtYVdOaFpHOD0="})
        EXPECT_EQ(tudo.find(segredo), std::string::npos) << segredo;

    // The secure link's parts carry them.
    nettest::RawPeer seguro = halvex.connect();
    const Frames comChave = request(seguro, pedidoEmPartes(bo.path()));
    std::string todos;
    for (const auto &[_, texto] : comChave.frames)
        todos += texto;
    EXPECT_NE(todos.find("CSC-ABC"), std::string::npos);
}

TEST(HalvexCargaEmPartes, AFailureAfterSomePartsEndsInTheErrorObject)
{
    BackOffice bo;
    db::Connection b = bo.connect();
    maisProdutos(b, 100);
    // The IBPT dataset comes late in the load; without its table it fails.
    b.executeRaw("DROP TABLE TIBPT");
    THalvexSettings settings = settingsFor({bo.path()});
    settings.tamanhoParteCarga = 2048;
    RunningHalvex halvex{settings};
    nettest::RawPeer peer = halvex.connect();
    const Frames f = request(peer, pedidoEmPartes(bo.path()));
    ASSERT_GT(f.frames.size(), 3u);
    EXPECT_TRUE(f.frames[0].second.starts_with("{\"PARTE\":1,"));
    const auto erro = StrToBasicJson(f.frames[f.frames.size() - 2].second);
    const json::TBasicJson *dados = erro->Find("dados");
    ASSERT_TRUE(dados && dados->JsonType() == json::TJSonType::jtObject) << f.frames[f.frames.size() - 2].second;
    EXPECT_EQ(dados->Find("carga")->AsString(), "Carga Completa");
    EXPECT_NE(dados->Find("erro")->AsString().find("Erro na carga Completa. Falta campo"), std::string::npos);
}

} // namespace
