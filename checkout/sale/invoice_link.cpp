#include "checkout/sale/invoice_link.h"


#include "checkout/sale/sale_document.h"
#include "common/app/home.h"
#include "common/fault/fault_point.h"
#include "common/log/log.h"
#include "common/net/server_listener.h"
#include "common/net/socket_owner.h"
#include "common/util/text.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zel::checkout {

namespace {

// The account the invoice service's installer runs it under when its
// settings name none.
constexpr const char *kContaServicoNota = "zel-cobrel";

// [Instalacao] Conta of an ini text; empty when it names none.
std::string contaDoIni(std::istream &in)
{
    std::string secao;
    for (std::string linha; std::getline(in, linha);) {
        const std::string t = Trim(linha);
        if (t.empty() || t[0] == ';')
            continue;
        if (t.front() == '[' && t.back() == ']') {
            secao = Trim(t.substr(1, t.size() - 2));
            continue;
        }
        const auto igual = t.find('=');
        if (igual != std::string::npos && ::strcasecmp(secao.c_str(), "Instalacao") == 0 &&
            ::strcasecmp(Trim(t.substr(0, igual)).c_str(), "Conta") == 0)
            return Trim(t.substr(igual + 1));
    }
    return {};
}

} // namespace

std::string ContaServicoNota(const std::filesystem::path &pastaServico, const std::filesystem::path &pastaUnidades)
{
    // Where the service's installer reads it: its own settings. After the
    // installation they are root's and the service's group's; the unit the
    // installer wrote says the same account to everybody.
    if (std::ifstream ini(pastaServico / "Cobrel.ini"); ini) {
        if (std::string conta = contaDoIni(ini); !conta.empty())
            return conta;
        return kContaServicoNota;
    }
    if (std::ifstream unidade(pastaUnidades / "ServiceNota.service"); unidade) {
        for (std::string linha; std::getline(unidade, linha);)
            if (linha.starts_with("User="))
                if (std::string conta = Trim(linha.substr(5)); !conta.empty())
                    return conta;
    }
    return kContaServicoNota;
}

namespace {

/// The sale carries the store's certificate and its password: it goes only
/// to a listener of the invoice service's account (the one its settings
/// name), of this checkout's own or root's (the kernel says whose the
/// service's end of the link is). Any other local account could have taken
/// the port while the service was down.
void confereDonoDaPorta(int fd, std::uint16_t porta)
{
    bool loopback = false;
    const std::optional<uid_t> dono = net::LoopbackServerOwner(fd, loopback);
    if (!loopback)
        return; // a service on another machine: no local account to ask about
    const std::string contaServico = ContaServicoNota(homeFolder().parent_path() / "Cobrel");
    std::vector<uid_t> aceitos{::geteuid(), 0};
    if (const passwd *conta = ::getpwnam(contaServico.c_str()))
        aceitos.push_back(conta->pw_uid);
    if (dono && std::find(aceitos.begin(), aceitos.end(), *dono) != aceitos.end())
        return;
    std::string quem = "desconhecida";
    if (dono) {
        const passwd *conta = ::getpwuid(*dono);
        quem = (conta ? std::string(conta->pw_name) : std::string("sem nome")) + " (uid " + std::to_string(*dono) + ")";
    }
    throw std::runtime_error("a porta " + std::to_string(porta) + " está com a conta " + quem + ", não com " +
                             contaServico + " nem com esta; o certificado não foi enviado");
}

// One slice of the wait for the answer, on the sale's clock: in short
// steps that end once work for this thread has come in, so the answer
// runs when it arrives rather than up to a slice later.
void dormeFatia(Clock &clock, const std::function<bool()> &acordar)
{
    constexpr std::int64_t kFatiaMs = 10;
    if (!acordar) {
        clock.sleepMs(kFatiaMs);
        return;
    }
    for (std::int64_t dormido = 0; dormido < kFatiaMs && !acordar(); ++dormido)
        clock.sleepMs(1);
}

} // namespace

TEnvioNota::TEnvioNota(TSaleLifecycle &pdv, TDMConexao &dm) : m_pdv(pdv), m_dm(dm) {}

TEnvioNota::~TEnvioNota()
{
    if (m_linkCriado && m_dm.Listenner() == m_linkCriado)
        m_dm.SetListenner(nullptr);
}

