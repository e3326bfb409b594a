#pragma once

#include "common/sale/nota.h"
#include "common/util/datetime.h"
#include "invoice_service/service_settings.h"
#include "nfe/codes/dfe_services.h"
#include "nfe/model/nfe_document.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::nfe {
class TConfiguracoesNFe;
}

namespace zel::cobrel {

/// A value of the sale that cannot be converted (a number that is none, an
/// unknown PIS or COFINS situation). Its message is the conversion's own.
class EDadosNota : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reads the sale JSON into a new TNota. Throws on anything that is not a
/// JSON object fitting the sale (empty text, bad JSON, wrong value types).
std::unique_ptr<sale::TNota> LerNota(std::string_view json);

/// Configures the NF-e component for the sale's branch: state, environment,
/// CSC, NFC-e model with QR code 2, the folders under the home folder
/// ("SchemasNFe", "NFCe", "NFCeInu"), and the OpenSSL/libxml2 back-ends.
/// The certificate is loaded apart (CarregarCertificadoNFCe).
void ConfigurarNFCe(nfe::TConfiguracoesNFe &conf, const sale::TNota &nota,
                    const std::filesystem::path &homeFolder);

/// Hands the sale's PFX (Base64) and its password (unscrambled with
/// DecriptSenha) to the component and loads the certificate; throws the
/// loader's exception when it cannot.
void CarregarCertificadoNFCe(nfe::TConfiguracoesNFe &conf, const sale::TNota &nota,
                             const CriptSenhaSettings &criptBin);

/// What filling the document needs besides the sale.
struct TContextoNFCe {
    nfe::TdfeTipoAmbiente ambiente = nfe::TdfeTipoAmbiente::taHomologacao;
    nfe::TdfeVersaoDF versao = nfe::TdfeVersaoDF::ve400;
    TDateTime agora;              ///< the issue's date and time (dEmi)
    TRespTecSettings respTec;
};

/// The environment a sale asks for (1 production, 2 homologation). Any other
/// value, a missing one included, is a data error: a note must never reach
/// production because a field was left out.
nfe::TdfeTipoAmbiente AmbienteDaNota(const sale::TNota &nota);

/// The note's numeric code (cNF) for the sale `id` numbered `nNF` in
/// `serie`: the sale's id where the authority allows it, else a code derived
/// from these three alone, so every sending of the sale gives the same key.
int CodigoNumericoDaVenda(int id, int nNF, int serie);

/// Fills a new NFC-e document from the sale: identification, issuer,
/// recipient, one det per item, totals, transport, additional information,
/// payments and the technical responsible. tpEmis, dhCont and xJust are left
/// to the issuing. Throws EDadosNota when a value cannot be converted; what
/// was filled up to there stays.
void PreencherNFCe(const sale::TNota &nota, const TContextoNFCe &contexto, nfe::TNFe &nfe);

/// A product's name in plain forms the note can write: fractions, dashes,
/// quotes and the like in ASCII (½ gives 1/2, – gives -), accented letters
/// left to the writer, any other character a visible "?".
std::string TextoSimples(std::string_view texto);

/// "###,##0.00" with the Brazilian separators (1.234,50), half away from zero.
std::string FormatarValorBR(double value);

} // namespace zel::cobrel
