/*
 * Checks which command a key press gives for a given state of the sale screen, without opening a
 * window or a database. The first test runs a table of keys and states through ComandoTecla and
 * compares the command and its reason code. The second passes such reason codes to TextoLiberacao
 * and looks at the menu table. Small helpers build the states from an empty sale or one with items
 * and switch on single flags, so a row shows just what sets it apart.
 */
#include "checkout/sale/key_commands.h"

#include <gtest/gtest.h>

#include <Qt>

using namespace zel::checkout;
using C = TComandoPdv;

namespace {

struct KeyCase {
    const char *name;
    int key;
    bool ctrl;
    TEstadoPdv estado;
    C comando;
    // Reason code expected with the command: "FS", "SC" or "AG" with Liberacao, "CV" when an
    // operator cancels the sale, and empty in the other rows.
    const char *motivo;
};

// An open sale without items. ValorLiquido keeps its default, and F11 is then expected to give
// Ignora, not FinalizaVenda.
TEstadoPdv vazia() { return {.Venda = true, .TemValorLiquido = true}; }
TEstadoPdv comItens(bool supervisor = false)
{
    // Designated initializers must follow the order in which TEstadoPdv declares its members.
    return {.Venda = true, .Itens = true, .ValorLiquido = true, .TemValorLiquido = true, .Supervisor = supervisor};
}
// Works on its own copy, so calls can be nested to set several flags and no row alters another's
// state.
TEstadoPdv com(TEstadoPdv e, bool TEstadoPdv::*campo)
{
    e.*campo = true;
    return e;
}

TEST(KeyCommands, StateAndSupervisorDecideTheCommand)
{
    // Neighbouring rows mostly differ in one input, which shows what decides. F2 on an empty sale
    // gives Liberacao to an operator and FechamentoSessao to a supervisor, but with items even a
    // supervisor gets RecusaFechamento.
    const KeyCase cases[] = {
        {"esc_empty", Qt::Key_Escape, false, vazia(), C::SairPdv, ""},
        {"esc_no_sale", Qt::Key_Escape, false, {}, C::SairPdv, ""},
        {"esc_items_operator", Qt::Key_Escape, false, comItens(), C::CancelaVenda, "CV"},
        {"esc_items_supervisor", Qt::Key_Escape, false, comItens(true), C::CancelaVenda, ""},
        {"esc_menu", Qt::Key_Escape, false, com(comItens(), &TEstadoPdv::MenuVisivel), C::FechaMenu, ""},
        {"f1", Qt::Key_F1, false, vazia(), C::AlternaMenu, ""},
        {"f1_panel", Qt::Key_F1, false, com(vazia(), &TEstadoPdv::PainelAberto), C::Nenhum, ""},
        {"f11_zero", Qt::Key_F11, false, vazia(), C::Ignora, ""},
        {"f11", Qt::Key_F11, false, comItens(), C::FinalizaVenda, ""},
        {"f11_panel", Qt::Key_F11, false, com(comItens(), &TEstadoPdv::PainelAberto), C::Nenhum, ""},
        {"f2_items", Qt::Key_F2, false, comItens(true), C::RecusaFechamento, ""},
        {"f2_empty_operator", Qt::Key_F2, false, vazia(), C::Liberacao, "FS"},
        {"f2_empty_supervisor", Qt::Key_F2, false, com(vazia(), &TEstadoPdv::Supervisor), C::FechamentoSessao, ""},
        {"ctrl_f2_no_tef", Qt::Key_F2, true, vazia(), C::Nenhum, ""},
        {"ctrl_f2_tef", Qt::Key_F2, true, com(vazia(), &TEstadoPdv::UsaTef), C::TefAdministrativo, ""},
        {"f7", Qt::Key_F7, false, comItens(), C::ClienteCondicao, ""},
        {"f7_zero", Qt::Key_F7, false, vazia(), C::Nenhum, ""},
        {"f7_open", Qt::Key_F7, false, com(com(comItens(), &TEstadoPdv::ClienteVisivel), &TEstadoPdv::PainelAberto),
         C::FechaCliente, ""},
        {"ctrl_f7_registered", Qt::Key_F7, true, comItens(), C::Nenhum, ""},
        {"ctrl_f7_consumer", Qt::Key_F7, true, com(comItens(), &TEstadoPdv::Consumidor), C::CpfConsumidor, ""},
        {"ctrl_f7_consumer_open", Qt::Key_F7, true,
         com(com(com(comItens(), &TEstadoPdv::Consumidor), &TEstadoPdv::CpfVisivel), &TEstadoPdv::PainelAberto),
         C::FechaCpf, ""},
        {"f4", Qt::Key_F4, false, comItens(), C::Desconto, ""},
        {"f4_panel_open", Qt::Key_F4, false, com(comItens(), &TEstadoPdv::PainelAberto), C::Nenhum, ""},
        {"f5", Qt::Key_F5, false, comItens(), C::Acrescimo, ""},
        {"f8_operator", Qt::Key_F8, false, comItens(), C::Liberacao, "SC"},
        {"f9_supervisor", Qt::Key_F9, false, comItens(true), C::Suprimento, ""},
        {"f10_items", Qt::Key_F10, false, comItens(), C::RecusaReimpressao, ""},
        {"f10_empty", Qt::Key_F10, false, vazia(), C::Reimprime, ""},
        {"f12_operator", Qt::Key_F12, false, comItens(), C::Liberacao, "AG"},
        {"f12_supervisor", Qt::Key_F12, false, comItens(true), C::AbreGaveta, ""},
        {"f3_empty", Qt::Key_F3, false, vazia(), C::Nenhum, ""},
        {"f3", Qt::Key_F3, false, comItens(), C::CancelaItem, ""},
        {"f6", Qt::Key_F6, false, {}, C::AlteraModo, ""},
        {"enter", Qt::Key_Return, false, {}, C::ProximoCampo, ""},
    };
    for (const auto &c : cases) {
        const TAcaoTecla a = ComandoTecla(c.key, c.ctrl, false, c.estado);
        EXPECT_EQ(a.Comando, c.comando) << c.name;
        EXPECT_EQ(a.Motivo, c.motivo) << c.name;
    }
    // Scrolling passes the key on; Alt keeps F4 and F6 from acting.
    EXPECT_FALSE(ComandoTecla(Qt::Key_Down, false, false, comItens()).Consome);
    // Without Alt, these same two states give Desconto and AlteraModo in the table.
    EXPECT_EQ(ComandoTecla(Qt::Key_F4, false, true, comItens()).Comando, C::Nenhum);
    EXPECT_EQ(ComandoTecla(Qt::Key_F6, false, true, {}).Comando, C::Nenhum);
}

TEST(KeyCommands, ReleaseTextsAndTheMenu)
{
    EXPECT_EQ(TextoLiberacao("CV"), "Liberação para cancelamento da venda !!");
    EXPECT_EQ(TextoLiberacao("FS"), "Liberação para fechamento de caixa !");
    // An unknown code gives an empty text.
    EXPECT_EQ(TextoLiberacao("XX"), "");
    int visiveis = 0;
    for (const auto &item : kMenuOpcoes)
        visiveis += item.Visivel;
    EXPECT_EQ(visiveis, 13);
    // F6 keeps its entry in the menu table but is hidden, although the key itself still gives
    // AlteraModo.
    EXPECT_STREQ(kMenuOpcoes[6].Tecla, "F6");
    EXPECT_FALSE(kMenuOpcoes[6].Visivel);
}

} // namespace
