/*
 * Derives an installation's identity from the PC's network cards and the real path of its home
 * folder, and keeps a refusal bound to that identity. placasDeRede lists the cards, and resumo
 * hashes their addresses with the path, giving one identity over all current addresses and a set
 * of marks, one per permanent address. GravaRecusaPdv stores the marks with the refusal, and
 * LeRecusaPdv honours the file only where one of the stored values matches the identity it is
 * given. A refusal file carried to a PC with other cards is therefore ignored.
 */
#include "common/app/identidade_pdv.h"

#include "common/log/log.h"
#include "common/util/write_all.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/magic.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zel {

namespace fs = std::filesystem;

namespace {

// High half of the byte first, and always two digits: 0x0a gives "0a".
std::string hexa(const unsigned char *bytes, std::size_t n)
{
    static constexpr char kDigitos[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigitos[bytes[i] >> 4];
        out += kDigitos[bytes[i] & 0xf];
    }
    return out;
}

// The refusal file is read line by line, so a break inside a value would shift the fields after
// it.
std::string semQuebras(std::string texto)
{
    std::replace_if(texto.begin(), texto.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return texto;
}

// Files in sysfs end with a newline, which must not enter the comparisons or the hash.
std::string aparado(std::string texto)
{
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == ' '))
        texto.pop_back();
    return texto;
}

// IdentidadePdv hashes `endereco`, while MarcasPdv uses `permanente` and skips the cards where it
// is empty.
struct TPlaca {
    std::string endereco;  // the current one
    std::string permanente; // the one it was made with; empty: not a card of the PC's own
};

// "aa:bb:...", as sysfs writes an address; none for no bytes or all zero.
std::optional<std::string> enderecoEscrito(const unsigned char *bytes, std::size_t n)
{
    if (n == 0 || std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; }))
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? ":" : "") + hexa(bytes + i, 1);
    return out;
}

// Tells the kernel's own tree from an ordinary folder laid out like it. In the latter the
// permanent address comes from a file, as the names there need not be cards of this machine.
bool ehSysfs(const fs::path &placas)
{
    struct statfs st{};
    return ::statfs(placas.c_str(), &st) == 0 && static_cast<unsigned long>(st.f_type) == SYSFS_MAGIC;
}

// The kernel's answer for the card `nome` (ETHTOOL_GPERMADDR, which needs
// no privilege).
std::optional<std::string> permanenteDoKernel(const std::string &nome)
{
    // The name must leave room for the terminating zero, which the zeroed ifreq supplies.
    if (nome.empty() || nome.size() >= IFNAMSIZ)
        return std::nullopt;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The socket is only a handle for the ioctl, so another family serves when IPv4 is not
    // available.
    if (s < 0)
        s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return std::nullopt;
    // The kernel's longest hardware address, after the request's head.
    constexpr std::size_t kMaximoEndereco = 32;
    // The kernel writes the address right after the head, in the same buffer. The head is copied
    // in and out with memcpy instead of being accessed through a cast pointer.
    alignas(ethtool_perm_addr) unsigned char pedido[sizeof(ethtool_perm_addr) + kMaximoEndereco]{};
    ethtool_perm_addr cabeca{};
    cabeca.cmd = ETHTOOL_GPERMADDR;
    cabeca.size = kMaximoEndereco;
    std::memcpy(pedido, &cabeca, sizeof cabeca);
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, nome.c_str(), nome.size());
    ifr.ifr_data = reinterpret_cast<char *>(pedido);
    const int r = ::ioctl(s, SIOCETHTOOL, &ifr);
    ::close(s);
    if (r != 0)
        return std::nullopt;
    // The kernel replaces `size` with the real length, 6 for Ethernet; the min keeps the read
    // inside the buffer.
    std::memcpy(&cabeca, pedido, sizeof cabeca);
    return enderecoEscrito(pedido + sizeof cabeca, std::min<std::size_t>(cabeca.size, kMaximoEndereco));
}

