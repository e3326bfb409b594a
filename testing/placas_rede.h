#pragma once

// The network cards of a PC as the kernel lists them under /sys/class/net,
// stood in by a folder of the test's own: each card's address, how it came
// by it (addr_assign_type), and its device on its bus. What reads the cards
// is pointed at the folder, or the test sees it as /sys/class/net in a
// mount namespace of its own (VePlacasEm).

#include "common/util/write_all.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace zel::testing {

class Placas {
public:
    explicit Placas(std::filesystem::path raiz) : m_raiz(std::move(raiz))
    {
        std::filesystem::create_directories(net());
    }
    std::filesystem::path net() const { return m_raiz / "class" / "net"; }

    /// A card with its address; `tipo` "0" the one it came with, "1" made
    /// up at its start, "3" set by hand; `barramento` its device's bus
    /// ("pci", "usb"...; empty: no device, as a bridge or a tunnel).
    void poe(const std::string &nome, const std::string &endereco, const std::string &tipo = "0",
             const std::string &barramento = "pci")
    {
        namespace fs = std::filesystem;
        const fs::path placa = net() / nome;
        fs::create_directories(placa);
        WriteFileWhole(placa / "address", endereco + "\n", 0644, false);
        WriteFileWhole(placa / "addr_assign_type", tipo + "\n", 0644, false);
        WriteFileWhole(placa / "operstate", "up\n", 0644, false);
        if (barramento.empty())
            return;
        const fs::path device = m_raiz / "devices" / (nome + "-" + endereco);
        fs::create_directories(device);
        fs::create_directories(m_raiz / "bus" / barramento);
        std::error_code ec;
        fs::remove(device / "subsystem", ec);
        fs::create_directory_symlink(m_raiz / "bus" / barramento, device / "subsystem");
        fs::remove(placa / "device", ec);
        fs::create_directory_symlink(device, placa / "device");
    }
    void tira(const std::string &nome) { std::filesystem::remove_all(net() / nome); }
    void renomeia(const std::string &de, const std::string &para) { std::filesystem::rename(net() / de, net() / para); }
    void desliga(const std::string &nome) { WriteFileWhole(net() / nome / "operstate", "down\n", 0644, false); }

private:
    std::filesystem::path m_raiz;
};

/// From here on the calling thread, the threads it starts and the programs
/// they run see `net` as /sys/class/net, in a mount namespace of their own
/// that ends with the process (nothing outside it changes, even if the
/// test is killed). False, with the reason, without the right to (not
/// root).
inline bool VePlacasEm(const std::filesystem::path &net, std::string *motivo)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(net.c_str(), "/sys/class/net", nullptr, MS_BIND, nullptr) != 0) {
        if (motivo)
            *motivo = std::string("sem namespace de montagem próprio: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace zel::testing
