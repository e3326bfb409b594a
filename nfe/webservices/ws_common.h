#pragma once

#include <stdexcept>
#include <string>

// Types the web-service layer shares with the rest of the NF-e stack. They
// live in their own namespace until the stack's common definitions replace
// them (the exception family, the environment and the TLS version setting).
namespace zel::nfe::ws {

/// The one exception of the NF-e stack; its message is the Portuguese text
/// the caller shows.
class EZarDFeException : public std::runtime_error {
public:
    explicit EZarDFeException(const std::string &message) : std::runtime_error(message) {}
};

/// Raised when the peer did not answer in time ("Connection Time Out").
class EZarDFeExceptionTimeOut : public EZarDFeException {
public:
    using EZarDFeException::EZarDFeException;
};

enum class TdfeTipoAmbiente { taProducao, taHomologacao };

/// QR-code version setting of NFC-e (`Geral.VersaoQRCode`).
enum class TdfeVersaoQrCode { veqr000, veqr100, veqr200, veqr300 };

/// TLS version asked of the HTTP back-end.
enum class TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_TLSv1_3, LT_SSHv2 };

} // namespace zel::nfe::ws
