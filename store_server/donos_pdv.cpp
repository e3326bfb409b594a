#include "store_server/donos_pdv.h"

#include "common/app/identidade_pdv.h"
#include "common/log/log.h"
#include "common/util/write_all.h"
#include "store_server/reply_json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace zel::halvex {

namespace fs = std::filesystem;

namespace {

// A point-of-sale code or database name that fits one field of a line.
bool campoValido(const std::string &texto)
{
    if (texto.empty() || texto.size() > 200)
        return false;
    for (const char c : texto)
        if (c == '\t' || c == '\n' || c == '\r' || c == '\0')
            return false;
    return true;
}

fs::path arquivoDe(const fs::path &home)
{
    return home / TDonosPdv::kPasta / TDonosPdv::kArquivo;
}

std::string versaoDe(const fs::path &arquivo)
{
    struct stat st{};
    if (::lstat(arquivo.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
}

} // namespace

TDonosPdv::TDonosPdv(fs::path home) : m_home(std::move(home)) {}

TDonosPdv::TMapa TDonosPdv::le(const fs::path &arquivo)
{
    TMapa mapa;
    const auto texto = LeArquivoPequeno(arquivo, 16 << 20);
    if (!texto)
        return mapa;
    std::istringstream in(*texto);
    std::string linha;
    while (std::getline(in, linha)) {
        // banco, pdv, identity
        const std::size_t a = linha.find('\t');
        const std::size_t b = a == std::string::npos ? a : linha.find('\t', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string identidade = linha.substr(b + 1);
        if (IdentidadeValida(identidade))
            mapa[linha.substr(0, b)] = identidade;
    }
    return mapa;
}

std::string TDonosPdv::texto(const TMapa &mapa)
{
    std::string out;
    for (const auto &[chave, identidade] : mapa)
        out += chave + "\t" + identidade + "\n";
    return out;
}

void TDonosPdv::recarrega()
{
    const std::string versao = versaoDe(arquivoDe(m_home));
    if (versao == m_versao)
        return;
    if (!m_versao.empty())
        WriteLog("Donos dos pontos de venda relidos de " + arquivoDe(m_home).string() +
                 " (halvex --libera-ponto-venda)");
    m_donos = le(arquivoDe(m_home));
    m_versao = versao;
}

bool TDonosPdv::Confere(const std::string &banco, const std::string &pdv, const std::string &identidade)
{
    if (!campoValido(banco) || !campoValido(pdv) || !IdentidadeValida(identidade))
        return true;
    const std::string chave = banco + "\t" + pdv;
    std::lock_guard lock{m_mutex};
    recarrega();
    if (const auto it = m_donos.find(chave); it != m_donos.end())
        return it->second == identidade;
    if (m_donos.size() >= kMaximo) {
        WriteLog("Ponto de venda " + PeerText(pdv) + " não registrado: já há " + std::to_string(kMaximo) +
                 " pontos de venda em " + arquivoDe(m_home).string());
        return true;
    }
    TMapa novo = m_donos;
    novo[chave] = identidade;
    try {
        const fs::path pasta = m_home / kPasta;
        if (::mkdir(pasta.c_str(), 0750) != 0 && errno != EEXIST)
            throw std::runtime_error("não foi possível criar " + pasta.string() + ": " + std::strerror(errno));
        WriteFileWhole(arquivoDe(m_home), texto(novo), 0640, true);
    } catch (const std::exception &e) {
        WriteLog("Ponto de venda " + PeerText(pdv) + " não registrado: " + e.what());
        return true;
    }
    m_donos = std::move(novo);
    m_versao = versaoDe(arquivoDe(m_home));
    WriteLog("Ponto de venda " + PeerText(pdv) + " do banco " + PeerText(banco) +
             " registrado para o PDV de identidade " + identidade);
    return true;
}

int TDonosPdv::Libera(const fs::path &home, const std::string &pdv)
{
    const fs::path arquivo = arquivoDe(home);
    TMapa mapa = le(arquivo);
    int liberados = 0;
    for (auto it = mapa.begin(); it != mapa.end();) {
        if (it->first.substr(it->first.find('\t') + 1) == pdv) {
            it = mapa.erase(it);
            ++liberados;
        } else {
            ++it;
        }
    }
    if (liberados > 0) {
        // Run as root, the file stays the service account's, which owns
        // the folder and goes on reading and writing it.
        std::optional<std::pair<uid_t, gid_t>> dono;
        struct stat pasta {};
        if (::geteuid() == 0 && ::stat(arquivo.parent_path().c_str(), &pasta) == 0)
            dono = std::make_pair(pasta.st_uid, pasta.st_gid);
        WriteFileWhole(arquivo, texto(mapa), 0640, true, dono);
    }
    return liberados;
}

} // namespace zel::halvex
