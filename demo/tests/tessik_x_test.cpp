// The checkout program itself on a private X server (Xvfb), driven with the
// keyboard through xdotool as a cashier drives it, over the whole demo
// store. What the screen shows is read from the program's own screen report
// (ZEL_TESSIK_TELA): the focus, the texts and where each widget stands.

#include "common/db/connection.h"
#include "testing/br_code_tlv.h"
#include "testing/demo_store/demo_store.h"
#include "testing/system_account.h"
#include "testing/loopback_port.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Widget {
    std::string janela, nome, classe, texto;
    int x = 0, y = 0, w = 0, h = 0;
    bool cabe = true;
    int px = 0;               // type size
    bool selecionado = false; // a line edit's text all selected, or empty
    bool sobrepoe(const Widget &o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

/// One reading of the screen report.
struct Tela {
    std::string foco, janelaFoco;
    bool exposta = false;  // the X server shows the focus's window
    std::vector<Widget> widgets;
    std::multimap<std::string, std::string> linhas;

    const Widget *acha(const std::string &nome) const
    {
        for (const Widget &w : widgets)
            if (w.nome == nome)
                return &w;
        return nullptr;
    }
    std::string texto(const std::string &nome) const
    {
        const Widget *w = acha(nome);
        return w ? w->texto : std::string();
    }
    bool mostra(const std::string &trecho) const
    {
        for (const Widget &w : widgets)
            if (w.texto.find(trecho) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> linhasDe(const std::string &lista) const
    {
        std::vector<std::string> out;
        const auto [a, b] = linhas.equal_range(lista);
        for (auto i = a; i != b; ++i)
            out.push_back(i->second);
        return out;
    }
    /// Texts the cashier reads in a type smaller than `minimo` pixels.
    std::vector<std::string> miudos(int minimo) const
    {
        std::vector<std::string> out;
        for (const Widget &w : widgets)
            if ((w.classe == "QLabel" || w.classe == "QLineEdit") && !w.texto.empty() && w.px > 0 && w.px < minimo)
                out.push_back(w.janela + "/" + w.nome + " " + std::to_string(w.px) + " px: " + w.texto);
        return out;
    }
    /// Labels whose text is cut by their width.
    std::vector<std::string> cortados() const
    {
        std::vector<std::string> out;
        for (const Widget &w : widgets)
            if (!w.cabe)
                out.push_back(w.janela + "/" + w.nome + ": " + w.texto);
        return out;
    }
};

std::vector<std::string> campos(const std::string &linha)
{
    std::vector<std::string> out;
    std::stringstream in(linha);
    std::string c;
    while (std::getline(in, c, '\t'))
        out.push_back(c);
    if (!linha.empty() && linha.back() == '\t')
        out.emplace_back();
    return out;
}

class TessikNoX : public ::testing::Test {
protected:
    /// The X screen's size, "1366x768" unless a test says another.
    virtual std::string tamanho() const { return "1366x768"; }
    int largura() const { return std::atoi(tamanho().c_str()); }
    int altura() const { return std::atoi(tamanho().substr(tamanho().find('x') + 1).c_str()); }
    // Each test on a store of its own: what one leaves (a closed cash, an
    // open sale) never reaches the next.
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/Xvfb") || !zel::testing::haveProgram("xdotool"))
            GTEST_SKIP() << "Xvfb or xdotool is not installed (packages xvfb, xdotool)";
        home = std::make_unique<zel::testing::TempDir>("zel-tessik-x");
        store = std::make_unique<zel::testing::DemoStore>(zel::testing::DemoStoreOptions{home->path()});
        store->start();
        display = store->startXvfb(tamanho() + "x24");
    }
    void TearDown() override
    {
        if (store)
            store->stop();
    }

    /// The program's screen report: in the test's home, unless a test run
    /// by another account puts it where that account writes.
    fs::path relatorio() const { return relatorioEm.empty() ? home->path() / "tela.txt" : relatorioEm; }
    fs::path relatorioEm;
    /// What the checkout's command line starts with (e.g. another account's
    /// runuser); empty: the program itself.
    std::vector<std::string> comoTessik;

    /// The checkout of the store, or the one kept in `casa` (a copy of it)
    /// as the child `nome`; `ambiente`: variables that replace the
    /// checkout's own (another DISPLAY) or add to them (its own runtime
    /// folder).
    void iniciaTessik(const fs::path &casa = {}, const std::string &nome = "tessik",
                      const std::vector<std::string> &ambiente = {})
    {
        fs::remove(relatorio());
        std::vector<std::string> linha = comoTessik;
        linha.insert(linha.end(), {store->program("tessik").string(), "--home",
                                   (casa.empty() ? store->checkoutHome() : casa).string()});
        std::vector<std::string> env{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                                     "ZEL_TESSIK_TELA=" + relatorio().string()};
        for (const std::string &o : ambiente) {
            std::erase_if(env, [&](const std::string &v) { return v.substr(0, v.find('=')) == o.substr(0, o.find('=')); });
            env.push_back(o);
        }
        store->startChild(nome, linha, env);
        nomeTessik = nome;
        iniciado = true;
        fimContado = false;
        // Keys go to the window under the pointer (no window manager).
        xdotool({"mousemove", std::to_string(largura() / 2), std::to_string(altura() / 2)});
    }

    void xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"env", "DISPLAY=" + display, "xdotool"});
        const auto r = zel::testing::runProgram(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    /// Types a text, one key at a time.
    void digita(const std::string &texto) { xdotool({"type", "--delay", "40", texto}); }
    void tecla(const std::string &nome) { xdotool({"key", "--delay", "40", nome}); }
    /// The whole X screen as a picture in the build folder, for people to
    /// look at (demo/tessik-x-<name>.png), when ImageMagick is there.
    void foto(const std::string &nome) { fotoEm(fs::path(ZEL_BINARY_DIR) / "demo" / ("tessik-x-" + nome + ".png")); }
    static fs::path capturador() { return fs::path(ZEL_BINARY_DIR) / "testing" / "qt" / "x-screenshot"; }
    /// The whole X screen into `arquivo` (after a moment to paint); answers
    /// what the capture printed (the contrast of each of `retangulos`).
    std::string fotoEm(const fs::path &arquivo, const std::vector<std::string> &retangulos = {})
    {
        std::this_thread::sleep_for(400ms);
        std::vector<std::string> args{"env", "DISPLAY=" + display, capturador().string(), arquivo.string()};
        for (const std::string &r : retangulos) {
            args.push_back("--contraste");
            args.push_back(r);
        }
        const auto r = zel::testing::runProgram(args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }

    Tela le() const
    {
        Tela t;
        std::ifstream in(relatorio());
        std::string linha;
        while (std::getline(in, linha)) {
            const auto c = campos(linha);
            if (c.size() >= 3 && c[0] == "foco") {
                t.foco = c[1];
                t.janelaFoco = c[2];
                t.exposta = c.size() > 3 && c[3] == "1";
            } else if (c.size() >= 3 && c[0] == "linha") {
                t.linhas.emplace(c[1], c[2]);
            } else if (c.size() >= 7 && c[0] == "w") {
                Widget w{c[1], c[2], c[3], c[6]};
                std::istringstream(c[4]) >> w.x >> w.y >> w.w >> w.h;
                w.cabe = c[5] == "1";
                if (c.size() >= 9) {
                    w.px = std::atoi(c[7].c_str());
                    w.selecionado = c[8] == "1";
                }
                t.widgets.push_back(w);
            }
        }
        return t;
    }
    /// Waits until the screen answers `pred` (the program runs under ASan)
    /// with the window that takes the keys shown by the X server.
    Tela espera(const std::function<bool(const Tela &)> &pred, const std::string &oque,
                std::chrono::seconds limite = 40s)
    {
        const auto fim = std::chrono::steady_clock::now() + limite;
        Tela t;
        while (std::chrono::steady_clock::now() < fim) {
            t = le();
            if (!t.widgets.empty() && t.exposta && pred(t))
                return t;
            // A checkout that ended shows nothing more: its own words say why.
            if (iniciado && !store->childRunning(nomeTessik)) {
                if (!fimContado) {
                    fimContado = true;
                    ADD_FAILURE() << "the checkout ended before the screen showed: " << oque << "\n"
                                  << store->childLog(nomeTessik);
                }
                return t;
            }
            std::this_thread::sleep_for(100ms);
        }
        std::ifstream in(relatorio());
        ADD_FAILURE() << "the screen never showed: " << oque << " (focus " << t.foco << " in " << t.janelaFoco
                      << ")\n" << std::string(std::istreambuf_iterator<char>(in), {});
        return t;
    }
    Tela esperaFoco(const std::string &campo, const std::string &janela = "frmPDV")
    {
        return espera([&](const Tela &t) { return t.foco == campo && t.janelaFoco == janela; },
                      "the focus in " + janela + "/" + campo);
    }
    /// The focus in `campo`, no label cut, and nothing typed for a release
    /// in the item entry.
    Tela passo(const std::string &campo, const std::string &janela = "frmPDV")
    {
        Tela t = esperaFoco(campo, janela);
        EXPECT_EQ(t.cortados(), std::vector<std::string>{}) << "at " << campo;
        const std::string entrada = t.texto("edtPesProduto");
        EXPECT_EQ(entrada.find("JOSE"), std::string::npos) << entrada;
        EXPECT_EQ(entrada.find("9999"), std::string::npos) << entrada;
        return t;
    }

    void login()
    {
        esperaFoco("edtUsuarioLogin", "frmLogin");
        digita(zel::testing::DemoStore::kOperador);
        tecla("Return");
        esperaFoco("edtUsuarioSenha", "frmLogin");
        digita(zel::testing::DemoStore::kSenhaOperador);
        tecla("Return");
    }

    /// The login of a checkout that ran before: the last user is kept, so
    /// it may start at the password.
    void loginDeNovo()
    {
        const Tela t =
            espera([](const Tela &t) { return t.foco == "edtUsuarioLogin" || t.foco == "edtUsuarioSenha"; }, "the login");
        if (t.foco == "edtUsuarioLogin") {
            digita(zel::testing::DemoStore::kOperador);
            tecla("Return");
            esperaFoco("edtUsuarioSenha", "frmLogin");
        }
        digita(zel::testing::DemoStore::kSenhaOperador);
        tecla("Return");
    }

    /// The sale paid whole by PIX (F11, form 14): the screen once its code
    /// is shown.
    Tela pixNaTela()
    {
        tecla("F11");
        passo("lvFormasPagto", "frmRecebimentoVenda");
        digita("14");
        tecla("Return");
        tecla("Return");
        passo("edtValorReceber", "frmRecebimentoVenda");
        tecla("Return");
        return espera([](const Tela &t) { return t.acha("imgQrCode") && t.acha("lblLeituraQrCode"); },
                      "the PIX code", 90s);
    }

    /// Login and, with the cash closed, its opening: the sale is ready.
    void entra()
    {
        iniciaTessik();
        login();
        abreCaixa();
    }
    /// After the login: the cash opened with 100,00 when it is closed.
    void abreCaixa()
    {
        espera([](const Tela &t) { return t.mostra("CAIXA FECHADO") || t.foco == "edtPesProduto"; },
               "the cash form");
        if (le().mostra("CAIXA FECHADO")) {
            digita("a");
            passo("edtSessaoValorAbertura", "frmSessaoCaixa");
            digita("100");
            tecla("Return");
            espera([](const Tela &t) { return t.janelaFoco == "frmMsgBox"; }, "the opening's question");
            tecla("Return");
        }
        passo("edtPesProduto");
    }
    /// F11 and the form `codigo` for `valor` (empty: the amount offered);
    /// every message before the finishing question is answered with Enter.
    /// Answers the screen at the question.
    Tela paga(const std::string &codigo, const std::string &valor, std::chrono::seconds limite = 40s)
    {
        tecla("F11");
        passo("lvFormasPagto", "frmRecebimentoVenda");
        digita(codigo);
        tecla("Return");
        tecla("Return");
        passo("edtValorReceber", "frmRecebimentoVenda");
        if (!valor.empty()) {
            tecla("ctrl+a");
            digita(valor);
        }
        tecla("Return");
        return perguntaFinal(limite);
    }
    /// Answers every message with Enter until the screen answers `pred`;
    /// each message is seen gone before the next look.
    Tela respondeAte(const std::function<bool(const Tela &)> &pred, const std::string &oque,
                     std::chrono::seconds limite = 40s)
    {
        Tela t;
        for (int i = 0; i < 6; ++i) {
            t = espera([&](const Tela &t) { return pred(t) || t.janelaFoco == "frmMsgBox"; }, oque, limite);
            if (pred(t) || t.janelaFoco != "frmMsgBox")
                break;
            const std::string texto = t.texto("lblMsgBox");
            tecla("Return");
            espera([&](const Tela &t) { return t.janelaFoco != "frmMsgBox" || t.texto("lblMsgBox") != texto; },
                   "the message gone: " + texto);
        }
        EXPECT_TRUE(pred(t)) << oque;
        return t;
    }
    static bool pergunta(const Tela &t, const std::string &texto)
    {
        return t.janelaFoco == "frmMsgBox" && t.texto("lblMsgBox").find(texto) != std::string::npos;
    }
    /// Enter on every message until "Confirmar Finalizar Venda?".
    Tela perguntaFinal(std::chrono::seconds limite = 40s)
    {
        return respondeAte([](const Tela &t) { return pergunta(t, "Confirmar Finalizar Venda?"); },
                           "the finishing question", limite);
    }
    /// Yes to the finishing question, Enter to what the invoice answer shows;
    /// the next sale is ready.
    void finaliza()
    {
        tecla("Return");
        espera([](const Tela &t) { return !pergunta(t, "Confirmar Finalizar Venda?"); }, "the question gone");
        respondeAte([](const Tela &t) { return t.foco == "edtPesProduto" && t.linhasDe("lvProdutos").empty(); },
                    "the next sale");
        passo("edtPesProduto");
    }
    /// Waits up to `limite` for the program to end; answers whether it did.
    bool esperaFim(std::chrono::seconds limite, const std::string &nome = "tessik")
    {
        const auto fim = std::chrono::steady_clock::now() + limite;
        while (store->childRunning(nome) && std::chrono::steady_clock::now() < fim)
            std::this_thread::sleep_for(100ms);
        return !store->childRunning(nome);
    }
    /// `teclaF` opens `painel`, `valor` typed in its `campo` asks for the
    /// supervisor: the release panel takes the keys, below that panel.
    Tela pedeLiberacao(const std::string &teclaF, const std::string &campo, const std::string &valor,
                       const std::string &painel)
    {
        tecla(teclaF);
        passo(campo);
        digita(valor);
        tecla("Return");
        Tela t = passo("edtUsuario");
        EXPECT_TRUE(t.acha(painel) && t.acha("layoutPedeSenha") && !t.acha(painel)->sobrepoe(*t.acha("layoutPedeSenha")))
            << painel;
        return t;
    }
    /// The supervisor's name and password typed in the release panel.
    void libera(const std::string &usuario)
    {
        digita(usuario);
        tecla("Return");
        passo("edtSenhaUsuario");
        digita(zel::testing::DemoStore::kSenhaSupervisor);
        tecla("Return");
    }

    /// The checkout's home folder as a disk image carries it to a second PC
    /// ("PC2/Tessik"), but the programs' runtime sockets and locks.
    fs::path copiaDoPdv()
    {
        const fs::path copia = home->path() / "PC2" / "Tessik";
        fs::create_directories(copia.parent_path());
        fs::copy(store->checkoutHome(), copia, fs::copy_options::recursive);
        fs::remove_all(copia / ".run");
        return copia;
    }
    /// The second PC's programs find each other in their own runtime folder.
    std::vector<std::string> ambientePc2() const
    {
        return {"ZEL_RUNTIME_DIR=" + (home->path() / "PC2" / "run").string()};
    }
    /// After the login, the refusal of point of sale 001 naming what to do,
    /// with no sale started.
    Tela recusada(const std::string &oque)
    {
        loginDeNovo();
        const Tela t = espera(
            [](const Tela &t) {
                return t.janelaFoco == "frmMsgBox" &&
                       t.texto("lblMsgBox").find("O ponto de venda 001 já está em uso em outro computador") !=
                           std::string::npos;
            },
            oque);
        EXPECT_NE(t.texto("lblMsgBox").find("halvex --libera-ponto-venda 001"), std::string::npos)
            << t.texto("lblMsgBox");
        EXPECT_EQ(t.cortados(), std::vector<std::string>{});
        EXPECT_TRUE(t.linhasDe("lvProdutos").empty());
        return t;
    }

    std::unique_ptr<zel::testing::TempDir> home;
    std::unique_ptr<zel::testing::DemoStore> store;
    std::string display;
    // The checkout was started; its early end was reported once.
    bool iniciado = false, fimContado = false;
    std::string nomeTessik = "tessik";
};

// A checkout that cannot reach its display ends at once: the wait for its
// screen fails then with the checkout's own words, instead of waiting out
// its deadline and every later one.
TEST_F(TessikNoX, ACheckoutThatEndsAtOnceFailsTheWaitWithItsOwnWords)
{
    int livre = 900;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(livre)) || fs::exists("/tmp/.X" + std::to_string(livre) + "-lock"))
        ++livre;
    iniciaTessik({}, "tessik", {"DISPLAY=:" + std::to_string(livre)});
    const auto inicio = std::chrono::steady_clock::now();
    ::testing::TestPartResultArray falhas;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &falhas);
        login();
        espera([](const Tela &t) { return t.foco == "edtPesProduto"; }, "the sale", 300s);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 200s);
    ASSERT_EQ(falhas.size(), 1);
    const std::string dito = falhas.GetTestPartResult(0).message();
    EXPECT_NE(dito.find("the checkout ended before the screen showed: the focus in frmLogin/edtUsuarioLogin"),
              std::string::npos) << dito;
    EXPECT_NE(dito.find(":" + std::to_string(livre)), std::string::npos) << "not the checkout's own words: " << dito;
}

