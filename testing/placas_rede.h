#pragma once

// The network cards of a PC as the kernel lists them under /sys/class/net,
// stood in by a folder of the test's own: each card's address, how it came
// by it (addr_assign_type), and its device on its bus; and the address it
// was made with, which the kernel keeps outside sysfs, in the file the
// reading takes a folder that is not sysfs at its word by
// (kEnderecoPermanenteSubstituto). What reads the cards is pointed at the
// folder, or the test sees it as /sys/class/net in a mount namespace of its
// own (VePlacasEm).

#include "common/app/identidade_pdv.h"

#include "common/util/write_all.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace zel::testing {

class Placas {
public:
    explicit Placas(std::filesystem::path raiz) : m_raiz(std::move(raiz))
    {
        std::filesystem::create_directories(net());
    }
    std::filesystem::path net() const { return m_raiz / "class" / "net"; }

    /// A card with its address; `tipo` "0" the one it came with, "1" made
    /// up at its start, "3" set by hand (the network manager's, a bond's);
    /// `barramento` its device's bus ("pci", "usb"...; empty: no device, as
    /// a bridge or a tunnel); `permanente` the address it was made with
    /// (empty: its address when `tipo` is "0", else none kept, as for a
    /// bridge, a tunnel or a driver that keeps none).
    void poe(const std::string &nome, const std::string &endereco, const std::string &tipo = "0",
             const std::string &barramento = "pci", const std::string &permanente = "")
    {
        namespace fs = std::filesystem;
        const fs::path placa = net() / nome;
        fs::create_directories(placa);
        defineEndereco(nome, endereco, tipo);
        WriteFileWhole(placa / "operstate", "up\n", 0644, false);
        std::error_code ec;
        fs::remove(placa / kEnderecoPermanenteSubstituto, ec);
        if (const std::string p = permanente.empty() && tipo == "0" ? endereco : permanente; !p.empty())
            WriteFileWhole(placa / kEnderecoPermanenteSubstituto, p + "\n", 0644, false);
        if (barramento.empty())
            return;
        const fs::path device = m_raiz / "devices" / (nome + "-" + endereco);
        fs::create_directories(device);
        fs::create_directories(m_raiz / "bus" / barramento);
        fs::remove(device / "subsystem", ec);
        fs::create_directory_symlink(m_raiz / "bus" / barramento, device / "subsystem");
        fs::remove(placa / "device", ec);
        fs::create_directory_symlink(device, placa / "device");
    }
    /// Another address set on a card (`tipo` "3": by the network manager,
    /// a bond), the one it was made with kept.
    void defineEndereco(const std::string &nome, const std::string &endereco, const std::string &tipo = "3")
    {
        WriteFileWhole(net() / nome / "address", endereco + "\n", 0644, false);
        WriteFileWhole(net() / nome / "addr_assign_type", tipo + "\n", 0644, false);
    }
    void tira(const std::string &nome) { std::filesystem::remove_all(net() / nome); }
    void renomeia(const std::string &de, const std::string &para) { std::filesystem::rename(net() / de, net() / para); }
    void desliga(const std::string &nome) { WriteFileWhole(net() / nome / "operstate", "down\n", 0644, false); }

private:
    std::filesystem::path m_raiz;
};

/// A PC whose cards are given an address other than the one they were
/// made with, by what sets it: as it is at its first start, the boots and
/// changes that follow, and a PC made from its image (other cards, given
/// the same addresses).
struct PcComEnderecoDefinido {
    const char *oque;
    std::size_t placasProprias;
    std::function<void(Placas &)> feito;
    std::vector<std::function<void(Placas &)>> depois;
    std::function<void(Placas &)> outroPc;
    std::vector<std::string> nomes; // its cards' names, to take them out
};
inline std::vector<PcComEnderecoDefinido> PcsComEnderecoDefinido()
{
    return {
        {"the network manager's address on the only wired card",
         1,
         [](Placas &p) { p.poe("enp3s0", "3c:7c:3f:10:20:30"); },
         {[](Placas &p) { p.defineEndereco("enp3s0", "3a:11:22:33:44:55"); },
          [](Placas &p) { p.defineEndereco("enp3s0", "3c:7c:3f:10:20:30", "0"); },
          [](Placas &p) { p.defineEndereco("enp3s0", "de:ad:be:ef:00:01"); }},
         [](Placas &p) { p.poe("enp3s0", "3a:11:22:33:44:55", "3", "pci", "3c:7c:3f:99:88:77"); },
         {"enp3s0"}},
        {"a Wi-Fi-only PC whose scan randomised its address",
         1,
         [](Placas &p) { p.poe("wlp2s0", "f2:aa:bb:cc:dd:01", "3", "pci", "a4:5e:60:aa:bb:cc"); },
         {[](Placas &p) { p.defineEndereco("wlp2s0", "f2:aa:bb:cc:dd:02"); },
          [](Placas &p) { p.defineEndereco("wlp2s0", "a4:5e:60:aa:bb:cc", "0"); },
          [](Placas &p) { p.defineEndereco("wlp2s0", "f2:aa:bb:cc:dd:03", "1"); }},
         [](Placas &p) { p.poe("wlp2s0", "f2:aa:bb:cc:dd:01", "3", "pci", "a4:5e:60:dd:ee:ff"); },
         {"wlp2s0"}},
        {"two cards bonded",
         2,
         [](Placas &p) {
             p.poe("eno1", "00:1b:21:00:00:01");
             p.poe("eno2", "00:1b:21:00:00:02");
         },
         {[](Placas &p) {
              p.defineEndereco("eno1", "00:1b:21:00:00:01");
              p.defineEndereco("eno2", "00:1b:21:00:00:01");
              p.poe("bond0", "00:1b:21:00:00:01", "3", "");
          },
          [](Placas &p) {
              p.defineEndereco("eno1", "00:1b:21:00:00:02");
              p.defineEndereco("eno2", "00:1b:21:00:00:02");
              p.defineEndereco("bond0", "00:1b:21:00:00:02");
          }},
         [](Placas &p) {
             p.poe("eno1", "00:1b:21:00:00:01", "3", "pci", "00:1b:21:00:00:0a");
             p.poe("eno2", "00:1b:21:00:00:01", "3", "pci", "00:1b:21:00:00:0b");
             p.poe("bond0", "00:1b:21:00:00:01", "3", "");
         },
         {"eno1", "eno2", "bond0"}},
    };
}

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
