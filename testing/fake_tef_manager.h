#pragma once

#include "common/util/clock.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zel::testing {

/// What the fake does with one request, chosen by header and occurrence.
struct FakeTefRegra {
    std::string header;       // "CRT", "ATV", ... ("*" any)
    int ocorrencia = 0;       // 1-based count of that header; 0 any
    std::string status = "ok";       // ok | late | none | foreign
    std::int64_t statusAtrasoMs = 10000;
    std::string resposta = "approve"; // approve | decline | p1 | none | foreign | split
    std::int64_t respostaAtrasoMs = 0;
    std::map<std::string, std::string> campos; // "NNN-NNN" -> value ("-" removes)
};

/// A file-exchange TEF manager for tests: reads <pasta>/req/intpos.001,
/// writes <pasta>/resp/intpos.sts and (ADM, CRT, CDP, CNC) the answer
/// <pasta>/resp/intpos.001, each by a temporary file and a rename, as a
/// script says. It journals every request and keeps a ledger per NSU:
/// pending, confirmed, not confirmed, or cancelled after its confirmation.
/// An NCN after a CNF, a second NCN, or an NSU it never approved is an
/// error. poll() does one step, so a test can run it between two cycles of
/// the code under test (ManualClock's sleep hook); the program fake-tef-gp
/// runs it on inotify events.
class FakeTefManager {
public:
    enum class EstadoNSU { pendente, confirmado, naoConfirmado, cancelado };
    struct Requisicao {
        std::string header;
        int id = 0;
        std::map<std::string, std::string> campos;
        std::string bruto; // the bytes of the request file
    };

    FakeTefManager(std::filesystem::path pasta, Clock &relogio);

    /// Rules, one per line or ";": "CRT#2 answer=decline status=late:9000
    /// delay=500 012-000=123". The first rule matching a request applies;
    /// without one the request gets status ok and an approval.
    void setScript(std::string_view script);
    void addRegra(FakeTefRegra regra);
    void setJournalFile(std::filesystem::path arquivo) { m_journalFile = std::move(arquivo); }
    void setLedgerFile(std::filesystem::path arquivo) { m_ledgerFile = std::move(arquivo); }

    /// Handles a new request and writes the files that are due. True when
    /// it did anything.
    bool poll();
    /// True while a scheduled file still waits to be written.
    bool ocupado() const { return !m_acoes.empty(); }

    const std::vector<Requisicao> &requisicoes() const { return m_requisicoes; }
    std::vector<std::string> headers() const;
    const std::map<std::string, EstadoNSU> &ledger() const { return m_ledger; }
    const std::vector<std::string> &erros() const { return m_erros; }
    int pendentes() const;
    std::string ledgerJson() const;

    /// The request and answer folder names.
    std::filesystem::path pastaReq() const { return m_pasta / "req"; }
    std::filesystem::path pastaResp() const { return m_pasta / "resp"; }

private:
    struct Acao {
        std::int64_t quando = 0;
        std::string arquivo;  // file name in resp/
        std::string texto;    // UTF-8 lines
        bool aposApagar = false; // write only once the current answer is gone
        std::string nsuAprovado; // entered in the ledger when written
    };

    void tratarRequisicao(const std::string &texto);
    void escrever(const Acao &acao);
    void registrar(const std::string &linha);
    void salvarLedger() const;
    const FakeTefRegra &regraPara(const std::string &header, int ocorrencia) const;

    std::filesystem::path m_pasta;
    Clock &m_relogio;
    std::vector<FakeTefRegra> m_regras;
    FakeTefRegra m_padrao;
    std::vector<Acao> m_acoes;
    std::vector<Requisicao> m_requisicoes;
    std::map<std::string, int> m_contagem;
    std::map<std::string, EstadoNSU> m_ledger;
    std::vector<std::string> m_erros;
    std::filesystem::path m_journalFile;
    std::filesystem::path m_ledgerFile;
    int m_proximoNSU = 1001;
};

/// The ledger state's name in the journal and ledger files.
std::string nomeEstadoNSU(FakeTefManager::EstadoNSU estado);

} // namespace zel::testing
