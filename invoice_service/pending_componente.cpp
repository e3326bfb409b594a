/*
 * Hands out one document by reference, while status, generation and sending throw the same
 * runtime_error.
 */
#include "invoice_service/pending_componente.h"

#include <stdexcept>

namespace zel::cobrel {

namespace {
[[noreturn]] void indisponivel()
{
    throw std::runtime_error("Componente NF-e indisponível nesta versão");
}
} // namespace

// m_ssl is declared before m_conf, so it outlives the pointer's holder.
TComponentePendente::TComponentePendente() : m_conf(&m_ssl), m_nota(std::make_unique<nfe::TNFe>()) {}

nfe::TNFe &TComponentePendente::NovaNota()
{
    // Destroys the previous document; references to it dangle.
    m_nota = std::make_unique<nfe::TNFe>();
    return *m_nota;
}

bool TComponentePendente::StatusServico(std::string &)
{
    indisponivel();
}

void TComponentePendente::GerarAssinarValidar()
{
    indisponivel();
}

void TComponentePendente::Enviar()
{
    indisponivel();
}

} // namespace zel::cobrel
