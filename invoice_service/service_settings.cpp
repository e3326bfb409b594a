/*
 * Reads the service's ini file over the built-in defaults and judges the technical responsible's
 * CNPJ for the start. A value that fails its check does not stop Load: it adds a line to
 * `problems`, the default stays and reading goes on. The CNPJ is stored unchecked; ErroInicio and
 * AvisoInicio examine it afterwards. At most one of those two returns text, since the first needs
 * a filled CNPJ and the second an empty one.
 */
#include "invoice_service/service_settings.h"

#include "common/util/document_validators.h"
#include "nfe/webservices/ini_table.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace zel::cobrel {

namespace {

// Leaves `out` untouched on failure, so callers may use it only after a true result.
bool readInt(const std::string &text, long long min, long long max, long long &out)
{
    long long value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be the number: "8080x" parses as 8080 but stops before the x, so ptr
    // differs from end. A number too large for long long is refused through ec.
    if (ec != std::errc{} || ptr != end || value < min || value > max)
        return false;
    out = value;
    return true;
}

} // namespace

TServiceSettings TServiceSettings::Load(const std::filesystem::path &folder)
{
    TServiceSettings settings;
    std::ifstream in(folder / kFileName, std::ios::binary);
    // A file that cannot be opened yields plain defaults and no entry in `problems`.
    if (!in)
        return settings;
    std::ostringstream text;
    text << in.rdbuf();
    const nfe::IniTable ini(text.str());
    const auto problem = [&](const std::string &key, const std::string &value) {
        settings.problems += "Valor inválido em " + std::string(kFileName) + ": " + key + "=" + value + "\r\n";
    };

    settings.respTec.CNPJ = ini.value("RespTec", "CNPJ");
    settings.respTec.xContato = ini.value("RespTec", "Contato");
    settings.respTec.email = ini.value("RespTec", "Email");
    settings.respTec.fone = ini.value("RespTec", "Fone");

    if (const std::string positions = ini.value("CriptBin", "Posicoes"); !positions.empty())
        if (!settings.criptBin.setPositions(positions))
            problem("Posicoes", positions);
    if (const std::string replacement = ini.value("CriptBin", "Substituto"); !replacement.empty()) {
        // Exactly one printable ASCII byte passes; an accented letter in UTF-8 takes two bytes and
        // fails the size test.
        if (replacement.size() == 1 && replacement[0] > ' ' && replacement[0] < 0x7F)
            settings.criptBin.replacement = replacement[0];
        else
            problem("Substituto", replacement);
    }

    long long number = 0;
    if (const std::string port = ini.value("Servico", "Porta"); !port.empty()) {
        // The upper bound keeps the cast to 16 bits lossless; 0 is accepted too.
        if (readInt(port, 0, 65535, number))
            settings.port = static_cast<std::uint16_t>(number);
        else
            problem("Porta", port);
    }
    if (const std::string timeOut = ini.value("Servico", "TimeOut"); !timeOut.empty()) {
        // Zero is refused; the longest wait accepted is 600000 ms, ten minutes.
        if (readInt(timeOut, 1, 600000, number))
            settings.timeOutMs = static_cast<int>(number);
        else
            problem("TimeOut", timeOut);
    }
    if (const std::string timeOut = ini.value("Servico", "TimeOutAutorizacao"); !timeOut.empty()) {
        if (readInt(timeOut, 1, 600000, number))
            settings.timeOutAutorizacaoMs = static_cast<int>(number);
        else
            problem("TimeOutAutorizacao", timeOut);
    }
    if (const std::string schemas = ini.value("Servico", "SchemasNFe"); !schemas.empty())
        settings.schemaPackage = schemas;
    settings.caFile = ini.value("Servico", "CAFile");
    {
        std::string nome;
        // The added comma closes the last name. With "a, b", the first comma stores a, the space
        // finds `nome` empty and stores nothing, and the added comma stores b.
        for (const char c : ini.value("Servico", "Caixas") + ",") {
            if (c == ',' || c == ' ' || c == '\t') {
                if (!nome.empty())
                    settings.caixas.push_back(nome);
                nome.clear();
            } else {
                nome += c;
            }
        }
    }

    if (const std::string units = ini.value("Instalacao", "PastaUnidades"); !units.empty())
        settings.unitFolder = units;
    if (const std::string systemctl = ini.value("Instalacao", "Systemctl"); !systemctl.empty())
        settings.systemctl = systemctl;
    settings.conta.name = ini.value("Instalacao", "Conta");
    if (const std::string useradd = ini.value("Instalacao", "Useradd"); !useradd.empty())
        settings.conta.useradd = useradd;
    return settings;
}

std::string TServiceSettings::ErroInicio() const
{
    // An empty CNPJ passes here. Comparing the text with its digits refuses punctuation even when
    // the check digits are right.
    if (respTec.CNPJ.empty() || (OnlyDigits(respTec.CNPJ) == respTec.CNPJ && CNPJValido(respTec.CNPJ)))
        return {};
    return "CNPJ do responsável técnico inválido em " + std::string(kFileName) + " [RespTec] CNPJ=" + respTec.CNPJ
           + ": são 14 dígitos, sem pontuação, com os dígitos verificadores corretos. Ele vai assinado em toda "
             "NFC-e e a SEFAZ recusaria as notas; corrija-o e inicie o serviço de novo.";
}

std::string TServiceSettings::AvisoInicio() const
{
    if (!respTec.CNPJ.empty())
        return {};
    return "Aviso: " + std::string(kFileName) + " sem [RespTec] CNPJ: as NFC-e saem sem o grupo infRespTec "
           "(responsável técnico), que a SEFAZ pode exigir. Preencha CNPJ, Contato, Email e Fone em [RespTec] e "
           "inicie o serviço de novo.";
}

} // namespace zel::cobrel
