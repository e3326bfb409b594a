#pragma once

#include "module/boundary/nfce_header.h"

#include <string>

namespace zel::lumaro {

/// Reads the holder, serial number and expiry of a point of sale's
/// certificate, as the module library does. `Certificado` is the PFX as
/// Base64 text (surrounding blanks are ignored); `Senha` is the password as
/// stored (scrambled). Throws
/// std::runtime_error with the reason when the certificate cannot be read.
ferrant::TRetDadosCertificado GetDadosCertificado(const std::string &Certificado, const std::string &Senha);

/// What the information screen shows of a certificate.
struct TCertificadoTela {
    std::string emitidoPara;
    std::string validade;   // "dd/mm/yyyy"
    std::string numeroSerie;
    bool vencido = false;   // shown in red
};

/// From the stored column values: `pfxColuna` is the column's bytes (the
/// Base64 of the PFX's Base64 text, as the loads write it), `senhaColuna`
/// the scrambled password. `agora`
/// is the local day count the expiry is compared with.
TCertificadoTela DadosCertificadoPDV(const std::string &pfxColuna, const std::string &senhaColuna, double agora);

} // namespace zel::lumaro
