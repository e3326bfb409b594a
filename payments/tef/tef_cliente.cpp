#include "payments/tef/tef_cliente.h"

#include "common/fault/fault_point.h"
#include "common/log/log.h"
#include "common/util/clock.h"
#include "common/util/datetime.h"
#include "common/util/format.h"
#include "common/util/numbers.h"
#include "common/util/process.h"
#include "common/util/text.h"
#include "payments/tef/tef_clisitef.h"
#include "payments/tef/tef_componente.h"
#include "payments/tef/tef_erros.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace zel::tef {

namespace fs = std::filesystem;
using namespace valor;

namespace {

bool existe(const std::string &arquivo)
{
    std::error_code ec;
    return !arquivo.empty() && fs::exists(arquivo, ec);
}

std::int64_t centavos(double v)
{
    return std::llround(RoundValue(v, 2) * 100.0);
}

std::string maiusculas(std::string t)
{
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
    return t;
}

} // namespace

TZarTEFDClass::TZarTEFDClass(TZarTEFD &owner, TZarTEFDTipo tipo, std::string nome)
    : m_tefd(owner), m_tipo(tipo), m_nome(std::move(nome))
{
    m_resp = CriarResposta();
    m_tefd.SetEstadoReq(TZarTEFDReqEstado::reqNenhum);
    m_tefd.SetEstadoResp(TZarTEFDRespEstado::respNenhum);
    // The request sequence starts at the seconds since midnight, so two runs
    // of the program on one day do not reuse an ID the manager still knows.
    const double agora = m_tefd.Relogio().now();
    m_idSeq = static_cast<int>(std::lround((agora - std::floor(agora)) * 86400.0)) % 86400;
    EsperaSTS = m_tefd.EsperaSTS();
    AutoAtivarGP = m_tefd.AutoAtivarGP();
    NumVias = m_tefd.NumVias();
    ArqLOG = m_tefd.ArqLOG();
}

TZarTEFDClass::~TZarTEFDClass() = default;

std::unique_ptr<TZarTEFDResp> TZarTEFDClass::CriarResposta() const
{
    if (m_tipo == TZarTEFDTipo::gpCliSiTef)
        return std::make_unique<TZarTEFDRespCliSiTef>(&m_tefd.Relogio());
    return std::make_unique<TZarTEFDRespTXT>(&m_tefd.Relogio());
}

void TZarTEFDClass::GravaLog(const std::string &linha) const
{
    bool tratado = false;
    if (m_tefd.OnGravarLog)
        m_tefd.OnGravarLog(m_tipo, linha, tratado);
    if (tratado || ArqLOG.empty())
        return;
    std::error_code ec;
    if (!fs::is_directory(fs::path(ArqLOG).parent_path(), ec))
        return;
    // The log may hold what the manager or the library showed of a card.
    AcrescentarPrivado(ArqLOG, "-- " + FormatDateTime("dd/mm hh:nn:ss:zzz", m_tefd.Relogio().now()) + " - " + linha +
                                   "\r\n");
}

void TZarTEFDClass::VerificaInicializado()
{
    if (!m_inicializado)
        throw EZarTEFDGPNaoInicializado("Gerenciador Padrão: " + m_nome + " não foi inicializado");
}

void TZarTEFDClass::VerificarRequisicaoIniciada()
{
    if (Trim(m_req.Header).empty())
        throw EZarTEFDErro("Nenhuma Requisição Iniciada");
}

bool TZarTEFDClass::EhTransacaoPagamento(const std::string &header)
{
    return !header.empty() && std::string{"CRT|CHQ"}.find(header) != std::string::npos;
}

void TZarTEFDClass::DefinirPastaTef(const fs::path &pasta)
{
    ArqReq = (pasta / "req" / "intpos.001").string();
    ArqResp = (pasta / "resp" / "intpos.001").string();
    ArqSTS = (pasta / "resp" / "intpos.sts").string();
    ArqTemp = (pasta / "req" / "intpos.tmp").string();
    GPExeName = (pasta / "tef_dial").string();
}

std::vector<fs::path> TZarTEFDClass::ListarBackups() const
{
    std::vector<fs::path> arquivos;
    const fs::path pasta = m_tefd.PastaBackup();
    const std::string prefixo = "Zar_" + m_nome + "_";
    std::error_code ec;
    for (fs::directory_iterator it{pasta, ec}, fim; !ec && it != fim; it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        if (nome.size() > prefixo.size() + 4 && nome.compare(0, prefixo.size(), prefixo) == 0 &&
            nome.compare(nome.size() - 4, 4, ".tef") == 0 && it->is_regular_file())
            arquivos.push_back(it->path());
    }
    std::sort(arquivos.begin(), arquivos.end());
    return arquivos;
}

// ----- initialization -----

void TZarTEFDClass::Inicializar()
{
    if (m_inicializado)
        return;
    ApagarArquivo(ArqTemp);
    ApagarArquivo(ArqReq);
    ApagarArquivo(ArqSTS);
    m_inicializado = true;
    GravaLog(m_nome + " Inicializado");
    if (existe(ArqResp)) {
        m_resp->LeArquivo(ArqResp);
        const std::string status = maiusculas(Trim(m_resp->Conteudo.LeInformacao(9, 0)));
        if (std::string{"|FF|101|"}.find("|" + status + "|") != std::string::npos)
            ApagarArquivo(ArqResp);
        m_resp->Clear();
    }
    VerificarTransacoesPendentesClass(m_tefd.ConfirmarAntesDosComprovantes);
    VerificaAtivo();
}