bool TEnvioNota::ConectaServicoNota(std::uint16_t port)
{
    auto listener = std::make_unique<net::TServerListener>();
    listener->SetHost(InvoiceServiceHost());
    listener->SetPort(port);
    listener->SetOnListener([this](const std::string &command, const std::string &payload) {
        if (::strcasecmp(command.c_str(), "DadosNotaEnviada") != 0)
            return;
        const bool ok = m_dm.VerificaNotaEnviada(payload);
        if (RetornoNota)
            RetornoNota(ok);
    });
    net::TServerListener *novo = listener.get();
    m_dm.SetListenner(std::move(listener));
    m_linkCriado = novo;
    novo->Start();
    // A real wait, not the sale's clock: the link's thread runs in real time.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(EsperaLinkMs);
    while (!novo->IsConnected() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return novo->IsConnected();
}

bool TEnvioNota::escreve(const std::string &comando)
{
    auto *link = m_dm.Listenner();
    if (!link || !link->IsConnected() || !m_pdv.vMovimento)
        return false;
    try {
        auto &venda = *m_pdv.vMovimento;
        const std::string documento = EnviaNFCe(m_pdv.Connection(), venda.Id.GetValue());
        // On the link the sale goes on: first who listens there, then the
        // sale recorded as sent, and then it leaves.
        link->Write(comando, documento, [&](int fd) {
            confereDonoDaPorta(fd, link->Port());
            // Recorded before the sale leaves: once the service has it, its
            // note may be issued for this number, so a checkout stopped from
            // here on resumes the sale with its payments instead of
            // reopening it.
            m_pdv.Connection().execute("UPDATE MOVIMENTO SET STATUS = ? WHERE ID = ? AND STATUS IN ('I', ?)",
                                       {std::string(kStatusEnviada), venda.Id.GetValue(), std::string(kStatusFechando)});
            if (venda.Status.GetValue() == "I" || venda.Status.GetValue() == kStatusFechando)
                venda.Status.SetValue(kStatusEnviada);
        });
        // Sent and unanswered: the sale is recovered at the next start and
        // sent again; the invoice service must not issue a second note.
        ZEL_FAULT_POINT("tessik.nfce-sent");
        return true;
    } catch (const std::exception &e) {
        WriteLog(std::string("Falha ao enviar a venda ao serviço de emissão de nota: ") + e.what());
        return false;
    }
}

bool TEnvioNota::EnviaNota(const std::string &comando)
{
    if (escreve(comando))
        return true;
    if (ConectaServicoNota(InvoiceServicePort()) && escreve(comando))
        return true;
    m_pdv.msgBox().Show("Problemas de conexão com o serviço de emissão de nota. Verifique !!", MsgBoxButtons::OK,
                        MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
    return false;
}

bool TEnvioNota::EnviaVendaAguardando(int idVenda)
{
    try {
        auto *link = m_dm.Listenner();
        if (!link || !link->IsConnected()) {
            if (!ConectaServicoNota(InvoiceServicePort()))
                return false;
            link = m_dm.Listenner();
        }
        // The sale carries the store's certificate: only to the service's
        // own listener, as every sending.
        link->Write("EnviaNFCe", EnviaNFCe(m_pdv.Connection(), idVenda),
                    [&](int fd) { confereDonoDaPorta(fd, link->Port()); });
        return true;
    } catch (const std::exception &e) {
        WriteLog(std::string("Falha ao enviar de novo a venda que aguarda a SEFAZ: ") + e.what());
        return false;
    }
}

bool TEnvioNota::AguardaRetorno(const std::function<bool()> &respondido)
{
    auto &clock = m_pdv.clock();
    // A link that drops while the answer is due may have taken the answer
    // with it (the service died after the note was authorised): once the
    // link is back the sale goes again, and the service answers a sale it
    // already issued with that same note.
    bool caiu = false;
    const auto reenviaSeVoltou = [&] {
        const auto *link = m_dm.Listenner();
        if (!link || !link->IsConnected()) {
            caiu = true;
        } else if (caiu) {
            caiu = false;
            if (escreve("EnviaNFCe"))
                WriteLog("Ligação com o serviço de emissão de nota restabelecida: venda enviada de novo.");
        }
    };
    for (;;) {
        const std::int64_t limite = clock.steadyMs() + EsperaNotaMs;
        while (clock.steadyMs() < limite) {
            if (Processa)
                Processa();
            if (respondido())
                return true;
            reenviaSeVoltou();
            dormeFatia(clock, TrabalhoPendente);
        }
        if (Processa)
            Processa();
        if (respondido())
            return true;
        if (m_pdv.msgBox().Show("O serviço de emissão de nota não respondeu. Deseja continuar aguardando?",
                                MsgBoxButtons::YesNo, MsgBoxIcon::Question, MsgBoxDefaultButton::Button1) != dr::Yes)
            return false;
    }
}

} // namespace zel::checkout
