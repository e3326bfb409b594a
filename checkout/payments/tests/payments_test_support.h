#pragma once

// What the payment tests share: one home folder for the process, made
// before the module library's data module, whose Ferrant.ini points the PIX
// providers at the fake bank; a sale screen's logic over a real checkout
// database with the real module library behind the gate.

#include "checkout/sale/ferrant_gate.h"
#include "checkout/tests/sale_test_support.h"

#include "common/app/home.h"
#include "common/entities/produto.h"
#include "testing/fake_bank_pix.h"
#include "testing/qt/dialog_driver.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <filesystem>
#include <string>

namespace zel::checkout::paytest {

namespace fs = std::filesystem;

inline const std::string kSegredoPix = "segredo-loja-9f8e7d";
inline const std::string kSenhaPos = "senha-pos-4h5j6k";

struct Ambiente {
    zel::testing::TempDir home{"checkout-pagamentos"};
    zel::testing::FakeBankPix banco{zel::testing::FakeBankPix::profileFor(2, true)};

    Ambiente()
    {
        banco.setCredentials("cliente-loja", kSegredoPix);
        zel::testing::writeFile(home / "Ferrant.ini", "[PIX]\r\nCAFile=" +
                                                          zel::testing::testCertificates().caPem.string() +
                                                          "\r\nServidor=" + banco.origin() + "\r\nTimeOutTotal=15000\r\n");
        zel::setHomeFolder(home.path());
    }
};

inline Ambiente &ambiente()
{
    static Ambiente a;
    return a;
}

/// Every log line of the home folder so far (the checkout's and the library's).
inline std::string logDoDia()
{
    return zel::testing::readFolder(ambiente().home / "Log");
}

/// A point of sale with a cash form (1), a debit form (2) and the PIX form
/// "5" of bank 2 in production, its credentials stored as the back office
/// stores them.
class PagamentoFixture : public ::testing::Test {
protected:
    PagamentoFixture()
    {
        ambiente();
        zel::testing::EnsureQtApplication();
    }

    void SetUp() override
    {
        testsupport::CompletePointOfSale(cx);
        const auto &certs = zel::testing::testCertificates();
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO) VALUES (5, '5')");
        entities::TFormaPagamento f(&cx);
        f.UsingReference(false);
        f.Id.SetValue(5);
        f.Open();
        f.Nome.SetValue("PIX");
        f.TipoPrimitivo.SetValue(17);
        f.Ativo.SetValue("T");
        f.UsaIntegracaoPix.SetValue("T");
        f.BancoIntegracaoPix.SetValue(2);
        f.AmbientePix.SetValue(1);
        f.ApiClientId.SetValue("cliente-loja");
        f.ApiClientSecret.SetValue(kSegredoPix);
        f.ChavePix.SetValue("fulano@example.com");
        const std::string crt = EncodeBase64(EncodeBase64(zel::testing::readFile(certs.storePem)));
        const std::string key = EncodeBase64(zel::testing::readFile(certs.storeKey));
        f.ApiCertificadoCrt.SetValue(TBytes(crt.begin(), crt.end()));
        f.ApiCertificadoKey.SetValue(TBytes(key.begin(), key.end()));
        f.Post();
        pdv.vCodPontoVenda = "001";
        pdv.IdPdv = 1;
        ambiente().banco.clearRequests();
    }

    std::unique_ptr<entities::TFormaPagamento> forma(const std::string &codigo)
    {
        entities::TPesFormaPagamento lista(&cx);
        lista.Table([&](entities::TFormaPagamento &f, expr::TValueExpression &filter) { filter = (f.Codigo == codigo); });
        EXPECT_EQ(lista.Count(), 1u) << "forma " << codigo;
        return lista.Delete(0);
    }
    int count(const std::string &sql)
    {
        auto r = cx.execute(sql);
        return r.empty() ? 0 : r.getInt(0);
    }

    zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
    db::Connection &cx = db.connection();
    testsupport::ScriptedMsgBox msg;
    testsupport::RecordingView view;
    TFerrantGate gate;
    zel::testing::ManualClock clock{Now()};
    TSaleLifecycle pdv{cx, view, msg, gate, clock, [] { return true; }, db.file().string()};
};

} // namespace zel::checkout::paytest
