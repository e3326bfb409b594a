// Whose sales the invoice service serves: root and its own account always;
// the accounts and groups its settings name; else the owner of the
// checkout's folder beside its home, and that folder's group when the group
// may write there.

#include "invoice_service/caixas_atendidos.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zel::cobrel {
namespace {

// Runs one table of cases against a real folder tree, asking for each whether the account nobody
// is served. Each case gives the Tessik folder beside the service's home an owner, group and mode,
// then builds a new TCaixasAtendidos from the settings list and the home path. Recusa answers with
// an empty string for a served account and with the refusal's text otherwise, so both the verdict
// and its wording are checked. It needs root and an account nobody, and is skipped without them.
TEST(CaixasAtendidos, TheCheckoutsAccountsAreServedAndNoOtherAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the checkout's folder is given to another account as root only";
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no account nobody here";
    // The ids are copied out because getpwnam's record is static storage that a later lookup may
    // overwrite.
    const uid_t outro = nobody->pw_uid;
    const gid_t grupoDoOutro = nobody->pw_gid;
    const group *g = ::getgrgid(grupoDoOutro);
    // Stays empty when the gid has no group entry; the case that names the group then expects a
    // refusal.
    const std::string nomeDoGrupo = g ? g->gr_name : std::string();
    zel::testing::TempDir dir("caixas-atendidos");
    const auto servico = dir / "Cobrel";
    const auto caixa = dir / "Tessik";
    std::filesystem::create_directories(servico);
    std::filesystem::create_directories(caixa);
    // The mode is set after the owner, since a chown may clear the set-group-ID bit that 02770
    // carries. A failed ASSERT leaves only this lambda, not the test.
    const auto folder = [&](uid_t dono, gid_t grupo, mode_t modo) {
        ASSERT_EQ(::chown(caixa.c_str(), dono, grupo), 0);
        ASSERT_EQ(::chmod(caixa.c_str(), modo), 0);
    };
    struct Caso {
        const char *nome;
        std::vector<std::string> caixas;  // [Servico] Caixas
        uid_t dono;                       // the checkout folder's owner, group and mode
        gid_t grupo;
        mode_t modo;
        std::string home;                 // the service's home as given
        bool atende;
    } casos[] = {
        {"the folder's owner", {}, outro, 0, 0700, servico.string(), true},
        {"the home written with a trailing slash", {}, outro, 0, 0700, servico.string() + "/", true},
        {"another account than the folder's", {}, 0, 0, 0755, servico.string(), false},
        {"a member of the folder's group that may write", {}, 0, grupoDoOutro, 02770, servico.string(), true},
        {"a member of the folder's group that may only read", {}, 0, grupoDoOutro, 0750, servico.string(), false},
        {"named in the settings", {"caixa-que-nao-existe", "nobody"}, 0, 0, 0755, servico.string(), true},
        {"its group named in the settings", {"caixa-que-nao-existe", nomeDoGrupo}, 0, 0, 0755, servico.string(),
         !nomeDoGrupo.empty()},
        {"the settings name others: the folder's owner is not enough", {"caixa-que-nao-existe"}, outro, 0, 0700,
         servico.string(), false},
        {"no checkout folder beside the service", {}, 0, 0, 0755, (dir / "outra" / "Cobrel").string(), false},
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Comes before the object is built, so the case holds whether the folder is read then or
        // at each question.
        folder(caso.dono, caso.grupo, caso.modo);
        const TCaixasAtendidos caixas(caso.caixas, caso.home);
        EXPECT_EQ(caixas.Recusa(outro).empty(), caso.atende) << caixas.Recusa(outro);
        EXPECT_EQ(caixas.Recusa(0), "") << "root is always served";
        EXPECT_EQ(caixas.Recusa(::geteuid()), "") << "the service's own account is always served";
        if (!caso.atende)
            EXPECT_NE(caixas.Recusa(outro).find("Venda recusada: a conexão é da conta nobody (uid "
                                                + std::to_string(outro) + ")"),
                      std::string::npos)
                << caixas.Recusa(outro);
    }
    EXPECT_NE(TCaixasAtendidos({}, servico).Recusa(std::nullopt).find("não pôde ser identificada"), std::string::npos);
    folder(0, 0, 0700);
}

} // namespace
} // namespace zel::cobrel
