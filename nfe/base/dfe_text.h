#pragma once

// Text helpers of the NF-e stack: field cleaning before writing, searching,
// the hashCSRT of the technical contact and the CP1252 repertoire the layout
// allows.

#include <string>
#include <string_view>

namespace zel::nfe {

/// Cleans a field value before it is written, in this order:
/// 1. with retirarAcentos, accented letters become plain letters and every
///    other character outside printable ASCII (except backspace, LF, CR)
///    becomes a blank;
/// 2. C0 control characters other than TAB, LF and CR (a backspace typed
///    into a product name) are dropped, since XML 1.0 cannot carry them;
///    characters outside the Windows-1252 repertoire become "?" and the XML
///    specials are escaped (&amp; first, then &lt; &gt; &quot; &#39;);
/// 3. with retirarEspacos, every run of blanks becomes one blank;
/// 4. when the text is not blank and substituirQuebras is set, CR LF and lone
///    CR become LF, and LF becomes quebraLinha unless that is LF itself;
/// 5. leading and trailing blanks and control characters are removed.
/// Input and output are UTF-8; invalid UTF-8 bytes count as "?".
std::string LimparTextoCampo(std::string_view texto, bool retirarEspacos, bool retirarAcentos,
                             std::string_view quebraLinha, bool substituirQuebras = true);

/// The text without the C0 control characters that XML 1.0 cannot carry
/// (all below 0x20 but TAB, LF and CR).
std::string SemControlesXml(std::string_view texto);

/// 1-based position of sub in texto searching from inicio (1-based); 0 when
/// absent or when sub is empty.
int PosicaoAPartirDe(std::string_view sub, std::string_view texto, int inicio);

/// Base64 of the SHA-1 of CSRT + access key (taken as Windows-1252 bytes):
/// the hashCSRT of infRespTec, 28 characters. The CSRT itself is a secret and
/// is neither kept nor logged here.
std::string CalcularResumoCSRT(std::string_view CSRT, std::string_view chave);

/// True when the text holds "<signature" in any letter case.
bool XmlTemAssinatura(std::string_view xml);

/// UTF-8 to Windows-1252 bytes; characters outside the code page (and invalid
/// UTF-8 bytes) become "?".
std::string Utf8ParaCp1252(std::string_view utf8);

} // namespace zel::nfe
