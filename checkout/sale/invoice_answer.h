#pragma once

#include "checkout/sale/sale_lifecycle.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What follows a paid NFC-e sale: the invoice service's answer (receipt or
// plain sale document, vouchers, the sale finished, the next one started),
// the cash drawer, the print question and the reprint of the last sale.
namespace zel::checkout {

/// Sends the drawer pulse to `destino`: a path starting with "/" is written
/// as a file or device node (never through a link, never a FIFO, a file
/// appended to, made when missing), any other value is a CUPS queue taking
/// a raw job. Throws std::runtime_error on failure.
void PulsoGaveta(const std::string &destino);

/// The drawer pulse: ESC p, pin 0, 10 and 100 ms, then CR LF.
inline const std::string kPulsoGaveta{"\x1b\x70\x00\x0a\x64\x0d\x0a", 7};

/// Whether the current row of `nfe` (columns STATUSNFE and TIPOEMISSAO)
/// holds a note that went through: authorised (status 1) or issued in
/// offline contingency (status 0 with emission type 8). A NULL status is 0,
/// as earlier versions stored the contingency status; an empty result set
/// holds none.
bool NotaEmitida(const db::ResultSet &nfe);

/// `guardadas` followed by the vouchers of `novas` it does not hold yet,
/// counted one for one (a card's two equal copies stay two): the same
/// confirmed card handed out again after a stop is kept once.
std::vector<std::string> MesclaVias(std::vector<std::string> guardadas, const std::vector<std::string> &novas);

class TRetornoVenda {
public:
    explicit TRetornoVenda(TSaleLifecycle &pdv);

    /// Runs work on the main thread (the screen queues it to its event
    /// loop); empty: runs it at once, for a caller already on it.
    std::function<void(std::function<void()>)> NaThreadPrincipal;
    /// Stops the sending animation and closes the payment screen with OK.
    std::function<void()> FechaTelaPagamento;
    /// Starts the next sale once the closing has returned; empty: at once.
    std::function<void()> IniciaProximaVenda;

    /// Sends the sale on screen to the invoice service again (its number
    /// changed); false when it could not be sent. Empty: never sent again.
    std::function<bool()> ReenviaNota;
    /// How many times a sale whose number the tax authority holds under
    /// another key is given the next free number and sent again. A number
    /// the invoice service finds used by another sale is passed over with
    /// no bound: the sale goes past the highest number the service keeps.
    static constexpr int kMaxRenumeracoes = 3;

    /// Sends a sale awaiting the tax authority's answer (status "A") to the
    /// invoice service again, without the screen; false when the link is
    /// down. Empty: such sales are never sent again.
    std::function<bool(int)> EnviaVendaAguardando;
    /// How long the checkout lets pass between two sendings of a sale
    /// awaiting the authority's answer (on the sale's clock).
    std::int64_t IntervaloAguardandoSefazMs = 15000;
    /// How long an answer to such a sending is awaited before it goes again.
    std::int64_t EsperaAguardandoSefazMs = 60000;

    /// TEF vouchers of the current sale.
    std::vector<std::string> ViasTef;
    /// Keeps ViasTef on disk for `idVenda` until they are printed (its sale
    /// finished or awaiting the authority): a stop before that prints them
    /// at the next start (ViasGuardadas). Those already kept for the sale
    /// and not in ViasTef join it, each voucher once. When they cannot be kept (a full
    /// disk) they print at once and leave ViasTef, or, not printed either,
    /// stay there and the cashier is told; false then.
    bool GuardaViasTef(int idVenda);
    /// Keeps `vias`, handed out by the TEF before their cards' backups go,
    /// with those already kept for `idVenda` (each voucher once): a stop
    /// after the confirmation finds them. Quiet: what cannot be kept is
    /// logged, and GuardaViasTef after the confirmation tries again.
    void GuardaViasAConfirmar(int idVenda, const std::vector<std::string> &vias);
    /// The vouchers GuardaViasTef kept for `idVenda` and not yet printed;
    /// a file that cannot be read (a link put in its name) is told to the
    /// cashier and gives none.
    std::vector<std::string> ViasGuardadas(int idVenda);
    /// The sale whose answer the payment screen waits for (0: none).
    int IdAguardandoNota = 0;

