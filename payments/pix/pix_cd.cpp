#include "payments/pix/pix_cd.h"

#include "common/util/datetime.h"
#include "common/util/document_validators.h"
#include "common/util/text.h"
#include "payments/pix/br_code.h"
#include "payments/pix/psp.h"

#include <array>
#include <fstream>
#include <regex>

namespace zel::pix {

namespace {

constexpr std::array<const char *, 27> kUFs{"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                                             "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};

struct MaskRule {
    std::regex pattern;
    const char *replacement;
};

const std::vector<MaskRule> &maskRules()
{
    static const std::vector<MaskRule> rules = [] {
        const auto icase = std::regex::ECMAScript | std::regex::icase;
        std::vector<MaskRule> r;
        r.push_back({std::regex(R"x((Authorization:\s*)(Bearer\s+|Basic\s+)?[^\r\n]*)x", icase), "$1$2********"});
        r.push_back({std::regex(R"x(((?:x-sandbox-token|client_id|client_secret)\s*:\s*)[^\s\r\n",}]+)x", icase),
                     "$1********"});
        r.push_back({std::regex(R"x(("(?:access_token|refresh_token|client_id|client_secret|id_token)"\s*:\s*")[^"]*")x",
                                icase),
                     "$1********\""});
        r.push_back({std::regex(R"x(((?:^|[?&\s])(?:client_id|client_secret|gw-dev-app-key|access_token)=)[^&\s]*)x",
                                icase),
                     "$1********"});
        return r;
    }();
    return rules;
}

} // namespace

std::string MascararSegredosConhecidos(const std::string &line)
{
    std::string out = line;
    for (const MaskRule &rule : maskRules())
        out = std::regex_replace(out, rule.pattern, rule.replacement);
    return out;
}

void TZarPixRecebedor::SetNome(const std::string &value)
{
    m_nome = RemoverAcentosPix(PrimeirosCaracteres(Trim(value), 25));
}

void TZarPixRecebedor::SetCidade(const std::string &value)
{
    m_cidade = RemoverAcentosPix(PrimeirosCaracteres(Trim(value), 15));
}

void TZarPixRecebedor::SetCEP(const std::string &value)
{
    m_cep = OnlyDigits(value);
}

void TZarPixRecebedor::SetUF(const std::string &value)
{
    const std::string uf = Trim(value);
    if (uf == m_uf)
        return;
    if (!uf.empty()) {
        bool valid = false;
        for (const char *code : kUFs)
            valid = valid || uf == code;
        if (!valid)
            throw EZarPixException("UF inválida: " + uf);
    }
    m_uf = uf;
}

void TZarPixRecebedor::SetCodCategoriaComerciante(int value)
{
    if (value == m_mcc)
        return;
    if (value != 0 && (value < 100 || value > 9999))
        throw EZarPixException("MCC fora da Faixa, 0100-9999");
    m_mcc = value;
}

TZarPixCD::TZarPixCD(std::string name) : m_name(std::move(name)) {}

TZarPixCD::~TZarPixCD()
{
    if (m_psp != nullptr)
        m_psp->fPixCD = nullptr;
}

void TZarPixCD::forgetPSP(TZarPSP *psp)
{
    if (m_psp != psp)
        return;
    RegistrarLog("Removendo PSP: " + psp->m_attachedClassName + ", Nome: " + psp->Name(), 1);
    m_psp = nullptr;
}

void TZarPixCD::SetPSP(TZarPSP *psp)
{
    if (psp == m_psp)
        return;
    RegistrarLog(psp == nullptr ? std::string("Atribuindo PSP: Nil")
                                : std::string("Atribuindo PSP: ") + psp->ClassName() + ", Nome: " + psp->Name(),
                 1);
    TZarPSP *previous = m_psp;
    m_psp = nullptr;
    if (previous != nullptr && previous->fPixCD == this)
        previous->fPixCD = nullptr;
    if (psp != nullptr) {
        if (psp->fPixCD != nullptr && psp->fPixCD != this)
            psp->fPixCD->m_psp = nullptr;
        psp->fPixCD = this;
        psp->m_attachedClassName = psp->ClassName();
    }
    m_psp = psp;
}

void TZarPixCD::RegistrarLog(const std::string &ALinha, int aNivelLog)
{
    if (!QuandoGravarLog && (NivelLog < aNivelLog || ArqLOG.empty()))
        return;   // nobody reads it: no masking work on every send
    const std::string line = MascararSegredosConhecidos(ALinha);
    bool tratado = false;
    if (QuandoGravarLog) {
        try {
            QuandoGravarLog(line, tratado);
        } catch (...) {
            // A failing handler must not break the payment.
        }
    }
    if (tratado || NivelLog < aNivelLog || ArqLOG.empty())
        return;
    std::ofstream file(ArqLOG, std::ios::binary | std::ios::app);
    if (file)
        file << FormatDateTime("dd/mm/yy hh:nn:ss:zzz", Now()) << " - " << line << "\r\n";
}

std::string TZarPixCD::GerarQRCodeDinamico(const std::string &Location, const std::string &TxID, Currency Valor)
{
    std::string linha = "GerarQRCodeDinamico( " + Location;
    if (!TxID.empty())
        linha += ", " + TxID;
    if (Valor.raw() > 0)
        linha += ", " + ValorPixComoTexto(Valor);
    RegistrarLog(linha + " )", 1);

    std::string erros;
    if (Recebedor.Nome().empty())
        erros += "Nome do Recebedor não informado\r\n";
    if (Recebedor.Cidade().empty())
        erros += "Cidade do Recebedor não informada\r\n";
    if (!erros.empty()) {
        RegistrarLog("TZarPixCD: " + erros, 1);
        throw EZarPixException(erros);
    }
    try {
        TZarPIXQRCodeDinamico qr;
        qr.SetMerchantName(Recebedor.Nome());
        qr.SetMerchantCity(Recebedor.Cidade());
        qr.SetPostalCode(Recebedor.CEP());
        qr.SetURL(Location);
        if (!TxID.empty())
            qr.SetTxId(TxID);
        if (!Valor.isZero())
            qr.SetTransactionAmount(Valor);
        const std::string payload = qr.AsString();
        RegistrarLog("   " + payload, 1);
        return payload;
    } catch (const EZarPixException &e) {
        RegistrarLog(std::string("TZarPixCD: ") + e.what(), 1);
        throw;
    }
}

} // namespace zel::pix
