/*
 * Builds the module's settings by laying an optional INI file over the defaults built into
 * TFerrantSettings. Load reads the whole file, parses it into a table and has one Reader copy
 * fixed keys into their fields, checking numbers, flags and the state on the way. The [Portas] and
 * [PIX.<bank>] sections have open-ended names, so Load walks their entries itself. The first value
 * that fails a check throws, so a caller gets complete settings or none, never a half-read set.
 */
#include "module/boundary/ferrant_settings.h"

#include "nfe/config/configuracoes_nfe.h"
#include "nfe/webservices/ini_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zel::ferrant {

namespace {

// Blank-only text comes back empty, which the Reader methods treat like a key with no value. Inner
// spaces stay: " Cartao Vender \r" gives "Cartao Vender".
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Reads the keys of one file; every value is checked against its key's kind.
class Reader {
public:
    explicit Reader(const nfe::IniTable &ini) : m_ini(ini) {}

    // Text is taken without a check. Since an empty value keeps the default, the file cannot blank
    // out a text whose default is not empty.
    void text(const char *section, const char *key, std::string &out) const
    {
        if (const std::string value = raw(section, key); !value.empty())
            out = value;
    }

    // Both bounds are inclusive, and `out` is written only after every check has passed.
    void integer(const char *section, const char *key, int &out, int min, int max) const
    {
        const std::string value = raw(section, key);
        if (value.empty())
            return;
        int parsed = 0;
        const char *end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, parsed);
        // Three failures meet here: no number or one too big for int (ec), trailing characters
        // (ptr short of end, as in "12x"), and a value outside the range. from_chars takes no
        // leading plus sign, so "+5" is refused too.
        if (ec != std::errc{} || ptr != end || parsed < min || parsed > max)
            fail(section, key, value, "um número inteiro de " + std::to_string(min) + " a " + std::to_string(max));
        out = parsed;
    }

    // Decimal text with "." or "," as the separator, never the locale's.
    void decimal(const char *section, const char *key, double &out, double min, double max) const
    {
        std::string value = raw(section, key);
        if (value.empty())
            return;
        // The comma is replaced in a copy so that the error message still quotes the file's own
        // spelling. "5,1" parses as 5.1, while "1.234,5" becomes "1.234.5", stops at the second
        // point and is refused: thousands separators are not accepted.
        std::string normalised = value;
        for (char &c : normalised)
            if (c == ',')
                c = '.';
        double parsed = 0;
        const char *end = normalised.data() + normalised.size();
        const auto [ptr, ec] = std::from_chars(normalised.data(), end, parsed);
        // from_chars also reads "inf" and "nan". The finite test is needed because every
        // comparison with NaN is false, so the range test alone would let it through.
        if (ec != std::errc{} || ptr != end || !std::isfinite(parsed) || parsed < min || parsed > max)
            fail(section, key, value, "um número decimal");
        out = parsed;
    }

    // One of the 27 state abbreviations (upper case).
    void uf(const char *section, const char *key, std::string &out) const
    {
        const std::string value = raw(section, key);
        if (value.empty())
            return;
        // Lower case is accepted, and the upper-case form is what gets stored: "sp" is kept as
        // "SP".
        const std::string upper = nfe::upperAscii(value);
        if (nfe::CodigoDaUF(upper) == 0)
            fail(section, key, value, "a sigla de um estado");
        out = upper;
    }

    // Accepts a closed list of spellings in either case; anything else throws instead of counting
    // as false.
    void boolean(const char *section, const char *key, bool &out) const
    {
        const std::string value = raw(section, key);
        if (value.empty())
            return;
        const std::string upper = nfe::upperAscii(value);
        if (upper == "1" || upper == "S" || upper == "SIM" || upper == "TRUE")
            out = true;
        else if (upper == "0" || upper == "N" || upper == "NAO" || upper == "FALSE")
            out = false;
        else
            fail(section, key, value, "S ou N");
    }

private:
    std::string raw(const char *section, const char *key) const { return trimmed(m_ini.value(section, key)); }

