/*
 * Turns a key press into a command without touching the sale or the screen: the answer depends on
 * the arguments alone. ComandoTecla picks the case by key and then tests the state flags in order,
 * so an earlier test wins over a later one. An empty action means the key does nothing and passes
 * on. Supervisor-only operations carry a reason code for other operators, whose panel text
 * TextoLiberacao looks up. The menu table is display data that the decisions do not read, so a
 * changed key has to be changed in both places.
 */
#include "checkout/sale/key_commands.h"

#include <Qt>

namespace zel::checkout {

namespace {

TAcaoTecla faz(TComandoPdv comando) { return {comando, {}, true}; }

// A command reserved to supervisors: it runs for one, otherwise the
// release panel opens with its reason.
TAcaoTecla reservado(TComandoPdv comando, const char *motivo, const TEstadoPdv &e)
{
    return e.Supervisor ? faz(comando) : TAcaoTecla{TComandoPdv::Liberacao, motivo, true};
}

} // namespace

const TItemMenu kMenuOpcoes[14] = {
    {"ESC", "- Fechar PDV", true},
    {"F11", "- Finalizar Venda", true},
    {"F2", "- Fechamento de Caixa", true},
    {"F3", "- Cancela Item", true},
    {"F4", "- Aplicar Desconto Geral", true},
    {"F5", "- Aplicar Acréscimo Geral", true},
    {"F6", "- Vazio", false},
    {"F7", "- Identificar Cliente", true},
    {"Ctrl + F7  ", "- CPF Consumidor", true},
    {"F8", "- Sangria de Caixa", true},
    {"F9", "- Reforço de Caixa", true},
    {"F10", "- Reimprimir Última Venda", true},
    {"F12", "- Abrir Gaveta", true},
    {"Ctrl + F2", "- Tef Administrativo", true},
};

std::string TextoLiberacao(const std::string &motivo)
{
    // A reason code used in ComandoTecla needs a row here, otherwise the release panel gets an
    // empty text.
    static const std::pair<const char *, const char *> textos[] = {
        {"CV", "Liberação para cancelamento da venda !!"}, {"AG", "Liberação para abrir gaveta de dinheiro !!"},
        {"FS", "Liberação para fechamento de caixa !"},     {"SC", "Liberação para sangria do caixa !!"},
        {"DC", "Liberação para suprimento do caixa !!"}};
    for (const auto &[codigo, texto] : textos)
        if (motivo == codigo)
            return texto;
    return {};
}

TAcaoTecla ComandoTecla(int key, bool ctrl, bool alt, const TEstadoPdv &e)
{
    const bool semPainel = !e.PainelAberto;
    switch (key) {
    case Qt::Key_Escape:
        if (e.MenuVisivel)
            return faz(TComandoPdv::FechaMenu);
        if (!e.Venda || !e.Itens)
            return faz(TComandoPdv::SairPdv);
        // Unlike the keys that go through reservado, the command stays CancelaVenda for both kinds
        // of operator and only Motivo differs: "CV" tells the screen that a release is needed.
        return {TComandoPdv::CancelaVenda, e.Supervisor ? "" : "CV", true};
    case Qt::Key_F1:
        if (semPainel || e.MenuVisivel)
            return faz(TComandoPdv::AlternaMenu);
        return {};
    case Qt::Key_F2:
        // Ctrl is tested first: the TEF administration needs neither a sale nor a closed panel.
        if (ctrl)
            return e.UsaTef ? faz(TComandoPdv::TefAdministrativo) : TAcaoTecla{};
        if (!e.Venda || !semPainel)
            return {};
        if (e.Itens)
            return faz(TComandoPdv::RecusaFechamento);
        return reservado(TComandoPdv::FechamentoSessao, "FS", e);
    case Qt::Key_F3:
        if (e.Venda && e.Itens)
            return faz(TComandoPdv::CancelaItem);
        return {};
    case Qt::Key_F4:
    case Qt::Key_F5:
        // TemValorLiquido asks only that a value exists, so an amount payable of 0 still lets the
        // discount or surcharge through.
        if (e.Venda && !alt && semPainel && e.TemValorLiquido && e.Itens)
            return faz(key == Qt::Key_F4 ? TComandoPdv::Desconto : TComandoPdv::Acrescimo);
        return {};
    case Qt::Key_F6:
        if (!alt && semPainel)
            return faz(TComandoPdv::AlteraModo);
        return {};
    case Qt::Key_F7:
        if (!e.Venda || !e.ValorLiquido)
            return {};
        if (ctrl) {
            if (!e.Consumidor)
                return {};
            // The closing case comes before the semPainel test, so the key can close its own panel
            // while PainelAberto is set. The plain F7 below keeps the same order.
            if (e.CpfVisivel)
                return faz(TComandoPdv::FechaCpf);
            return semPainel ? faz(TComandoPdv::CpfConsumidor) : TAcaoTecla{};
        }
        if (e.ClienteVisivel)
            return faz(TComandoPdv::FechaCliente);
        return semPainel ? faz(TComandoPdv::ClienteCondicao) : TAcaoTecla{};
    case Qt::Key_F8:
        if (e.Venda && semPainel)
            return reservado(TComandoPdv::Sangria, "SC", e);
        return {};
    case Qt::Key_F9:
        if (e.Venda && semPainel)
            return reservado(TComandoPdv::Suprimento, "DC", e);
        return {};
    case Qt::Key_F10:
        if (!e.Venda || !semPainel)
            return {};
        return faz(e.Itens ? TComandoPdv::RecusaReimpressao : TComandoPdv::Reimprime);
    case Qt::Key_F11:
        if (!e.Venda || !semPainel)
            return {};
        // With nothing to pay the key is still taken, so it does not reach the focused control.
        return e.ValorLiquido ? faz(TComandoPdv::FinalizaVenda) : faz(TComandoPdv::Ignora);
    case Qt::Key_F12:
        if (e.Venda && semPainel)
            return reservado(TComandoPdv::AbreGaveta, "AG", e);
        return {};
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Scrolls the item list; the key goes on.
        return semPainel ? TAcaoTecla{TComandoPdv::Rola, {}, false} : TAcaoTecla{};
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return faz(TComandoPdv::ProximoCampo);
    default:
        return {};
    }
}

} // namespace zel::checkout