void TZarTEFDClass::DesInicializar()
{
    m_inicializado = false;
    GravaLog(m_nome + " DesInicializado");
}

void TZarTEFDClass::VerificaAtivo()
{
    try {
        ATV();
    } catch (const EZarTEFDGPNaoResponde &) {
        if (!AutoAtivarGP)
            throw;
        m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmOK,
                          "O Gerenciador Padrão não está ativo e será ativado automaticamente!");
        AtivarGP();
        ATV();
    }
}

void TZarTEFDClass::AtivarGP()
{
    if (Trim(GPExeName).empty())
        throw EZarTEFDErro("Nome do executável do Gerenciador Padrão não definido");
    VerificaInicializado();
    // The manager starts on its own with an argument vector: no shell reads
    // the configured name.
    if (!ExecProgram({GPExeName}))
        GravaLog(m_nome + " AtivarGP: não foi possível executar " + GPExeName);
    m_tefd.Relogio().sleepMs(2000);
    m_tefd.RestaurarFocoAplicacao();
}

// ----- request and answer -----

void TZarTEFDClass::IniciarRequisicao(const std::string &header, int id)
{
    if (m_aguardando)
        throw EZarTEFDErro("Requisição anterior não concluida");
    GravaLog(m_nome + " IniciarRequisicao: " + header);
    VerificaInicializado();
    if (EhTransacaoPagamento(header) && m_tefd.MultiplosCartoes())
        ConfirmarTransacoesAnteriores();
    if (header != "ATV")
        VerificaAtivo();
    m_tefd.SetEstadoReq(TZarTEFDReqEstado::reqIniciando);
    m_req.Clear();
    m_resp->Clear();
    ApagarArquivo(ArqTemp);
    ApagarArquivo(ArqReq);
    ApagarArquivo(ArqResp);
    ApagarArquivo(ArqSTS);
    if (id > 0)
        m_idSeq = id;
    else
        ++m_idSeq;
    m_req.SetHeader(header);
    m_req.SetID(m_idSeq);
    m_req.Conteudo.GravarArquivo(ArqTemp, false);
}

void TZarTEFDClass::aguardarArquivo(const std::string &arquivo, std::int64_t prazoMs, bool comPrazo)
{
    Clock &relogio = m_tefd.Relogio();
    const std::int64_t inicio = relogio.steadyMs();
    bool interromper = false;
    m_aguardando = true;
    try {
        do {
            relogio.sleepMs(m_tefd.EsperaSleep());
            const std::int64_t agora = relogio.steadyMs();
            const int segundos = comPrazo ? static_cast<int>((prazoMs - agora) / 1000)
                                          : static_cast<int>((agora - inicio) / 1000);
            if (m_tefd.OnAguardaResp)
                m_tefd.OnAguardaResp(arquivo, segundos, interromper);
            if (existe(arquivo))
                break;
        } while (!interromper && (!comPrazo || relogio.steadyMs() <= prazoMs));
    } catch (...) {
        m_aguardando = false;
        bool ignorar = false;
        if (m_tefd.OnAguardaResp)
            m_tefd.OnAguardaResp(arquivo, -1, ignorar);
        throw;
    }
    m_aguardando = false;
    bool ignorar = false;
    if (m_tefd.OnAguardaResp)
        m_tefd.OnAguardaResp(arquivo, -1, ignorar);
}

void TZarTEFDClass::FinalizarRequisicao()
{
    VerificarRequisicaoIniciada();
    m_tefd.SetEstadoReq(TZarTEFDReqEstado::reqCriandoArquivo);
    if (m_tefd.OnAntesFinalizarRequisicao)
        m_tefd.OnAntesFinalizarRequisicao(m_req);
    const std::string header = m_req.Header;
    GravaLog(m_nome + " FinalizarRequisicao: " + header + ", Fechando arquivo: " + ArqTemp);
    m_req.Conteudo.GravaInformacao(999, 999, "0");
    m_req.Conteudo.GravarArquivo(ArqTemp, true);
    if (LogDebug)
        GravaLog(m_req.Conteudo.Texto());
    GravaLog(m_nome + " FinalizarRequisicao: " + header + ", Renomeando: " + ArqTemp + " para: " + ArqReq);
    std::error_code ec;
    fs::rename(ArqTemp, ArqReq, ec);
    if (ec)
        throw EZarTEFArquivo("Erro ao Renomear:\r\n" + ArqTemp + "para:\r\n" + ArqReq);
    // The rename itself must survive a crash as well.
    SincronizarPasta(fs::path(ArqReq).parent_path());
    if (header == "CNF")
        ZEL_FAULT_POINT("tef.cnf-handed-over");
    m_tefd.SetEstadoReq(TZarTEFDReqEstado::reqAguardandoResposta);
    GravaLog(m_nome + " FinalizarRequisicao: " + header + ", Aguardando: " + ArqSTS);
    const std::int64_t prazo = m_tefd.Relogio().steadyMs() + static_cast<std::int64_t>(EsperaSTS) * 1000;
    aguardarArquivo(ArqSTS, prazo, true);
    const bool recebido = existe(ArqSTS);
    GravaLog(m_nome + " FinalizarRequisicao: " + header + ", Fim da Espera de: " + ArqSTS + " " +
             (recebido ? "Recebido" : "Não recebido"));
    if (!recebido)
        throw EZarTEFDGPNaoResponde(Format("O gerenciador padrão %s não está ativo !", m_nome));
    m_tefd.SetEstadoReq(TZarTEFDReqEstado::reqConferindoResposta);
    GravaLog(m_nome + " FinalizarRequisicao: " + header + ", Verificando conteudo de: " + ArqSTS);
    m_resp->LeArquivo(ArqSTS);
    ApagarArquivo(ArqTemp);
    ApagarArquivo(ArqSTS);
    if (!RespostaConfere()) {
        ApagarArquivo(ArqResp);
        m_req.Clear();
        m_resp->Clear();
        throw EZarTEFDSTSInvalido("Falha na comunicação com o Gereciador Padrão: " + m_nome);
    }
    m_tefd.SetEstadoReq(TZarTEFDReqEstado::reqFinalizada);
}