// A stop asked while "CAIXA FECHADO" is up, then keys: the program ends at
// once instead of showing its forms again and again.
TEST_F(TessikNoX, AStopWithTheClosedCashUpEndsTheProgram)
{
    iniciaTessik();
    login();
    espera([](const Tela &t) { return t.mostra("CAIXA FECHADO"); }, "CAIXA FECHADO");
    const pid_t pid = store->childPid("tessik");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    for (const char *k : {"a", "Return", "Escape", "Return"}) {
        if (!store->childRunning("tessik"))
            break;
        xdotool({"key", k});
    }
    EXPECT_TRUE(esperaFim(20s)) << "tessik still runs after SIGTERM";
}

// The cashier's day on the real window: opening, items, a refused
// quantity, item cancel and discount released by the supervisor (typed in
// lower case), cash with change, a customer on instalments beyond the
// credit limit, and the cash closing. At each step the focus is where the
// step needs it, no label is cut and nothing typed for a release reaches
// the item entry.
TEST_F(TessikNoX, TheCashiersJourneyOnTheRealWindow)
{
    entra();

    // Items, one with a quantity.
    digita("7891000100103");
    tecla("Return");
    digita("3*");
    digita("7891000100202");
    tecla("Return");
    Tela t = espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 2; }, "two items");
    const std::string total = t.texto("lblValorVenda");

    // A quantity no invoice can hold is refused at once.
    digita("123456789012*");
    t = espera([](const Tela &t) { return t.janelaFoco == "frmMsgBox" || t.mostra("Quantidade inválida"); },
               "the quantity refusal");
    EXPECT_TRUE(t.mostra("Quantidade inválida")) << t.janelaFoco;
    tecla("Return");
    t = passo("edtPesProduto");
    EXPECT_EQ(t.linhasDe("lvProdutos").size(), 2u);
    EXPECT_EQ(t.texto("lblValorVenda"), total);
    tecla("ctrl+a");
    tecla("BackSpace");

    // Item cancel: the release panel takes the focus and stands below the
    // cancel panel, both readable.
    t = pedeLiberacao("F3", "edtNumItem", "1", "layoutCancelaItem");
    EXPECT_TRUE(t.mostra("Cancelar Item"));
    EXPECT_NE(t.texto("lblNomeProduto"), "");
    foto("cancela-item");
    libera("jose");
    t = passo("edtPesProduto");
    EXPECT_FALSE(t.acha("layoutPedeSenha"));

    // Discount above the operator's limit.
    pedeLiberacao("F4", "edtValorDesc", "10", "layoutDescMov");
    foto("desconto");
    libera("JOSE");
    t = passo("edtPesProduto");
    EXPECT_TRUE(t.acha("recDesconto") != nullptr);

    // Cash with change: the change shows before the question.
    t = paga("1", "500");
    EXPECT_NE(t.texto("edtTroco"), "0,00");
    EXPECT_FALSE(t.texto("edtTroco").empty());
    const auto recebidos = t.mostra("Troco  -  ");
    EXPECT_TRUE(recebidos) << "the change line is not in the amounts received";
    EXPECT_EQ(t.cortados(), std::vector<std::string>{});
    foto("troco");
    finaliza();

    // A customer on instalments beyond the credit limit: F7 from the
    // customer panel opens the release, and the release panel has the keys.
    espera([](const Tela &t) { return t.linhasDe("lvProdutos").empty(); }, "the next sale");
    digita("100*");
    digita("7891000100103");
    tecla("Return");
    espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 1; }, "one item");
    tecla("F7");
    passo("edtCodCliente");
    tecla("ctrl+a");
    digita("C0002");
    tecla("Return");
    passo("edtCodCondicaoPagto");
    tecla("ctrl+a");
    digita("30");
    tecla("Return");
    tecla("F7");
    t = passo("edtUsuario");
    EXPECT_TRUE(t.mostra("Liberação de Limite de Crédito!")) << t.texto("lblMotivoSenha");
    foto("limite");
    libera("JOSE");
    // On credit: nothing to receive now, the question comes at once; the
    // invoice service's answer may come as a message.
    perguntaFinal();
    finaliza();
    EXPECT_FALSE(le().acha("layoutPedeSenha"));

    // The cash closing, released by the supervisor; Enter through the
    // counted amounts to the save button, then leaving the checkout.
    tecla("F2");
    t = passo("edtUsuario");
    EXPECT_TRUE(t.mostra("Liberação para fechamento de caixa !"));
    libera("jose");
    espera([](const Tela &t) { return t.janelaFoco == "frmSessaoFechamento"; }, "the closing form");
    for (int i = 0; i < 12 && le().foco != "edtBtnSalvar"; ++i) {
        tecla("Return");
        std::this_thread::sleep_for(200ms);
    }
    t = passo("edtBtnSalvar", "frmSessaoFechamento");
    EXPECT_EQ(t.miudos(16), std::vector<std::string>{});
    foto("fechamento");
    tecla("Return");
    t = respondeAte([](const Tela &t) { return pergunta(t, "Deseja sair do PDV ?"); }, "the closing's messages");
    ASSERT_TRUE(t.mostra("Deseja sair do PDV ?"));
    tecla("Left");
    tecla("Return");
    EXPECT_TRUE(esperaFim(30s)) << [&] {
        std::ifstream in(relatorio());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
}

