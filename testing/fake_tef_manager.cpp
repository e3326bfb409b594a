/*
 * Plays the far side of a file exchange one step at a time, driven by the caller through poll(). A
 * request is read, journalled, checked against the ledger and matched to a rule, and its status
 * and answer are then queued complete, with the time each is due. Later polls write the queue out,
 * so replies are decided when the request arrives, not when they are written. An approved NSU
 * enters the ledger after its answer file exists, which ties the ledger to what the client could
 * have read.
 */
#include "testing/fake_tef_manager.h"

#include "common/util/cp1252.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zel::testing {

namespace fs = std::filesystem;

namespace {

// Splits each line at its first " = ", so a value may itself contain that text. Lines without it
// are dropped, and emplace keeps the first of two equal keys.
std::map<std::string, std::string> campos(const std::string &texto)
{
    std::map<std::string, std::string> m;
    std::istringstream in{texto};
    std::string linha;
    while (std::getline(in, linha)) {
        // The file is read in binary and getline stops at "\n" alone; a "\r" left here would turn
        // the header into "CRT\r", which no rule or comparison below would match.
        if (!linha.empty() && linha.back() == '\r')
            linha.pop_back();
        const auto pos = linha.find(" = ");
        if (pos != std::string::npos)
            m.emplace(linha.substr(0, pos), linha.substr(pos + 3));
    }
    return m;
}

// The map sorts its keys as text, which puts 000-000 first and 999-999 last among the numeric
// fields, whatever order they were set in.
std::string texto(const std::map<std::string, std::string> &m)
{
    std::string t;
    for (const auto &[k, v] : m)
        t += k + " = " + v + "\r\n";
    return t;
}

// A missing field and an empty one look the same to the callers.
std::string valorDe(const std::map<std::string, std::string> &m, const std::string &chave)
{
    const auto it = m.find(chave);
    return it == m.end() ? std::string{} : it->second;
}

void gravarAtomico(const fs::path &arquivo, const std::string &bytes)
{
    fs::path tmp = arquivo;
    tmp += ".fake-tmp";
    {
        // The inner scope closes the stream before the rename; otherwise the final name could
        // appear while bytes were still buffered.
        std::ofstream out{tmp, std::ios::binary | std::ios::trunc};
        out << bytes;
    }
    // This overload throws. In escrever() that happens before the ledger changes and before poll()
    // erases the action, so the action stays queued.
    fs::rename(tmp, arquivo);
}

} // namespace

std::string nomeEstadoNSU(FakeTefManager::EstadoNSU estado)
{
    switch (estado) {
    case FakeTefManager::EstadoNSU::pendente: return "pendente";
    case FakeTefManager::EstadoNSU::confirmado: return "confirmado";
    case FakeTefManager::EstadoNSU::naoConfirmado: return "nao_confirmado";
    case FakeTefManager::EstadoNSU::cancelado: return "cancelado";
    }
    return "?";
}

FakeTefManager::FakeTefManager(fs::path pasta, Clock &relogio) : m_pasta(std::move(pasta)), m_relogio(relogio)
{
    std::error_code ec;
    fs::create_directories(pastaReq(), ec);
    fs::create_directories(pastaResp(), ec);
}

void FakeTefManager::addRegra(FakeTefRegra regra)
{
    // Order counts: the first match wins, so a rule added after a matching "*" rule is not
    // reached.
    m_regras.push_back(std::move(regra));
}