    // Never returns, so the callers need no else branch before they store the parsed value.
    [[noreturn]] static void fail(const char *section, const char *key, const std::string &value,
                                  const std::string &expected)
    {
        throw std::runtime_error(std::string("Valor inválido em ") + TFerrantSettings::kFileName + ": [" + section +
                                 "] " + key + "=" + value + " (esperado " + expected + ")");
    }

    // Held by reference: the table must outlive the Reader, which Load ensures by declaring it
    // first.
    const nfe::IniTable &m_ini;
};

// Stands for "no upper limit" in the calls below; a number beyond int is still refused by the
// parse itself.
constexpr int kMaxInt = std::numeric_limits<int>::max();

} // namespace

TFerrantSettings TFerrantSettings::Load(const std::filesystem::path &folder)
{
    TFerrantSettings s;
    std::ifstream in(folder / kFileName, std::ios::binary);
    // A file that exists but cannot be opened also ends here, with the defaults and no error.
    if (!in)
        return s;
    std::ostringstream content;
    content << in.rdbuf();
    const nfe::IniTable ini(content.str());
    const Reader r(ini);

    r.text("NFe", "FormatoAlerta", s.nfe.FormatoAlerta);
    r.uf("NFe", "UF", s.nfe.UF);
    r.integer("NFe", "AguardarConsultaRet", s.nfe.AguardarConsultaRet, 0, kMaxInt);
    r.text("NFe", "QuebradeLinha", s.nfe.QuebradeLinha);
    r.integer("NFe", "IdCSRT", s.nfe.IdCSRT, 0, kMaxInt);

    r.decimal("DANFE", "MargemSuperior", s.danfe.MargemSuperior, 0, 100);
    r.decimal("DANFE", "MargemInferior", s.danfe.MargemInferior, 0, 100);
    r.decimal("DANFE", "MargemEsquerda", s.danfe.MargemEsquerda, 0, 100);
    r.decimal("DANFE", "MargemDireita", s.danfe.MargemDireita, 0, 100);
    r.integer("DANFE", "CasasDecimaisQuantidade", s.danfe.CasasDecimaisQuantidade, 0, 4);
    r.integer("DANFE", "CasasDecimaisValorUnitario", s.danfe.CasasDecimaisValorUnitario, 0, 10);
    r.integer("DANFE", "CasasDecimaisAliquota", s.danfe.CasasDecimaisAliquota, 0, 4);
    r.text("DANFE", "MascaraQuantidade", s.danfe.MascaraQuantidade);
    r.text("DANFE", "MascaraValorUnitario", s.danfe.MascaraValorUnitario);
    r.boolean("DANFE", "ImprimirDescAcrescItem", s.danfe.ImprimirDescAcrescItem);
    r.boolean("DANFE", "QrCodeLateral", s.danfe.QrCodeLateral);
    r.text("DANFE", "FonteItens", s.danfe.FonteItens);
    r.integer("DANFE", "TamanhoFonteItens", s.danfe.TamanhoFonteItens, 1, 72);
    r.text("DANFE", "Sistema", s.danfe.Sistema);

    r.text("Impressora", "Destino", s.impressora.Destino);
    r.text("Impressora", "PortaTef", s.impressora.PortaTef);

    r.text("Balanca", "Porta", s.balanca.Porta);
    // Unlike the other keys, a port with an empty value is an error here, not a request for the
    // default.
    if (const auto *portas = ini.section("Portas")) {
        for (const auto &entry : portas->entries) {
            const std::string key = nfe::upperAscii(entry.key);
            int number = 0;
            // The order of these tests matters: stoi runs only once the rest is known to be one to
            // three digits, so it can neither throw nor overflow. "com3" gives 3; "COM0", "COM"
            // and "COM1000" are refused.
            const bool ok = key.size() > 3 && key.size() <= 6 && key.rfind("COM", 0) == 0 &&
                            std::all_of(key.begin() + 3, key.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                            (number = std::stoi(key.substr(3))) > 0;
            if (!ok || entry.value.empty() || entry.value.front() != '/')
                throw std::runtime_error(std::string("Valor inválido em ") + kFileName + ": [Portas] " + entry.key +
                                         "=" + entry.value + " (esperado COMn=/dev/...)");
            // Numbers are the map's keys, so "COM7" and "COM007" name the same port and the later
            // line wins.
            s.portas[number] = entry.value;
        }
    }

    r.text("TEF", "NomeAplicacao", s.tef.NomeAplicacao);
    r.text("TEF", "RazaoSocial", s.tef.RazaoSocial);
    r.boolean("TEF", "MultiplosCartoes", s.tef.MultiplosCartoes);
    r.integer("TEF", "NumeroMaximoCartoes", s.tef.NumeroMaximoCartoes, 0, 99);
    r.boolean("TEF", "ExibirMsgAutenticacao", s.tef.ExibirMsgAutenticacao);
    r.boolean("TEF", "AutoFinalizarCupom", s.tef.AutoFinalizarCupom);
    r.integer("TEF", "EsperaSTS", s.tef.EsperaSTS, 0, 3600);
    r.decimal("TEF", "TrocoMaximo", s.tef.TrocoMaximo, 0, 1e9);
    r.boolean("TEF", "PayGoSuportaViasDiferenciadas", s.tef.PayGoSuportaViasDiferenciadas);
    r.boolean("TEF", "PayGoUtilizaSaldoTotalVoucher", s.tef.PayGoUtilizaSaldoTotalVoucher);
    r.boolean("TEF", "PayGoConfirmarTransacoesPendentes", s.tef.PayGoConfirmarTransacoesPendentes);
    r.boolean("TEF", "PayGoPerguntarCartaoDigitadoAposCancelarLeitura",
              s.tef.PayGoPerguntarCartaoDigitadoAposCancelarLeitura);
    r.text("TEF", "VeSPagueEnderecoIP", s.tef.VeSPagueEnderecoIP);
    r.text("TEF", "VeSPaguePorta", s.tef.VeSPaguePorta);
    r.text("TEF", "VeSPagueTransacaoCRT", s.tef.VeSPagueTransacaoCRT);
    r.text("TEF", "VeSPagueTransacaoCHQ", s.tef.VeSPagueTransacaoCHQ);
    r.text("TEF", "VeSPagueTransacaoCNC", s.tef.VeSPagueTransacaoCNC);
    r.text("TEF", "VeSPagueTransacaoReImpressao", s.tef.VeSPagueTransacaoReImpressao);
    r.text("TEF", "VeSPagueTransacaoPendente", s.tef.VeSPagueTransacaoPendente);

    r.text("TEF", "BibliotecaCliSiTef", s.tef.BibliotecaCliSiTef);
    r.text("TEF", "PathBackup", s.tef.PathBackup);
    r.text("TEF", "RaizPadrao", s.tef.RaizPadrao);

    r.integer("PIX", "CodCategoriaComerciante", s.pix.CodCategoriaComerciante, 0, 9999);
    r.text("PIX", "PastaCertificados", s.pix.PastaCertificados);
    r.text("PIX", "CAFile", s.pix.CAFile);
    r.text("PIX", "Servidor", s.pix.Servidor);
    for (const auto &secao : ini.sections()) {
        // The prefix matches in either case, and the length test drops a bare "PIX." with no bank
        // after it.
        if (secao.name.size() <= 4 || nfe::upperAscii(secao.name.substr(0, 4)) != "PIX.")
            continue;
        // The bank's name keeps the file's spelling: "[pix.BancoDoBrasil]" is stored under
        // "BancoDoBrasil". A section without usable lines still creates an entry, with an empty
        // list.
        auto &hosts = s.pix.HostsDosBancos[secao.name.substr(4)];
        for (const auto &entry : secao.entries)
            if (const std::string valor = trimmed(entry.value); !valor.empty())
                hosts.emplace_back(trimmed(entry.key), valor);
    }
    // The minimum of 1 makes an explicit 0 an error; leaving the value empty keeps the default.
    r.integer("PIX", "TimeOutTotal", s.pix.TimeOutTotal, 1, kMaxInt);
    r.integer("PIX", "TimeOutConexao", s.pix.TimeOutConexao, 1, kMaxInt);

    r.text("USB", "Elgin", s.usb.Elgin);
    r.text("USB", "Epson", s.usb.Epson);

    r.text("Validador", "IgnorarChar", s.validador.IgnorarChar);
    return s;
}

} // namespace zel::ferrant
