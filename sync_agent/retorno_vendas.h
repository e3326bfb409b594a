#pragma once

#include "common/retorno/set_classes_retorno.h"

#include <functional>

namespace zel::db {
class Connection;
}

// Marking the checkout's cash sessions and sales integrated from the store
// server's reply to a sales upload, so that the next upload leaves them out.
namespace zel::lumaro {

struct TResultadoRetorno {
    /// The upload is reported as failed: some session or sale came back with
    /// `ErroIntegracao` "T" (a later "F" does not hide it).
    bool comErro = false;
    int sessoesMarcadas = 0;
    int vendasMarcadas = 0;
};

/// Marks `INTEGRADO` "T" on the local rows the reply allows:
/// - a session whose `Integrado` is "T" or absent, unless its
///   `ErroIntegracao` is "T"; a session's `ErroIntegracao` sets or clears the
///   running error state;
/// - only when no error stands after the sessions, a sale whose `Integrado`
///   is "T", unless an error stands (its own or an earlier sale's) and its
///   `VendaJaIntegrada` is "F".
/// An id the checkout does not hold is logged and skipped. `conexao` is
/// asked for the connection the first time a row is marked.
TResultadoRetorno MarcaRetornoVendas(const retorno::TSetClassesRetorno &retorno,
                                     const std::function<db::Connection &()> &conexao);

} // namespace zel::lumaro