// Card through the TEF manager and PIX through the bank, each for the
// whole amount, on the real window.
TEST_F(TessikNoX, CardAndPixOnTheRealWindow)
{
    entra();
    for (const char *forma : {"4", "14"}) {
        SCOPED_TRACE(forma);
        digita("7891000100103");
        tecla("Return");
        espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 1; }, "one item");
        Tela t = paga(forma, "", 90s);
        EXPECT_EQ(t.cortados(), std::vector<std::string>{});
        foto(std::string("forma-") + forma);
        finaliza();
    }
}

// The same till at the size it is drawn for and at a smaller and a larger
// screen: every refused input is replaced by the next, the safe answer is
// the default, nothing is cut, every text a cashier reads is at least 16 px
// at every size (a smaller screen lays out less per line, never smaller
// type). The pictures of each screen go to
// demo/telas/<size>/ beside those of the sale screen's own tests.
class TessikNoXTamanhos : public TessikNoX, public ::testing::WithParamInterface<const char *> {
protected:
    std::string tamanho() const override { return GetParam(); }
    fs::path pasta() const { return fs::path(ZEL_BINARY_DIR) / "demo" / "telas" / tamanho(); }
    fs::path tela(const std::string &nome, const std::vector<std::string> &retangulos = {},
                  std::string *saida = nullptr)
    {
        fs::create_directories(pasta());
        const fs::path arquivo = pasta() / ("x-" + nome + ".png");
        const std::string s = fotoEm(arquivo, retangulos);
        if (saida)
            *saida = s;
        return arquivo;
    }
    static int minimo() { return 16; }
    /// A step (focus, nothing cut, nothing typed for a release in the
    /// entry) with every text in a readable type.
    Tela confere(const std::string &campo, const std::string &janela = "frmPDV")
    {
        Tela t = passo(campo, janela);
        EXPECT_EQ(t.miudos(minimo()), std::vector<std::string>{}) << "at " << campo;
        return t;
    }
    /// The message that says `texto` is up: it is answered with Enter and
    /// the keys come back to `campo`, its text selected for the next input.
    Tela recusa(const std::string &texto, const std::string &campo, const std::string &foto = "",
                const std::string &janela = "frmPDV")
    {
        Tela t = espera([&](const Tela &t) { return pergunta(t, texto); }, "the message " + texto);
        EXPECT_EQ(t.miudos(minimo()), std::vector<std::string>{}) << texto;
        if (!foto.empty())
            tela(foto);
        tecla("Return");
        t = confere(campo, janela);
        const Widget *w = t.acha(campo);
        EXPECT_TRUE(w && w->selecionado) << campo << " keeps its refused text unselected: " << t.texto(campo);
        return t;
    }
    static double contraste(const std::string &saida)
    {
        const auto p = saida.find("contraste ");
        return p == std::string::npos ? 0 : std::atof(saida.c_str() + p + 10);
    }
    static std::string retangulo(const Widget &w)
    {
        return std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.w) + "," + std::to_string(w.h);
    }
};

