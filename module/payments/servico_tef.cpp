/*
 * Runs card payments through the TEF component of the data module, which all TTef objects share.
 * An operation takes mtxTef, binds this object's callbacks with ligar and then drives the selected
 * client. CarregarConfiguracaoTEF opens a sale: it stores the operator, cancels what is pending
 * and puts IndiceTransacaoTef at -1. IniciarTEF then charges one card per call and moves that
 * index forward to find the response just approved. Exceptions raised while driving the component
 * are caught here and become a status, a message or an empty result.
 */
#include "module/payments/servico_tef.h"

#include "common/log/log.h"
#include "common/util/text.h"
#include "module/boundary/error_slot.h"
#include "payments/tef/tef_clisitef.h"

#include <charconv>
#include <exception>
#include <stdexcept>

namespace zel::ferrant {

namespace {

using tef::TZarTEFDTipo;

constexpr const char *kGPNaoInstalado = "GP para tipo de pagamento solicitado não instalado.";

// Operators without a case go to gpTefDial, including 3 and 6, which get special treatment
// elsewhere in this file.
TZarTEFDTipo ClientePorOperadora(int operadora)
{
    switch (operadora) {
    case 4: return TZarTEFDTipo::gpCliSiTef;
    case 5: return TZarTEFDTipo::gpCliSiTefModular;
    case 8: return TZarTEFDTipo::gpTefAuttar;
    default: return TZarTEFDTipo::gpTefDial;
    }
}

/// A response field as a whole number; raises when it is none.
int ComoInteiro(const tef::TZarTEFArquivo &conteudo, int identificacao, int sequencia)
{
    // Blanks around the number are dropped first, because from_chars accepts no leading blank: "
    // 12 " reads as 12.
    const std::string texto = Trim(conteudo.LeInformacao(identificacao, sequencia));
    int valor = 0;
    const char *fim = texto.data() + texto.size();
    const auto [p, ec] = std::from_chars(texto.data(), fim, valor);
    // Three refusals: nothing left after trimming, no digits or a value beyond int (ec), and
    // trailing text (p short of fim). "12A" parses as 12 without an error code, so the last test
    // is what rejects it.
    if (texto.empty() || ec != std::errc() || p != fim)
        throw std::invalid_argument("'" + texto + "' is not a valid integer value");
    return valor;
}

} // namespace

// The body sits in a try block because a destructor is noexcept: an exception from the lock or the
// component would otherwise end the process.
TTef::~TTef()
{
    // The shared component must never call back into a released object.
    try {
        std::lock_guard lock{m_dm.mtxTef};
        // Another TTef may have bound its own callbacks since. Clearing them here would disconnect
        // that object, so nothing is touched unless this one bound last.
        if (m_dm.DonoCallbacksTef != this)
            return;
        auto &tefd = m_dm.Tef();
        tefd.OnExibeMsg = nullptr;
        tefd.OnTransacaoMantida = nullptr;
        tefd.OnViasEntregues = nullptr;
        tefd.TEFCliSiTef().OnExibeMenu = nullptr;
        tefd.TEFCliSiTef().OnObtemCampo = nullptr;
        // Waiting falls back to the data module's own handler instead of to null. The lambda
        // captures the address of TefDM and not this, so it stays valid after the object is gone.
        tefd.OnAguardaResp = [dm = &m_dm.TefDM](const std::string &a, int s, bool &i) {
            dm->ZarTEFDAguardaResp(a, s, i);
        };
        m_dm.DonoCallbacksTef = nullptr;
    } catch (...) {
    }
}

// Takes over the caller's callbacks under different rules. The message callback is replaced even
// by an empty one, while TransacaoMantida and ViasEntregues keep their earlier value when the new
// data has none. A sale may therefore omit the two it already gave at configuration.
void TTef::guardarCallbacks(const TTefDialData &ADataTef)
{
    ExibeMensagem = ADataTef.OnExibeMsgTef;
    if (ADataTef.OnTransacaoMantida)
        TransacaoMantida = ADataTef.OnTransacaoMantida;
    if (ADataTef.OnViasEntregues)
        ViasEntregues = ADataTef.OnViasEntregues;
    // The SiTef callbacks change for operator 4 alone. m_sitef is set here and not cleared again,
    // so data for another operator leaves them in place.
    if (ADataTef.OperadoraTef == 4) {
        ExibeMenuSitef = ADataTef.OnExibeMenuSitef;
        OnObtemCampoSitef = ADataTef.OnObtemCampoSitef;
        OnAguardaResposta = ADataTef.OnAguardaRespostaSitef;
        m_sitef = true;
    }
}

void TTef::ZarTefExibeMsg(tef::TZarTEFDOperacaoMensagem Operacao, const std::string &Mensagem, int &AModalResult)
{
    // Without a callback AModalResult keeps the value the component passed in.
    if (ExibeMensagem)
        ExibeMensagem(Mensagem, static_cast<std::int32_t>(Operacao), AModalResult);
}

// Needs mtxTef held. Each hook handled here is assigned in both branches, to a lambda or to its
// fallback, so nothing bound by a previous owner remains. The lambdas capture this, which is why
// the destructor has to take them off again.
void TTef::ligar()
{
    auto &tefd = m_dm.Tef();
    tefd.OnExibeMsg = [this](tef::TZarTEFDOperacaoMensagem o, const std::string &m, int &r) { ZarTefExibeMsg(o, m, r); };
    if (TransacaoMantida)
        tefd.OnTransacaoMantida = [this](const tef::TZarTEFDResp &r) {
            return TransacaoMantida(r.NSU, r.DocumentoVinculado, r.ValorTotal);
        };
    else
        tefd.OnTransacaoMantida = nullptr;
    // The caller receives the data module's shared ViasTef list, not a list of this object.
    if (ViasEntregues)
        tefd.OnViasEntregues = [this] { ViasEntregues(m_dm.ViasTef); };
    else
        tefd.OnViasEntregues = nullptr;
    auto &sitef = tefd.TEFCliSiTef();
    if (m_sitef) {
        if (ExibeMenuSitef)
            sitef.OnExibeMenu = [this](const std::string &titulo, const std::vector<std::string> &opcoes, int &item,
                                       bool &voltar) {
                // The callback takes an std::int32_t by reference and the component an int, so the
                // choice is copied in, offered as the current item, and copied back.
                std::int32_t selecionado = item;
                ExibeMenuSitef(titulo, opcoes, selecionado, voltar);
                item = selecionado;
            };
        else
            sitef.OnExibeMenu = nullptr;
        // Unlike the menu hook, this one is bound even when the caller gave no callback; it then
        // leaves resposta, digitado and voltar as the component set them.
        sitef.OnObtemCampo = [this](const std::string &titulo, int minimo, int maximo, int tipo,
                                    tef::TZarTEFDCliSiTefOperacaoCampo operacao, std::string &resposta,
                                    bool &digitado, bool &voltar) {
            if (OnObtemCampoSitef)
                OnObtemCampoSitef(titulo, minimo, maximo, tipo, static_cast<std::int32_t>(operacao), resposta,
                                  digitado, voltar);
        };
    } else {
        sitef.OnExibeMenu = nullptr;
        sitef.OnObtemCampo = nullptr;
    }
    if (m_sitef && OnAguardaResposta)
        tefd.OnAguardaResp = [this](const std::string &a, int s, bool &i) { OnAguardaResposta(a, s, i); };
    else
        tefd.OnAguardaResp = [dm = &m_dm.TefDM](const std::string &a, int s, bool &i) {
            dm->ZarTEFDAguardaResp(a, s, i);
        };
    // Records the binding for the destructor, which compares this pointer before it unbinds.
    m_dm.DonoCallbacksTef = this;
}

// Must run before Inicializar, which is called with the GPAtual chosen here. Store, address,
// terminal and CNPJ settings go to the gpCliSiTef client; operator 5 selects the modular one and
// gets none of them here.
void TTef::selecionarCliente(const TTefDialData &ADataTef)
{
    auto &tefd = m_dm.Tef();
    tefd.SetGPAtual(ClientePorOperadora(ADataTef.OperadoraTef));
    if (ADataTef.OperadoraTef == 4) {
        auto &sitef = tefd.TEFCliSiTef();
        sitef.CodigoLoja = ADataTef.CodigoLojaSitef;
        sitef.EnderecoIP = ADataTef.EnderecoIpSitef;
        sitef.NumeroTerminal = ADataTef.NumeroTerminalSitef;
        sitef.CNPJEstabelecimento = ADataTef.CnpjEmpresa;
        sitef.CNPJSoftwareHouse = ADataTef.CnpjSoftwareHouse;
    }
}

void TTef::definirArquivos(const TTefDialData &ADataTef)
{
    // An empty path keeps the folders set earlier.
    if (ADataTef.PathTef.empty())
        return;
    auto &tefd = m_dm.Tef();
    const std::filesystem::path pasta = ADataTef.PathTef;
    // The folder goes to three clients whichever one is selected, so changing the operator needs
    // no second path.
    tefd.TEFDial().DefinirPastaTef(pasta);
    tefd.TEFCliSiTefModular().DefinirPastaTef(pasta);
    tefd.TEFAuttar().DefinirPastaTef(pasta);
}

// Prepares the component for a new sale and has to come before IniciarTEF, which relies on the
// operator and the index stored here.
bool TTef::CarregarConfiguracaoTEF(const TTefDialData &ADataTef, IError **AErro) noexcept
{
    if (Nulo(&ADataTef))
        return HandOut(AErro, ArgumentoNulo("CarregarConfiguracaoTEF", "ADataTef"));
    try {
        std::lock_guard lock{m_dm.mtxTef};
        auto &dm = m_dm.TefDM;
        auto &tefd = m_dm.Tef();
        dm.EstadoEcfTEF = TEstadoECFSimulado::tpsLivre;
        dm.ValorSubTotalTef = ADataTef.ValorSubTotal;
        // One below the first position: the first approved card raises it to 0, the second to 1.
        dm.IndiceTransacaoTef = -1;
        dm.TipoTransacaoTef = ADataTef.TipoTransacao;
        dm.ParcelasTef = ADataTef.QtdParcela;
        dm.vOperadoraTef = ADataTef.OperadoraTef;
        guardarCallbacks(ADataTef);
        ligar();
        selecionarCliente(ADataTef);
        definirArquivos(ADataTef);
        tefd.SetNumeroMaximoCartoes(ADataTef.NumeroMaximoCartoes);
        // Several cards are allowed from a maximum of 2 upwards; a maximum of 1 or 0 turns them
        // off.
        tefd.SetMultiplosCartoes(ADataTef.NumeroMaximoCartoes >= 2);
        tefd.SetNumVias(ADataTef.NumeroVias);
        tefd.ConfirmarAntesDosComprovantes = ADataTef.ConfirmarAntesDeImprimir;
        tefd.ImprimirViaClienteReduzida = true;
        // Comes after the binding and the client selection, so it works with this caller's hooks
        // and client. Index 0 stands for the new sale's first card only if nothing older is still
        // pending.
        tefd.CancelarTransacoesPendentes();
        // Overrides the caller's NumeroVias: operator 6 with 2 copies requested still gets 1.
        if (ADataTef.OperadoraTef == 6)
            tefd.SetNumVias(1);
        return true;
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

// Works in two stages with separate handlers. A failed start is noted in the result but does not
// stop the charge, whose outcome decides; an error during the charge replaces the message with its
// own.
TDadosRetornoTef TTef::IniciarTEF(const TTefDialData &ADataTef) noexcept
{
    TDadosRetornoTef retorno;
    if (Nulo(&ADataTef)) {
        try {
            // There is no error parameter, so the message travels both in the result and through
            // SetError. Building strings may throw, hence the inner try in a noexcept method.
            retorno.StatusTEF = false;
            retorno.Msg = ArgumentoNulo("IniciarTEF", "ADataTef");
            SetError(kErroOperacao, retorno.Msg);
        } catch (...) {
        }
        return retorno;
    }
    try {
        std::lock_guard lock{m_dm.mtxTef};
        auto &dm = m_dm.TefDM;
        auto &tefd = m_dm.Tef();
        try {
            dm.EstadoEcfTEF = TEstadoECFSimulado::tpsVenda;
            dm.ValorSubTotalTef = ADataTef.ValorSubTotal;
            dm.ValorJaPago = ADataTef.ValorJaPago;
            dm.ParcelasTef = ADataTef.QtdParcela;
            dm.TipoTransacaoTef = ADataTef.TipoTransacao;
            guardarCallbacks(ADataTef);
            ligar();
            selecionarCliente(ADataTef);
            definirArquivos(ADataTef);
            tefd.Inicializar(tefd.GPAtual());
        } catch (const std::exception &e) {
            // The request is still made: a client that is not ready
            // refuses it with its own message.
            WriteLog(std::string("Inicialização do TEF falhou: ") + e.what());
            // The caller gets this fixed text, while the exception's own text goes to the log.
            retorno.Msg = kGPNaoInstalado;
            retorno.StatusTEF = false;
            dm.StatusTef = false;
        }
        try {
            if (tefd.GPAtual() == TZarTEFDTipo::gpCliSiTef) {
                auto &sitef = tefd.TEFCliSiTef();
                // A transaction type without a case leaves Restricoes as an earlier sale set it.
                switch (ADataTef.TipoTransacao) {
                case 1: sitef.Restricoes = "[10;16;17;18;19;42;43]"; break;
                case 2: sitef.Restricoes = "[10;24;26;27;28;29;30;34;35;44;73]"; break;
                case 3: sitef.Restricoes = "[10;16;24;26;34;28;3988]"; break;
                default: break;
                }
            }
            const bool ok = tefd.CRT(ADataTef.Valor, "0", ADataTef.DocumentoVinculado, 0);
            dm.StatusTef = ok;
            // The result goes back as it stands, so a failed start still shows its message here.
            if (!ok)
                return retorno;
            // Advanced after approval only, so a refused card takes no position and the next
            // approved one still matches its place in RespostasPendentes.
            ++dm.IndiceTransacaoTef;
            const tef::TZarTEFDResp &resp = tefd.RespostasPendentes()[dm.IndiceTransacaoTef];
            retorno.NSU = resp.NSU;
            retorno.CodigoAutorizacaoTransacao = resp.CodigoAutorizacaoTransacao;
            retorno.QtdParcelas = resp.QtdParcelas;
            retorno.IdBandeiraCartaoSefaz = 0;
            retorno.TerminalTef = ObterTerminalTef(resp.Conteudo.Linhas());
            try {
                // Uses the operator stored by CarregarConfiguracaoTEF, not the one in ADataTef,
                // which this method does not copy to the data module.
                switch (dm.vOperadoraTef) {
                case 3:
                    // Both PIX identifiers are read before the brand, so they survive when
                    // ComoInteiro raises on field 601.
                    retorno.TxIdPix = Trim(resp.Conteudo.LeInformacao(521, 1));
                    retorno.E2eIdPix = Trim(resp.Conteudo.LeInformacao(521, 2));
                    retorno.IdBandeiraCartaoSefaz = ComoInteiro(resp.Conteudo, 601, 0);
                    break;
                case 4: retorno.IdBandeiraCartaoSefaz = ComoInteiro(resp.Conteudo, 951, 0); break;
                case 5: retorno.IdBandeiraCartaoSefaz = ComoInteiro(resp.Conteudo, 601, 0); break;
                default: break;
                }
            } catch (const std::exception &) {
                // A brand that is not a number leaves the sale approved.
            }
            // A response without an instalment count is reported as one payment.
            if (retorno.QtdParcelas == 0)
                retorno.QtdParcelas = 1;
            // Approval overrules a failed start, so the text that start may have left is removed.
            retorno.Msg.clear();
            retorno.StatusTEF = true;
            dm.EstadoEcfTEF = TEstadoECFSimulado::tpsLivre;
        } catch (const std::exception &e) {
            const std::string message = e.what();
            retorno.Msg = message;
            WriteLog("Erro na transação TEF.\r\n" + message);
            dm.StatusTef = false;
            retorno.StatusTEF = false;
        }
    } catch (...) {
        // Reached when taking the lock fails or something other than a std::exception is thrown.
        retorno.StatusTEF = false;
    }
    return retorno;
}

// Searches line by line and returns the first value that is not blank, so an earlier line wins
// over a later one whatever their tags.
std::string TTef::ObterTerminalTef(const std::vector<std::string> &linhas)
{
    // The number beside each tag is the longest value read after it: "PDV:123456789012" gives
    // 123456789, nine characters.
    static const std::pair<const char *, std::size_t> kTags[] = {
        {"PDV:", 9}, {"TERM:", 8}, {"TERM=", 9}, {"POS=", 8}, {"PDV=", 8}};
    for (const std::string &linha : linhas) {
        for (const auto &[tag, tamanho] : kTags) {
            const std::size_t pos = linha.find(tag);
            if (pos == std::string::npos)
                continue;
            // Blanks between the tag and the value do not count against
            // its width ("TERM: 12345678" names terminal 12345678).
            std::size_t inicio = pos + std::char_traits<char>::length(tag);
            while (inicio < linha.size() && linha[inicio] == ' ')
                ++inicio;
            const std::string valor = Trim(linha.substr(inicio, tamanho));
            if (!valor.empty())
                return valor;
            // A tag with a blank value ends the search of its line. In "PDV: " followed by
            // nothing, no further tag is tried and the next line is read.
            break;
        }
    }
    return {};
}

bool TTef::CancelarTransacoesPendentes(IError **AErro) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxTef};
        ligar();
        // A client not yet started in this run has not settled what an
        // earlier run left (its start does, asking the caller which cards
        // a sale keeps); started once, this does nothing more.
        auto &tefd = m_dm.Tef();
        // With gpNenhum no client has been selected yet, so there is none to start.
        if (tefd.GPAtual() != TZarTEFDTipo::gpNenhum)
            tefd.Inicializar(tefd.GPAtual());
        tefd.CancelarTransacoesPendentes();
        m_dm.TefDM.IndiceTransacaoTef = -1;
        return true;
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

bool TTef::ImprimirTransacoesPendentes(TStringList **AViasTef, IError **AErro) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxTef};
        ligar();
        m_dm.Tef().ImprimirTransacoesPendentes();
        m_dm.TefDM.IndiceTransacaoTef = -1;
        // The list still belongs to the data module, so the caller must not free it, and later TEF
        // operations work on the same one.
        if (AViasTef)
            *AViasTef = &m_dm.ViasTef;
        return true;
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

// Ignores its argument: the client started is the current GPAtual. A failed start clears StatusTef
// but the administrative call is still tried, and its result is what the caller gets.
bool TTef::ADM(std::int32_t /*ATipoTef*/) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxTef};
        auto &tefd = m_dm.Tef();
        ligar();
        m_dm.TefDM.IndiceTransacaoTef = -1;
        try {
            tefd.Inicializar(tefd.GPAtual());
        } catch (const std::exception &) {
            m_dm.TefDM.StatusTef = false;
        }
        return tefd.ADM(TZarTEFDTipo::gpNenhum);
    } catch (...) {
        return false;
    }
}