std::optional<std::string> permanenteEm(const fs::path &placas, bool doKernel, const std::string &nome)
{
    if (doKernel)
        return permanenteDoKernel(nome);
    const auto texto = LeArquivoPequeno(placas / nome / kEnderecoPermanenteSubstituto, 256);
    if (!texto)
        return std::nullopt;
    const std::string e = aparado(*texto);
    // An address of only zeros and colons, such as "00:00:00:00:00:00", identifies no card and
    // counts as none.
    if (e.empty() || e.find_first_not_of("0:") == std::string::npos)
        return std::nullopt;
    return e;
}

// The cards backed by a device, with their current address and, for the
// PC's own, the one each was made with.
std::vector<TPlaca> placasDeRede(const fs::path &placas)
{
    std::vector<TPlaca> out;
    const bool doKernel = ehSysfs(placas);
    // With an error code, a folder that cannot be opened yields an empty list instead of an
    // exception.
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(placas, ec)) {
        std::error_code ec2;
        // Loopback, bridges and other virtual interfaces have no `device` entry.
        if (!fs::exists(e.path() / "device", ec2))
            continue;
        const auto endereco = LeArquivoPequeno(e.path() / "address", 256);
        if (!endereco)
            continue;
        TPlaca placa;
        placa.endereco = aparado(*endereco);
        if (placa.endereco.empty() || placa.endereco.find_first_not_of("0:") == std::string::npos)
            continue;
        // The link's last component names the bus. A USB card stays in the list with `permanente`
        // empty, so it counts for IdentidadePdv but gives no mark: it can be moved from PC to PC.
        // An unreadable link gives an empty name, which is treated as not USB.
        const fs::path barramento = fs::read_symlink(e.path() / "device" / "subsystem", ec2);
        if (barramento.filename() != "usb") {
            // Whatever address is set on the card now (the network
            // manager's cloned or random one, a bond's), it was made with
            // one. A driver that keeps none: the current one when the
            // kernel says it is the one the card came with (a kernel too
            // old to say is taken at its word).
            if (const auto permanente = permanenteEm(placas, doKernel, e.path().filename().string())) {
                placa.permanente = *permanente;
            } else {
                const auto tipo = LeArquivoPequeno(e.path() / "addr_assign_type", 64);
                if (!tipo || aparado(*tipo) == "0")
                    placa.permanente = placa.endereco;
            }
        }
        out.push_back(std::move(placa));
    }
    return out;
}

// Resolving links gives one path, and so one identity, however the folder is reached. If that
// fails, for instance because the folder does not exist, the path is only made absolute and
// normalized.
std::string realDe(const fs::path &home)
{
    std::error_code ec;
    fs::path real = fs::canonical(home, ec);
    if (ec)
        real = fs::absolute(home, ec).lexically_normal();
    return real.string();
}

// Keeps the first 16 bytes of the SHA-256, written as 32 digits, the length IdentidadeValida
// requires. Changing the text hashed by the callers, even a prefix or a newline, changes the
// identity of existing installations.
std::string resumo(const std::string &base)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int n = 0;
    if (EVP_Digest(base.data(), base.size(), digest.data(), &n, EVP_sha256(), nullptr) != 1 || n < 16)
        throw std::runtime_error("não foi possível calcular a identidade do PDV");
    return hexa(digest.data(), 16);
}

// Bounds both the marks produced and the text accepted back: 64 marks of 32 digits with 63 commas
// take 2111 characters, within the 64 * 33 = 2112 that SeparaMarcas allows.
constexpr std::size_t kMaximoMarcas = 64;

} // namespace

std::string IdentidadePdv(const fs::path &home, const fs::path &placas)
{
    std::vector<std::string> enderecos;
    for (const TPlaca &p : placasDeRede(placas))
        enderecos.push_back(p.endereco);
    // Directory order is not fixed, so the addresses are sorted to make the hash repeatable; cards
    // sharing an address count once.
    std::sort(enderecos.begin(), enderecos.end());
    enderecos.erase(std::unique(enderecos.begin(), enderecos.end()), enderecos.end());
    std::string base = "zel-pdv\n";
    for (const std::string &e : enderecos)
        base += e + "\n";
    base += realDe(home);
    return resumo(base);
}

