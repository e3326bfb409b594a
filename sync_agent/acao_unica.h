#pragma once

#include "sync_agent/lumaro_core.h"
#include "sync_agent/lumaro_view.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The agent's one-shot switches (`lumaro --carga-completa`,
// `lumaro --enviar-vendas`): one manual action run to its end, so a script
// knows whether it was applied. Without a running agent the program runs
// the action on a core of its own; with one, it asks that agent over its
// local socket ("carga-completa" / "enviar-vendas") and the agent answers
// "ok" or "erro <text>" once the action ended.
namespace zel::lumaro {

enum class TAcaoUnica { CargaCompleta, EnviarVendas };

/// The socket word of an action, and back (nullopt for any other word).
const char *PalavraAcao(TAcaoUnica acao);
std::optional<TAcaoUnica> AcaoDaPalavra(const std::string &palavra);

/// Follows what the core shows during one manual action: it ended well
/// when the last row (8) came without error, badly at the first error row,
/// at a message before that row, or when the core went idle without it.
class TAcaoUnicaView : public ILumaroView {
public:
    void ShowProgressRow(int row, bool isError, const std::string &text) override;
    void PrepareProgressPanel(bool) override {}
    void LoadingIncrement(int) override {}
    void ResetLoading() override {}
    void ShowStrip(bool, bool) override {}
    void Mensagem(const std::string &text) override;
    void NotifyIntegrationError(const std::string &text) override;
    void HabilitaImportacao() override {}

    /// Waits until the action ended (true: applied), the core went idle
    /// without ending it, or `limiteMs` passed. `ocupado` tells whether the
    /// core still works on it.
    bool Aguarda(const std::function<bool()> &ocupado, std::int64_t limiteMs);
    /// What went wrong, for the person who ran it.
    std::string Erro() const;
    /// The messages shown after a good end (such as how many sales the back
    /// office already held), on one line.
    std::string Resumo() const;
    /// Ready for the next pass of the same action: what the last one showed
    /// is forgotten.
    void Reinicia();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_mudou;
    std::optional<bool> m_fim;
    std::vector<std::string> m_textos;
    std::string m_resumo;
};

/// "sem conexão com o serviço no servidor (host:port)", with the reason
/// when the core knows it (the store key differs, is too short...).
std::string SemConexao(const TLumaroCore &core);

/// Runs one action on a core that is configured and linked to the store
/// server, and waits for its end (at most `limiteMs` a pass). An upload
/// passes again, one batch at a time, until no sale is pending or a pass
/// fails. Answers true when it was applied; `resumo` then says what was done
/// (how many sales were sent, how many the back office already held), else
/// `erro` says why (and how many were sent before).
bool ExecutaAcaoUnica(TLumaroCore &core, TAcaoUnicaView &view, TAcaoUnica acao, std::int64_t limiteMs,
                      std::string &erro, std::string &resumo);

/// The program's part without a running agent: version, configuration,
/// link, action. `local` is the checkout's database. Exit code 0 when
/// applied, 1 otherwise (the reason on standard error and in the log).
int AcaoUnicaSemAgente(TAcaoUnica acao, const db::ConnectionParams &local, const TLumaroSettings &settings);

/// Asks the running agent over its socket; the exit code as above, and 1
/// when no agent answers within `limiteMs`.
int PedeAcaoAoAgente(TAcaoUnica acao, std::int64_t limiteMs);

/// How long an action may take: the settings' answer time.
std::int64_t LimiteAcaoMs(const TLumaroSettings &settings);

} // namespace zel::lumaro
