#pragma once

// The store's programs killed at their kill points: the invoice service
// against the fake tax authority, the store server over a back office on the
// private Firebird server, the sync agent's core driven by fault-agent on a
// checkout database; each started as a program of its own, so that a kill
// point's SIGKILL ends only it.

#include "common/entities/secret_columns.h"
#include "faults/harness.h"
#include "faults/referees.h"
#include "invoice_service/tests/cobrel_client.h"
#include "store_server/tests/upload_fixture.h"
#include "testing/sefaz_service_table.h"
#include "testing/store_key.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace zel::faults::test {

using namespace std::chrono_literals;
using halvex::test::BackOffice;
using halvex::test::privateServer;

inline std::string Joined(const Findings &findings)
{
    std::string text;
    for (const auto &f : findings)
        text += f + "\n";
    return text;
}

/// A checkout database at point of sale "003" whose CONFIG reaches the back
/// office `alias` through the store server on 127.0.0.1.
inline void ApontaRetaguarda(db::Connection &checkout, const std::string &alias)
{
    checkout.execute("UPDATE CONFIG SET PONTOVENDAID = 1, IPSERVER = '127.0.0.1', PATHBANCOSERVER = ? WHERE ATIVO = 'T'",
                     db::Params{alias});
}

/// A new checkout database at point of sale "003" for a full load from the
/// back office `alias`.
inline void ParaCargaCompleta(testing::TempDatabase &db, const std::string &alias)
{
    db.connection().executeRaw("ALTER SEQUENCE GEN_PONTOVENDA_ID RESTART WITH 10");
    db.connection().execute("INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO) VALUES (1, '003', 'PDV local')");
    ApontaRetaguarda(db.connection(), alias);
}

/// A back office whose price tables and TEF operator the checkout can hold
/// (it keeps them as integers).
inline std::unique_ptr<BackOffice> NovaRetaguarda()
{
    auto bo = std::make_unique<BackOffice>();
    db::Connection b = bo->connect();
    for (const char *t : {"TTABPRECO", "TTABPRECOPRD", "FCFO"})
        b.execute(std::string("UPDATE ") + t + " SET CODTABPRECO = '1' WHERE CODTABPRECO = 'TP1'");
    b.execute("UPDATE FCAIXA SET OPERADORATEF = '1' WHERE OPERADORATEF = 'SITEF'");
    db::runScript(b, halvex::test::kSeedUpload);
    return bo;
}

class FaultFixture : public ::testing::Test {
protected:
    FaultFixture()
    {
        setenv("ZEL_RUNTIME_DIR", runtime.path().c_str(), 1);
        // The store server and the agent share the store's key: their link
        // is the secure one, as in a store.
        testing::writeTestStoreKey(halvexHome.path());
        testing::writeTestStoreKey(agentHome.path());
    }
    ~FaultFixture() override { unsetenv("ZEL_RUNTIME_DIR"); }

    /// The store server serving `bancos`, on a fixed port across restarts.
    std::unique_ptr<Child> IniciaHalvex(const std::vector<std::string> &bancos, const EnvironmentVars &env = {})
    {
        if (halvexPort == 0)
            halvexPort = FreePort();
        std::string lista;
        for (const auto &b : bancos)
            lista += (lista.empty() ? "" : ";") + b;
        testing::writeFile(halvexHome / "Halvex.ini",
                           "[Servidor]\nPorta=" + std::to_string(halvexPort)
                               + "\nEndereco=127.0.0.1\nRedesPermitidas=127.0.0.0/8\n" + halvexServidor
                               + "[Retaguarda]\nBancos=" + lista
                               + "\nUsuario=SYSDBA\nSenha=" + privateServer().password() + "\n");
        ::chmod((halvexHome / "Halvex.ini").c_str(), 0600);
        auto child = std::make_unique<Child>(ZEL_HALVEX_PROGRAM, std::vector<std::string>{"--home", halvexHome.path().string()},
                                             env, output / "halvex.txt");
        EXPECT_TRUE(WaitFor([&] { return Listening(halvexPort); }, 20s)) << "halvex did not start";
        return child;
    }

    /// The invoice service on `home`, against the tax authority at `sefaz`,
    /// on a fixed port across restarts: the first start picks `port` and
    /// writes the settings.
    std::unique_ptr<Child> IniciaCobrel(const std::filesystem::path &home, std::uint16_t &port,
                                        const std::string &sefaz, const EnvironmentVars &env = {})
    {
        if (port == 0) {
            port = FreePort();
            testing::writeFile(home / "Cobrel.ini",
                               "[Servico]\nPorta=" + std::to_string(port) + "\nSchemasNFe="
                                   + (testing::sharedFolder() / "nfe-schemas" / "PL_009_V4").string()
                                   + "\nCAFile=" + testing::testCertificates().caPem.string()
                                   + "\n[RespTec]\nCNPJ=99888777000100\nContato=Suporte ZEL\n"
                                     "Email=suporte@zel.com.br\nFone=1140041234\n");
            testing::writeFile(home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(sefaz));
        }
        auto child = std::make_unique<Child>(ZEL_COBREL_PROGRAM, std::vector<std::string>{"--home", home.string()},
                                             env, output / "cobrel.txt");
        EXPECT_TRUE(WaitFor([&] { return Listening(port); }, 20s)) << Saida();
        return child;
    }

    /// Sends a sale to the invoice service on `port`; its reply, or nothing
    /// when the service died first.
    std::string EnviaVenda(Child &cobrel, std::uint16_t port, const std::string &venda)
    {
        cobrel::test::CobrelClient client(port);
        EXPECT_TRUE(client.connected());
        client.send("EnviaNFCe", venda);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            if (auto frame = client.next(50ms); frame && frame->first == "DadosNotaEnviada")
                return frame->second;
            if (cobrel.wait(0ms))
                return {};
        }
        ADD_FAILURE() << "no reply and the service still runs";
        return {};
    }

    /// One run of the sync agent's core on a checkout database.
    std::unique_ptr<Child> Agente(const testing::TempDatabase &checkout, const std::string &acao,
                                  const EnvironmentVars &env = {})
    {
        return std::make_unique<Child>(
            ZEL_FAULT_AGENT_PROGRAM,
            std::vector<std::string>{"--banco", checkout.file().string(), "--porta", std::to_string(halvexPort),
                                     "--porta-retaguarda", std::to_string(privateServer().port()), "--home",
                                     agentHome.path().string(), acao},
            env, output / "agent.txt");
    }

    /// Runs the agent to its end (bounded); its ending.
    Ending RodaAgente(const testing::TempDatabase &checkout, const std::string &acao, const EnvironmentVars &env = {})
    {
        auto agent = Agente(checkout, acao, env);
        auto ending = agent->wait(90s);
        EXPECT_TRUE(ending) << "the agent did not end";
        return ending ? *ending : agent->stop();
    }

    std::string Saida() const
    {
        std::string text;
        for (const char *f : {"halvex.txt", "agent.txt", "cobrel.txt"})
            if (std::filesystem::exists(output / f))
                text += std::string("--- ") + f + "\n" + testing::readFile(output / f);
        return text;
    }

    testing::TempDir runtime{"faults-run"};
    testing::TempDir output{"faults-out"};
    testing::TempDir halvexHome{"faults-halvex"};
    testing::TempDir agentHome{"faults-agent"};
    std::filesystem::path journal = output / "journal.txt";
    std::uint16_t halvexPort = 0;
    /// More lines of the store server's [Servidor] section.
    std::string halvexServidor;
};

} // namespace zel::faults::test
