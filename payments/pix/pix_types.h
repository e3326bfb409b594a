#pragma once

#include "common/util/currency.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::pix {

/// The one exception family of the PIX code; its message is the Portuguese
/// text shown to the cashier or written to the log.
class EZarPixException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
/// Authentication and HTTP failures.
class EZarPixHttpException : public EZarPixException {
public:
    using EZarPixException::EZarPixException;
};
/// The token endpoint answered with a status a later attempt can cure (5xx,
/// 429): the credentials were not refused, so a charge being waited on is
/// still open and the next query asks for the token again.
class EZarPixTokenIndisponivel : public EZarPixHttpException {
public:
    EZarPixTokenIndisponivel(const std::string &message, int status) : EZarPixHttpException(message), m_status(status)
    {}
    int Status() const { return m_status; }

private:
    int m_status;
};
/// Invalid provider properties.
class EZarPSPException : public EZarPixException {
public:
    using EZarPixException::EZarPixException;
};

enum class TZarPIXStatusCobranca {
    stcNENHUM,
    stcATIVA,
    stcCONCLUIDA,
    stcREMOVIDA_PELO_USUARIO_RECEBEDOR,
    stcREMOVIDA_PELO_PSP
};
enum class TZarPIXModalidadeAgente { maNENHUM, maAGTEC, maAGTOT, maAGPSS };
enum class TZarPIXStatusDevolucao { stdNENHUM, stdEM_PROCESSAMENTO, stdDEVOLVIDO, stdNAO_REALIZADO };
enum class TZarPIXNaturezaDevolucao { ndNENHUMA, ndORIGINAL, ndRETIRADA };
enum class TZarPIXTipoCobranca { tcoNenhuma, tcoCob, tcoCobV };
enum class TZarPIXTipoChave { tchNenhuma, tchEmail, tchCPF, tchCNPJ, tchCelular, tchAleatoria };

/// Enumeration to text (value 0 gives "") and back: the text is trimmed and
/// compared in upper case; any other text gives value 0.
std::string StatusCobrancaComoTexto(TZarPIXStatusCobranca value);
TZarPIXStatusCobranca StatusCobrancaDoTexto(std::string_view text);
std::string ModalidadeAgenteComoTexto(TZarPIXModalidadeAgente value);
TZarPIXModalidadeAgente ModalidadeAgenteDoTexto(std::string_view text);
std::string StatusDevolucaoComoTexto(TZarPIXStatusDevolucao value);
TZarPIXStatusDevolucao StatusDevolucaoDoTexto(std::string_view text);
std::string NaturezaDevolucaoComoTexto(TZarPIXNaturezaDevolucao value);
TZarPIXNaturezaDevolucao NaturezaDevolucaoDoTexto(std::string_view text);
std::string TipoCobrancaComoTexto(TZarPIXTipoCobranca value);
TZarPIXTipoCobranca TipoCobrancaDoTexto(std::string_view text);

/// Validators and formatters: each answers its result and raises nothing.
TZarPIXTipoChave TipoDaChavePix(std::string_view key);
std::string ValidacaoDaChavePix(std::string_view key);
bool FormaDeChaveAleatoria(std::string_view text);
bool EmailValido(std::string_view email);
/// 32 upper-case hexadecimal digits of a new random GUID.
std::string NovoTxId();
/// A new GUID in its usual text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string NovoGUID();
std::string ValidacaoDoTxId(std::string_view txId, int maxLength, int minLength);
std::string ValidacaoDoIspb(long long ispb);
std::string ValidacaoDoEndToEndId(std::string_view id);
/// Two decimals, a point, no thousands separator; rounded half away from zero.
std::string ValorPixComoTexto(Currency value);
/// CRC-16/CCITT-FALSE of the text's Windows-1252 bytes, four upper-case hex digits.
std::string Crc16ComoTexto(std::string_view utf8Text);
std::uint16_t Crc16CcittFalse(std::string_view bytes);

/// A decimal text with "." as separator ("12.50", "-3", "7.")
/// to money; false when it is not such a number.
bool TryTextoParaValor(std::string_view text, Currency &out);
/// Lenient reading: the last "." or "," is the decimal separator, other
/// separators are dropped; empty or unreadable text gives 0.
Currency TextoLivreParaValor(std::string_view text);

/// Date-time with offset ("2020-09-09T20:15:00.358-03:00"): bias is the
/// minutes to add to the written time to reach UTC (0 written as "Z").
/// A value of 0 or less gives "".
std::string DataHoraPixComoTexto(double value, int bias);
/// Reads the written time as it stands (the offset is not applied) and the
/// bias apart ("Z" 0, "+hh:mm" negative, "-hh:mm" positive, else -1). Throws
/// EZarPixException when year, month or day is no number or no valid date.
double DataHoraPixDoTexto(std::string_view text, int &bias);

/// Accent removal on code points: Latin-1 letters to their plain letters,
/// every other character outside printable ASCII (control characters too)
/// to a blank. Input and output are UTF-8.
std::string RemoverAcentosPix(std::string_view utf8);
/// The first n characters (code points) of UTF-8 text.
std::string PrimeirosCaracteres(std::string_view utf8, std::size_t n);
std::size_t ContarCaracteres(std::string_view utf8);

} // namespace zel::pix
