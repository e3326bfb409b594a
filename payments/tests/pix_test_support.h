#pragma once

// Providers configured the way the checkout's charge object configures them,
// pointed at the fake bank.
#include "payments/pix/psp_bancos.h"
#include "testing/fake_bank_pix.h"
#include "testing/test_certificates.h"

#include <memory>
#include <string>

namespace zel::pix::test {

inline constexpr const char *kClientId = "cliente-zel-4f1c9a";
inline constexpr const char *kClientSecret = "segredo-zel-8d2b7e31";
inline constexpr const char *kDevKey = "devkey-77e1c3d5";
inline constexpr const char *kChave = "fulano@example.com";

/// The provider of a bank setting (1 to 8), with every host role on the fake
/// and the credentials and TLS files the charge object sets for that bank.
inline std::unique_ptr<TZarPSPCertificate> makeProvider(int setting, const std::string &origin)
{
    const auto &certs = zel::testing::testCertificates();
    std::unique_ptr<TZarPSPCertificate> psp;
    switch (setting) {
    case 1:
    case 6: {
        auto bb = std::make_unique<TZarPSPBancoDoBrasil>(setting == 1 ? "ZarPSPBancoDoBrasilV1" : "ZarPSPBancoDoBrasilV2");
        bb->BBAPIVersao = setting == 1 ? TZarBBAPIVersao::apiVersao1 : TZarBBAPIVersao::apiVersao2;
        bb->DeveloperApplicationKey = kDevKey;
        psp = std::move(bb);
        break;
    }
    case 2: psp = std::make_unique<TZarPSPItau>(); break;
    case 3: psp = std::make_unique<TZarPSPSicredi>(); break;
    case 4: psp = std::make_unique<TZarPSPSantander>(); break;
    case 5: psp = std::make_unique<TZarPSPSicoob>("ZarPSPSicoob1"); break;
    case 7: psp = std::make_unique<TZarPSPInter>(); break;
    case 8: psp = std::make_unique<TZarPSPBradesco>(); break;
    default: return nullptr;
    }
    for (const std::string &role : psp->PapeisDeHost())
        psp->Hosts[role] = origin;
    psp->SetChavePIX(kChave);
    if (auto *santander = dynamic_cast<TZarPSPSantander *>(psp.get())) {
        santander->SetConsumerKey(kClientId);
        santander->SetConsumerSecret(kClientSecret);
    } else {
        psp->SetClientID(kClientId);
        if (setting != 5)
            psp->SetClientSecret(kClientSecret);
    }
    if (setting == 4 || setting == 8) {
        psp->SetSenhaPFX(certs.password);
        psp->SetArquivoPFX(certs.storePfx.string());
    } else if (setting != 1) {
        psp->SetArquivoChavePrivada(certs.storeKey.string());
        psp->SetArquivoCertificado(certs.storePem.string());
    }
    return psp;
}

/// The request the checkout sends for an amount.
inline void fillCharge(TZarPSP &psp, Currency amount)
{
    TZarPIXCobSolicitada &cob = psp.epCob().CobSolicitada;
    cob.Clear();
    cob.setChave(psp.ChavePIX());
    cob.calendario.expiracao = 3600;
    cob.setSolicitacaoPagador("Cobranca dos servicos prestados");
    cob.valor.original = amount;
    cob.valor.modalidadeAlteracao = false;
}

/// A component as the checkout sets it up, trusting the test CA.
inline void setUpComponent(TZarPixCD &pix, TZarPixCDAmbiente ambiente)
{
    pix.CAFile = zel::testing::testCertificates().caPem.string();
    pix.Ambiente = ambiente;
    pix.TimeOut = 0;
    pix.TimeOutTotalPadrao = 20000;
    pix.Recebedor.SetNome("Loja Exemplo");
    pix.Recebedor.SetCidade("Cuiaba");
    pix.Recebedor.SetCEP("78000-000");
}

inline zel::testing::FakeBankPixProfile profileOf(int setting, TZarPixCDAmbiente ambiente)
{
    return zel::testing::FakeBankPix::profileFor(setting, ambiente != TZarPixCDAmbiente::ambTeste);
}

} // namespace zel::pix::test