bool TZarTEFDClass::RespostaConfere()
{
    if (!dynamic_cast<TZarTEFDRespTXT *>(m_resp.get()))
        return true;
    return m_resp->Header == m_req.Header && m_resp->ID == m_req.ID && m_resp->Conteudo.Existe(999, 999) &&
           !Trim(m_resp->Conteudo.LeInformacao(999, 999)).empty();
}

void TZarTEFDClass::LerRespostaRequisicao()
{
    VerificarRequisicaoIniciada();
    m_resp->Clear();
    const std::string header = m_req.Header;
    if (std::string{"CNF|ATV"}.find(header) == std::string::npos && m_tefd.TecladoBloqueado())
        m_tefd.BloquearMouseTeclado(false);
    m_tefd.SetEstadoResp(TZarTEFDRespEstado::respAguardandoResposta);
    auto finalizar = [&] {
        m_resp->TipoGP = m_tipo;
        m_tefd.SetEstadoResp(TZarTEFDRespEstado::respNenhum);
        ApagarArquivo(ArqReq);
    };
    try {
        for (;;) {
            GravaLog(m_nome + " LerRespostaRequisicao: " + header + ", Aguardando: " + ArqResp);
            aguardarArquivo(ArqResp, 0, false);
            GravaLog(m_nome + " LerRespostaRequisicao: " + header + ", Fim da Espera de: " + ArqResp + " " +
                     (existe(ArqResp) ? "Recebido" : "Não recebido"));
            GravaLog(m_nome + " LerRespostaRequisicao: " + header + ", Verificando conteudo de: " + ArqResp);
            m_resp->LeArquivo(ArqResp);
            if (RespostaConfere())
                break;
            // An answer of this very request without its trailer is still
            // being written: read it again next cycle instead of deleting
            // what may be an approved transaction.
            if (m_resp->Header == m_req.Header && m_resp->ID == m_req.ID) {
                m_resp->Clear();
                continue;
            }
            GravaLog(m_nome + " LerRespostaRequisicao: " + header + ", Arquivo inválido desprezado: \"" + ArqResp +
                     "\"\r\n" + m_resp->Conteudo.Texto());
            m_resp->Clear();
            ApagarArquivo(ArqResp);
        }
        if (LogDebug)
            GravaLog(m_resp->Conteudo.Texto());
    } catch (...) {
        try {
            finalizar();
        } catch (...) {
        }
        throw;
    }
    finalizar();
}

void TZarTEFDClass::FinalizarResposta(bool apagarArqResp)
{
    m_tefd.SetEstadoResp(TZarTEFDRespEstado::respConcluida);
    GravaLog(m_nome + " FinalizarResposta: " + m_resp->Header);
    if (apagarArqResp)
        ApagarArquivo(ArqResp);
    m_req.Clear();
    m_resp->Clear();
}

void TZarTEFDClass::CopiarResposta()
{
    const fs::path pasta = m_tefd.PastaBackup();
    fs::path arquivo;
    std::error_code ec;
    for (int n = 1;; ++n) {
        arquivo = pasta / ("Zar_" + m_nome + "_" + IntToStrZeros(3, n) + ".tef");
        if (!fs::exists(arquivo, ec))
            break;
    }
    GravaLog(m_nome + " CopiarResposta: " + m_resp->Header + " - " + std::to_string(m_resp->ID) +
             " Arq: " + arquivo.string());
    m_resp->Conteudo.GravarArquivoSeguro(arquivo);
    m_resp->ArqBackup = arquivo.string();
}

void TZarTEFDClass::ProcessarResposta()
{
    VerificarRequisicaoIniciada();
    GravaLog(m_nome + " ProcessarResposta: " + m_resp->Header);
    m_tefd.SetEstadoResp(TZarTEFDRespEstado::respProcessando);
    if (m_resp->QtdLinhasComprovante > 0) {
        // A voucher-bearing answer that is not an approved payment ends
        // every pending response of the sale.
        try {
            ImprimirRelatorio();
        } catch (...) {
            if (m_tefd.OnDepoisConfirmarTransacoes)
                m_tefd.OnDepoisConfirmarTransacoes(m_tefd.RespostasPendentes());
            m_tefd.RespostasPendentes().Clear();
            throw;
        }
        if (m_tefd.OnDepoisConfirmarTransacoes)
            m_tefd.OnDepoisConfirmarTransacoes(m_tefd.RespostasPendentes());
        m_tefd.RespostasPendentes().Clear();
    } else if (!m_resp->TextoEspecialOperador.empty()) {
        m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmOK, m_resp->TextoEspecialOperador);
    }
}

