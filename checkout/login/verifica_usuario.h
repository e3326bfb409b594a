#pragma once

#include "common/db/connection.h"

#include <string>

// The one user check of the checkout: the login, the supervisor prompt, the
// release panel and the payment screen all ask here whether a user with a
// password exists, or whether a user is a supervisor.
namespace zel::checkout {

/// The form in which USUARIO.SENHA is stored and compared: the first 10
/// characters (not bytes) of the password, upper-cased by Unicode rules,
/// encoded as UTF-8, MD5, 32 upper-case hexadecimal digits. Two passwords
/// that share their first 10 characters give the same digest.
std::string PasswordDigest(const std::string &password);

/// The Id of the first USUARIO row that matches, or 0:
///  - IdUser 0 or less: NOME equals UserName and SENHA equals UserPass (a
///    digest), and, with Supervisor, SUPERVISOR equals "T";
///  - IdUser above 0: ID equals IdUser and, with Supervisor, SUPERVISOR "T".
/// Name and digest enter the query only as quoted values. A database
/// failure is raised to the caller.
int VerificaUsuario(db::Connection &connection, const std::string &UserName, const std::string &UserPass,
                    bool Supervisor, int IdUser);

} // namespace zel::checkout
