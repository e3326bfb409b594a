#pragma once

#include <string>
#include <string_view>

namespace zel::checkout {

/// The reason of a refused invoice as the cashier reads it: the tax
/// authority's own reason stays as it is; a schema-validation report of the
/// invoice service ("Element '{...}xBairro': [facet 'pattern'] The value ''
/// ...") becomes one short line naming the field and what is wrong with it.
/// The full text belongs in the log.
std::string MotivoParaOperador(std::string_view motivo);

} // namespace zel::checkout