// Follows the same steps as ADM, with the argument unused and a failed start tolerated. An
// exception gives an empty string.
std::string TTef::ObtemCpf(std::int32_t /*ATipoTef*/) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxTef};
        auto &tefd = m_dm.Tef();
        ligar();
        m_dm.TefDM.IndiceTransacaoTef = -1;
        try {
            tefd.Inicializar(tefd.GPAtual());
        } catch (const std::exception &) {
            m_dm.TefDM.StatusTef = false;
        }
        std::string resposta;
        // CDP's own result is not looked at; the caller judges by whether the text is empty.
        tefd.CDP("F", resposta);
        return resposta;
    } catch (...) {
        return {};
    }
}

void TTef::CancelaOperacaoTefViaOperador(bool ACancela) noexcept
{
    // No lock: the operation to stop holds the TEF lock while it waits.
    m_dm.TefDM.CancelarOperacaoTef.store(ACancela);
}

// Prints nothing itself: it resets the index and hands out the shared list as earlier operations
// left it. The lock is released on return, so the caller reads the list without it.
TStringList &TTef::ImprimirComprovanteADM() noexcept
{
    std::lock_guard lock{m_dm.mtxTef};
    m_dm.TefDM.IndiceTransacaoTef = -1;
    return m_dm.ViasTef;
}

} // namespace zel::ferrant
