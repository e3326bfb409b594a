#include "sync_agent/lumaro_settings.h"

#include "common/util/text.h"

#include <charconv>
#include <fstream>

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

} // namespace

TLumaroSettings TLumaroSettings::Load(const std::filesystem::path &folder)
{
    TLumaroSettings settings;
    std::ifstream in(folder / kFileName, std::ios::binary);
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
    }
    if (settings.tempoRespostaMin < 1)
        settings.tempoRespostaMin = 1;
    return settings;
}

std::string TLumaroSettings::BancoRetaguarda(const std::string &ip, const std::string &path) const
{
    std::string banco = trimmed(ip);
    if (portaRetaguarda != 0)
        banco += "/" + std::to_string(portaRetaguarda);
    return banco + ":" + trimmed(path);
}

} // namespace zel::lumaro
