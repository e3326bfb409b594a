#include "fuzz/fuzz_targets.h"

#include "nfe/model/nfe_document.h"
#include "nfe/reader/nfe_reader.h"

#include <string_view>

namespace zel::fuzz {

void FuzzNfeReader(const std::uint8_t *data, std::size_t size)
{
    const std::string_view xml(reinterpret_cast<const char *>(data), size);
    nfe::TNFe nota;
    try {
        nfe::LerXmlNFe(nota, xml);
    } catch (const std::exception &) {
        // Malformed fields fail with the reader's message; the document that
        // was being loaded is dropped by its caller.
    }
}

} // namespace zel::fuzz
