#pragma once

// NFC-e documents as the checkout receives them: the invoice service
// (cobrel, in this process) builds, signs and sends a sale to the fake tax
// authority (or issues it in offline contingency when the authority is
// down) and answers "DadosNotaEnviada" with the XmlNfe.

#include "common/app/home.h"
#include "common/sale/nota.h"
#include "common/util/base64.h"
#include "invoice_service/componente_zar_nfe.h"
#include "invoice_service/service_nota.h"
#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/sale_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <functional>
#include <string>

namespace zel::ferrant::test {

struct NotaEmitida {
    std::string reply;  // the "DadosNotaEnviada" payload
    std::string xml;    // its XmlNfe, decoded
};

/// Sends the basic test sale (changed first) to the invoice service whose
/// tax authority lives at `base` ("https://127.0.0.1:<port>"; a dead
/// address gives offline contingency). The home folder is a temporary one
/// for the call and is reset afterwards.
inline NotaEmitida emitirNFCe(const std::string &base, const std::function<void(sale::TNota &)> &change = {})
{
    zel::testing::TempDir home("ferrant-cobrel");
    setHomeFolder(home.path());
    struct Reset {
        ~Reset() { setHomeFolder({}); }
    } reset;
    zel::testing::writeFile(
        home / "ZarNFeServicos.ini",
        "[NFCe_SP_H]\n"
        "NfeStatusServico_4.00=" + base + "/ws/NFeStatusServico4.asmx\n"
        "NfeAutorizacao_4.00=" + base + "/ws/NFeAutorizacao4.asmx\n"
        "NFeRetAutorizacao_4.00=" + base + "/ws/NFeRetAutorizacao4.asmx\n"
        "URL-QRCode_2.00=https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode\n"
        "URL-ConsultaNFCe_2.00=https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica\n");
    cobrel::TServiceSettings settings;
    settings.port = 0;
    settings.schemaPackage = zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4";
    settings.caFile = zel::testing::testCertificates().caPem;
    settings.respTec = {"99888777000100", "Suporte ZEL", "suporte@zel.com.br", "1140041234"};
    cobrel::TServiceNota service(settings, home.path(), cobrel::NovoComponenteNFCe(settings));
    service.ServiceStart();
    NotaEmitida nota;
    {
        cobrel::test::CobrelClient client(service.Port());
        if (client.connected()) {
            const auto frames = client.request("EnviaNFCe", cobrel::test::vendaJson(
                                                                zel::testing::testCertificates().password, change));
            if (!frames.empty() && frames[0].first == "DadosNotaEnviada") {
                nota.reply = frames[0].second;
                nota.xml = DecodeBase64(cobrel::test::campo(nota.reply, "XmlNfe"));
            }
        }
    }
    service.ServiceStop();
    return nota;
}

} // namespace zel::ferrant::test
