#pragma once

// Sample NF-e and NFC-e documents for the writer's tests and the reader's
// round trip, each valid against the layout 4.00 schema once written with
// its infNFeSupl and dummy signature values.

#include "nfe/model/nfe_document.h"
#include "nfe/writer/nfe_w.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zel::nfe::exemplos {

/// Writer options of the samples: signature written when filled, offset -03:00.
TNFeWOpcoes opcoesExemplo();

TNFe nfceConsumidorSemIdentificacao();
TNFe nfceComCPF();
TNFe nfceSimplesNacional();
TNFe nfceCartaoEPix();
TNFe nfceContingenciaOffline();
/// An NF-e of the regular regime with one item per CST group the layout has.
TNFe nfeRegimeNormalGruposICMS();
/// An NF-e of the Simples Nacional with one item per CSOSN.
TNFe nfeSimplesNacionalGruposCSOSN();

/// Fills every ICMS value with a positive amount (and the texts), so each
/// group writes all of its optional blocks.
void icmsCompleto(TICMS &icms);

struct Exemplo {
    const char *nome;
    std::function<TNFe()> criar;
};
/// Test parameters print as their names.
inline void PrintTo(const Exemplo &exemplo, std::ostream *os) { *os << exemplo.nome; }

/// Every sample above, by name.
const std::vector<Exemplo> &todosExemplos();

/// Dummy Base64 values of the shapes of a real signature (SHA-1 digest,
/// 2048-bit RSA value, a certificate).
void assinarFicticio(TNFe &nfe);

/// Writes the document once to learn its key, then fills infNFeSupl for an
/// NFC-e (a version-2 QR code, or a version-1 one inside CDATA when
/// `qrVersao1`) the way the signing layer does.
void preencherInfNFeSupl(TNFe &nfe, bool qrVersao1 = false);

/// The full road of a sample: infNFeSupl, dummy signature, final text.
std::string escreverCompleto(TNFe &nfe, std::vector<std::string> *alertas = nullptr);

struct ResultadoXmllint {
    int status = -1;
    std::string saida;
};
/// Runs `xmllint --noout --schema <schema> <file>` (started without a shell).
ResultadoXmllint validarComXmllint(const std::string &xml, const std::filesystem::path &schema);
/// The schema folder of the shared package.
std::filesystem::path pastaSchemas();

/// Runs a program with an argument vector, capturing standard output and error.
ResultadoXmllint executar(const std::vector<std::string> &argumentos);

} // namespace zel::nfe::exemplos
