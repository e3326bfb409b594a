#include "sync_agent/lumaro_settings.h"

#include "common/db/banco_retaguarda.h"
#include "common/util/text.h"

#include <charconv>
#include <fstream>
#include <sstream>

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
    std::ifstream in(folder / kFileName, std::ios::binary);
    std::string line, section;
    bool temSuporte = false;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            temSuporte = temSuporte || section == "Suporte" || section == "Retaguarda";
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
    if (temSuporte) {
        std::error_code ec;
        std::filesystem::permissions(folder / kFileName, std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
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