void FakeTefManager::setScript(std::string_view script)
{
    std::string s{script};
    // Turning ";" into a line break lets one loop read both forms of script.
    std::replace(s.begin(), s.end(), ';', '\n');
    std::istringstream linhas{s};
    std::string linha;
    while (std::getline(linhas, linha)) {
        std::istringstream palavras{linha};
        std::string palavra;
        if (!(palavras >> palavra))
            continue;
        FakeTefRegra r;
        const auto cerquilha = palavra.find('#');
        // "CRT#2" gives header "CRT" and occurrence 2; plain "CRT" keeps occurrence 0. Without a
        // "#", substr takes the whole word.
        r.header = palavra.substr(0, cerquilha);
        if (cerquilha != std::string::npos)
            r.ocorrencia = std::stoi(palavra.substr(cerquilha + 1));
        while (palavras >> palavra) {
            const auto igual = palavra.find('=');
            if (igual == std::string::npos)
                continue;
            const std::string chave = palavra.substr(0, igual);
            std::string valor = palavra.substr(igual + 1);
            if (chave == "status") {
                // "late:9000" becomes status "late" with a delay of 9000 ms; plain "late" keeps
                // the default delay.
                const auto dois = valor.find(':');
                if (dois != std::string::npos) {
                    r.statusAtrasoMs = std::stoll(valor.substr(dois + 1));
                    valor = valor.substr(0, dois);
                }
                r.status = valor;
            } else if (chave == "answer") {
                r.resposta = valor;
            } else if (chave == "delay") {
                r.respostaAtrasoMs = std::stoll(valor);
            } else {
                // Any other key is a field of the answer. Words are split at spaces, so a value
                // writes them as "_": "030-000=SEM_SALDO" gives "SEM SALDO". A value that needs a
                // real underscore has to come through addRegra().
                std::replace(valor.begin(), valor.end(), '_', ' ');
                r.campos[chave] = valor;
            }
        }
        m_regras.push_back(std::move(r));
    }
}

// The reference points into m_regras or at m_padrao, so it must not be kept across a call that
// adds a rule.
const FakeTefRegra &FakeTefManager::regraPara(const std::string &header, int ocorrencia) const
{
    for (const FakeTefRegra &r : m_regras)
        if ((r.header == header || r.header == "*") && (r.ocorrencia == 0 || r.ocorrencia == ocorrencia))
            return r;
    return m_padrao;
}

std::vector<std::string> FakeTefManager::headers() const
{
    std::vector<std::string> h;
    for (const Requisicao &r : m_requisicoes)
        h.push_back(r.header);
    return h;
}

int FakeTefManager::pendentes() const
{
    return static_cast<int>(std::count_if(m_ledger.begin(), m_ledger.end(),
                                          [](const auto &p) { return p.second == EstadoNSU::pendente; }));
}

std::string FakeTefManager::ledgerJson() const
{
    nlohmann::ordered_json j;
    // Set explicitly so that an empty ledger still prints "nsus" as {} instead of leaving the key
    // out.
    j["nsus"] = nlohmann::ordered_json::object();
    for (const auto &[nsu, estado] : m_ledger)
        j["nsus"][nsu] = nomeEstadoNSU(estado);
    j["pendentes"] = pendentes();
    j["erros"] = m_erros;
    return j.dump();
}

void FakeTefManager::salvarLedger() const
{
    if (m_ledgerFile.empty())
        return;
    fs::path tmp = m_ledgerFile;
    tmp += ".tmp";
    {
        std::ofstream out{tmp, std::ios::binary | std::ios::trunc};
        out << ledgerJson() << "\n";
    }
    std::error_code ec;
    // With the error code a failed rename does not throw: the earlier snapshot stays in place and
    // the exchange goes on.
    fs::rename(tmp, m_ledgerFile, ec);
}

void FakeTefManager::registrar(const std::string &linha)
{
    if (m_journalFile.empty())
        return;
    // Opened and closed for each line, so a reader of the journal sees the entry as soon as this
    // returns.
    std::ofstream out{m_journalFile, std::ios::binary | std::ios::app};
    out << linha << "\n";
}

