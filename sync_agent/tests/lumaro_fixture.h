#pragma once

// The sync agent's tests: a checkout database made from db/checkout.sql in a
// temporary folder (secret columns encrypted), the store server on loopback
// over a back office on the private Firebird server, a view that records
// what the core shows, and the manual clock.

#include "common/entities/secret_columns.h"
#include "common/log/log.h"
#include "common/util/datetime.h"
#include "store_server/grava_vendas.h"
#include "store_server/tests/halvex_fixture.h"
#include "sync_agent/lumaro_core.h"
#include "testing/manual_clock.h"
#include "testing/store_key.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::lumaro::test {

using namespace std::chrono_literals;
using halvex::test::BackOffice;
using halvex::test::privateServer;

/// What the core showed, in order, from any thread.
class RecordingView : public ILumaroView {
public:
    struct Row {
        int row;
        bool erro;
        std::string text;
    };

    void ShowProgressRow(int row, bool isError, const std::string &text) override
    {
        add([&] { m_rows.push_back({row, isError, text}); });
        if (aoMostrar)
            aoMostrar(text);
    }
    /// Called with each progress row's text, outside the view's lock (a
    /// test holds a load's worker there). Set before the core starts.
    std::function<void(const std::string &)> aoMostrar;
    void PrepareProgressPanel(bool) override {}
    void LoadingIncrement(int step) override { add([&] { m_steps.push_back(step); }); }
    void ResetLoading() override { add([&] { ++m_resets; }); }
    void ShowStrip(bool, bool) override {}
    void Mensagem(const std::string &text) override { add([&] { m_mensagens.push_back(text); }); }
    void NotifyIntegrationError(const std::string &text) override { add([&] { m_notificacoes.push_back(text); }); }
    void HabilitaImportacao() override { add([&] { ++m_importacao; }); }

    std::vector<std::string> Mensagens() const { return get(m_mensagens); }
    std::vector<std::string> Notificacoes() const { return get(m_notificacoes); }
    std::vector<Row> Rows() const { return get(m_rows); }
    /// The last text shown on a row, with its error mark.
    bool TemRow(int row, bool erro, const std::string &text) const
    {
        for (const Row &r : Rows())
            if (r.row == row && r.erro == erro && r.text == text)
                return true;
        return false;
    }
    bool TemMensagem(const std::string &text) const
    {
        for (const std::string &m : Mensagens())
            if (m == text)
                return true;
        return false;
    }
    /// Waits (real time, bounded) until pred holds.
    bool Aguarda(const std::function<bool()> &pred, std::chrono::milliseconds limite = 20s) const
    {
        // Flags of the core change without telling the view: poll as well.
        const auto fim = std::chrono::steady_clock::now() + limite;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > fim)
                return false;
            std::unique_lock lock{m_mutex};
            m_changed.wait_for(lock, 20ms);
        }
        return true;
    }

private:
    template <class F>
    void add(F f)
    {
        {
            std::lock_guard lock{m_mutex};
            f();
        }
        m_changed.notify_all();
    }
    template <class T>
    T get(const T &v) const
    {
        std::lock_guard lock{m_mutex};
        return v;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Row> m_rows;
    std::vector<int> m_steps;
    std::vector<std::string> m_mensagens;
    std::vector<std::string> m_notificacoes;
    int m_resets = 0;
    int m_importacao = 0;
};

/// 18/12/2026 09:00 on the manual clock.
inline double inicioDoRelogio()
{
    return EncodeDate(2026, 12, 18) + 9.0 / 24.0;
}

/// Advances the manual clock in the background, one step per millisecond,
/// while it lives: lets the core's sleepers (loops, watchdog) go on while a
/// test waits for something else or stops the core.
class Ticker {
public:
    Ticker(testing::ManualClock &clock, std::int64_t stepMs = 100) : m_thread([this, &clock, stepMs] {
        while (!m_stop) {
            clock.advanceMs(stepMs);
            std::this_thread::sleep_for(1ms);
        }
    })
    {
    }
    ~Ticker()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// The checkout, the store and the agent core.
class AgentFixture : public ::testing::Test {
protected:
    AgentFixture()
    {
        setenv("ZEL_RUNTIME_DIR", runtime.path().c_str(), 1);
        setHomeFolder(home.path());
        SetLogProgramName("Lumaro");
        entities::EnableSecretEncryption(checkout.file().string());
    }
    ~AgentFixture() override
    {
        if (core)
            encerra();
        halvex.reset();
        setHomeFolder({});
        SetLogProgramName({});
        unsetenv("ZEL_RUNTIME_DIR");
    }