TEST_P(TessikNoXTamanhos, RefusedInputIsReplacedAndTheSafeAnswerIsTheDefault)
{
    iniciaTessik();
    Tela t = esperaFoco("edtUsuarioLogin", "frmLogin");
    tela("0-login");
    EXPECT_EQ(t.cortados(), std::vector<std::string>{});
    // A wrong password: the user selected, the password emptied.
    digita(zel::testing::DemoStore::kOperador);
    tecla("Return");
    esperaFoco("edtUsuarioSenha", "frmLogin");
    digita("1111");
    tecla("Return");
    t = recusa("Usuário ou senha Inválidos !!", "edtUsuarioLogin", "", "frmLogin");
    EXPECT_EQ(t.texto("edtUsuarioSenha").find('*'), std::string::npos) << t.texto("edtUsuarioSenha");
    login();
    abreCaixa();

    // An unknown bar code: the next scan replaces it.
    digita("7891000155552");
    tecla("Return");
    t = recusa("Nenhum produto encontrado...", "edtPesProduto", "1-codigo-recusado");
    digita("7891000100103");
    tecla("Return");
    t = espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 1; }, "one item");
    EXPECT_EQ(t.texto("edtPesProduto").find("7891000155552"), std::string::npos);

    // A quantity above what a till sells is refused; the next one is taken.
    digita("12345678901*");
    recusa("Quantidade acima do máximo", "edtPesProduto");
    digita("3*");
    t = espera([](const Tela &t) { return t.texto("lblQuantidadeProd").find("3,000") != std::string::npos; },
               "the pending quantity");
    digita("7891000100202");
    tecla("Return");
    t = espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 2; }, "two items");
    const auto itens = t.linhasDe("lvProdutos");
    const std::string total = t.texto("lblValorVenda");
    tela("2-venda");

    // Esc then Enter: the sale stays as it was.
    tecla("Escape");
    espera([](const Tela &t) { return pergunta(t, "A venda atual será Cancelada"); }, "the cancel question");
    tela("3-cancelar-venda");
    tecla("Return");
    t = confere("edtPesProduto");
    EXPECT_EQ(t.linhasDe("lvProdutos"), itens);
    EXPECT_EQ(t.texto("lblValorVenda"), total);
    EXPECT_FALSE(t.acha("layoutPedeSenha"));

    // The F1 menu, whole.
    tecla("F1");
    espera([](const Tela &t) { return t.acha("lblMenuCtrlF2") != nullptr; }, "the menu");
    std::this_thread::sleep_for(800ms);  // its animation
    t = confere("edtPesProduto");
    tela("4-menu-f1");
    tecla("F1");
    espera([](const Tela &t) { return !t.acha("lblMenuCtrlF2"); }, "the menu closed");

    // The consumer's CPF: a wrong one replaced, the right one on the screen.
    tecla("ctrl+F7");
    t = confere("edtCPFConsumidor");
    EXPECT_TRUE(t.mostra("CPF")) << "the CPF panel has no caption";
    tela("5-cpf");
    digita("12345678901");
    tecla("Return");
    recusa("CPF inválido", "edtCPFConsumidor");
    digita("52998224725");
    tecla("Return");
    t = confere("edtPesProduto");
    EXPECT_TRUE(t.mostra("52998224725") || t.mostra("529.982.247-25")) << "the CPF is shown nowhere";

    // A discount above the sale: refused, the next amount replaces it.
    tecla("F4");
    confere("edtValorDesc");
    digita("8888");
    tecla("Return");
    recusa("Valor do desconto não pode ser maior que o valor da venda !!", "edtValorDesc");
    tecla("Escape");
    t = confere("edtPesProduto");
    EXPECT_FALSE(t.acha("layoutDescMov"));

    // Item cancel: a wrong item number, then a wrong supervisor password.
    tecla("F3");
    confere("edtNumItem");
    digita("9");
    tecla("Return");
    recusa("Produto não encontrado. Verifique !!", "edtNumItem");
    digita("1");
    tecla("Return");
    confere("edtUsuario");
    tela("6-liberacao");
    digita(zel::testing::DemoStore::kSupervisor);
    tecla("Return");
    confere("edtSenhaUsuario");
    digita("1111");
    tecla("Return");
    t = espera([](const Tela &t) { return t.janelaFoco == "frmMsgBox"; }, "the refused release");
    tecla("Return");
    t = confere("edtUsuario");
    EXPECT_TRUE(t.acha("edtUsuario") && t.acha("edtUsuario")->selecionado);
    EXPECT_EQ(t.texto("edtSenhaUsuario").find('*'), std::string::npos) << t.texto("edtSenhaUsuario");
    libera(zel::testing::DemoStore::kSupervisor);
    t = confere("edtPesProduto");
    EXPECT_EQ(t.linhasDe("lvProdutos").size(), 2u);

    // Cash with change: paid, rest and change readable beside the question.
    t = paga("1", "500");
    EXPECT_EQ(t.miudos(minimo()), std::vector<std::string>{});
    std::vector<std::string> figuras, nomes;
    for (const Widget &w : t.widgets) {
        if (w.nome != "edtTroco" && w.nome != "edtRestante" && w.nome != "lblValorFormaUsada" &&
            w.nome != "lblNomeFormaUsada")
            continue;
        figuras.push_back(retangulo(w));
        nomes.push_back(w.nome + " " + w.texto);
        for (const Widget &m : t.widgets)
            if (m.janela == "frmMsgBox")
                EXPECT_FALSE(m.sobrepoe(w)) << m.nome << " hides " << w.nome << " " << w.texto;
    }
    EXPECT_EQ(figuras.size(), 6u) << "change, rest and the two amounts received";
    std::string saida;
    tela("7-troco-pergunta", figuras, &saida);
    std::istringstream linhas(saida);
    std::string linha;
    int lidas = 0;
    while (std::getline(linhas, linha))
        if (linha.rfind("contraste ", 0) == 0) {
            EXPECT_GE(contraste(linha), 4.5) << nomes[std::size_t(lidas)] << " at " << figuras[std::size_t(lidas)];
            ++lidas;
        }
    EXPECT_EQ(lidas, int(figuras.size())) << saida;
    finaliza();
}