bool TZarTEFDClass::ProcessarRespostaPagamento(const std::string &indiceFPG_ECF, double valor)
{
    LerRespostaRequisicao();
    GravaLog(" ProcessarRespostaPagamento: " + m_resp->Header + " - " + std::to_string(m_resp->ID) +
             " Indice: " + indiceFPG_ECF + " Valor:" + FormataValor(valor));
    TZarTEFDRespostasPendentes &pendentes = m_tefd.RespostasPendentes();
    const bool aprovada = m_resp->TransacaoAprovada();
    const bool cobreSaldo = centavos(valor) >= centavos(pendentes.SaldoRestante());
    if (aprovada) {
        m_resp->SetIndiceFPG_ECF(indiceFPG_ECF);
        m_resp->SetCNFEnviado(false);
        CopiarResposta();
        m_resp->ArqRespPendente = ArqResp;
        m_resp->ViaClienteReduzida = m_tefd.ImprimirViaClienteReduzida;
        pendentes.Add(m_resp->Clone());
        FinalizarResposta(false);
        if (m_tefd.AutoFinalizarCupom() && centavos(pendentes.SaldoRestante()) <= 0) {
            m_tefd.FinalizarCupom(false);
            m_tefd.ImprimirTransacoesPendentes();
        }
    } else {
        try {
            ProcessarResposta();
        } catch (...) {
            FinalizarResposta(true);
            throw;
        }
        FinalizarResposta(true);
        if (cobreSaldo && !pendentes.empty() &&
            m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmYesNo,
                              "Gostaria de continuar a transação com outra(s) forma(s) de pagamento ?") != mrYes) {
            m_tefd.ComandarECF(TZarTEFDOperacaoECF::opeCancelaCupom);
            m_tefd.CancelarTransacoesPendentes();
        }
    }
    return aprovada;
}

void TZarTEFDClass::ValidarPagamento(double valor)
{
    valor = RoundValue(valor, 2);
    if (!(valor > 0))
        throw EZarTEFDErro("Valor inválido");
    const char estado = m_tefd.EstadoECF();
    if (std::string{"NPV"}.find(estado) == std::string::npos)
        throw EZarTEFDErro("ECF deve estar em Estado de \"Venda\", \"Pagamento\" ou \"Não Fiscal\"");
    TZarTEFDRespostasPendentes &pendentes = m_tefd.RespostasPendentes();
    const double subTotal = m_tefd.InfoECFAsDouble(TZarTEFDInfoECF::ineSubTotal, TZarTEFD::kSentinelaSubTotal);
    if (subTotal == TZarTEFD::kSentinelaSubTotal)
        throw EZarTEFDErro("Erro na conversão do Valor Retornado de: OnInfoECF( " +
                           NomeDe(TZarTEFDInfoECF::ineSubTotal) + ")");
    pendentes.SaldoAPagar = RoundValue(subTotal - m_tefd.InfoECFAsDouble(TZarTEFDInfoECF::ineTotalAPagar, 0), 2);
    const std::int64_t saldo = centavos(pendentes.SaldoRestante());
    const std::int64_t cents = centavos(valor);
    if (m_tefd.TrocoMaximo > 0) {
        if (cents - (saldo + centavos(m_tefd.TrocoMaximo)) > 1)
            throw EZarTEFDErro("Operação TEF permite Troco Máximo de R$ " + FormataValorBR(m_tefd.TrocoMaximo));
    } else if (cents > saldo) {
        throw EZarTEFDErro("Operação TEF deve ser limitada ao Saldo restante a Pagar");
    }
    const int maximo = m_tefd.NumeroMaximoCartoes();
    const std::string limite = "Multiplos Cartões Limitado a " + std::to_string(maximo) + " operações.";
    if (m_tefd.MultiplosCartoes() && maximo > 0 && pendentes.Count() >= maximo)
        throw EZarTEFDErro(limite);
    if (EhTXT() && m_tefd.MultiplosCartoes() && maximo > 0 && cents != saldo && maximo - pendentes.Count() <= 1)
        throw EZarTEFDErro(limite + "\r\nEsta Operação TEF deve ser igual ao Saldo a Pagar");
}

// ----- operations -----

void TZarTEFDClass::ATV()
{
    IniciarRequisicao("ATV");
    FinalizarRequisicao();
}

bool TZarTEFDClass::ADM()
{
    IniciarRequisicao("ADM");
    CompletarRequisicao();
    FinalizarRequisicao();
    LerRespostaRequisicao();
    const bool aprovada = m_resp->TransacaoAprovada();
    try {
        ProcessarResposta();
    } catch (...) {
        FinalizarResposta(true);
        throw;
    }
    FinalizarResposta(true);
    return aprovada;
}

bool TZarTEFDClass::CRT(double valor, const std::string &indiceFPG_ECF, const std::string &documentoVinculado,
                        int moeda)
{
    ValidarPagamento(valor);
    IniciarRequisicao("CRT");
    m_req.SetDocumentoVinculado(documentoVinculado);
    m_req.SetValorTotal(valor);
    m_req.SetMoeda(moeda);
    CompletarRequisicao();
    FinalizarRequisicao();
    return ProcessarRespostaPagamento(indiceFPG_ECF, valor);
}

bool TZarTEFDClass::CDP(const std::string &entidadeCliente, std::string &resposta)
{
    resposta.clear();
    IniciarRequisicao("CDP");
    m_req.GravaInformacao(6, 0, entidadeCliente);
    CompletarRequisicao();
    FinalizarRequisicao();
    bool aprovada = false;
    try {
        LerRespostaRequisicao();
        resposta = m_resp->DocumentoPessoa;
        aprovada = m_resp->TransacaoAprovada();
    } catch (...) {
        FinalizarResposta(true);
        throw;
    }
    FinalizarResposta(true);
    return aprovada;
}