// One hash per card, so replacing one card leaves the marks of the others matching. The path is in
// each, which keeps two installations on the same PC apart.
std::vector<std::string> MarcasPdv(const fs::path &home, const fs::path &placas)
{
    const std::string real = realDe(home);
    std::vector<std::string> marcas;
    for (const TPlaca &p : placasDeRede(placas))
        if (!p.permanente.empty())
            marcas.push_back(resumo("zel-pdv-placa\n" + p.permanente + "\n" + real));
    // Without a usable card the folder alone gives the mark, so the list is never empty. Its
    // different prefix keeps it apart from the card marks.
    if (marcas.empty())
        marcas.push_back(resumo("zel-pdv-pasta\n" + real));
    std::sort(marcas.begin(), marcas.end());
    marcas.erase(std::unique(marcas.begin(), marcas.end()), marcas.end());
    // Cut after sorting, so the same marks survive whatever order the cards were listed in.
    if (marcas.size() > kMaximoMarcas)
        marcas.resize(kMaximoMarcas);
    return marcas;
}

// Does not apply placasDeRede's USB exclusion or its fallback to the current address.
std::optional<std::string> EnderecoPermanente(const fs::path &placas, const std::string &nome)
{
    return permanenteEm(placas, ehSysfs(placas), nome);
}

TIdentidadePdv IdentidadeDaCopia(const fs::path &home, const fs::path &placas)
{
    return {IdentidadePdv(home, placas), MarcasPdv(home, placas)};
}

std::string JuntaMarcas(const std::vector<std::string> &marcas)
{
    std::string out;
    for (const std::string &m : marcas)
        out += (out.empty() ? "" : ",") + m;
    return out;
}

// All or nothing: one malformed piece discards the whole list. Empty text and a trailing comma
// both produce an empty piece, so they give an empty list too.
std::vector<std::string> SeparaMarcas(const std::string &texto)
{
    std::vector<std::string> marcas;
    if (texto.size() > kMaximoMarcas * 33)
        return {};
    std::size_t inicio = 0;
    while (inicio <= texto.size()) {
        // Without another comma, find returns npos and the min turns it into the end of the text;
        // `inicio` then passes the size and the loop ends.
        const std::size_t fim = std::min(texto.find(',', inicio), texto.size());
        const std::string marca = texto.substr(inicio, fim - inicio);
        if (!IdentidadeValida(marca))
            return {};
        marcas.push_back(marca);
        inicio = fim + 1;
    }
    std::sort(marcas.begin(), marcas.end());
    marcas.erase(std::unique(marcas.begin(), marcas.end()), marcas.end());
    return marcas;
}