TEST_P(TessikNoXTamanhos, ThePixCodeScansAndAResumedSaleIsDrawnAsRungUp)
{
    entra();
    digita("7891000100103");
    tecla("Return");
    espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 1; }, "one item");
    Tela t = pixNaTela();
    EXPECT_EQ(t.cortados(), std::vector<std::string>{});
    EXPECT_EQ(t.miudos(minimo()), std::vector<std::string>{});
    const Widget *codigo = t.acha("imgQrCode");
    ASSERT_TRUE(codigo);
    EXPECT_GE(codigo->x, 0);
    EXPECT_LE(codigo->x + codigo->w, largura());
    for (const char *nome : {"lblLeituraQrCode", "lblBtnCancelarPix", "lblIdTransacao"}) {
        const Widget *w = t.acha(nome);
        ASSERT_TRUE(w) << nome;
        EXPECT_FALSE(w->sobrepoe(*codigo)) << nome;
    }
    const fs::path foto = tela("8-pix");
    if (zel::testing::haveProgram("zbarimg")) {
        const auto lido = zel::testing::runProgram({"zbarimg", "--raw", "-q", foto.string()});
        EXPECT_EQ(lido.exitCode, 0) << lido.output;
        // The decoder's output may carry its own warnings: the code is the
        // line that starts as a BR Code does.
        std::string payload, linha;
        std::istringstream saida(lido.output);
        while (std::getline(saida, linha))
            if (linha.rfind("000201", 0) == 0)
                payload = linha;
        EXPECT_EQ(zel::testing::readBrCode(payload).error, "") << payload;
        EXPECT_NE(payload.find("pix.example.com/qr/v2/"), std::string::npos) << payload;
    }
    perguntaFinal(90s);
    finaliza();

    // A sale on the screen when the program is killed comes back drawn as
    // it was rung up.
    digita("7891000100103");
    tecla("Return");
    digita("2*");
    digita("7891000100202");
    tecla("Return");
    t = espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 2; }, "two items");
    const auto itens = t.linhasDe("lvProdutos");
    const std::string total = t.texto("lblValorVenda");
    store->killChild("tessik", SIGKILL);
    ASSERT_FALSE(store->childRunning("tessik"));
    iniciaTessik();
    loginDeNovo();
    // Drawn as rung up while its message is up, and after it.
    t = espera([](const Tela &t) { return pergunta(t, "A última venda pendente foi recuperada"); },
               "the resumed sale's message");
    tela("9-venda-retomada");
    EXPECT_EQ(t.linhasDe("lvProdutos"), itens);
    EXPECT_EQ(t.texto("lblValorVenda"), total);
    tecla("Return");
    t = confere("edtPesProduto");
    EXPECT_EQ(t.linhasDe("lvProdutos"), itens);
    EXPECT_EQ(t.texto("lblValorVenda"), total);

    // Its PIX code on the screen when the program is killed, nobody paying
    // it: the next payment screen of the sale ends the charge at the bank
    // and says so, whole and readable, before the cash is taken.
    const fs::path pagador = store->pixFolder() / "pagador";
    fs::create_directories(pagador);
    struct Apaga {
        fs::path pasta;
        ~Apaga()
        {
            std::error_code ec;
            fs::remove_all(pasta, ec);
        }
    } apaga{pagador};
    pixNaTela();
    store->killChild("tessik", SIGKILL);
    ASSERT_FALSE(store->childRunning("tessik"));
    iniciaTessik();
    loginDeNovo();
    espera([](const Tela &t) { return pergunta(t, "A última venda pendente foi recuperada"); },
           "the resumed sale's message");
    tecla("Return");
    confere("edtPesProduto");
    tecla("F11");
    t = espera([](const Tela &t) { return pergunta(t, "Cobrança PIX pendente encerrada no banco"); },
               "the ended charge's message", 90s);
    EXPECT_EQ(t.cortados(), std::vector<std::string>{});
    EXPECT_EQ(t.miudos(minimo()), std::vector<std::string>{});
    tela("9b-pix-encerrado");
    tecla("Return");
    passo("lvFormasPagto", "frmRecebimentoVenda");
    digita("1");
    tecla("Return");
    tecla("Return");
    passo("edtValorReceber", "frmRecebimentoVenda");
    tecla("Return");
    perguntaFinal(90s);
    finaliza();
}

// Letters the item search finds nothing for, the condition a customer
// brings ("AV"): each selected, so the next input replaces it. The credit
// limit, the release panel and the supervisor prompt over the payment
// screen are read in the same type as the rest.
TEST_P(TessikNoXTamanhos, FilledTextIsReplacedAndThePromptsAreReadable)
{
    entra();
    Tela t = confere("edtPesProduto");
    tela("10-venda-vazia");
    for (const char *nome : {"lblTeclaF1", "lblLegendaTotal", "lblValorVenda", "lblUsuarioLogado"})
        EXPECT_TRUE(t.acha(nome)) << nome;

    // Letters nothing is found for: the scan after them replaces them.
    digita("xyzw");
    tecla("Return");
    t = espera(
        [](const Tela &t) {
            const Widget *w = t.acha("edtPesProduto");
            return t.texto("lblPesqProdutos") == "Nenhum produto encontrado..." && w && w->selecionado &&
                   w->texto == "xyzw";
        },
        "the letters refused and selected");
    EXPECT_EQ(t.miudos(minimo()), std::vector<std::string>{});
    tela("11-letras-recusadas");
    digita("7891000100202");
    tecla("Return");
    t = espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 1; }, "the item after the letters");
    EXPECT_EQ(t.texto("edtPesProduto").find("xyzw"), std::string::npos) << t.texto("edtPesProduto");
    digita("100*");
    digita("7891000100103");
    tecla("Return");
    espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 2; }, "two items");

    // A customer on credit: the condition comes filled and selected, "30"
    // typed over it is taken; the credit limit in the screen's type.
    tecla("F7");
    confere("edtCodCliente");
    tecla("ctrl+a");
    digita("C0002");
    tecla("Return");
    t = confere("edtCodCondicaoPagto");
    const Widget *condicao = t.acha("edtCodCondicaoPagto");
    ASSERT_TRUE(condicao);
    EXPECT_EQ(condicao->texto, "AV");
    EXPECT_TRUE(condicao->selecionado) << "the condition filled in is not selected";
    t = espera([](const Tela &t) { return !t.texto("lblLimiteCredito").empty(); }, "the credit limit");
    EXPECT_EQ(t.miudos(minimo()), std::vector<std::string>{});
    EXPECT_GE(t.acha("lblLimiteCredito")->px, 16);
    tela("12-cliente-condicao");
    digita("30");
    tecla("Return");
    t = espera([](const Tela &t) { return t.texto("edtCodCondicaoPagto") == "30" && !t.texto("lblNomeCondicaoPagto").empty(); },
               "the condition 30 taken");
    tecla("F7");
    t = confere("edtUsuario");
    EXPECT_TRUE(t.mostra("Liberação de Limite de Crédito!")) << t.texto("lblMotivoSenha");
    tela("13-liberacao-limite");
    libera("JOSE");
    perguntaFinal();
    finaliza();

    // Part paid in cash, then Esc on the payment screen: cancelling what
    // was paid asks the supervisor over the payment screen.
    digita("7891000100103");
    tecla("Return");
    digita("3*");
    digita("7891000100202");
    tecla("Return");
    espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 2; }, "two items");
    tecla("F11");
    passo("lvFormasPagto", "frmRecebimentoVenda");
    digita("1");
    tecla("Return");
    tecla("Return");
    passo("edtValorReceber", "frmRecebimentoVenda");
    tecla("ctrl+a");
    digita("1");
    tecla("Return");
    t = espera([](const Tela &t) { return t.foco == "lvFormasPagto" && t.mostra("1,00"); }, "the part paid");
    tecla("Escape");
    espera([](const Tela &t) { return pergunta(t, "Existem lançamentos financeiros vinculados"); },
           "the linked payments' question");
    tecla("Left");
    tecla("Return");
    t = confere("edtUsuario", "frmTemAcesso");
    EXPECT_EQ(t.texto("lblUsuarioLiberacao"), "Autorização Requerida");
    EXPECT_EQ(t.texto("lblMotivoSenha"), "Cancelar Lançamentos Vinculados.");
    const char *partes[] = {"lblUsuarioLiberacao", "lblInformeSupervisor", "edtUsuario", "edtSenhaUsuario",
                            "lblMotivoSenha"};
    for (const char *nome : partes) {
        const Widget *w = t.acha(nome);
        ASSERT_TRUE(w) << nome;
        EXPECT_GE(w->px, 16) << nome;
        for (const char *outro : partes)
            if (outro != nome)
                EXPECT_FALSE(w->sobrepoe(*t.acha(outro))) << nome << " over " << outro;
    }
    tela("14-supervisor");
    digita(zel::testing::DemoStore::kSupervisor);
    tecla("Return");
    confere("edtSenhaUsuario", "frmTemAcesso");
    digita(zel::testing::DemoStore::kSenhaSupervisor);
    tecla("Return");
    t = respondeAte([](const Tela &t) { return t.foco == "edtPesProduto"; }, "the sale again");
    EXPECT_EQ(t.linhasDe("lvProdutos").size(), 2u);
}