void TZarTEFDClass::CNF(const std::string &rede, const std::string &nsu, const std::string &finalizacao,
                        const std::string &documentoVinculado)
{
    IniciarRequisicao("CNF");
    m_req.SetDocumentoVinculado(documentoVinculado);
    m_req.SetRede(rede);
    m_req.SetNSU(nsu);
    m_req.SetFinalizacao(finalizacao);
    FinalizarRequisicao();
}

void TZarTEFDClass::ConfirmarResposta(TZarTEFDResp &resp)
{
    if (existe(resp.ArqBackup)) {
        resp.SetCNFEmAndamento(true);
        resp.Conteudo.GravarArquivoSeguro(resp.ArqBackup);
    }
    ZEL_FAULT_POINT("tef.cnf-marked");
    CNF(resp.Rede, resp.NSU, resp.Finalizacao, resp.DocumentoVinculado);
    ZEL_FAULT_POINT("tef.cnf-answered");
    resp.SetCNFEmAndamento(false);
    resp.SetCNFEnviado(true);
}

void TZarTEFDClass::NCN(const std::string &rede, const std::string &nsu, const std::string &finalizacao,
                        double valor, const std::string &documentoVinculado)
{
    IniciarRequisicao("NCN");
    m_req.SetDocumentoVinculado(documentoVinculado);
    m_req.SetRede(rede);
    m_req.SetNSU(nsu);
    m_req.SetFinalizacao(finalizacao);
    FinalizarRequisicao();
    if (!MostrarMensagemNCN())
        return;
    std::string linhas;
    if (!rede.empty())
        linhas += "Rede: " + rede + "\r\n";
    if (!nsu.empty())
        linhas += "NSU: " + nsu + "\r\n";
    if (centavos(valor) != 0)
        linhas += "Valor: " + FormataValor(valor);
    m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmOK,
                      "Última Transação TEF foi cancelada" + (linhas.empty() ? std::string{} : "\r\n\r\n" + linhas));
}

bool TZarTEFDClass::CNC()
{
    const std::unique_ptr<TZarTEFDResp> copia = m_resp->Clone();
    IniciarRequisicao("CNC");
    m_req.SetDocumentoVinculado(copia->DocumentoVinculado);
    m_req.SetValorTotal(copia->ValorTotal);
    m_req.SetCMC7(copia->CMC7);
    if (copia->TipoPessoa != ' ')
        m_req.SetTipoPessoa(copia->TipoPessoa);
    m_req.SetDocumentoPessoa(copia->DocumentoPessoa);
    m_req.SetDataCheque(copia->DataCheque);
    m_req.SetRede(copia->Rede);
    m_req.SetNSU(copia->NSU);
    m_req.SetDataHoraTransacaoComprovante(copia->DataHoraTransacaoComprovante);
    m_req.SetCodigoAutorizacaoTransacao(copia->CodigoAutorizacaoTransacao);
    m_req.SetBanco(copia->Banco);
    m_req.SetAgencia(copia->Agencia);
    m_req.SetAgenciaDC(copia->AgenciaDC);
    m_req.SetConta(copia->Conta);
    m_req.SetContaDC(copia->ContaDC);
    m_req.SetCheque(copia->Cheque);
    m_req.SetChequeDC(copia->ChequeDC);
    m_req.SetMoeda(copia->Moeda);
    CompletarRequisicao();
    FinalizarRequisicao();
    LerRespostaRequisicao();
    const bool aprovada = m_resp->TransacaoAprovada();
    try {
        ProcessarResposta();
    } catch (...) {
        FinalizarResposta(true);
        throw;
    }
    FinalizarResposta(true);
    return aprovada;
}

// ----- pending transactions -----

void TZarTEFDClass::desistir(const TZarTEFDResp &resp, const std::string &acao, const std::exception &e) const
{
    const std::string linha = "TEF " + m_nome + ": " + acao + " não efetuado após " +
                              std::to_string(m_tefd.TentativasPendentes) + " tentativas; Rede: " + resp.Rede +
                              " NSU: " + resp.NSU + " Valor: " + FormataValor(resp.ValorTotal) +
                              "; arquivo mantido para a próxima inicialização. Erro: " + e.what();
    GravaLog(linha);
    WriteLog(linha);
}

int TZarTEFDClass::mantidaPeloHost(const TZarTEFDResp &resp) const
{
    if (!m_tefd.OnTransacaoMantida || !EhTransacaoPagamento(resp.Header))
        return -1;
    try {
        return m_tefd.OnTransacaoMantida(resp) ? 1 : 0;
    } catch (const std::exception &e) {
        GravaLog(m_nome + " OnTransacaoMantida: " + e.what());
        return -1;
    }
}

void TZarTEFDClass::emiteViasMantida(const TZarTEFDResp &resp)
{
    try {
        for (int d = 1; d <= NumVias; ++d) {
            const std::vector<std::string> &linhas = d == 1 ? resp.ImagemComprovante1aVia : resp.ImagemComprovante2aVia;
            if (!linhas.empty())
                m_tefd.ECFImprimeVia(TZarTEFDTipoRelatorio::trGerencial, d, linhas);
        }
    } catch (const std::exception &e) {
        GravaLog(m_nome + " vias da transação mantida NSU " + resp.NSU + " não entregues: " + e.what());
    }
    m_tefd.GuardarViasEntregues();
}

