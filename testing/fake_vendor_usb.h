#pragma once

#include <string>
#include <vector>

namespace zel::testing {

/// Control of one of the fake printer-maker libraries built under
/// testing/vendor_usb/: the test loads the same file the printer loads (so
/// both see one state), scripts its answers and reads the calls it got.
class FakeVendorUsb {
public:
    enum class Marca { Elgin, Epson };

    /// The absolute path of the built library of a brand.
    static std::string Caminho(Marca marca);

    explicit FakeVendorUsb(Marca marca);
    ~FakeVendorUsb();
    FakeVendorUsb(const FakeVendorUsb &) = delete;
    FakeVendorUsb &operator=(const FakeVendorUsb &) = delete;

    const std::string &caminho() const noexcept { return m_caminho; }
    void definir(const std::string &chave, const std::string &valor);
    void definir(const std::string &chave, int valor) { definir(chave, std::to_string(valor)); }
    /// Forgets the script and the calls.
    void reiniciar();

    struct Chamada {
        std::string nome;
        std::string dados;  // the bytes or text the call carried
    };
    std::vector<Chamada> chamadas() const;
    /// The names of the calls, in order.
    std::vector<std::string> nomes() const;
    /// The bytes of every call with this name, joined.
    std::string dados(const std::string &nome) const;

private:
    std::string m_caminho;
    void *m_lib = nullptr;
    void (*m_definir)(const char *, const char *, int) = nullptr;
    void (*m_reiniciar)() = nullptr;
    int (*m_registro)(char *, int) = nullptr;
};

} // namespace zel::testing
