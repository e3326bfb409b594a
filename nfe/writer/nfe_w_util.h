#pragma once

// Shared helpers of the writer's source files.

#include "nfe/base/dfe_checks.h"
#include "nfe/writer/nfe_w.h"
#include "nfe/xml/gerador.h"

#include <string>

namespace zel::nfe::writer_detail {

using T = TdfeTipoCampo;

inline ValorFixo fx(Currency c) { return ValorFixo{c.raw()}; }
inline bool positivo(Currency c) { return c.raw() > 0; }
inline bool zero(Currency c) { return c.raw() == 0; }

inline const char *const msgConteudoInvalido = "Conteúdo inválido";
inline const char *const msgNenhumValor = "Nenhum valor informado";
inline const char *const msgTamanhoMaior = "Tamanho maior que o máximo permitido";
inline const std::string msgOcorrencias = "Número de ocorrências maior que o máximo permitido - Máximo ";

inline bool vazioAparado(const std::string &text) { return Aparar(text).empty(); }

/// The state-registration check behind ValidarInscricoes (an option this
/// system never turns on). No per-state validator exists yet, so only the
/// form is checked: "ISENTO" or digits.
inline bool InscricaoEstadualValida(const std::string &ie, const std::string &uf)
{
    (void)uf;
    return ie == "ISENTO" || ApenasDigitos(ie);
}

} // namespace zel::nfe::writer_detail
