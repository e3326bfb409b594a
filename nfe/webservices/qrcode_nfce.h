#pragma once

#include "common/util/datetime.h"
#include "nfe/webservices/ws_common.h"

#include <cstdint>
#include <string>

namespace zel::nfe {

class ServiceTable;

/// What the NFC-e QR code takes from a document. The component fills it
/// from the document model when it signs or prints.
struct TDadosQRCodeNFCe {
    std::string chNFe;               // the access key, 44 digits (infNFe Id without "NFe")
    int cUF = 0;                     // ide.cUF
    TdfeTipoAmbiente tpAmb = TdfeTipoAmbiente::taHomologacao;
    TDateTime dEmi;                  // issue date and time (its day goes into offline codes)
    std::string dhEmi;               // version 1: the issue date-time text as written in the XML
    std::string DigestValue;         // the signature's digest, Base64 as in the signed XML
    std::int64_t vNF = 0;            // total, in ten-thousandths (fixed point)
    std::int64_t vICMS = 0;          // version 1: ICMS total, in ten-thousandths
    std::string cDest;               // version 1: idEstrangeiro, else the digits of the recipient's CNPJCPF
    double VersaoDF = 4.00;          // infNFe versao
};

/// The CSC settings of the configuration (`Geral.CSC`, `Geral.IdCSC`,
/// `Geral.VersaoQRCode`). The CSC is a secret: never logged.
struct TConfigQRCodeNFCe {
    std::string CSC;
    std::string IdCSC;
    TdfeVersaoQrCode VersaoQRCode = TdfeVersaoQrCode::veqr200;
};

/// The QR-code version in force (0, 1, 2 or 3): the configured one, at
/// least 1, for documents after layout 3.10; 0 for older ones.
int AjustarVersaoQRCode(TdfeVersaoQrCode VersaoQRCode, double VersaoDF);

/// The QR-code text of an NFC-e: the state's QR-code address followed by the
/// parameters and the SHA-1 hash that proves the CSC. Version 2 for version
/// in force 2, version 1 otherwise.
std::string GetURLQRCode(ServiceTable &table, const TDadosQRCodeNFCe &dados, const TConfigQRCodeNFCe &config);

/// The consultation address printed on the receipt (`urlChave`); empty when
/// the table has none for the state and environment.
std::string GetURLConsultaNFCe(ServiceTable &table, int cUF, TdfeTipoAmbiente tpAmb, double VersaoDF,
                               TdfeVersaoQrCode VersaoQRCode);

} // namespace zel::nfe
