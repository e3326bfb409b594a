#pragma once

#include <string>

namespace zel::testing {

/// The NF-e services file (ZarNFeServicos.ini) of SP's NFC-e in the given
/// environment ("H" homologation, "P" production), its web services at
/// `base` (a fake tax authority) and the consumer's QR and query pages at
/// the homologation addresses.
inline std::string sefazServiceTable(const std::string &base, const std::string &ambiente = "H")
{
    return "[NFCe_SP_" + ambiente + "]\n"
           "NfeStatusServico_4.00=" + base + "/ws/NFeStatusServico4.asmx\n"
           "NfeAutorizacao_4.00=" + base + "/ws/NFeAutorizacao4.asmx\n"
           "NFeRetAutorizacao_4.00=" + base + "/ws/NFeRetAutorizacao4.asmx\n"
           "NfeConsultaProtocolo_4.00=" + base + "/ws/NFeConsultaProtocolo4.asmx\n"
           "URL-QRCode_2.00=https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode\n"
           "URL-ConsultaNFCe_2.00=https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica\n";
}

} // namespace zel::testing