    /// The answer handler of the invoice-service link: callable from its
    /// thread, hands the work to the main thread and returns.
    void RetNota(bool OK);
    /// An answer is queued for the main thread and has not run yet; any
    /// thread may ask.
    bool RetornoNaFila() const { return m_naFila.load() > 0; }
    /// The answer's work; main thread only.
    void ProcessaRetorno(bool OK);

    /// Settles the sales whose note awaits the tax authority's answer
    /// (status "A"), oldest first: one whose answer came in with its note is
    /// finished ("F"), one still unanswered is sent again once the interval
    /// has passed. Never while the payment screen waits for an answer, and
    /// one sending at a time. Main thread only; called by the screen's clock.
    void ConcluiAguardandoSefaz();
    /// The sale was handed to the invoice service and its note may be at
    /// the authority, unanswered: the drawer opens, the sale becomes "A"
    /// (closed for the cashier, who is told and may go on selling) and is
    /// settled by ConcluiAguardandoSefaz. `mensagem` is what the cashier is
    /// told (empty: that the note awaits the authority).
    void AguardaSefaz(int idVenda, const std::string &motivo, const std::string &mensagem = {});
    /// Starts the next sale as the answer's road does (IniciaProximaVenda).
    void ProximaVenda() { proximaVenda(); }

    bool EnviaImpressora();
    /// Kicks the drawer; a failure is logged and kept for AvisaFalhaGaveta,
    /// so that a sale being closed is finished before the cashier is told.
    void AbreGaveta();
    /// Tells the cashier that the drawer could not be reached, once, when
    /// the last kick failed.
    void AvisaFalhaGaveta();
    /// The plain sale document with the vouchers (a sale without invoice);
    /// what did not print is shown with the way to print it again (F10).
    void ImprimeSemNota(int idVenda);
    /// Sets the sale "F" with the time it was finished; then tells a
    /// failed drawer kick.
    void FinalizaVenda(int idVenda)
    {
        finaliza(idVenda);
        AvisaFalhaGaveta();
    }
    void ReimprimirVenda();

private:
    /// Prints the sale's documents; answers what did not print (one line
    /// per document with its reason), empty when all did.
    std::string imprime(int idVenda, bool comNota, const std::string &xml, const std::vector<std::string> &vias);
    /// The vouchers alone; what did not print, as imprime answers.
    std::string imprimeVias(int idVenda, const std::vector<std::string> &vias);
    std::string imprimeVias(ferrant::INFCe &nfce, int idVenda, const std::vector<std::string> &vias);
    /// Keeps the vouchers that did not print for F10 and says why.
    std::string viasNaoImpressas(int idVenda, const std::vector<std::string> &vias, const std::string &motivo);
    void descartaVias(int idVenda);
    void avisaFalhaImpressao(const std::string &falhas);
    void finaliza(int idVenda);
    /// The answer says the sale's number is another sale's (the service
    /// refused it before signing anything): the sale takes the next free
    /// number and goes again; true when it went.
    bool renumeraEReenvia(int idVenda, const db::ResultSet &nfe);
    void proximaVenda();
    /// The answer stored for a sale awaiting the authority: finished when
    /// its note went through or the authority refused it; true when settled.
    bool concluiAguardando(int idVenda);
    /// concluiAguardando for every sale awaiting the authority.
    void concluiAguardandoRespondidas();
    std::vector<int> vendasAguardando();

    TSaleLifecycle &m_pdv;
    std::atomic<int> m_naFila{0};
    int m_renumeracoes = 0;
    /// The sale awaiting the authority that was sent again and whose answer
    /// has not come (0: none), and when it went.
    int m_idAguardando = 0;
    std::int64_t m_aguardandoEnviadaMs = 0;
    std::int64_t m_proximoEnvioAguardandoMs = 0;
    /// The sale whose TEF vouchers did not print (0: none): F10 prints
    /// them again with its receipt.
    int m_viasNaoImpressas = 0;
    std::vector<std::string> m_viasGuardadas;
    /// Why the last drawer kick failed, until the cashier is told.
    std::string m_falhaGaveta;
};

} // namespace zel::checkout