bool TZarTEFDClass::mesmaTransacao(const TZarTEFDResp &a, const TZarTEFDResp &b) const
{
    if (dynamic_cast<const TZarTEFDRespTXT *>(&a))
        return a.Rede == b.Rede && a.NSU == b.NSU && a.Finalizacao == b.Finalizacao &&
               centavos(a.ValorTotal) == centavos(b.ValorTotal);
    return a.DocumentoVinculado == b.DocumentoVinculado;
}

void TZarTEFDClass::ImprimirRelatorio()
{
    VerificarRequisicaoIniciada();
    if (m_resp->QtdLinhasComprovante <= 0)
        return;
    GravaLog(" ImprimirRelatorio: " + m_resp->Header);
    if (m_salvarArquivoBackup)
        CopiarResposta();
    const std::unique_ptr<TZarTEFDResp> resp = m_resp->Clone();
    const std::int64_t inicio = m_tefd.Relogio().steadyMs();
    m_tefd.BloquearMouseTeclado(true);
    bool impresso = false;
    for (;;) {
        bool mostrou = false;
        try {
            m_tefd.EstadoECF();
            if (!resp->TextoEspecialOperador.empty()) {
                m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmExibirMsgOperador, resp->TextoEspecialOperador);
                mostrou = true;
            }
            if (!resp->TextoEspecialCliente.empty()) {
                m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmExibirMsgCliente, resp->TextoEspecialCliente);
                mostrou = true;
            }
            bool aberto = false;
            for (int d = 1; d <= NumVias; ++d) {
                const std::vector<std::string> &linhas =
                    d == 1 ? resp->ImagemComprovante1aVia : resp->ImagemComprovante2aVia;
                if (linhas.empty())
                    continue;
                if (!aberto) {
                    m_tefd.ComandarECF(TZarTEFDOperacaoECF::opeAbreGerencial);
                    aberto = true;
                }
                if (d > 1) {
                    m_tefd.ComandarECF(TZarTEFDOperacaoECF::opePulaLinhas);
                    m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmDestaqueVia, Format("Destaque a %dª Via", d));
                }
                m_tefd.ECFImprimeVia(TZarTEFDTipoRelatorio::trGerencial, d, linhas);
            }
            if (aberto)
                m_tefd.ComandarECF(TZarTEFDOperacaoECF::opeFechaGerencial);
            if (mostrou) {
                m_tefd.AguardarTempoMinimoDeExibicao(inicio, 5);
                m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmRemoverMsgOperador, "");
                m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmRemoverMsgCliente, "");
            }
            impresso = true;
            break;
        } catch (const EZarTEFDECF &) {
            if (m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmYesNo,
                                  "Erro na impressão.\r\nDeseja tentar novamente ?") != mrYes)
                break;
        }
    }
    const std::string backup = resp->ArqBackup.empty() ? m_resp->ArqBackup : resp->ArqBackup;
    while (existe(backup)) {
        if (resp->Confirmar) {
            try {
                resp->ArqBackup = backup;
                if (impresso)
                    ConfirmarResposta(*resp);
                else
                    NCN(resp->Rede, resp->NSU, resp->Finalizacao, resp->ValorTotal, resp->DocumentoVinculado);
            } catch (...) {
            }
        }
        ApagarArquivo(backup);
    }
    // The answer being processed stays the current one for the caller.
    *m_resp = *resp;
    m_tefd.BloquearMouseTeclado(false);
    if (!impresso)
        throw EZarTEFDECF("Impressão de Relatório Falhou");
}

void TZarTEFDClass::ConfirmarTransacoesAnteriores()
{
    GravaLog("ConfirmarTransacoesAnteriores");
    TZarTEFDRespostasPendentes &pendentes = m_tefd.RespostasPendentes();
    for (int i = 0; i < pendentes.Count(); ++i) {
        TZarTEFDResp &r = pendentes[i];
        if (r.CNFEnviado || r.TipoGP != m_tipo || !EhTransacaoPagamento(r.Header))
            continue;
        ConfirmarResposta(r);
        if (!r.ArqBackup.empty())
            r.Conteudo.GravarArquivoSeguro(r.ArqBackup);
        ApagarArquivo(r.ArqRespPendente);
    }
}

void TZarTEFDClass::VerificarTransacoesPendentesClass(bool verificarCupom)
{
    if (verificarCupom) {
        char estado = 'O';
        try {
            estado = m_tefd.EstadoECF();
        } catch (...) {
            estado = 'O';
        }
        m_tefd.SetGPAtual(m_tipo);
        if (std::string{"NOPV"}.find(estado) == std::string::npos) {
            ConfirmarPendentesNaInicializacao();
            return;
        }
    }
    CancelarTransacoesPendentesClass();
}

