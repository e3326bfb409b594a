// The support password of the day, its settings and its prompt.

#include "kit/msg_box.h"
#include "sync_agent/frm_pede_senha.h"
#include "sync_agent/lumaro_settings.h"
#include "sync_agent/senha_suporte.h"
#include "testing/qt/dialog_driver.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace zel::lumaro::test {
namespace {

using namespace std::chrono;

// Pins the support password to fixed dates and follows it through the places that use it. Elapsed
// years and months are checked first, then the password for a table of days, the settings read
// from the ini file, the command-line tool and the dialog. The same expected passwords come back
// in several tests: the ini cases fall back to the one for 18 December 2026, and the tool must
// print the one for 29 February 2024. The dialog test replaces the message box with a recorder, so
// no window waits for a click.
constexpr year_month_day D(int y, unsigned m, unsigned d) { return {year{y}, month{m}, day{d}}; }

struct CasoDecorrido {
    year_month_day inicio, fim;
    // meses is the whole span in months, not what is left after the years: 17 March 2015 to 18
    // December 2026 is 11 years and 11 * 12 + 9 = 141 months.
    int anos, meses;
};

TEST(AnosMesesDecorridos, CountsWholeYearsAndMonthsFromTheEndDate)
{
    // Months are taken off the end date until it would fall before the start. From 28 February
    // 2025, twelve months back is 28 February 2024, one day short of the 29th, so 11 count; from 1
    // March 2025 the twelfth lands on 1 March 2024 and a full year is reached.
    const CasoDecorrido casos[] = {
        {D(2025, 5, 5), D(2025, 5, 5), 0, 0},      // same day: none
        {D(2025, 5, 6), D(2025, 5, 5), 0, 0},      // end before start: none
        {D(2025, 1, 31), D(2025, 2, 28), 0, 0},    // 28 Feb - 1 month = 28 Jan, before 31 Jan
        {D(2024, 1, 31), D(2024, 2, 29), 0, 0},
        {D(2025, 1, 31), D(2025, 3, 31), 0, 2},
        {D(2024, 2, 29), D(2025, 2, 28), 0, 11},   // a leap day is not reached back to
        {D(2024, 2, 29), D(2025, 3, 1), 1, 12},
        {D(2015, 3, 17), D(2026, 12, 18), 11, 141},
    };
    for (const auto &c : casos) {
        const TAnosMeses r = AnosMesesDecorridos(c.inicio, c.fim);
        EXPECT_EQ(r.anos, c.anos) << static_cast<int>(c.fim.year()) << "-" << static_cast<unsigned>(c.fim.month());
        EXPECT_EQ(r.meses, c.meses) << static_cast<int>(c.fim.year()) << "-" << static_cast<unsigned>(c.fim.month());
    }
}

// Pinned: checkouts and the support tool must agree on every date.
TEST(SupportPasswordOfTheDay, GoldenTableWithTheDefaultSettings)
{
    const struct {
        year_month_day dia;
        const char *senha;
    } casos[] = {
        {D(2026, 12, 18), "816069"}, // ordinary day
        {D(2026, 1, 31), "085840"},  // month end
        {D(2025, 2, 28), "863611"},  // February of a common year
        {D(2024, 2, 29), "583379"},  // leap day
        {D(2016, 3, 17), "411332"},  // exactly one year after the reference
        {D(2015, 3, 16), "130800"},  // before the reference date: nothing elapsed
    };
    // Built without reading a file, so the table depends on the built-in reference date and
    // coefficients alone. Changing either changes the passwords below.
    const TSuporteSettings padrao;
    for (const auto &c : casos)
        EXPECT_EQ(SupportPasswordOfTheDay(padrao, c.dia), c.senha) << c.senha;
}

TEST(SupportPasswordOfTheDay, SettingsFromLumaroIniAreUsedAndTheFileIsClosedToOthers)
{
    zel::testing::TempDir pasta;
    const auto ini = pasta.path() / TLumaroSettings::kFileName;
    {
        std::ofstream out(ini);
        out << "[Servidor]\nPorta=2517\n[Suporte]\nDataReferencia=2020-01-01\nCoeficientes=1, 2,1,3,1,1,1,1,1\n";
    }
    // Read permission for others is added on purpose, so the exact owner-only mode found after
    // Load shows that Load itself took it away.
    std::filesystem::permissions(ini, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    const TLumaroSettings s = TLumaroSettings::Load(pasta.path());
    // Differs from the 816069 that the defaults give for the same day, so the values in the file
    // were really used. The blank after a comma in the list is accepted.
    EXPECT_EQ(SupportPasswordOfTheDay(s.suporte, D(2026, 12, 18)), "073089");
    EXPECT_EQ(std::filesystem::status(ini).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A short list, a zero divisor or a bad date keeps the defaults.
    for (const char *suporte : {"Coeficientes=1,2,3\n", "Coeficientes=7,13,0,11,5,2,3,17,7\n",
                                "Coeficientes=7,13,3,11,5,2,3,17,7,9\n", "DataReferencia=2020-02-30\n"}) {
        // Opening the stream truncates the file, so each round sees only its own setting.
        std::ofstream(ini) << "[Suporte]\n" << suporte;
        const TLumaroSettings lido = TLumaroSettings::Load(pasta.path());
        EXPECT_EQ(SupportPasswordOfTheDay(lido.suporte, D(2026, 12, 18)), "816069") << suporte;
    }
}

TEST(SupportPasswordOfTheDay, SupportToolPrintsThePasswordOfADate)
{
    const auto r = zel::testing::runProgram({ZEL_SENHA_SUPORTE_PROGRAM, "2024-02-29"});
    // The output is compared whole, line end included, so any extra text printed by the tool would
    // fail here.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "583379\n");
    const auto ruim = zel::testing::runProgram({ZEL_SENHA_SUPORTE_PROGRAM, "2024-02-30"});
    EXPECT_NE(ruim.exitCode, 0);
    // An impossible date must not slide back to the 29th and print that day's password.
    EXPECT_EQ(ruim.output.find("583379"), std::string::npos);
}

// Records messages instead of showing them.
class MensagensGravadas : public checkout::IMsgBox {
public:
    // Installs itself for as long as the object lives, and the destructor puts back a null
    // instance. Two of these alive at once would disturb each other, so a case creates just one.
    MensagensGravadas() { checkout::MsgBox::SetInstance(this); }
    ~MensagensGravadas() override { checkout::MsgBox::SetInstance(nullptr); }
    checkout::DialogResult Show(const std::string &text, checkout::MsgBoxButtons, checkout::MsgBoxIcon,
                                checkout::MsgBoxDefaultButton) override
    {
        textos.push_back(text);
        // Answers at once. A real modal box would hold up the key press that caused it, and the
        // test would never get to its checks.
        return checkout::dr::OK;
    }
    std::vector<std::string> textos;
};

TEST(TfrmPedeSenha, OnlyThePasswordOfTheDayCloses)
{
    zel::testing::EnsureQtApplication();
    const TSuporteSettings suporte;
    const struct {
        QString digitado;
        int tecla;
        const char *mensagem; // nullptr: no message
        bool fecha;
        // Checked only when the form closes; the zeros of the rows that stay open are
        // placeholders.
        int resultado;
    } casos[] = {
        {"", Qt::Key_Return, "Senha não Informada.", false, 0},
        {"123456x", Qt::Key_Return, "Senha Inválida.", false, 0},
        {QString::fromStdString(SupportPasswordOfTheDay(suporte)), Qt::Key_Return, nullptr, true, QDialog::Accepted},
        {QString::fromStdString(SupportPasswordOfTheDay(suporte)), Qt::Key_Escape, nullptr, true, QDialog::Rejected},
    };
    for (const auto &c : casos) {
        // Declared before the form, so it is destroyed after it and still catches a message raised
        // while the form goes away.
        MensagensGravadas mensagens;
        TfrmPedeSenha form(suporte);
        EXPECT_EQ(form.windowTitle(), "Senha ZEL");
        EXPECT_EQ(form.edtSenha->echoMode(), QLineEdit::Password);
        form.show();
        // show() does not block as exec() would, so the test goes on and waits for the field to
        // take the focus without a click.
        ASSERT_TRUE(zel::testing::DialogDriver::WaitUntil([&] { return form.edtSenha->hasFocus(); }));
        // The empty string types nothing, which leaves only the Return key for the first case.
        QTest::keyClicks(form.edtSenha, c.digitado);
        QTest::keyClick(form.edtSenha, static_cast<Qt::Key>(c.tecla));
        if (c.mensagem) {
            ASSERT_EQ(mensagens.textos.size(), 1u);
            EXPECT_EQ(mensagens.textos[0], c.mensagem);
        } else {
            EXPECT_TRUE(mensagens.textos.empty());
        }
        // Accepting or rejecting a QDialog hides it without destroying it, so its result can still
        // be read below. Escape has to reject even with the right password typed.
        EXPECT_EQ(form.isVisible(), !c.fecha) << c.digitado.toStdString();
        if (c.fecha) {
            EXPECT_EQ(form.result(), c.resultado);
        }
    }
}

} // namespace
} // namespace zel::lumaro::test
