#include "fuzz/fuzz_targets.h"

#include "common/util/cp1252.h"
#include "payments/tef/tef_resp.h"

#include <string_view>

namespace zel::fuzz {

void FuzzTefResp(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    // What LeArquivo does with the file's bytes, without the file.
    tef::TZarTEFDRespTXT resposta;
    resposta.Conteudo.SetTexto(Cp1252ToUtf8(bytes));
    try {
        resposta.ConteudoToProperty();
    } catch (const std::exception &) {
        return;
    }
    resposta.TransacaoAprovada();
    // A backup file holds the same lines: written and read again, the
    // answer keeps every field.
    tef::TZarTEFDRespTXT copia;
    copia.Conteudo.SetTexto(Cp1252ToUtf8(Utf8ToCp1252(resposta.Conteudo.Texto())));
    if (copia.Conteudo.Count() != resposta.Conteudo.Count())
        throw InvariantBroken("an answer written and read again lost lines");
    copia.ConteudoToProperty();
    if (copia.NSU != resposta.NSU || copia.ValorTotal != resposta.ValorTotal ||
        copia.ImagemComprovante1aVia != resposta.ImagemComprovante1aVia)
        throw InvariantBroken("an answer written and read again changed");
}

} // namespace zel::fuzz