bool FakeTefManager::poll()
{
    bool fez = false;
    const fs::path req = pastaReq() / "intpos.001";
    std::error_code ec;
    if (fs::exists(req, ec)) {
        std::ifstream in{req, std::ios::binary};
        std::ostringstream bytes;
        bytes << in.rdbuf();
        in.close();
        // Removed before it is handled, so the next poll does not take the same request again.
        fs::remove(req, ec);
        tratarRequisicao(Cp1252ToUtf8(bytes.str()));
        // Relies on tratarRequisicao() adding exactly one entry on every path; back() is then this
        // request.
        m_requisicoes.back().bruto = bytes.str();
        fez = true;
    }
    const std::int64_t agora = m_relogio.steadyMs();
    for (auto it = m_acoes.begin(); it != m_acoes.end();) {
        const bool respostaPresente = fs::exists(pastaResp() / "intpos.001", ec);
        // An action not yet due is passed over, not waited for. With "status=late:9000 delay=500"
        // the answer goes out at 500 ms, well before the status at 9000 ms.
        if (it->quando <= agora && !(it->aposApagar && respostaPresente)) {
            escrever(*it);
            it = m_acoes.erase(it);
            fez = true;
            // One file per step: the client sees them in order.
            break;
        }
        ++it;
    }
    return fez;
}

void FakeTefManager::escrever(const Acao &acao)
{
    gravarAtomico(pastaResp() / acao.arquivo, Utf8ToCp1252(acao.texto));
    if (!acao.nsuAprovado.empty()) {
        // Assigned, not inserted: if a rule makes two answers carry the same NSU, the second puts
        // it back to pending.
        m_ledger[acao.nsuAprovado] = EstadoNSU::pendente;
        salvarLedger();
    }
}

