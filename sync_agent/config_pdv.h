#pragma once

#include "sync_agent/lumaro_settings.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace zel::db {
class Connection;
}

namespace zel::lumaro {

/// The scale lists of the settings screen; a setting stores its position
/// counting from 1 (no selection stores NULL).
extern const std::array<std::vector<const char *>, 7> kListasBalanca;
/// The PONTOVENDA columns of the seven lists, in the same order.
extern const std::array<const char *, 7> kColunasBalanca;

/// Connection test: connects to the back office at "ip[/port]:path" with
/// the agent's own login and stores the address and path in the active
/// CONFIG row (made when missing). Answers the message to show; empty when
/// connected and stored.
std::string TestaConexaoRetaguarda(db::Connection &local, const TLumaroSettings &settings, const std::string &ip,
                                   const std::string &path);

/// Whether the checkout may be pointed elsewhere: to the point of sale of
/// `idPontoVenda` (0: the one it has), the store server `ip` and the back
/// office `path` (empty: as they are). Its cash sessions carry no point of
/// sale of their own (the upload names the one set now) and its sales go
/// to the store it reaches: while a sale of its point of sale is not yet in
/// the back office, or a cash session is open or not yet sent, none of
/// them changes. Answers why, naming what waits; empty when it may.
std::string MudancaRecusada(db::Connection &local, const std::string &ip, const std::string &path, int idPontoVenda);

/// The point of sale with exactly that code: (code, description), or an
/// empty code when none.
std::pair<std::string, std::string> PontoVendaPorCodigo(db::Connection &local, const std::string &codigo);
/// At most 10 points of sale whose code or description contains the text,
/// in code order.
std::vector<std::pair<std::string, std::string>> PesquisaPontoVenda(db::Connection &local, const std::string &texto);

/// What Save takes from the screen.
struct TDadosConfigPDV {
    std::string ip;
    std::string codigoPontoVenda;
    std::string impressora;
    std::array<int, 7> balanca{-1, -1, -1, -1, -1, -1, -1}; // list index, -1 none
    bool alterarNumeros = false;
    std::string ultimoNumero, ultimoNumero2;
};

/// The outcome of Save: the message and whether it saved.
struct TResultadoSalvar {
    bool salvo = false;
    std::string mensagem;
};

TResultadoSalvar SalvarConfigPDV(db::Connection &local, const TDadosConfigPDV &dados);

/// The scale settings stored for the point of sale (list index, -1 none).
std::array<int, 7> BalancaPontoVenda(db::Connection &local, const std::string &codigo);

} // namespace zel::lumaro
