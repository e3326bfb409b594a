#pragma once

#include "common/nullable/nullable.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::db {
class Connection;
}

// Marking the checkout's cash sessions and sales integrated from the store
// server's reply to a sales upload, so that the next upload leaves them out.
namespace zel::lumaro {

/// The outcome flags of one session or sale of the reply (the return
/// records' `Id`, `Integrado`, `ErroIntegracao`, `VendaJaIntegrada`).
struct TMarcaRetorno {
    NullableInteger Id;
    NullableString Integrado;
    NullableString ErroIntegracao;
    NullableString VendaJaIntegrada;
    /// "T": the back office holds another sale under this sale's id; then
    /// `UltIdVendaRetaguarda` is the point of sale's last id there.
    NullableString IdUsadoPorOutraVenda;
    NullableInteger UltIdVendaRetaguarda;
    /// "T": a sale of a copy of the checkout refused for good (its number is
    /// another sale's there); it is kept here marked refused ('R').
    NullableString VendaRecusadaDaCopia;
    /// The same for a cash session: another session holds its id there.
    NullableString IdUsadoPorOutraSessao;
    NullableInteger UltIdSessaoRetaguarda;
};

struct TRetornoVendas {
    std::vector<TMarcaRetorno> SessaoCaixa;
    std::vector<TMarcaRetorno> Movimento;
    /// Why the store server refused the batch, when it says ("erro").
    std::string Erro;
    /// The point of sale another copy of the checkout holds, when this copy
    /// is not it: its sales are stored all the same, and it sells no more.
    std::string PdvDeOutro;
};

/// Reads the flags of the reply {"dados":{"SessaoCaixa":[...],
/// "Movimento":[...], "erro": text, ...}}; the other records and fields
/// (dates month first) are not needed here. None, with the reason logged, when the text
/// is not such a reply.
std::optional<TRetornoVendas> LerRetornoVendas(std::string_view text);

struct TResultadoRetorno {
    /// The upload is reported as failed: some session or sale came back with
    /// `ErroIntegracao` "T" (a later "F" does not hide it), other than a sale
    /// the back office already held.
    bool comErro = false;
    int sessoesMarcadas = 0;
    int vendasMarcadas = 0;
    /// Of those, the sales the back office already held
    /// (`VendaJaIntegrada` "T"): stored once, by an earlier upload whose
    /// answer was lost.
    int vendasJaIntegradas = 0;
    /// Sales refused because another sale holds their id in the back office
    /// (the checkout's database was put back to an older copy), given a new
    /// id past the back office's last: they go with the next upload.
    int vendasComNovoId = 0;
    /// Cash sessions refused in the same way, given a new id (their sales,
    /// payments, cash lines and closing with them).
    int sessoesComNovoId = 0;
    /// A copy's sales refused for good, marked `INTEGRADO` 'R' here: never
    /// sent again, left for support.
    int vendasRecusadasDaCopia = 0;
};

/// Marks `INTEGRADO` "T" on the local rows the reply allows:
/// - a session whose `Integrado` is "T" or absent, unless its
///   `ErroIntegracao` is "T"; a session's `ErroIntegracao` sets or clears the
///   running error state;
/// - only when no error stands after the sessions, a sale whose `Integrado`
///   is "T", unless an error stands (its own or an earlier sale's) and its
///   `VendaJaIntegrada` is "F". A sale the back office already held is
///   marked and counted, and is no error.
/// A sale refused for an id another sale holds is not marked: it takes a
/// new id (with its items, payments and note) past the back office's last;
/// so does a cash session refused for an id another session holds (with its
/// sales, payments, cash lines and closing).
/// A copy's sale refused for good is marked `INTEGRADO` 'R' (kept, never
/// sent again). An id the checkout does not hold is logged and skipped. `conexao` is
/// asked for the connection the first time a row is marked.
TResultadoRetorno MarcaRetornoVendas(const TRetornoVendas &retorno, const std::function<db::Connection &()> &conexao);

} // namespace zel::lumaro
