#pragma once

#include <string>

// The sale screen's keys: one table from (key, modifiers, screen state) to
// the command it runs, with the supervisor gating and the reason code of
// the release panel. The screen carries the commands out; the table only
// decides. Key codes are Qt's.
namespace zel::checkout {

enum class TComandoPdv {
    Nenhum,              // the key does nothing (and goes on)
    Ignora,              // the key is taken and does nothing
    FechaMenu,           // Esc with the key menu open
    SairPdv,             // the exit question
    CancelaVenda,        // "A venda atual será Cancelada": cancel, or the release "CV"
    AlternaMenu,         // F1
    FinalizaVenda,       // F11: the sale dated today, then FechaVenda
    AbreGaveta,          // F12
    ClienteCondicao,     // F7: open the customer panel
    FechaCliente,        // F7: close it
    CpfConsumidor,       // Ctrl+F7: open the consumer CPF panel
    FechaCpf,            // Ctrl+F7: close it
    FechamentoSessao,    // F2
    RecusaFechamento,    // F2 with items
    TefAdministrativo,   // Ctrl+F2
    CancelaItem,         // F3
    Rola,                // Up, Down: scroll the items (the key goes on)
    Desconto,            // F4
    Acrescimo,           // F5
    AlteraModo,          // F6
    Sangria,             // F8
    Suprimento,          // F9
    Reimprime,           // F10
    RecusaReimpressao,   // F10 with items
    ProximoCampo,        // Enter: as Tab
    Liberacao,           // the release panel for `Motivo`
};

/// What the table looks at.
struct TEstadoPdv {
    bool Venda = false;          // a sale exists
    bool Itens = false;          // it has items
    bool ValorLiquido = false;   // its amount payable is above 0
    bool TemValorLiquido = false;  // its amount payable has a value
    bool PainelAberto = false;   // an overlay panel is open
    bool MenuVisivel = false;
    bool ClienteVisivel = false;
    bool CpfVisivel = false;
    bool Supervisor = false;     // the logged-in operator
    bool Consumidor = false;     // the sale's customer is the consumer
    bool UsaTef = false;
};

struct TAcaoTecla {
    TComandoPdv Comando = TComandoPdv::Nenhum;
    /// The release's reason code ("CV", "AG", "FS", "SC", "DC") when the
    /// operator is no supervisor.
    std::string Motivo;
    /// The key is taken (not handed on).
    bool Consome = false;
};

/// The command of a key; `ctrl` and `alt` are the modifiers held.
TAcaoTecla ComandoTecla(int key, bool ctrl, bool alt, const TEstadoPdv &estado);

/// The release panel's text of a reason code ("" for an unknown code).
std::string TextoLiberacao(const std::string &motivo);

/// The key menu: "F11", "- Finalizar Venda"... in order; `visivel` false for
/// the hidden entry.
struct TItemMenu {
    const char *Tecla;
    const char *Texto;
    bool Visivel;
};
extern const TItemMenu kMenuOpcoes[14];

} // namespace zel::checkout
