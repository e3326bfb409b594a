#include "sync_agent/lumaro_settings.h"

#include "common/app/group_share.h"
#include "common/db/banco_retaguarda.h"
#include "common/util/text.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::lumaro {

namespace {

std::string trimmed(std::string text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

template <class T>
void numero(const std::string &text, T &target)
{
    T value{};
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && ptr == text.data() + text.size())
        target = value;
}

bool dataIso(const std::string &text, std::chrono::year_month_day &target)
{
    int y = 0;
    unsigned m = 0, d = 0;
    char s1 = 0, s2 = 0;
    std::istringstream in(text);
    if (!(in >> y >> s1 >> m >> s2 >> d) || s1 != '-' || s2 != '-' || !in.eof())
        return false;
    const std::chrono::year_month_day data{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    if (!data.ok())
        return false;
    target = data;
    return true;
}

void coeficientes(const std::string &text, TSuporteSettings &suporte)
{
    TSuporteSettings lido = suporte;
    std::istringstream in(text);
    std::string parte;
    std::size_t i = 0;
    while (std::getline(in, parte, ',')) {
        parte = trimmed(parte);
        int valor = 0;
        auto [ptr, ec] = std::from_chars(parte.data(), parte.data() + parte.size(), valor);
        if (i >= lido.coeficientes.size() || ec != std::errc() || ptr != parte.data() + parte.size())
            return;
        lido.coeficientes[i++] = valor;
    }
    // A partial or divide-by-zero list is ignored whole: a password built
    // from half-read settings would lock support out without a clue.
    if (i == lido.coeficientes.size() && lido.Valido())
        suporte = lido;
}

// Far above any settings file: a bigger one is not one.
constexpr std::size_t kMaxSettingsSize = 1 << 20;

// A file with a [Suporte] or [Retaguarda] section holds what the support
// password and the back-office login are made of.
bool holdsSecrets(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line == "[Suporte]" || line == "[Retaguarda]")
            return true;
    }
    return false;
}

// The settings file's text; empty when there is none. Never through a
// link (two accounts of the store may write the folder), and a file that
// is there but cannot be read is an error naming it: the defaults would
// point the agent at a back office nobody serves. What it holds is kept
// to the key files' rule: in a folder shared with its group the group's to
// read (0640, the folder's group), so the store's other accounts run the
// agent with the same settings; elsewhere its owner's alone (0600).
std::string readSettingsFile(const std::filesystem::path &file, bool &comSegredos)
{
    const auto why = [&](SharedFileFault fault, int error) {
        std::string reason;
        switch (fault) {
        case SharedFileFault::Open:
            reason = error == ELOOP ? std::string("é um link") : std::string(std::strerror(error));
            break;
        case SharedFileFault::NotPlain:
            reason = "não é um arquivo comum";
            break;
        case SharedFileFault::Read:
            reason = std::strerror(error);
            break;
        case SharedFileFault::TooLarge:
            reason = "grande demais para um arquivo de configurações";
            break;
        }
        return "Não foi possível ler " + file.string() + ": " + reason;
    };
    std::optional<SharedFile> read = ReadSharedFile(file, kMaxSettingsSize, why, "o Lumaro", "como root chgrp e chmod 640");
    if (!read)
        return {};
    const int fd = read->fd();
    struct stat &st = read->stat();
    const std::optional<gid_t> group = read->group();
    std::string text = std::move(read->text());
    comSegredos = holdsSecrets(text);
    // One of ours in the shared folder with another group (copied in, or
    // written before the folder was shared): the group's, as the key is.
    if (group && st.st_uid == ::geteuid() && st.st_gid != *group &&
        ::fchown(fd, static_cast<uid_t>(-1), *group) == 0)
        ::fstat(fd, &st);
    bool groups = false;
    const KeyFileState state = CheckKeyFile(fd, st, group, &groups);
    if (comSegredos && state == KeyFileState::OthersMayRead && st.st_uid == ::geteuid())
        ::fchmod(fd, KeyFileMode(groups));
    return text;
}

} // namespace

TLumaroSettings TLumaroSettings::Load(const std::filesystem::path &folder)
{
    TLumaroSettings settings;
    settings.pasta = folder;
    try {
        settings.chaveLoja = net::StoreKey::FromFolder(folder);
    } catch (const std::exception &e) {
        settings.erroChave = e.what();
    }
    bool comSegredos = false;
    std::istringstream in(readSettingsFile(folder / kFileName, comSegredos));
    std::string line, section;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        if (section == "Servidor" && key == "Porta")
            numero(value, settings.portaServidor);
        else if (section == "Servidor" && key == "TempoResposta")
            numero(value, settings.tempoRespostaMin);
        else if (section == "Servidor" && key == "EsperaConexao")
            numero(value, settings.esperaConexaoMs);
        else if (section == "Retaguarda" && key == "Porta")
            numero(value, settings.portaRetaguarda);
        else if (section == "Retaguarda" && key == "Usuario")
            settings.usuarioRetaguarda = value;
        else if (section == "Retaguarda" && key == "Senha")
            settings.senhaRetaguarda = value;
        else if (section == "Suporte" && key == "DataReferencia")
            dataIso(value, settings.suporte.dataReferencia);
        else if (section == "Suporte" && key == "Coeficientes")
            coeficientes(value, settings.suporte);
    }
    if (settings.tempoRespostaMin < 1)
        settings.tempoRespostaMin = 1;
    return settings;
}

std::string TLumaroSettings::BancoRetaguarda(const std::string &ip, const std::string &path) const
{
    return db::NomeBancoRetaguarda(ip, portaRetaguarda, path);
}

db::ConnectionParams TLumaroSettings::ParamsRetaguarda(const std::string &ip, const std::string &path) const
{
    db::ConnectionParams p;
    p.database = BancoRetaguarda(ip, path);
    if (!usuarioRetaguarda.empty()) {
        p.user = usuarioRetaguarda;
        p.password = senhaRetaguarda;
    }
    return p;
}

} // namespace zel::lumaro
