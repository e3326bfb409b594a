#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zel::cobrel {

/// The local accounts whose sales the invoice service issues, keeps and
/// counts: the sale carries the store's certificate, but any local account
/// can reach 127.0.0.1 and make a certificate with the store's name and
/// CNPJ, which nothing checks while the note is issued offline. Root and
/// the service's own account are always served (both can already write the
/// service's files). Besides them:
/// - the accounts and groups `nomes` names (Cobrel.ini [Servico] Caixas),
///   when it names any;
/// - else the owner of the checkout's folder beside the service's home
///   ("../Tessik"), and the members of its group when that folder lets its
///   group write (the checkout a store's shifts share through a group).
class TCaixasAtendidos {
public:
    TCaixasAtendidos(std::vector<std::string> nomes, std::filesystem::path pastaServico);

    /// Empty when the account `uid` is served; else why not, naming it.
    std::string Recusa(std::optional<uid_t> uid) const;

private:
    bool atende(uid_t uid) const;
    bool membroDoGrupo(uid_t uid, gid_t grupo) const;

    std::vector<std::string> m_nomes;
    std::filesystem::path m_pastaCaixa;
};

} // namespace zel::cobrel