void TZarTEFDClass::ConfirmarPendentesNaInicializacao()
{
    TZarTEFDRespostasPendentes &pendentes = m_tefd.RespostasPendentes();
    pendentes.Clear();
    const std::vector<fs::path> arquivos = ListarBackups();
    std::string resumo;
    bool naoMantidas = false;
    for (const fs::path &arquivo : arquivos) {
        int falhas = 0;
        bool entregues = false; // its vouchers, once however often its CNF is tried
        for (;;) {
            if (!existe(arquivo.string()))
                break;
            std::unique_ptr<TZarTEFDResp> lida = CriarResposta();
            try {
                lida->LeArquivo(arquivo);
                lida->ArqBackup = arquivo.string();
                // A card its host's sale dropped is undone below, not
                // confirmed with the others.
                const int mantida = mantidaPeloHost(*lida);
                if (mantida == 0) {
                    naoMantidas = true;
                    break;
                }
                ConfirmarResposta(*lida);
                // Its vouchers go to the host, which keeps them, before its
                // backup goes: after that nothing gives them again. A stop
                // before confirms it again from the backup, the same ones.
                if (mantida == 1 && !entregues) {
                    emiteViasMantida(*lida);
                    entregues = true;
                }
                if (!lida->NSU.empty())
                    resumo += "NSU: " + lida->NSU + "\r\n";
                pendentes.Add(std::move(lida));
                ApagarArquivo(arquivo);
                break;
            } catch (const std::exception &e) {
                if (++falhas >= m_tefd.TentativasPendentes) {
                    desistir(*lida, "CNF", e);
                    pendentes.Clear();
                    throw;
                }
            }
        }
    }
    // An approved answer with no backup copy was never seen by this program:
    // nobody printed it and the sale did not count it, so it is not confirmed.
    if (existe(ArqResp)) {
        std::unique_ptr<TZarTEFDResp> resposta = CriarResposta();
        resposta->LeArquivo(ArqResp);
        bool conhecida = false;
        for (int i = 0; i < pendentes.Count(); ++i)
            conhecida = conhecida || mesmaTransacao(*resposta, pendentes[i]);
        if (resposta->TransacaoAprovada()) {
            if (!conhecida) {
                int falhas = 0;
                for (;;) {
                    try {
                        NCN(resposta->Rede, resposta->NSU, resposta->Finalizacao, resposta->ValorTotal,
                            resposta->DocumentoVinculado);
                        break;
                    } catch (const std::exception &e) {
                        if (++falhas >= m_tefd.TentativasPendentes) {
                            desistir(*resposta, "NCN", e);
                            pendentes.Clear();
                            throw;
                        }
                    }
                }
            }
            ApagarArquivo(ArqResp);
        }
    }
    if (!pendentes.empty() && m_tefd.OnDepoisConfirmarTransacoes)
        m_tefd.OnDepoisConfirmarTransacoes(pendentes);
    pendentes.Clear();
    if (naoMantidas)
        CancelarTransacoesPendentesClass();
    if (!arquivos.empty())
        m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmOK,
                          Format("Transação T.E.F. realizada com sucesso.\r\nPara reimpressão, favor solicitar o "
                                 "último cupom.\r\n%s\r\nNo caso da Cielo, utilize apenas os 6 últimos dígitos",
                                 resumo));
}

