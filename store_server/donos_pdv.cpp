#include "store_server/donos_pdv.h"

#include "common/app/identidade_pdv.h"
#include "common/log/log.h"
#include "common/util/write_all.h"
#include "store_server/reply_json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    const auto texto = ReadPlainFile(arquivo, 16 << 20);
    if (!texto)
        return mapa;
    std::istringstream in(*texto);
    std::string linha;
    while (std::getline(in, linha)) {
        // banco, pdv, identity[, marks]
        const std::size_t a = linha.find('\t');
        const std::size_t b = a == std::string::npos ? a : linha.find('\t', a + 1);
        if (b == std::string::npos)
            continue;
        const std::size_t c = linha.find('\t', b + 1);
        TDono dono;
        dono.identidade = linha.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
        if (c != std::string::npos)
            dono.marcas = SeparaMarcas(linha.substr(c + 1));
        if (IdentidadeValida(dono.identidade))
            mapa[linha.substr(0, b)] = std::move(dono);
    }
    return mapa;
}

std::string TDonosPdv::texto(const TMapa &mapa)
{
    std::string out;
    for (const auto &[chave, dono] : mapa) {
        out += chave + "\t" + dono.identidade;
        if (!dono.marcas.empty())
            out += "\t" + JuntaMarcas(dono.marcas);
        out += "\n";
    }
    return out;
}

void TDonosPdv::recarrega()
{
    const fs::path arquivo = arquivoDe(m_home);
    const std::string versao = versaoDe(arquivo);
    if (m_lido && versao == m_versao)
        return;
    try {
        TMapa mapa = le(arquivo);
        if (!m_ilegivel.empty())
            WriteLog("Donos dos pontos de venda lidos de novo de " + arquivo.string() + ": " +
                     std::to_string(mapa.size()) + " ponto(s) de venda.");
        else if (m_lido)
            WriteLog("Donos dos pontos de venda relidos de " + arquivo.string() + " (halvex --libera-ponto-venda)");
        m_donos = std::move(mapa);
        m_versao = versao;
        m_lido = true;
        m_ilegivel.clear();
    } catch (const std::runtime_error &e) {
        // Never taken as empty nor written over: the holders it last held
        // still decide, and it is read again at the next question.
        if (m_ilegivel != e.what())
            WriteLog(std::string("Donos dos pontos de venda não lidos: ") + e.what() + " Valem os " +
                     std::to_string(m_donos.size()) +
                     " lidos por último; nenhum ponto de venda é registrado nem alterado até o arquivo poder ser "
                     "lido de novo.");
        m_ilegivel = e.what();
        m_lido = false;
    }
}

bool TDonosPdv::grava(const TMapa &novo, const std::string &pdv)
{
    try {
        const fs::path pasta = m_home / kPasta;
        if (::mkdir(pasta.c_str(), 0750) != 0 && errno != EEXIST)
            throw std::runtime_error("não foi possível criar " + pasta.string() + ": " + std::strerror(errno));
        WriteFileWhole(arquivoDe(m_home), texto(novo), 0640, true);
    } catch (const std::exception &e) {
        WriteLog("Ponto de venda " + PeerText(pdv) + " não registrado: " + e.what());
        return false;
    }
    m_donos = novo;
    m_versao = versaoDe(arquivoDe(m_home));
    return true;
}

bool TDonosPdv::Confere(const std::string &banco, const std::string &pdv, const std::string &identidade,
                        const std::vector<std::string> &marcas)
{
    if (!campoValido(banco) || !campoValido(pdv) || !IdentidadeValida(identidade))
        return true;
    const std::string chave = banco + "\t" + pdv;
    const TDono atual{identidade, marcas};
    std::lock_guard lock{m_mutex};
    recarrega();
    if (const auto it = m_donos.find(chave); it != m_donos.end()) {
        const TDono &dono = it->second;
        const bool mesmo =
            !marcas.empty() && !dono.marcas.empty()
                ? std::any_of(marcas.begin(), marcas.end(),
                              [&](const std::string &m) {
                                  return std::binary_search(dono.marcas.begin(), dono.marcas.end(), m);
                              })
                : dono.identidade == identidade;
        // The holder as it is now (a card added or removed, the previous
        // release's record) is kept, when the file can be written.
        if (!mesmo || marcas.empty() || dono == atual || !m_ilegivel.empty())
            return mesmo;
        TMapa novo = m_donos;
        novo[chave] = atual;
        if (grava(novo, pdv))
            WriteLog("Ponto de venda " + PeerText(pdv) + " do banco " + PeerText(banco) +
                     ": placas de rede do PDV atualizadas (" + JuntaMarcas(marcas) + ")");
        return true;
    }
    if (!m_ilegivel.empty()) {
        WriteLog("Ponto de venda " + PeerText(pdv) + " não registrado: " + m_ilegivel);
        return true;
    }
    if (m_donos.size() >= kMaximo) {
        WriteLog("Ponto de venda " + PeerText(pdv) + " não registrado: já há " + std::to_string(kMaximo) +
                 " pontos de venda em " + arquivoDe(m_home).string());
        return true;
    }
    TMapa novo = m_donos;
    novo[chave] = atual;
    if (grava(novo, pdv))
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
