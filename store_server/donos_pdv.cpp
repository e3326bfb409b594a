#include "store_server/donos_pdv.h"

#include "common/app/identidade_pdv.h"
#include "common/log/log.h"
#include "common/util/write_all.h"
#include "store_server/reply_json.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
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

// Every write of the record (the server's, a release's) holds this lock on
// its folder while it reads what the record holds then, changes that and
// puts it back: none writes over another's change with what it read before.
// The folder is opened without following a link (a folder never blocks an
// open as a FIFO would); the group may read the folder and so hold the
// lock, so it is waited for a bounded time, after which the write is not
// done and says why.
class TTrancaDonos {
public:
    explicit TTrancaDonos(const fs::path &pasta)
    {
        m_fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("não foi possível abrir " + pasta.string() + ": " + std::strerror(errno));
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            const int erro = errno;
            if ((erro != EWOULDBLOCK && erro != EINTR) || std::chrono::steady_clock::now() >= limite) {
                ::close(m_fd);
                throw std::runtime_error(pasta.string() + " segue travada por outro processo: " +
                                         std::strerror(erro == EWOULDBLOCK ? EBUSY : erro));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~TTrancaDonos() { ::close(m_fd); }
    TTrancaDonos(const TTrancaDonos &) = delete;
    TTrancaDonos &operator=(const TTrancaDonos &) = delete;

private:
    int m_fd = -1;
};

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
        WriteFileWhole(arquivoDe(m_home), texto(novo), 0640, true);
    } catch (const std::exception &e) {
        WriteLog("Ponto de venda " + PeerText(pdv) + " não registrado: " + e.what());
        return false;
    }
    m_donos = novo;
    m_versao = versaoDe(arquivoDe(m_home));
    return true;
}

std::optional<TDonosPdv::TMapa> TDonosPdv::decide(const std::string &chave, const TDono &atual, bool &aceita,
                                                  std::string &registro)
{
    const std::string pdv = chave.substr(chave.find('\t') + 1);
    const std::string banco = chave.substr(0, chave.find('\t'));
    aceita = true;
    if (const auto it = m_donos.find(chave); it != m_donos.end()) {
        const TDono &dono = it->second;
        aceita = !atual.marcas.empty() && !dono.marcas.empty()
                     ? std::any_of(atual.marcas.begin(), atual.marcas.end(),
                                   [&](const std::string &m) {
                                       return std::binary_search(dono.marcas.begin(), dono.marcas.end(), m);
                                   })
                     : dono.identidade == atual.identidade;
        // The holder as it is now (a card added or removed, the previous
        // release's record) is kept, when the file can be written.
        if (!aceita || atual.marcas.empty() || dono == atual || !m_ilegivel.empty())
            return std::nullopt;
        registro = "Ponto de venda " + PeerText(pdv) + " do banco " + PeerText(banco) +
                   ": placas de rede do PDV atualizadas (" + JuntaMarcas(atual.marcas) + ")";
    } else if (!m_ilegivel.empty()) {
        WriteLog("Ponto de venda " + PeerText(pdv) + " não registrado: " + m_ilegivel);
        return std::nullopt;
    } else if (m_donos.size() >= kMaximo) {
        WriteLog("Ponto de venda " + PeerText(pdv) + " não registrado: já há " + std::to_string(kMaximo) +
                 " pontos de venda em " + arquivoDe(m_home).string());
        return std::nullopt;
    } else {
        registro = "Ponto de venda " + PeerText(pdv) + " do banco " + PeerText(banco) +
                   " registrado para o PDV de identidade " + atual.identidade;
    }
    TMapa novo = m_donos;
    novo[chave] = atual;
    return novo;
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
    bool aceita = true;
    std::string registro;
    if (!decide(chave, atual, aceita, registro))
        return aceita;
    // A change is decided again on what the record holds now, under its
    // lock: a release or another point of sale's holder written since the
    // last reading stays.
    std::optional<TTrancaDonos> tranca;
    try {
        const fs::path pasta = m_home / kPasta;
        if (::mkdir(pasta.c_str(), 0750) != 0 && errno != EEXIST)
            throw std::runtime_error("não foi possível criar " + pasta.string() + ": " + std::strerror(errno));
        tranca.emplace(pasta);
    } catch (const std::exception &e) {
        WriteLog("Ponto de venda " + PeerText(pdv) + " não registrado: " + e.what());
        return aceita;
    }
    m_lido = false;
    recarrega();
    registro.clear();
    const auto novo = decide(chave, atual, aceita, registro);
    if (novo && grava(*novo, pdv))
        WriteLog(registro);
    return aceita;
}

int TDonosPdv::Libera(const fs::path &home, const std::string &pdv)
{
    const fs::path arquivo = arquivoDe(home);
    // No folder, no holder; else what the record holds now is changed,
    // under the lock the running server's writes take too.
    struct stat st{};
    if (::lstat(arquivo.parent_path().c_str(), &st) != 0 && errno == ENOENT)
        return 0;
    const TTrancaDonos tranca(arquivo.parent_path());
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