void FakeTefManager::tratarRequisicao(const std::string &conteudo)
{
    const auto req = campos(conteudo);
    Requisicao r;
    r.header = valorDe(req, "000-000");
    // A missing or non-numeric id becomes 0.
    r.id = std::atoi(valorDe(req, "001-000").c_str());
    r.campos = req;
    m_requisicoes.push_back(r);
    nlohmann::ordered_json linha;
    linha["header"] = r.header;
    linha["id"] = r.id;
    linha["campos"] = req;
    registrar(linha.dump());

    // A new header starts at 0 and is raised before use, so its first request is occurrence 1.
    const int ocorrencia = ++m_contagem[r.header];
    const FakeTefRegra &regra = regraPara(r.header, ocorrencia);
    const std::string nsu = valorDe(req, "012-000");

    // Errors are recorded and saved but do not alter the reply, which still follows the rule.
    auto erro = [&](const std::string &texto) {
        m_erros.push_back(r.header + " " + nsu + ": " + texto);
        salvarLedger();
    };
    if (!nsu.empty() && (r.header == "CNF" || r.header == "NCN" || r.header == "CNC")) {
        const auto it = m_ledger.find(nsu);
        if (it == m_ledger.end()) {
            erro("NSU desconhecido");
        } else if (r.header == "CNF") {
            // A repeated CNF is accepted silently and leaves the state confirmed, unlike a
            // repeated NCN, which is an error.
            if (it->second == EstadoNSU::pendente)
                it->second = EstadoNSU::confirmado;
            else if (it->second != EstadoNSU::confirmado)
                erro("CNF de transação " + nomeEstadoNSU(it->second));
        } else if (r.header == "NCN") {
            if (it->second == EstadoNSU::pendente)
                it->second = EstadoNSU::naoConfirmado;
            else if (it->second == EstadoNSU::confirmado)
                erro("NCN após CNF");
            else if (it->second == EstadoNSU::naoConfirmado)
                erro("segundo NCN");
            else
                erro("NCN de transação cancelada");
        } else {
            if (it->second == EstadoNSU::confirmado)
                it->second = EstadoNSU::cancelado;
            else
                erro("CNC de transação " + nomeEstadoNSU(it->second));
        }
        salvarLedger();
    }

    const std::int64_t agora = m_relogio.steadyMs();
    const std::string id = std::to_string(r.id);
    if (regra.status != "none") {
        // A "foreign" status carries the next id: request 7 gets a status for 8.
        std::map<std::string, std::string> sts{{"000-000", r.header},
                                               {"001-000", regra.status == "foreign" ? std::to_string(r.id + 1) : id},
                                               {"999-999", "0"}};
        m_acoes.push_back({regra.status == "late" ? agora + regra.statusAtrasoMs : agora, "intpos.sts", texto(sts)});
    }
    // Other headers, such as CNF and NCN, end with the status file.
    if (r.header != "ADM" && r.header != "CRT" && r.header != "CDP" && r.header != "CNC")
        return;
    if (regra.resposta == "none" || regra.status == "foreign" || regra.status == "none")
        return;

    std::map<std::string, std::string> resp{{"000-000", r.header}, {"001-000", id}, {"999-999", "0"}};
    const std::string doc = valorDe(req, "002-000");
    if (!doc.empty())
        resp["002-000"] = doc;
    if (!valorDe(req, "003-000").empty())
        resp["003-000"] = valorDe(req, "003-000");
    // Stays empty except for an approved ADM or CRT; empty tells escrever() to leave the ledger
    // alone.
    std::string nsuAprovado;
    const bool aprova = regra.resposta != "decline";
    if (!aprova) {
        resp["009-000"] = "5";
        resp["030-000"] = "TRANSACAO NEGADA";
    } else if (r.header == "CDP") {
        resp["009-000"] = "0";
        resp["007-000"] = "12345678909";
    } else if (r.header == "CNC") {
        resp["009-000"] = "0";
        resp["010-000"] = valorDe(req, "010-000");
        resp["012-000"] = nsu;
        resp["025-000"] = nsu;
    } else {
        // Taken when the answer is built, so the numbers follow request order (1001, 1002) even if
        // delays reorder the writing.
        nsuAprovado = std::to_string(m_proximoNSU++);
        resp["009-000"] = regra.resposta == "p1" ? "P1" : "0";
        resp["010-000"] = "REDETESTE";
        resp["012-000"] = nsuAprovado;
        resp["013-000"] = "AUT" + nsuAprovado;
        resp["027-000"] = "FIN" + nsuAprovado;
        if (!valorDe(req, "011-000").empty())
            resp["011-000"] = valorDe(req, "011-000");
        resp["028-000"] = "3";
        resp["029-001"] = "\"COMPROVANTE " + r.header + " - VIA ESTABELECIMENTO\"";
        resp["029-002"] = "\"NSU: " + nsuAprovado + "\"";
        resp["029-003"] = "\"VALOR: " + valorDe(req, "003-000") + "\"";
        resp["029-004"] = "\"COMPROVANTE " + r.header + " - VIA CLIENTE\"";
        resp["029-005"] = "\"NSU: " + nsuAprovado + "\"";
        resp["029-006"] = "\"VALOR: " + valorDe(req, "003-000") + "\"";
    }
    // Applied last, so a rule can replace or remove any field set above, the id included.
    for (const auto &[chave, valor] : regra.campos) {
        if (valor == "-")
            resp.erase(chave);
        else
            resp[chave] = valor;
    }
    // The ledger must hold the NSU the client will send back. With "012-000=123" it records 123 in
    // place of the generated 1001, while the receipt lines keep 1001. If the field was removed,
    // 1001 stays.
    if (!nsuAprovado.empty() && resp.count("012-000"))
        nsuAprovado = resp["012-000"];
    const std::int64_t quando = agora + regra.respostaAtrasoMs;
    if (regra.resposta == "foreign") {
        auto alheia = resp;
        // Request 7 first gets an answer for 1007. The real one is queued behind it and waits
        // until the client deletes that file, so it cannot overwrite it unread.
        alheia["001-000"] = std::to_string(r.id + 1000);
        m_acoes.push_back({quando, "intpos.001", texto(alheia)});
        m_acoes.push_back({quando, "intpos.001", texto(resp), true, nsuAprovado});
    } else if (regra.resposta == "split") {
        // The first part has no 999-999 line and no NSU. The full answer later replaces it whether
        // or not the client removed it, and that write enters the NSU in the ledger.
        std::map<std::string, std::string> parte{{"000-000", r.header}, {"001-000", id}};
        if (resp.count("009-000"))
            parte["009-000"] = resp["009-000"];
        m_acoes.push_back({quando, "intpos.001", texto(parte)});
        // The rest arrives a few of the client's cycles later.
        m_acoes.push_back({quando + 700, "intpos.001", texto(resp), false, nsuAprovado});
    } else {
        m_acoes.push_back({quando, "intpos.001", texto(resp), false, nsuAprovado});
    }
}

} // namespace zel::testing