// Accepts exactly what resumo writes; uppercase digits are refused, since marks are compared as
// text.
bool IdentidadeValida(const std::string &texto)
{
    return texto.size() == 32 &&
           std::all_of(texto.begin(), texto.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Pending sales take precedence: with 3 pending and 10 sent, the text gives both counts and asks
// to send the rest first. The sent-only sentence needs nothing pending, and refused sales are
// added in either case.
std::string MensagemPdvDeOutro(const std::string &codPdv, int enviadas, int pendentes, int recusadas)
{
    std::string vendas;
    if (pendentes > 0)
        vendas = "Vendas feitas neste PDV: " + std::to_string(enviadas) + " já na retaguarda, " +
                 std::to_string(pendentes) +
                 " ainda por enviar. Feche o PDV e use \"Enviar Vendas\" no Lumaro até não faltar nenhuma.\r\n";
    else if (enviadas > 0)
        vendas = "As " + std::to_string(enviadas) +
                 " venda(s) feita(s) neste PDV já estão na retaguarda, com as suas notas; nenhuma falta enviar.\r\n";
    if (recusadas > 0)
        vendas += std::to_string(recusadas) + " venda(s) feita(s) neste PDV recusada(s) pela retaguarda: o número de "
                  "cada uma já é de uma venda do ponto de venda " + codPdv +
                  " (as notas saíram com os mesmos números). Elas ficam neste PDV e não vão de novo: o Suporte "
                  "Técnico lança cada uma na retaguarda e emite uma nota nova para ela (veja o log do servidor da "
                  "loja).\r\n";
    return "O ponto de venda " + codPdv +
           " já está em uso em outro computador. Este PDV é uma cópia dele (imagem de disco) e não pode mais "
           "vender: as vendas de um e do outro teriam os mesmos números.\r\n" +
           vendas + "Se este computador substitui o do ponto de venda " + codPdv +
           ": desligue o antigo e peça ao Suporte Técnico para executar no servidor da loja\r\n"
           "halvex --libera-ponto-venda " + codPdv + "\r\n"
           "e abra o PDV de novo. Se é um caixa a mais: " +
           (pendentes > 0 ? "depois de enviadas todas as vendas, " : "") +
           "instale-o com um banco de dados novo e outro ponto de venda.";
}

// A file that cannot be read is treated like a missing one; exceptions other than runtime_error
// still reach the caller.
std::optional<std::string> LeArquivoPequeno(const fs::path &arquivo, std::size_t limite)
{
    try {
        return ReadPlainFile(arquivo, limite);
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

std::optional<TRecusaPdv> LeRecusaPdv(const fs::path &home, const TIdentidadePdv &identidade)
{
    const auto texto = LeArquivoPequeno(home / kArquivoRecusaPdv, 64 * 1024);
    if (!texto)
        return std::nullopt;
    std::istringstream in(*texto);
    std::string ids;
    TRecusaPdv recusa;
    // The list of marks and the point of sale are required; the count on the third line is
    // optional.
    if (!std::getline(in, ids) || !std::getline(in, recusa.codPdv) || recusa.codPdv.empty())
        return std::nullopt;
    // The previous release kept the one identity it had.
    const std::vector<std::string> recusadas = SeparaMarcas(ids);
    // One match is enough, so the refusal still holds after some of the PC's cards are replaced.
    const bool minha = std::any_of(recusadas.begin(), recusadas.end(), [&](const std::string &m) {
        return m == identidade.legado ||
               std::find(identidade.marcas.begin(), identidade.marcas.end(), m) != identidade.marcas.end();
    });
    if (!minha)
        return std::nullopt;
    if (std::string enviadas; std::getline(in, enviadas)) {
        int n = 0;
        const auto [fim, erro] = std::from_chars(enviadas.data(), enviadas.data() + enviadas.size(), n);
        // The whole line must be a positive number: "12" is taken, while "12x" leaves the field as
        // it was and the refusal still stands.
        if (erro == std::errc{} && fim == enviadas.data() + enviadas.size() && n > 0)
            recusa.vendasEnviadas = n;
    }
    recusa.mensagem = MensagemPdvDeOutro(recusa.codPdv, recusa.vendasEnviadas);
    return recusa;
}

// Writes the three lines LeRecusaPdv reads: marks, point of sale, count. A failure is logged and
// returned as false, not thrown.
bool GravaRecusaPdv(const fs::path &home, const TIdentidadePdv &identidade, const TRecusaPdv &recusa)
{
    try {
        WriteFileWhole(home / kArquivoRecusaPdv,
                       JuntaMarcas(identidade.marcas) + "\n" + semQuebras(recusa.codPdv) + "\n" +
                           std::to_string(std::max(0, recusa.vendasEnviadas)) + "\n",
                       0640, true);
        return true;
    } catch (const std::exception &e) {
        WriteLog(std::string("Recusa do ponto de venda não guardada: ") + e.what());
        return false;
    }
}

// True only when a file was removed. A missing one gives false without a log entry, unlike other
// failures.
bool ApagaRecusaPdv(const fs::path &home)
{
    const fs::path arquivo = home / kArquivoRecusaPdv;
    if (::unlink(arquivo.c_str()) == 0)
        return true;
    if (errno != ENOENT)
        WriteLog("Recusa do ponto de venda não apagada: " + arquivo.string() + ": " + std::strerror(errno));
    return false;
}

} // namespace zel