    /// Point of sale 1 "003" configured against the back office; a store
    /// server serving it.
    void configura(const std::string &pontoVendaExtra = {}, int tempoAutoSinc = 0, int tempoAlterados = 0,
                   bool comLoja = true)
    {
        auto &c = checkout.connection();
        c.executeRaw("ALTER SEQUENCE GEN_PONTOVENDA_ID RESTART WITH 10");
        c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO, TEMPOAUTOSINC, TEMPOAUTOSINCALTERADOS) "
                  "VALUES (1, '003', 'PDV local', ?, ?)",
                  db::Params{tempoAutoSinc > 0 ? db::Value(tempoAutoSinc) : db::Value(nullptr),
                             tempoAlterados > 0 ? db::Value(tempoAlterados) : db::Value(nullptr)});
        if (!pontoVendaExtra.empty())
            c.execute("UPDATE PONTOVENDA SET " + pontoVendaExtra + " WHERE ID = 1");
        configuraLoja(comLoja);
    }

    /// The seeded store as the checkout's columns take it.
    static void paraOCheckout(const BackOffice &loja)
    {
        // The checkout keeps price-table codes as integers,
        db::Connection b = loja.connect();
        for (const char *t : {"TTABPRECO", "TTABPRECOPRD", "FCFO"})
            b.execute(std::string("UPDATE ") + t + " SET CODTABPRECO = '1' WHERE CODTABPRECO = 'TP1'");
        // and the TEF operator by its number.
        b.execute("UPDATE FCAIXA SET OPERADORATEF = '1' WHERE OPERADORATEF = 'SITEF'");
    }

    /// CONFIG points at point of sale 1 and, with a store, at its back office.
    void configuraLoja(bool comLoja = true)
    {
        if (comLoja && !bo) {
            bo = std::make_unique<BackOffice>();
            paraOCheckout(*bo);
        }
        checkout.connection().execute(
            "UPDATE CONFIG SET PONTOVENDAID = 1, IPSERVER = '127.0.0.1', PATHBANCOSERVER = ? WHERE ATIVO = 'T'",
            db::Params{bo ? bo->alias() : std::string("retaguarda-falsa")});
    }

    /// The store server on 127.0.0.1: on a port of the kernel's pick, or on
    /// `porta` (a test that puts a second one on the same port of another
    /// address takes it from testing::freeLoopbackPort, where no outgoing
    /// connection of another test can hold it there).
    void iniciaHalvex(std::uint16_t porta = 0)
    {
        auto s = halvex::test::settingsFor({bo->path()});
        s.porta = porta;
        halvex = std::make_unique<halvex::test::RunningHalvex>(s);
        halvex->module().SetGravaVendasRetaguarda(halvex::GravaVendasRetaguarda);
    }

    TLumaroSettings settings()
    {
        TLumaroSettings s;
        s.portaServidor = halvex ? halvex->port() : 1;
        s.portaRetaguarda = bo ? privateServer().port() : 3050;
        s.esperaConexaoMs = 3000;
        if (halvex)
            s.chaveLoja = testing::testStoreKey();
        return s;
    }

    /// The core, configured and linked to the store server when one runs.
    TLumaroCore &criaCore()
    {
        core = std::make_unique<TLumaroCore>(checkout.params(), settings(), clock, view);
        EXPECT_TRUE(core->CarregaConfiguracao());
        if (halvex) {
            EXPECT_TRUE(core->ConectaServicoServidor("127.0.0.1", halvex->port()));
        }
        return *core;
    }

    void encerra()
    {
        Ticker ticker(clock, 1000);
        core->Encerrar();
        core.reset();
    }

    /// Today's log of the agent.
    std::string logText()
    {
        const auto file = LogFilePath(Now());
        return std::filesystem::exists(file) ? testing::readFile(file) : std::string{};
    }

    int conta(const std::string &tabela, const std::string &where = "1 = 1")
    {
        return checkout.connection().execute("SELECT COUNT(*) FROM " + tabela + " WHERE " + where).getInt(std::size_t{0});
    }

    testing::TempDir home{"lumaro-home"};
    testing::TempDir runtime{"lumaro-run"};
    testing::TempDatabase checkout{testing::TempDatabase::Schema::Checkout};
    std::unique_ptr<BackOffice> bo;
    std::unique_ptr<halvex::test::RunningHalvex> halvex;
    testing::ManualClock clock{inicioDoRelogio()};
    RecordingView view;
    std::unique_ptr<TLumaroCore> core;
};

} // namespace zel::lumaro::test
