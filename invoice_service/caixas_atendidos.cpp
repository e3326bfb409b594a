/*
 * Decides whether a local account may have its sales handled by the service, and words the refusal
 * when it may not. Recusa asks atende, which compares the uid with the configured names or, when
 * there are none, with the owner and group of the checkout folder worked out in the constructor.
 * Accounts, groups and the folder are looked up again on each call that needs them, so changes to
 * them count without a restart.
 */
#include "invoice_service/caixas_atendidos.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace zel::cobrel {

namespace {

// The checkout's folder beside the service's: /opt/zel/Tessik for
// /opt/zel/Cobrel.
constexpr const char *kPastaCaixa = "Tessik";

std::string nomeDaConta(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd conta{};
    passwd *achada = nullptr;
    // getpwuid_r returns 0 with a null result when the uid has no entry, so both are tested. The
    // name points into the local buffer and is copied into the returned string.
    if (::getpwuid_r(uid, &conta, buffer.data(), buffer.size(), &achada) == 0 && achada)
        return conta.pw_name;
    return "sem nome";
}

} // namespace

TCaixasAtendidos::TCaixasAtendidos(std::vector<std::string> nomes, std::filesystem::path pastaServico)
    : m_nomes(std::move(nomes))
{
    std::error_code ec;
    std::filesystem::path pasta = std::filesystem::absolute(pastaServico, ec).lexically_normal();
    // For "/opt/zel/Cobrel/" the file name is empty, and the parent taken here is the folder
    // itself; without this step the checkout would be sought inside the service's folder.
    if (pasta.filename().empty())
        pasta = pasta.parent_path();  // written with a trailing "/"
    m_pastaCaixa = pasta.parent_path() / kPastaCaixa;
}

bool TCaixasAtendidos::membroDoGrupo(uid_t uid, gid_t grupo) const
{
    std::vector<char> buffer(16384);
    passwd conta{};
    passwd *achada = nullptr;
    if (::getpwuid_r(uid, &conta, buffer.data(), buffer.size(), &achada) != 0 || !achada)
        return false;
    // The primary group is compared first because the group's member list need not name accounts
    // that have it as primary.
    if (conta.pw_gid == grupo)
        return true;
    std::vector<char> bufferGrupo(65536);
    group g{};
    group *achado = nullptr;
    if (::getgrgid_r(grupo, &g, bufferGrupo.data(), bufferGrupo.size(), &achado) != 0 || !achado)
        return false;
    for (char **membro = g.gr_mem; membro && *membro; ++membro)
        if (std::strcmp(*membro, conta.pw_name) == 0)
            return true;
    return false;
}

bool TCaixasAtendidos::atende(uid_t uid) const
{
    if (uid == 0 || uid == ::geteuid())
        return true;
    if (!m_nomes.empty()) {
        // A name is tried as an account and then as a group, since it may be either; one that
        // resolves to neither is passed over.
        for (const std::string &nome : m_nomes) {
            std::vector<char> buffer(16384);
            passwd conta{};
            passwd *achada = nullptr;
            if (::getpwnam_r(nome.c_str(), &conta, buffer.data(), buffer.size(), &achada) == 0 && achada &&
                conta.pw_uid == uid)
                return true;
            std::vector<char> bufferGrupo(65536);
            group g{};
            group *achado = nullptr;
            if (::getgrnam_r(nome.c_str(), &g, bufferGrupo.data(), bufferGrupo.size(), &achado) == 0 && achado &&
                membroDoGrupo(uid, g.gr_gid))
                return true;
        }
        return false;
    }
    struct stat pasta {};
    if (::stat(m_pastaCaixa.c_str(), &pasta) != 0 || !S_ISDIR(pasta.st_mode))
        return false;
    if (pasta.st_uid == uid)
        return true;
    // With mode 0755 only the owner passes; with 0775 members of the folder's group do too.
    return (pasta.st_mode & S_IWGRP) != 0 && membroDoGrupo(uid, pasta.st_gid);
}

std::string TCaixasAtendidos::Recusa(std::optional<uid_t> uid) const
{
    // A connection without a known uid is always refused; an empty answer means served.
    if (uid && atende(*uid))
        return {};
    const std::string quem = uid ? "da conta " + nomeDaConta(*uid) + " (uid " + std::to_string(*uid) + ")"
                                 : std::string("de uma conta que não pôde ser identificada");
    const std::string quais = m_nomes.empty() ? "do caixa em " + m_pastaCaixa.string()
                                              : "de Cobrel.ini [Servico] Caixas";
    return "Venda recusada: a conexão é " + quem + ", que não é " + quais
           + "; este serviço emite, guarda e conta notas só dos caixas que atende.";
}

} // namespace zel::cobrel
