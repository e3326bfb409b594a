#pragma once

#include <string>
#include <string_view>

namespace zel::nfe {

/// The NF-e namespace whose declarations the preparation removes.
inline constexpr std::string_view kNamespaceNFe = "http://www.portalfiscal.inf.br/nfe";

/// Prepares the text of an NF-e or nfeProc document for the tag-scanning
/// reader, as the note's XML loading does before it reads:
///  - decoding: a UTF-8 byte-order mark is dropped; the bytes stay as they are
///    when they are UTF-8 (declared so, or undeclared and valid); a document
///    declared in another encoding, or one whose bytes are not valid UTF-8,
///    is read as Windows-1252;
///  - in character data, "&quot;", "&#39;", "&#45;" and the named references
///    of the accented letters become their characters (one pass); "&amp;",
///    "&lt;" and "&gt;" stay encoded until a field is read, so that no text
///    can look like a tag to the scanner; tags (attribute values) are left
///    as written, the reader decoding attributes itself;
///  - a CDATA section becomes its text with "&", "<" and ">" escaped;
///    comments and processing instructions (but a declaration at the start)
///    are removed, so that no markup hides in them for the scanner;
///  - every declaration of the NF-e namespace (a blank, `xmlns` and the
///    namespace in either quote) is removed.
[[nodiscard]] std::string prepararXmlLeitura(std::string_view xml);

} // namespace zel::nfe
