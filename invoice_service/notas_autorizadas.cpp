#include "invoice_service/notas_autorizadas.h"

#include "common/util/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zel::cobrel {

namespace {

/// The integer a series or number text holds, without leading zeros; empty
/// when it holds anything but digits (blanks around them aside).
std::string inteiro(const std::string &texto)
{
    const std::string t = Trim(texto);
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos)
        return {};
    return std::to_string(std::stoll(t));
}

void falha(const std::string &o_que, const std::filesystem::path &arquivo)
{
    throw std::runtime_error("Não foi possível " + o_que + " " + arquivo.string() + ": " + std::strerror(errno));
}

} // namespace

TNotasAutorizadas::TNotasAutorizadas(std::filesystem::path pasta) : m_pasta(std::move(pasta)) {}

std::string TNotasAutorizadas::Chave(const sale::TNota &nota)
{
    const std::string cnpj = OnlyDigits(nota.FilialCnpj);
    const std::string serie = inteiro(nota.Serie);
    const std::string numero = inteiro(nota.Numero);
    if (cnpj.empty() || serie.empty() || numero.empty())
        return {};
    return cnpj + "-" + std::to_string(nota.FilialAmbienteNFe) + "-" + serie + "-" + numero;
}

std::optional<std::string> TNotasAutorizadas::Resposta(const std::string &chave) const
{
    if (chave.empty())
        return std::nullopt;
    std::ifstream in(m_pasta / (chave + ".json"), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream texto;
    texto << in.rdbuf();
    if (texto.str().empty())
        return std::nullopt;
    return texto.str();
}

void TNotasAutorizadas::Guarda(const std::string &chave, const std::string &resposta, bool noDisco) const
{
    if (chave.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(m_pasta, ec);
    const auto destino = m_pasta / (chave + ".json");
    const auto temporario = m_pasta / (chave + ".json.tmp");
    const int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        falha("criar", temporario);
    std::size_t escrito = 0;
    while (escrito < resposta.size()) {
        const ssize_t n = ::write(fd, resposta.data() + escrito, resposta.size() - escrito);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            falha("gravar", temporario);
        }
        escrito += static_cast<std::size_t>(n);
    }
    if (noDisco && ::fsync(fd) != 0) {
        ::close(fd);
        falha("gravar", temporario);
    }
    ::close(fd);
    if (::rename(temporario.c_str(), destino.c_str()) != 0)
        falha("renomear", temporario);
    // The rename itself reaches the disk with the folder.
    if (!noDisco)
        return;
    if (const int dir = ::open(m_pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace zel::cobrel
