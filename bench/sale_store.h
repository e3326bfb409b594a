#pragma once

// What the benchmarks that ring up sales on the real sale screen share: the
// test store the checkout sells in, the invoice service program beside it,
// and a sale of its two products paid in cash.
// Each benchmark is one program of its own, so these are inline.

#include "checkout/sale/sale_lifecycle.h"
#include "common/datamodule/dm_conexao.h"
#include "common/db/connection.h"
#include "kit/msg_box.h"
#include "testing/checkout_seed.h"
#include "testing/cobrel_child.h"
#include "testing/fake_sefaz.h"
#include "testing/qt/dialog_driver.h"
#include "testing/sefaz_service_table.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <QLineEdit>
#include <QListView>
#include <QtTest/QTest>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zel::bench {

/// Answers Yes to every question (OK to a notice), keeps what it showed and
/// notes when the closing was confirmed.
class YesMsgBox final : public checkout::IMsgBox {
public:
    std::chrono::steady_clock::time_point confirmed{};
    std::vector<std::string> shown;
    checkout::DialogResult Show(const std::string &text, checkout::MsgBoxButtons buttons, checkout::MsgBoxIcon,
                                checkout::MsgBoxDefaultButton) override
    {
        shown.push_back(text);
        if (text == "Confirmar Finalizar Venda?")
            confirmed = std::chrono::steady_clock::now();
        return buttons == checkout::MsgBoxButtons::OK ? checkout::dr::OK : checkout::dr::Yes;
    }
};

/// cobrel in the foreground on a free port of 127.0.0.1, on `home` with its
/// settings written there and the authority `sefaz`; the checkout's link to
/// the invoice service is pointed at it. Killed at the end.
class Cobrel : public zel::testing::CobrelChild {
public:
    Cobrel(const std::filesystem::path &home, const zel::testing::FakeSefaz &sefaz)
        : CobrelChild(ZEL_COBREL, prepared(home, sefaz))
    {
        const std::uint16_t port = this->port();
        if (port == 0)
            throw std::runtime_error("cobrel gave no port");
        SetInvoiceServiceHost("127.0.0.1");
        SetInvoiceServicePort(port);
    }

private:
    static const std::filesystem::path &prepared(const std::filesystem::path &home,
                                                 const zel::testing::FakeSefaz &sefaz)
    {
        const auto schemas = zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4";
        zel::testing::writeFile(home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(sefaz.url("")));
        zel::testing::writeFile(home / "Cobrel.ini", "[Servico]\nPorta=0\nSchemasNFe=" + schemas.string() +
                                                         "\nCAFile=" +
                                                         zel::testing::testCertificates().caPem.string() + "\n");
        return home;
    }
};

/// The test store with its real certificate and CSC, a consumer, cash, two
/// products and an open cash session.
inline void seedStore(db::Connection &cx, const std::string &drawer)
{
    const auto &certs = zel::testing::testCertificates();
    zel::testing::seed::PointOfSale(cx);
    cx.execute("UPDATE PONTOVENDA SET IMPRESSORAPADRAO = ?, FILIALCNPJ = ?, FILIALINSCRICAOESTADUAL = '111111111111',"
               " FILIALRUA = 'Rua das Flores', FILIALNUMERO = '100', FILIALBAIRRO = 'Centro', FILIALCEP = '01001000',"
               " FILIALCIDADENOME = 'Sao Paulo', FILIALCIDADEIBGE = '3550308', FILIALESTADO = 'SP',"
               " FILIALTELEFONE = '1133334444', FILIALAMBIENTENFE = 2, FILIALCODIGOREGIMETRIBUTARIO = 1,"
               " CODIGOTOKEN = '0123456789ABCDEF', NUMEROTOKEN = 1, CODIGOCLIENTECONSUMIDOR = '1',"
               " TIPODOCUMENTOFINANCEIRO = 'NFCE', CONDICAOPAGAMENTOCODIGO = '1', CONFIRMAIMPRESSAO = 'F',"
               " ULTIMONUMEROALTERADO = 'F', TIPORETORNOBALANCA = 'P' WHERE ID = 1",
               {drawer, certs.cnpj});
    zel::testing::seed::StoreCertificate(cx);
    cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME) VALUES (1, '1', 'CONSUMIDOR')");
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, ATIVO) VALUES (1, '1', 'DINHEIRO', 1, 'T')");
    for (const auto &[codigo, nome] : {std::pair{"10", "CAFE 500G"}, std::pair{"11", "ACUCAR 1KG"}})
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, NCM, CSOSNICMS, CSTICMS, CFOP, CSTPISCOFINS,"
                   " UNIDADE, CODIGOBARRAS, ORIGEMMERCADORIA, ATIVO) VALUES (?, ?, ?, 12.5, '0901.21.00', '102', '00',"
                   " '5.102', '49', 'UN', 'SEM GTIN', '0', 'T')",
                   {std::stoi(codigo), std::string(codigo), std::string(nome)});
    cx.execute("INSERT INTO SESSAOCAIXA (STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO) VALUES ('A', 1, 1, 'F')");
    const int sessao = cx.execute("SELECT MAX(ID) FROM SESSAOCAIXA").getInt(0);
    cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS, VALORBAIXADO,"
               " SESSAOCAIXAOPERACAO) VALUES (-1, 1, ?, 'B', 100, 'A')",
               {sessao});
}

/// The two products rung up on the sale screen's entry field; the sale's id.
inline int ringUpTwoItems(QWidget *entry, checkout::TSaleLifecycle &sale)
{
    for (const char *code : {"10", "11"}) {
        QTest::keyClicks(entry, code);
        QTest::keyClick(entry, Qt::Key_Return);
    }
    // The sale is written from its first item on.
    const int id = sale.vMovimento->Id.GetValue();
    if (id == 0 || sale.vMovimento->ValorLiquido.GetValue() != 25)
        throw std::runtime_error("the two items were not rung up");
    return id;
}

/// The payment screen, when it opens, paid in cash for the amount due.
inline void payInCash(zel::testing::DialogDriver &driver)
{
    driver.Expect("frmRecebimentoVenda", [](QWidget *w) {
        zel::testing::DialogDriver::WaitUntil(
            [&] { return w->findChild<QLineEdit *>("edtRestante")->text() == "25,00"; });
        w->findChild<QListView *>("lvFormasPagto")->setFocus();
        zel::testing::DialogDriver::Key(w, Qt::Key_Return);  // cash
        zel::testing::DialogDriver::Key(w, Qt::Key_Return);  // the amount due
    });
}

} // namespace zel::bench