// One disk image on two PCs: the checkout's whole home folder (database,
// settings, the store's key) copied and started beside the first, as a
// second PC would run it. The copy would sell as point of sale 001 with the
// first one's ids and numbers, and one of the two would lose its sales at
// the upload. The store server holds 001 for the checkout that loaded it
// first; the copy is refused by name at its start, before any sale, and is
// told what to do. A sale the image carries unsent is named as still to
// go: the copy's database is not to be thrown away before it is sent.
TEST_P(TessikNoXTamanhos, ACopyOfTheCheckoutFromOneDiskImageIsRefusedBeforeItSells)
{
    const fs::path copia = copiaDoPdv();
    {
        zel::db::ConnectionParams banco;
        banco.database = (copia / "DADOS" / "ZELOFF.FDB").string();
        zel::db::Connection c = zel::db::Connection::open(banco);
        c.execute("INSERT INTO MOVIMENTO (STATUS, INTEGRADO, VALORLIQUIDO, VALORBRUTO, PONTOVENDAID,"
                  " PONTOVENDACODIGO, SERIE, NUMERO) SELECT 'F', 'F', 24.90, 24.90, PONTOVENDAID, '001', '1', '900'"
                  " FROM CONFIG WHERE ATIVO = 'T'");
        // One the store server refused for good (its number another sale's):
        // the longest refusal the copy's cashier reads.
        c.execute("INSERT INTO MOVIMENTO (STATUS, INTEGRADO, VALORLIQUIDO, VALORBRUTO, PONTOVENDAID,"
                  " PONTOVENDACODIGO, SERIE, NUMERO) SELECT 'F', 'R', 12.50, 12.50, PONTOVENDAID, '001', '1', '901'"
                  " FROM CONFIG WHERE ATIVO = 'T'");
    }
    iniciaTessik(copia, "tessik-pc2", ambientePc2());
    const Tela t = recusada("the copy refused at its start");
    EXPECT_NE(t.texto("lblMsgBox").find("0 já na retaguarda, 1 ainda por enviar"), std::string::npos)
        << t.texto("lblMsgBox");
    EXPECT_NE(t.texto("lblMsgBox").find("1 venda(s) feita(s) neste PDV recusada(s) pela retaguarda"), std::string::npos)
        << t.texto("lblMsgBox");
    fotoEm(fs::path(ZEL_BINARY_DIR) / "demo" / ("tessik-x-pdv-copiado-" + std::string(GetParam()) + ".png"));
    tecla("Return");
    EXPECT_TRUE(esperaFim(60s, "tessik-pc2")) << "the refused copy ends";
    EXPECT_TRUE(fs::exists(copia / "PontoVendaRecusado.txt"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TessikNoXTamanhos, ::testing::Values("1366x768", "1024x768", "1920x1080"),
                         [](const auto &info) { return std::string(info.param); });

// The copy's sync agent is refused too, and keeps the refusal for its
// checkout: during an outage the copy stays refused while the genuine
// checkout sells. The first PC is then replaced by the second, restored
// from its image: support's one step on the store server, and the second
// sells.
TEST_F(TessikNoX, ARefusedCopyStaysRefusedInAnOutageAndSellsOnceReleased)
{
    const fs::path copia = copiaDoPdv();
    std::vector<std::string> agente = ambientePc2();
    agente.push_back("QT_QPA_PLATFORM=offscreen");
    EXPECT_NE(store->runToEnd("lumaro-pc2", {store->program("lumaro").string(), "--home", copia.string(),
                                             "--carga-completa"},
                              120000, agente),
              0);
    EXPECT_TRUE(fs::exists(copia / "PontoVendaRecusado.txt")) << store->childLog("lumaro-pc2");

    store->stopChild("halvex");
    iniciaTessik(copia, "tessik-pc2", ambientePc2());
    recusada("the copy refused without the store server");
    tecla("Return");
    EXPECT_TRUE(esperaFim(60s, "tessik-pc2"));
    store->stopChild("tessik-pc2");
    entra();
    EXPECT_EQ(store->stopChild("tessik"), 0);
    store->restartService("halvex");

    const int liberou = store->runToEnd(
        "halvex-libera",
        {store->program("halvex").string(), "--home", (store->home() / "Halvex").string(), "--libera-ponto-venda", "001"},
        60000);
    EXPECT_EQ(liberou, 0) << store->childLog("halvex-libera");
    iniciaTessik(copia, "tessik-pc2", ambientePc2());
    loginDeNovo();
    abreCaixa();
    EXPECT_FALSE(fs::exists(copia / "PontoVendaRecusado.txt"));
}

// The store as a technician installs it: `cmake --install` of both PCs'
// components into one prefix, the store run from the installed folders
// (their own homes), a sale rung up on the installed checkout and uploaded
// by the installed agent, then the services' units written by the installed
// programs, with the installed paths.
/// The programs an install lays out: where the build makes each one, and
/// where the install puts it under the prefix.
const std::vector<std::pair<std::string, std::string>> &programasInstalados()
{
    static const std::vector<std::pair<std::string, std::string>> programas{
        {"checkout/tessik", "Tessik/tessik"},         {"sync_agent/lumaro", "Tessik/lumaro"},
        {"module/libferrant.so", "Tessik/libferrant.so"}, {"invoice_service/cobrel", "Cobrel/cobrel"},
        {"db_updater/rivoldt", "Rivoldt/rivoldt"},    {"store_server/halvex", "Halvex/halvex"},
    };
    return programas;
}

class InstalledStore : public TessikNoX {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/Xvfb") || !zel::testing::haveProgram("xdotool"))
            GTEST_SKIP() << "Xvfb or xdotool is not installed (packages xvfb, xdotool)";
        home = std::make_unique<zel::testing::TempDir>("zel-instalada");
        prefixo = home->path();
        // The tax authority's schema package in a folder of its own, named
        // as the README says: the installed service issues the note with it.
        pacote = std::make_unique<zel::testing::TempDir>("zel-pacote");
        const fs::path schemas = pacote->path() / "PL_009_V4";
        fs::create_directories(schemas);
        for (const auto &entry : fs::directory_iterator(zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4"))
            fs::copy_file(entry.path(), schemas / entry.path().filename());
        for (const char *component : {"checkout", "store"}) {
            const auto r = zel::testing::runProgram({"/usr/bin/env", "ZEL_NFE_SCHEMAS=" + schemas.string(),
                                                     ZEL_CMAKE_COMMAND, "--install", ZEL_BINARY_DIR, "--prefix",
                                                     prefixo.string(), "--component", component});
            ASSERT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(r.output.find("not installed"), std::string::npos) << r.output;
        }
    }

    /// The checkout started on the X server, one item sold for cash.
    void vendeUmItem()
    {
        entra();
        digita("7891000100103");
        tecla("Return");
        espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 1; }, "one item");
        paga("1", "");
        finaliza();
    }

    fs::path prefixo;
    std::unique_ptr<zel::testing::TempDir> pacote;
};

TEST_F(InstalledStore, TheInstalledStoreMakesASaleAndWritesItsUnits)
{
    for (const char *file : {"Tessik/tessik", "Tessik/lumaro", "Tessik/libferrant.so", "Tessik/DADOS/ZELOFF.FDB",
                             "Tessik/DADOS/$ZELOFF.FDB", "Cobrel/cobrel", "Cobrel/SchemasNFe/nfe_v4.00.xsd",
                             "Rivoldt/rivoldt", "Rivoldt/Rivoldt.ini", "Halvex/halvex"})
        EXPECT_TRUE(fs::exists(prefixo / file)) << file;
    // The checkout binds the library beside it, not the build's.
    const auto ldd = zel::testing::runProgram({"ldd", (prefixo / "Tessik" / "tessik").string()});
    EXPECT_NE(ldd.output.find("libferrant.so => " + (prefixo / "Tessik" / "libferrant.so").string()),
              std::string::npos)
        << ldd.output;
    EXPECT_EQ(ldd.output.find(ZEL_BINARY_DIR), std::string::npos) << ldd.output;
    EXPECT_NE(zel::testing::readFile(prefixo / "Rivoldt" / "Rivoldt.ini").find(
                  "PastaDados=" + (prefixo / "Tessik" / "DADOS").string()),
              std::string::npos);

    zel::testing::DemoStoreOptions options{prefixo};
    options.installed = true;
    store = std::make_unique<zel::testing::DemoStore>(options);
    ASSERT_NO_THROW(store->start());
    EXPECT_EQ(store->program("tessik"), prefixo / "Tessik" / "tessik");
    display = store->startXvfb();
    vendeUmItem();
    store->stopChild("tessik"); // an upload by hand waits for the checkout to close
    ASSERT_EQ(store->runLumaro({"--enviar-vendas"}), 0) << store->childLog("lumaro");
    {
        zel::db::Connection bo = zel::db::Connection::open(store->backOffice());
        EXPECT_EQ(bo.execute("SELECT COUNT(*) FROM TMOV").getInt(std::size_t{0}), 1);
        EXPECT_EQ(bo.execute("SELECT COUNT(*) FROM TNFE").getInt(std::size_t{0}), 1);
    }
    store->stop();

    // A reinstall keeps the checkout's database and its sale.
    const auto again = zel::testing::runProgram(
        {ZEL_CMAKE_COMMAND, "--install", ZEL_BINARY_DIR, "--prefix", prefixo.string(), "--component", "checkout"});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    {
        zel::db::Connection c = zel::db::Connection::open(store->checkout());
        EXPECT_EQ(c.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F'").getInt(std::size_t{0}), 1);
    }

    // The units, written by the installed programs (a stand-in systemctl;
    // an account every system has).
    const fs::path units = prefixo / "units", systemctl = prefixo / "systemctl";
    zel::testing::writeFile(systemctl, "#!/bin/sh\necho \"$@\" >> \"" + (prefixo / "calls.txt").string() + "\"\n");
    ::chmod(systemctl.c_str(), 0755);
    const std::string instalacao = "\n[Instalacao]\nPastaUnidades=" + units.string() + "\nSystemctl=" +
                                   systemctl.string() + "\nConta=nobody\nUseradd=/bin/false\n";
    struct Servico {
        const char *pasta, *programa, *ini, *unidade;
    };
    for (const Servico &s : {Servico{"Halvex", "halvex", "Halvex.ini", "halvexModule.service"},
                             Servico{"Cobrel", "cobrel", "Cobrel.ini", "ServiceNota.service"}}) {
        SCOPED_TRACE(s.programa);
        const fs::path pasta = prefixo / s.pasta;
        zel::testing::writeFile(pasta / s.ini, zel::testing::readFile(pasta / s.ini) + instalacao);
        const auto r = zel::testing::runProgram({(pasta / s.programa).string(), "INSTALL"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string unit = zel::testing::readFile(units / s.unidade);
        EXPECT_NE(unit.find("\nExecStart=\"" + (pasta / s.programa).string() + "\" --home \"" + pasta.string() + "\"\n"),
                  std::string::npos)
            << unit;
        EXPECT_NE(unit.find("\"-" + (pasta / "Log").string() + "\""), std::string::npos) << unit;
        // Where systemd's own checker is here: the unit's exposure.
        if (zel::testing::haveProgram("systemd-analyze")) {
            const auto a = zel::testing::runProgram(
                {"systemd-analyze", "security", "--offline=yes", "--no-pager", (units / s.unidade).string()});
            std::smatch m;
            const std::regex nivel("Overall exposure level for [^:]+: ([0-9]+\\.[0-9])");
            ASSERT_TRUE(std::regex_search(a.output, m, nivel)) << a.output;
            EXPECT_LE(std::stod(m[1].str()), 4.0) << a.output;
        }
    }
}

// The README's check of an update on the store server PC: the back office's
// last sale of point of sale 001, by its indexes.
constexpr const char *kUltimaVendaDoPdv =
    "SELECT T.SERIE, T.NUMEROMOV, T.HORARIOEMISSAO FROM TPONTOVENDA P JOIN TMOV T\n"
    "  ON T.CODEMPRESA = P.CODEMPRESA AND T.CODFILIAL = P.CODFILIAL AND T.CODPONTOVENDA = P.CODPONTOVENDA\n"
    " AND T.IDTESSIK = (SELECT MAX(M.IDTESSIK) FROM TMOV M WHERE M.CODEMPRESA = P.CODEMPRESA\n"
    "                   AND M.CODFILIAL = P.CODFILIAL AND M.CODPONTOVENDA = P.CODPONTOVENDA)\n"
    " WHERE P.CODPONTOVENDA = '001';";

// The README's "Installing a store", "Backups" and "Updating" followed as a
// technician follows them on this machine: both components installed into
// a scratch prefix, the back office one set up before this release (without
// the indexes this release adds), the store's key made with openssl, the
// cashier's account and folder, then as the cashier the first load, a sale
// on the installed checkout, the backup with the checkout open, the upload
// (the agent's own: the point of sale uploads by itself), and the update
// (install again, the updater as the cashier). Stand-ins for what cannot
// run here: the project's private Firebird server for Debian's,
// the tax authority's double, the services started as their units would be
// (no systemd), the checkout's settings as its settings screen saves them.
TEST_F(InstalledStore, TheReadmesInstallBackupAndUpdateStepsServeASale)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making the cashier's account needs root";
    for (const char *tool : {"/usr/sbin/runuser", "/usr/sbin/useradd", "/usr/bin/openssl"})
        if (!fs::exists(tool))
            GTEST_SKIP() << tool << " is not installed";
    zel::testing::SystemAccount caixa;
    if (!caixa.made())
        GTEST_SKIP() << "cannot make an account: " << caixa.why();
    // The account's programs end before the account does, whatever fails.
    struct Para {
        std::unique_ptr<zel::testing::DemoStore> &store;
        ~Para()
        {
            if (store)
                store->stop();
        }
    } para{store};
    ::chmod(prefixo.c_str(), 0711); // the account reaches the prefix inside
    const fs::path tessik = prefixo / "Tessik", dados = tessik / "DADOS", halvex = prefixo / "Halvex";
    auto roda = [](const std::vector<std::string> &args) {
        const auto r = zel::testing::runProgram(args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r;
    };
    // As the README writes it, from a clean root shell: no engine root or
    // lock folder of this test's.
    auto comoCaixa = [&](std::vector<std::string> args) {
        std::vector<std::string> linha{"/usr/sbin/runuser", "-u", caixa.name(), "--"};
        const auto limpo = zel::testing::clearedEnvironment();
        linha.insert(linha.end(), limpo.begin(), limpo.end());
        linha.push_back("HOME=/tmp");
        linha.insert(linha.end(), args.begin(), args.end());
        return linha;
    };
    const std::vector<std::string> indices{"IX_TMOV_TESSIK_DESC", "IX_FSESSAOCAIXA_TESSIK_DESC",
                                           "IX_FEXTRATO_CHAVEPDV", "IX_TINTEGRACAOEXP_RAISED",
                                           "IX_TPROMOCAO_TERMINIO", "IX_TMOV_NUMERO"};
    auto indicesNoBanco = [&] {
        zel::db::Connection bo = zel::db::Connection::open(store->backOffice());
        int n = 0;
        for (const std::string &i : indices)
            n += static_cast<int>(bo.execute("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?", {i})
                                      .getInt(std::size_t{0}));
        return n;
    };

    // The previous release's programs stand installed: each of this one's
    // with a few more bytes at its end (they run as they are; what differs
    // from the build is what the update must replace).
    for (const auto &[construido, instalado] : programasInstalados()) {
        std::ofstream anterior(prefixo / instalado, std::ios::binary | std::ios::app);
        anterior << "versao-anterior";
        ASSERT_TRUE(anterior.good()) << instalado;
    }
    zel::testing::DemoStoreOptions options{prefixo};
    options.installed = true;
    options.fullLoad = false;
    store = std::make_unique<zel::testing::DemoStore>(options);
    ASSERT_NO_THROW(store->prepare());
    {
        zel::db::Connection bo = zel::db::Connection::open(store->backOffice());
        for (const std::string &i : indices)
            bo.executeRaw("DROP INDEX " + i);
    }
    ASSERT_EQ(indicesNoBanco(), 0);
    // A point of sale that uploads by itself (every minute), as most do: it
    // reaches the checkout with the first load.
    {
        zel::db::Connection bo = zel::db::Connection::open(store->backOffice());
        bo.execute("UPDATE TPONTOVENDA SET TEMPOAUTOSINC = 1 WHERE CODPONTOVENDA = '001'");
    }
    ASSERT_NO_THROW(store->start());

    // Step 7's check on the store server PC, as the README writes it: the
    // back office's last sale of the point of sale, with the login from a
    // file as Debian's SYSDBA.password holds it. Here the back office is the
    // private server's.
    const fs::path senhaRetaguarda = prefixo / "SYSDBA.password";
    zel::testing::writeFile(senhaRetaguarda, "ISC_USER=" + store->backOffice().user + "\nISC_PASSWORD=\"" +
                                                 store->backOffice().password + "\"\n");
    ::chmod(senhaRetaguarda.c_str(), 0600);
    const auto ultimaVendaNaRetaguarda = [&] {
        const auto r = zel::testing::runProgram(
            {"/bin/bash", "-c",
             ". " + senhaRetaguarda.string() + "; export ISC_USER ISC_PASSWORD\nisql-fb -q " +
                 store->backOfficeConnectionString() + " <<'EOF'\n" + kUltimaVendaDoPdv + "\nEOF\n"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    };
    // Its next upload, by itself: the back office's last sale of the point
    // of sale is the one just made.
    const auto esperaEnvio = [&](const std::string &antes) {
        const auto limite = std::chrono::steady_clock::now() + 300s;
        std::string agora = ultimaVendaNaRetaguarda();
        while ((agora == antes || agora.find("NUMEROMOV") == std::string::npos) &&
               std::chrono::steady_clock::now() < limite) {
            std::this_thread::sleep_for(2s);
            agora = ultimaVendaNaRetaguarda();
        }
        return agora;
    };
    // The manual upload, which a point of sale that uploads by itself
    // refuses (asked again when the agent's own pass was under way).
    const auto envioManualRecusado = [&] {
        std::string saida;
        for (int i = 0; i < 5 && saida.find("A configuração atual não permite execução manual.") == std::string::npos;
             ++i) {
            const auto r = zel::testing::runProgram(comoCaixa({(tessik / "lumaro").string(), "--enviar-vendas"}));
            EXPECT_NE(r.exitCode, 0) << r.output;
            saida = r.output;
        }
        return saida;
    };

    // The store server PC, step 4: the store's key; the service restarted
    // on it (systemctl restart halvexModule.service).
    roda({"/bin/sh", "-c",
          "openssl rand -base64 24 > " + (halvex / "loja.chave").string() + "; chmod 600 " +
              (halvex / "loja.chave").string()});
    store->restartService("halvex");

    // Each checkout PC, steps 1 to 3.
    roda({"chown", "-R", caixa.name() + ":", tessik.string(), (prefixo / "Rivoldt").string()});
    roda({"chmod", "700", dados.string()});
    roda({"cp", (halvex / "loja.chave").string(), (tessik / "loja.chave").string()});
    roda({"chown", caixa.name() + ":", (tessik / "loja.chave").string()});
    roda({"chmod", "600", (tessik / "loja.chave").string()});
    // Step 5: the agent's own login to the back office, the store server's.
    const std::string lumaroIni = zel::testing::readFile(tessik / "Lumaro.ini");
    const std::string halvexIni = zel::testing::readFile(halvex / "Halvex.ini");
    for (const char *chave : {"Usuario=", "Senha="}) {
        const auto linha = [&](const std::string &texto) {
            const auto p = texto.find(std::string("\n") + chave);
            return p == std::string::npos ? std::string{} : texto.substr(p + 1, texto.find('\n', p + 1) - p - 1);
        };
        EXPECT_FALSE(linha(lumaroIni).empty()) << chave;
        EXPECT_EQ(linha(lumaroIni), linha(halvexIni)) << chave;
    }

    // Step 6: the first load, as the cashier.
    const auto carga = roda(comoCaixa({(tessik / "lumaro").string(), "--carga-completa"}));
    {
        zel::db::Connection c = zel::db::Connection::open(store->checkout());
        EXPECT_GE(c.execute("SELECT COUNT(*) FROM PRODUTO").getInt(std::size_t{0}), 6) << carga.output;
    }

    // The checkout, as the cashier: a sale.
    relatorioEm = tessik / "tela.txt";
    comoTessik = comoCaixa({});
    display = store->startXvfb();
    vendeUmItem();

    // "Backups", with the checkout open: a plain gbak is refused (the
    // checkout's engine holds the file), the updater's dated copy is taken
    // with its key.
    const fs::path simples = tessik / "simples.fbk";
    const auto gbak = zel::testing::runProgram(comoCaixa({"gbak", "-b", (dados / "ZELOFF.FDB").string(), simples.string()}));
    EXPECT_NE(gbak.exitCode, 0) << gbak.output;
    fs::remove(simples);
    const auto copia = roda(comoCaixa({(prefixo / "Rivoldt" / "rivoldt").string(), "--backup"}));
    EXPECT_NE(copia.output.find("Backup gravado em " + (dados / "Backup").string()), std::string::npos)
        << copia.output;
    EXPECT_TRUE(store->childRunning("tessik"));
    std::vector<fs::path> copias;
    for (const auto &e : fs::directory_iterator(dados / "Backup"))
        if (e.path().extension() == ".FDB")
            copias.push_back(e.path());
    ASSERT_EQ(copias.size(), 1u);
    EXPECT_TRUE(fs::exists(copias[0].string() + ".key"));
    {
        zel::db::ConnectionParams p = store->checkout();
        p.database = copias[0].string();
        zel::db::Connection c = zel::db::Connection::open(p);
        EXPECT_EQ(c.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F'").getInt(std::size_t{0}), 1);
    }

    // The upload: the agent's own, beside the open checkout.
    const std::string primeira = esperaEnvio("");
    {
        zel::db::Connection bo = zel::db::Connection::open(store->backOffice());
        EXPECT_EQ(bo.execute("SELECT COUNT(*) FROM TMOV").getInt(std::size_t{0}), 1) << primeira;
        const std::string numero =
            bo.execute("SELECT NUMEROMOV FROM TMOV").getString(std::size_t{0});
        EXPECT_NE(primeira.find(" " + numero + " "), std::string::npos) << numero << "\n" << primeira;
    }
    // With the checkout closed, the manual upload (the check this release's
    // README gave before) is refused: this point of sale uploads by itself.
    store->stopChild("tessik");
    EXPECT_NE(envioManualRecusado().find("A configuração atual não permite execução manual."), std::string::npos);

    // "Updating", from the previous release's programs: the store server
    // first (its component installed again, its service restarted as its
    // INSTALL restarts it), then the checkout (its component again, the
    // updater as the cashier, the invoice service restarted). The store
    // server restarted on the new program has the indexes.
    const auto instala = [&](const char *componente) {
        return roda({"/usr/bin/env", "-u", "ZEL_FIREBIRD_ROOT", "-u", "ZEL_FIREBIRD_ROOT_PER_PROCESS", "-u", "FIREBIRD",
                     "-u", "FIREBIRD_LOCK", ZEL_CMAKE_COMMAND, "--install", ZEL_BINARY_DIR, "--prefix",
                     prefixo.string(), "--component", componente});
    };
    // A service restarted on its new program, as its INSTALL restarts its
    // unit (the store's own restart would write the cashier's settings
    // again, as root).
    const auto reinicia = [&](const std::string &servico, const fs::path &pasta, std::uint16_t porta) {
        store->stopChild(servico);
        store->startChild(servico, {store->program(servico).string(), "--home", pasta.string()});
        const auto limite = std::chrono::steady_clock::now() + 60s;
        while (!zel::testing::portAnswers(porta) && store->childRunning(servico) &&
               std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(zel::testing::portAnswers(porta)) << store->childLog(servico);
    };
    instala("store");
    reinicia("halvex", halvex, store->halvexPort());
    const auto fim = std::chrono::steady_clock::now() + 120s;
    while (indicesNoBanco() < static_cast<int>(indices.size()) && std::chrono::steady_clock::now() < fim)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(indicesNoBanco(), static_cast<int>(indices.size())) << store->childLog("halvex");
    instala("checkout");
    const auto atualizado =
        roda(comoCaixa({(prefixo / "Rivoldt" / "rivoldt").string(), "--backup", "--yes"}));
    EXPECT_NE(atualizado.output.find("Atualização Finalizada !!!"), std::string::npos) << atualizado.output;
    EXPECT_EQ(zel::testing::notOwnedBy(dados, caixa.uid()), std::vector<std::string>{});
    reinicia("cobrel", store->cobrelHome(), store->cobrelPort());

    // Checking it as the README says: every installed program is the
    // build's, and the services run them; a sale on the updated checkout
    // is uploaded.
    for (const auto &[construido, instalado] : programasInstalados()) {
        const auto cmp = zel::testing::runProgram({"cmp", (fs::path(ZEL_BINARY_DIR) / construido).string(),
                                                   (prefixo / instalado).string()});
        EXPECT_EQ(cmp.exitCode, 0) << instalado << " is not the build's: " << cmp.output;
    }
    for (const char *servico : {"halvex", "cobrel"}) {
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(store->childPid(servico)) + "/exe");
        EXPECT_EQ(exe, store->program(servico)) << servico << " runs a replaced program";
    }
    // The checkout again: its last cashier's name is already in the login.
    iniciaTessik();
    const Tela entrada = espera(
        [](const Tela &t) {
            return t.janelaFoco == "frmLogin" && (t.foco == "edtUsuarioLogin" || t.foco == "edtUsuarioSenha");
        },
        "the login");
    if (entrada.foco == "edtUsuarioLogin") {
        login();
    } else {
        digita(zel::testing::DemoStore::kSenhaOperador);
        tecla("Return");
    }
    abreCaixa();
    digita("7891000100103");
    tecla("Return");
    espera([](const Tela &t) { return t.linhasDe("lvProdutos").size() == 1; }, "one item");
    paga("1", "");
    finaliza();
    const std::string depois = esperaEnvio(primeira);
    {
        zel::db::Connection bo = zel::db::Connection::open(store->backOffice());
        EXPECT_EQ(bo.execute("SELECT COUNT(*) FROM TMOV").getInt(std::size_t{0}), 2) << depois;
        const std::string numero =
            bo.execute("SELECT FIRST 1 NUMEROMOV FROM TMOV ORDER BY IDTESSIK DESC").getString(std::size_t{0});
        EXPECT_NE(depois.find(" " + numero + " "), std::string::npos) << numero << "\n" << depois;
    }
    store->stopChild("tessik");
    store->stop();
}

} // namespace
