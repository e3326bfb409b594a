#pragma once

// What the card-payment tests share: a payment screen stand-in hosting the
// SiTef panel (the payment-form list, lblTEF, the hooks of the provider), a
// step runner that acts while a transaction waits in its nested loops, and
// the checkout database with a TEF point of sale.

#include "checkout/payments/sitef_panel.h"
#include "checkout/payments/tef_pagamento.h"
#include "checkout/tests/sale_test_support.h"
#include "testing/qt/dialog_driver.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zel::checkout::testsupport {

/// The payment screen around the SiTef panel, as far as a card payment
/// needs it.
class TelaRecebimento {
public:
    explicit TelaRecebimento(IMsgBox &msg)
    {
        janela.setObjectName("frmRecebimentoVenda");
        janela.resize(1000, 700);
        lvFormasPagto = new QListWidget(&janela);
        lvFormasPagto->setObjectName("lvFormasPagto");
        lvFormasPagto->setGeometry(10, 10, 300, 400);
        lvFormasPagto->addItems({"1 - DINHEIRO", "2 - DEBITO"});
        lblTEF = new QLabel(&janela);
        lblTEF->setObjectName("lblTEF");
        lblTEF->setGeometry(320, 600, 600, 30);
        layoutSitefDll = new QWidget(&janela);
        layoutSitefDll->setObjectName("layoutSitefDll");
        layoutSitefDll->setGeometry(320, 10, 660, 440);
        painel = new TSitefPanel(msg, layoutSitefDll);
        layoutSitefDll->hide();
        painel->ObservaLista(lvFormasPagto);
        painel->FocaLista = [this] { lvFormasPagto->setFocus(); };
        painel->MostraMensagemTef = [this](const std::string &t) { lblTEF->setText(QString::fromStdString(t)); };
        janela.show();
        lvFormasPagto->setFocus();
    }

    TTefTela Tela()
    {
        TTefTela t;
        t.LayoutTef = [this](bool visivel, const std::string &texto) {
            layoutTefVisivel = visivel;
            if (visivel)
                lblTEF->setText(QString::fromStdString(texto));
        };
        t.HabilitaTela = [this](bool on) { telaHabilitada = on; };
        t.FocaLista = [this] { lvFormasPagto->setFocus(); };
        t.Pergunta = [this](const std::string &titulo, const std::string &, const std::string &padrao) {
            perguntas.push_back(titulo);
            return parcelas ? parcelas : std::optional<std::string>(padrao);
        };
        t.SubTotal = [] { return 100.0; };
        return t;
    }

    QWidget janela;
    QListWidget *lvFormasPagto = nullptr;
    QLabel *lblTEF = nullptr;
    QWidget *layoutSitefDll = nullptr;
    TSitefPanel *painel = nullptr;
    bool layoutTefVisivel = false;
    bool telaHabilitada = true;
    std::optional<std::string> parcelas;
    std::vector<std::string> perguntas;
};

/// Acts on the screen while a transaction runs: each step waits (checked
/// every 10 ms) for its condition and then runs once, in order.
class Roteiro : public QObject {
public:
    Roteiro()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (const auto &o : m_observadores)
                o();
            if (!m_passos.empty() && m_passos.front().first()) {
                auto acao = std::move(m_passos.front().second);
                m_passos.pop_front();
                acao();
            }
        });
        m_timer.start(10);
    }
    void Quando(std::function<bool()> condicao, std::function<void()> acao)
    {
        m_passos.emplace_back(std::move(condicao), std::move(acao));
    }
    /// Runs at every tick (records what the screen showed meanwhile).
    void Observa(std::function<void()> o) { m_observadores.push_back(std::move(o)); }
    int Pendentes() const { return static_cast<int>(m_passos.size()); }

private:
    QTimer m_timer;
    std::deque<std::pair<std::function<bool()>, std::function<void()>>> m_passos;
    std::vector<std::function<void()>> m_observadores;
};

/// A point of sale with TEF through the SiTef client (operator 4).
inline void PontoVendaTef(db::Connection &cx, int operadora = 4)
{
    cx.execute("UPDATE PONTOVENDA SET USATEF = 'T', OPERADORATEF = ?, TEFMAXCARTOES = 5, TEFNUMEROVIAS = 2,"
               " TEFCODIGOLOJASITEF = '00000000', TEFENDERECOIPSITEF = '127.0.0.1',"
               " TEFNUMEROTERMINALSITEF = 'ZL000001', FILIALCNPJ = '11.222.333/0001-81' WHERE ID = 1",
               {operadora});
}

/// A debit (2), credit (1) or instalment (3) card form through the TEF client.
inline std::unique_ptr<entities::TFormaPagamento> FormaCartao(db::Connection &cx, int tipoTransacao)
{
    auto forma = std::make_unique<entities::TFormaPagamento>(&cx);
    entities::TFormaPagamento &f = *forma;
    f.Id.SetValue(10 + tipoTransacao);
    f.Codigo.SetValue(std::to_string(10 + tipoTransacao));
    f.Nome.SetValue("CARTAO");
    f.TipoPrimitivo.SetValue(3);
    f.TipoTransacaoCartao.SetValue(tipoTransacao);
    f.TipoGpTef.SetValue(1);
    return forma;
}

} // namespace zel::checkout::testsupport
