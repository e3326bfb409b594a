/*
 * Turns a folder's store key and its INI file into the settings the store server runs on, and
 * answers which back-office databases it serves. Load starts from the defaults and overwrites a
 * setting when the file gives a usable value; a bad number or network list keeps the default and
 * adds a line to the problems text. Once the values are read, the file's own permissions are
 * checked, since it can hold the back-office password. The database list built here is what the
 * lookups at the end search, and the dispatcher uses them to replace a client's spelling with the
 * configured one.
 */
#include "store_server/halvex_settings.h"

#include "common/db/banco_retaguarda.h"
#include "nfe/webservices/ini_table.h"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace zel::halvex {

namespace {

std::string trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string{text};
}

} // namespace

THalvexSettings THalvexSettings::Load(const std::filesystem::path &folder)
{
    THalvexSettings settings;
    // Set before the early return below, so a folder without an INI file still gets the module's
    // record of which copy holds each point of sale.
    settings.pasta = folder;
    try {
        // A key that fails to load does not stop the reading: its text is kept, the key stays
        // unset, and ServiceCreate then refuses to start unless LinkAberto is 1.
        settings.chaveLoja = net::StoreKey::FromFolder(folder, &settings.problems);
    } catch (const std::exception &e) {
        settings.erroChave = e.what();
    }
    const std::filesystem::path file = folder / kFileName;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return settings;
    std::ostringstream text;
    text << in.rdbuf();
    const nfe::IniTable ini(text.str());
    const auto problem = [&](const std::string &key, const std::string &value) {
        settings.problems += "Valor inválido em " + std::string(kFileName) + ": " + key + "=" + value + "\r\n";
    };

    if (const std::string porta = ini.value("Servidor", "Porta"); !porta.empty()) {
        int value = 0;
        const auto [end, ec] = std::from_chars(porta.data(), porta.data() + porta.size(), value);
        // The parse must reach the end of the text, so "8080x" is refused. The upper bound keeps
        // the cast from wrapping: 70000 would become port 4464.
        if (ec == std::errc{} && end == porta.data() + porta.size() && value >= 0 && value <= 65535)
            settings.porta = static_cast<std::uint16_t>(value);
        else
            problem("Porta", porta);
    }
    if (const std::string endereco = ini.value("Servidor", "Endereco"); !endereco.empty())
        settings.endereco = endereco;
    if (const std::string redes = ini.value("Servidor", "RedesPermitidas"); !redes.empty()) {
        std::string invalid;
        if (auto parsed = TRedesPermitidas::Parse(redes, &invalid))
            settings.redesPermitidas = std::move(*parsed);
        else
            problem("RedesPermitidas", invalid);
    }

    // Reads a [Servidor] number from 0 to max and hands it to apply. Empty text changes nothing; a
    // sign error, trailing text or overflow is reported and the default stays.
    const auto number = [&](const char *key, long long max, auto apply) {
        const std::string text = ini.value("Servidor", key);
        if (text.empty())
            return;
        long long value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc{} && end == text.data() + text.size() && value >= 0 && value <= max)
            apply(value);
        else
            problem(key, text);
    };
    constexpr long long kDay = 24 * 60 * 60;
    number("MaxConexoes", 100000, [&](long long v) { settings.limites.maxConnections = static_cast<std::size_t>(v); });
    number("TempoOcioso", kDay, [&](long long v) { settings.limites.idleTimeout = std::chrono::seconds(v); });
    number("BytesEmTransito", 1LL << 40,
           [&](long long v) { settings.limites.maxBytesInFlight = static_cast<std::size_t>(v); });
    number("TempoEnvio", kDay, [&](long long v) { settings.limites.sendTimeout = std::chrono::seconds(v); });
    number("CargasSimultaneas", 100000, [&](long long v) { settings.cargasSimultaneas = static_cast<std::size_t>(v); });
    number("LinkAberto", 1, [&](long long v) { settings.linkAberto = v == 1; });
    // At least 1 KiB; at most a quarter of the frame's cap.
    number("ParteCargaKB", 16 * 1024, [&](long long v) {
        // Zero passes the range check of number, so it is refused here. A value of 512 gives
        // 524288 bytes.
        if (v > 0)
            settings.tamanhoParteCarga = static_cast<std::size_t>(v) * 1024;
        else
            problem("ParteCargaKB", "0");
    });

    std::string bancos = ini.value("Retaguarda", "Bancos");
    while (!bancos.empty()) {
        const std::size_t cut = bancos.find(';');
        // trimmed returns its own string, which must happen before the next line replaces the text
        // the view points into. "a.fdb; b.fdb;" yields "a.fdb", then "b.fdb"; blank pieces are
        // dropped.
        std::string banco = trimmed(std::string_view{bancos}.substr(0, cut));
        bancos = cut == std::string::npos ? std::string{} : bancos.substr(cut + 1);
        if (!banco.empty())
            settings.bancos.push_back(std::move(banco));
    }
    if (const std::string usuario = ini.value("Retaguarda", "Usuario"); !usuario.empty())
        settings.usuario = usuario;
    // Walks the entries instead of asking for the value, so a Senha that is present but empty
    // still replaces the default. With several, the last one wins.
    if (const auto *section = ini.section("Retaguarda")) {
        for (const auto &entry : section->entries)
            if (nfe::equalsNoCase(entry.key, "Senha"))
                settings.senha = entry.value;
    }
    if (const std::string origem = ini.value("Retaguarda", "OrigemBandeira"); !origem.empty())
        settings.origemBandeira = origem;

    if (const std::string units = ini.value("Instalacao", "PastaUnidades"); !units.empty())
        settings.unitFolder = units;
    if (const std::string systemctl = ini.value("Instalacao", "Systemctl"); !systemctl.empty())
        settings.systemctl = systemctl;
    settings.conta.name = ini.value("Instalacao", "Conta");
    if (const std::string useradd = ini.value("Instalacao", "Useradd"); !useradd.empty())
        settings.conta.useradd = useradd;

    // A file of its own is narrowed to its owner. An installed service
    // reads root's file through its group (root runs what its [Instalacao]
    // names, so the service must not be able to change it): there only
    // others are checked, and to root the group of the service's account
    // (as INSTALL leaves it, 0640) is no other user.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        const bool own = st.st_uid == ::geteuid();
        // For the owner any group or other bit counts (0077); for another user's file group
        // reading is tolerated (0027), so root's 0640 passes.
        mode_t open = own ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IRWXO);
        if (own && st.st_uid == 0) {
            const std::string conta = settings.conta.name.empty() ? kContaPadrao : settings.conta.name;
            // Group reading is dropped from the mask only when the file's group is the account's
            // primary group and not root's: 0640 against 0037 leaves nothing to fix.
            if (const passwd *p = ::getpwnam(conta.c_str()); p && p->pw_gid == st.st_gid && p->pw_gid != 0)
                open &= ~S_IRGRP;
        }
        if ((st.st_mode & open) != 0) {
            if (own && ::chmod(file.c_str(), S_IRUSR | S_IWUSR) == 0)
                settings.problems += std::string(kFileName) + " podia ser lido por outros usuários: modo ajustado para 0600\r\n";
            else
                settings.problems += std::string(kFileName) + " pode ser lido por outros usuários e o modo não pôde ser ajustado\r\n";
        }
    }
    return settings;
}

// Compares both names in their comparable form and returns the configured spelling of the first
// match. Empty means not served, which is unambiguous because Load stores no blank entry.
std::string THalvexSettings::BancoServido(const std::string &database) const
{
    if (database.empty())
        return {};
    const std::string procurado = db::NomeBancoComparavel(database);
    for (const std::string &banco : bancos)
        if (db::NomeBancoComparavel(banco) == procurado)
            return banco;
    return {};
}

bool THalvexSettings::Serves(const std::string &database) const
{
    return !BancoServido(database).empty();
}

} // namespace zel::halvex