void TZarTEFDClass::CancelarTransacoesPendentesClass()
{
    GravaLog(m_nome + " CancelarTransacoesPendentesClass ");
    const std::vector<fs::path> listados = ListarBackups();
    // Unconfirmed (and cancel or menu) files first, newest first; confirmed
    // payments keep their order behind them.
    std::vector<fs::path> primeiros, demais;
    for (auto it = listados.rbegin(); it != listados.rend(); ++it) {
        TZarTEFArquivo a;
        bool naFrente = true;
        try {
            a.LeArquivo(*it);
            const std::string header = Trim(a.LeInformacao(0, 0));
            const bool enviado = maiusculas(Trim(a.LeInformacao(899, 1))) == "S";
            naFrente = (!header.empty() && std::string{"CNC,ADM"}.find(header) != std::string::npos) || !enviado;
        } catch (...) {
        }
        (naFrente ? primeiros : demais).push_back(*it);
    }
    std::vector<fs::path> arquivos = primeiros;
    arquivos.insert(arquivos.end(), demais.rbegin(), demais.rend());
    if (existe(ArqResp))
        arquivos.emplace_back(ArqResp);

    TZarTEFDRespostasPendentes tratadas;
    // The files whose vouchers went out: a retried step never gives them twice.
    std::vector<fs::path> entregues;
    int falhas = 0;
    while (!arquivos.empty()) {
        const fs::path arquivo = arquivos.front();
        if (!existe(arquivo.string())) {
            arquivos.erase(arquivos.begin());
            falhas = 0;
            continue;
        }
        std::unique_ptr<TZarTEFDResp> copia;
        try {
            m_resp->LeArquivo(arquivo);
            bool repetida = false;
            for (int i = 0; i < tratadas.Count() && !repetida; ++i)
                repetida = mesmaTransacao(*m_resp, tratadas[i]);
            if (repetida) {
                ApagarArquivo(arquivo);
                arquivos.erase(arquivos.begin());
                falhas = 0;
                continue;
            }
            copia = m_resp->Clone();
            try {
                if (m_tefd.OnAntesCancelarTransacao) {
                    std::unique_ptr<TZarTEFDResp> informativa = copia->Clone();
                    m_tefd.OnAntesCancelarTransacao(*informativa);
                }
            } catch (...) {
            }
            bool feito = true;
            const int mantida = mantidaPeloHost(*copia);
            const auto registra = [&](const std::string &acao) {
                const std::string linha = "TEF " + m_nome + ": " + acao + "; Rede: " + copia->Rede +
                                          " NSU: " + copia->NSU + " Valor: " + FormataValor(copia->ValorTotal);
                GravaLog(linha);
                WriteLog(linha);
            };
            bool desfazerConfirmada = copia->CNFEnviado && copia->Header != "CHQ";
            if (mantida == 1) {
                // Its sale was finished (or is being finished) with it: it
                // ends confirmed, the mark written before the CNF so that a
                // stop meanwhile confirms it again. Its vouchers then go to
                // the host, kept before its backup goes.
                if (!copia->CNFEnviado) {
                    if (arquivo.string() != ArqResp)
                        copia->ArqBackup = arquivo.string();
                    ConfirmarResposta(*copia);
                    registra("transação confirmada com a venda que a mantém");
                }
                if (std::find(entregues.begin(), entregues.end(), arquivo) == entregues.end()) {
                    emiteViasMantida(*copia);
                    entregues.push_back(arquivo);
                }
                desfazerConfirmada = false;
            } else if (copia->CNFEmAndamento && !copia->CNFEnviado) {
                // Its confirmation went out and may have reached the
                // manager: undoing it now would follow a CNF with an NCN.
                // CNF again (the manager takes a repeated one as the same).
                CNF(copia->Rede, copia->NSU, copia->Finalizacao, copia->DocumentoVinculado);
                registra("confirmação interrompida refeita");
                // A card no sale kept is then cancelled: never a confirmed
                // card on no sale.
                if (mantida == 0) {
                    *m_resp = *copia;
                    desfazerConfirmada = true;
                }
            }
            const bool confirmada = mantida == 1 || (copia->CNFEmAndamento && !copia->CNFEnviado);
            if (desfazerConfirmada) {
                feito = CNC();
                if (!feito) {
                    if (m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmYesNo,
                                          "Não foi possível Cancelar a Transação TEF.\r\nDeseja tentar novamente ?") ==
                        mrYes)
                        continue;
                    // Given up: the file is kept aside, not lost, so the store
                    // can still settle it with the network by hand.
                    const fs::path pasta = m_tefd.PastaBackup() / "Abandonadas";
                    std::error_code ec;
                    fs::create_directories(pasta, ec);
                    fs::rename(arquivo, pasta / arquivo.filename(), ec);
                    const std::string linha = "TEF " + m_nome + ": cancelamento abandonado; Rede: " + copia->Rede +
                                              " NSU: " + copia->NSU + " Valor: " + FormataValor(copia->ValorTotal) +
                                              "; arquivo em " + (pasta / arquivo.filename()).string();
                    GravaLog(linha);
                    WriteLog(linha);
                }
            } else if (!confirmada) {
                NCN(copia->Rede, copia->NSU, copia->Finalizacao, copia->ValorTotal, copia->DocumentoVinculado);
            }
            ApagarArquivo(arquivo);
            arquivos.erase(arquivos.begin());
            falhas = 0;
            if (feito)
                tratadas.Add(std::move(copia));
        } catch (const std::exception &e) {
            if (++falhas >= m_tefd.TentativasPendentes) {
                TZarTEFDRespTXT vazia;
                desistir(copia ? *copia : vazia, "Cancelamento", e);
                throw;
            }
        }
    }
    if (m_tefd.OnDepoisCancelarTransacoes)
        m_tefd.OnDepoisCancelarTransacoes(tratadas);
    m_desfeitas = tratadas.Count();
}

// ----- the three file-exchange clients -----

TZarTEFDDial::TZarTEFDDial(TZarTEFD &owner, const fs::path &raiz)
    : TZarTEFDClassTXT(owner, TZarTEFDTipo::gpTefDial, "TEF_DIAL")
{
    DefinirPadroes(raiz);
}

void TZarTEFDDial::DefinirPadroes(const fs::path &raiz)
{
    TZarTEFDClass::DefinirPastaTef(raiz / "TEF_DIAL");
}

TZarTEFDAuttar::TZarTEFDAuttar(TZarTEFD &owner, const fs::path &raiz)
    : TZarTEFDClassTXT(owner, TZarTEFDTipo::gpTefAuttar, "TEFAuttar")
{
    DefinirPadroes(raiz);
}

void TZarTEFDAuttar::DefinirPadroes(const fs::path &raiz)
{
    TZarTEFDClass::DefinirPastaTef(raiz / "Auttar_TefIP");
    GPExeName = (raiz / "Auttar" / "IntegradorTEF-IP").string();
}

void TZarTEFDAuttar::FinalizarRequisicao()
{
    VerificarRequisicaoIniciada();
    if (std::string{"CRT|CNF"}.find(m_req.Header) != std::string::npos && !m_tefd.RespostasPendentes().empty())
        m_req.GravaInformacao(99, 0, "1");
    TZarTEFDClassTXT::FinalizarRequisicao();
}

void TZarTEFDAuttar::CancelarTransacoesPendentesClass()
{
    m_desfeitas = 0;
    TZarTEFDClassTXT::CancelarTransacoesPendentesClass();
    if (m_desfeitas > 0)
        m_tefd.DoExibeMsg(TZarTEFDOperacaoMensagem::opmOK, "Transação TEF não Efetuada Reter o Cupom Fiscal!");
}

TZarTEFDCliSitefModular::TZarTEFDCliSitefModular(TZarTEFD &owner, const fs::path &raiz)
    : TZarTEFDClassTXT(owner, TZarTEFDTipo::gpCliSiTefModular, "CliSiTefModular")
{
    DefinirPadroes(raiz);
}

void TZarTEFDCliSitefModular::DefinirPadroes(const fs::path &raiz)
{
    DefinirPastaTef(raiz / "Client");
}

void TZarTEFDCliSitefModular::DefinirPastaTef(const fs::path &pasta)
{
    TZarTEFDClass::DefinirPastaTef(pasta);
    GPExeName = (pasta / "ClientSiTef").string();
}

} // namespace zel::tef
