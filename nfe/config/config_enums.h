#pragma once

// Enumerations of the document model that the configuration holds. They
// belong with the model's code tables; when those exist this header is to
// include them instead.

namespace zel::nfe {

enum class TdfeTipoEmissao { teNormal, teContingencia, teSCAN, teDPEC, teFSDA, teSVCAN, teSVCRS, teSVCSP, teOffLine };
enum class TdfeTipoAmbiente { taProducao, taHomologacao };
enum class TdfeModeloDF { moNFe, moNFCe };
enum class TdfeVersaoDF { ve200, ve300, ve310, ve400 };
enum class TdfeVersaoQrCode { veqr000, veqr100, veqr200, veqr300 };
enum class TForcarGeracaoTag { fgtNunca, fgtSomenteProducao, fgtSomenteHomologacao, fgtSempre };

} // namespace zel::nfe
