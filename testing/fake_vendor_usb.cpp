/*
 * Loads a fake vendor library and drives it through three C functions found by name. The script
 * and the call journal live in the library, not in this object, so objects of one brand share
 * them, and both constructor and destructor reset them. The readers fetch and decode the whole
 * journal on each call.
 */
#include "testing/fake_vendor_usb.h"

#include <dlfcn.h>
#include <stdexcept>

namespace zel::testing {

std::string FakeVendorUsb::Caminho(Marca marca)
{
    return marca == Marca::Elgin ? ZEL_FAKE_ELGIN_USB : ZEL_FAKE_EPSON_USB;
}

FakeVendorUsb::FakeVendorUsb(Marca marca) : m_caminho(Caminho(marca))
{
    // RTLD_LOCAL keeps the symbols out of the global scope, so both brands can be loaded although
    // their control functions have the same names.
    m_lib = ::dlopen(m_caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_lib)
        throw std::runtime_error("fake vendor library: " + std::string(::dlerror()));
    m_definir = reinterpret_cast<decltype(m_definir)>(::dlsym(m_lib, "FakeUsb_Definir"));
    m_reiniciar = reinterpret_cast<decltype(m_reiniciar)>(::dlsym(m_lib, "FakeUsb_Reiniciar"));
    m_registro = reinterpret_cast<decltype(m_registro)>(::dlsym(m_lib, "FakeUsb_Registro"));
    // Closed by hand because a constructor that throws never reaches the destructor.
    if (!m_definir || !m_reiniciar || !m_registro) {
        ::dlclose(m_lib);
        throw std::runtime_error("fake vendor library without its control functions: " + m_caminho);
    }
    // The library may already be loaded, with state from earlier use.
    m_reiniciar();
}

FakeVendorUsb::~FakeVendorUsb()
{
    // Another handle can keep the library loaded after dlclose, and its state with it.
    m_reiniciar();
    ::dlclose(m_lib);
}

void FakeVendorUsb::definir(const std::string &chave, const std::string &valor)
{
    // The value goes with its length, so it may contain zero bytes; the key ends at its first one.
    m_definir(chave.c_str(), valor.data(), static_cast<int>(valor.size()));
}

void FakeVendorUsb::reiniciar()
{
    m_reiniciar();
}

std::vector<FakeVendorUsb::Chamada> FakeVendorUsb::chamadas() const
{
    // The first call, without a buffer, gives the size; the second fills the buffer and its result
    // trims it.
    std::string journal(static_cast<std::size_t>(m_registro(nullptr, 0)), '\0');
    journal.resize(static_cast<std::size_t>(m_registro(journal.data(), static_cast<int>(journal.size()))));
    std::vector<Chamada> out;
    std::size_t start = 0;
    while (start < journal.size()) {
        const auto end = journal.find('\n', start);
        // On a last line without "\n", end is npos and substr stops at the end of the journal.
        const std::string line = journal.substr(start, end - start);
        start = end == std::string::npos ? journal.size() : end + 1;
        const auto bar = line.find('|');
        // "Name|4142" gives the data "AB"; a line without "|" is all name, with no data.
        Chamada c{line.substr(0, bar), {}};
        const std::string hex = bar == std::string::npos ? std::string{} : line.substr(bar + 1);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            c.dados += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> FakeVendorUsb::nomes() const
{
    std::vector<std::string> out;
    for (const auto &c : chamadas())
        out.push_back(c.nome);
    return out;
}

std::string FakeVendorUsb::dados(const std::string &nome) const
{
    std::string out;
    for (const auto &c : chamadas())
        if (c.nome == nome)
            out += c.dados;
    return out;
}

} // namespace zel::testing
