/*
 * Translates between the numbered lines of a TEF exchange and typed properties, and adds up the
 * pending answers of a sale. Request setters write their field into Conteudo at once, so the lines
 * are ready whenever the request is sent. A response goes the other way: its lines are loaded
 * first and the virtual ConteudoToProperty then reads them. The file-exchange reader takes a
 * single pass over the lines and afterwards derives what depends on several fields, such as
 * vouchers, instalments and the kind of operation. Internal marks travel as 899 lines in the same
 * content, so they come back when those lines are read again.
 */
#include "payments/tef/tef_resp.h"

#include "common/util/clock.h"
#include "common/util/text.h"

#include <algorithm>

namespace zel::tef {

using namespace valor;

namespace {

/// An internal yes/no mark: yes when it reads "S", in any case.
bool marcaSim(const std::string &v)
{
    std::string t = Trim(v);
    // The parameter is unsigned char because toupper is undefined for negative char values.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
    return t == "S";
}

std::string semAspas(std::string linha)
{
    if (!linha.empty() && linha.front() == '"')
        linha.erase(0, 1);
    // Emptiness is tested again because a line holding a single quote is already empty after the
    // first step. At most one quote goes from each end.
    if (!linha.empty() && linha.back() == '"')
        linha.pop_back();
    return linha;
}

std::string sub(const std::string &texto, std::size_t posicao1, std::size_t tamanho)
{
    // Positions count from 1. A start beyond the text gives an empty string, where substr alone
    // would throw.
    const std::size_t inicio = posicao1 - 1;
    return inicio < texto.size() ? texto.substr(inicio, tamanho) : std::string{};
}

} // namespace

// ----- request -----

void TZarTEFDReq::Clear()
{
    Conteudo.Clear();
    Header.clear();
    ID = 0;
    DocumentoVinculado.clear();
    ValorTotal = 0;
    Moeda = 0;
    TipoPessoa = 'F';
}

void TZarTEFDReq::SetHeader(const std::string &v)
{
    Header = v;
    Conteudo.GravaInformacao(0, 0, v);
}

void TZarTEFDReq::SetID(int v)
{
    ID = v;
    Conteudo.GravaInformacao(1, 0, InteiroParaTexto(v));
}

void TZarTEFDReq::SetDocumentoVinculado(const std::string &v)
{
    // Property and line both get the filtered text: "12-34" is kept and sent as "1234".
    DocumentoVinculado = OnlyDigits(v);
    Conteudo.GravaInformacao(2, 0, DocumentoVinculado);
}

void TZarTEFDReq::SetValorTotal(double v)
{
    ValorTotal = v;
    Conteudo.GravaInformacao(3, 0, ValorParaTexto(v));
}

void TZarTEFDReq::SetMoeda(int v)
{
    Moeda = v;
    Conteudo.GravaInformacao(4, 0, std::to_string(v));
}

// This value has no property in the request; it exists only as a line in Conteudo. The same holds
// for the other setters that consist of a single write.
void TZarTEFDReq::SetCMC7(const std::string &v) { Conteudo.GravaInformacao(5, 0, v); }

void TZarTEFDReq::SetTipoPessoa(char v)
{
    TipoPessoa = v;
    // A blank or NUL writes an empty field, while the property keeps the character as given.
    Conteudo.GravaInformacao(6, 0, v == ' ' || v == '\0' ? std::string{} : std::string(1, v));
}

void TZarTEFDReq::SetDocumentoPessoa(const std::string &v) { Conteudo.GravaInformacao(7, 0, v); }
void TZarTEFDReq::SetDataCheque(double v) { Conteudo.GravaInformacao(8, 0, DataParaTexto(v)); }
void TZarTEFDReq::SetRede(const std::string &v) { Conteudo.GravaInformacao(10, 0, v); }
void TZarTEFDReq::SetNSU(const std::string &v) { Conteudo.GravaInformacao(12, 0, Trim(v)); }
void TZarTEFDReq::SetCodigoAutorizacaoTransacao(const std::string &v) { Conteudo.GravaInformacao(13, 0, Trim(v)); }

void TZarTEFDReq::SetDataHoraTransacaoComprovante(double v)
{
    Conteudo.GravaInformacao(22, 0, DataParaTexto(v));
    // Only a value of exactly 0 counts as no date and empties the time; a real date at midnight
    // still gets its time written.
    Conteudo.GravaInformacao(23, 0, v == 0.0 ? std::string{} : HoraParaTexto(v));
}

void TZarTEFDReq::SetFinalizacao(const std::string &v) { Conteudo.GravaInformacao(27, 0, v); }
void TZarTEFDReq::SetBanco(const std::string &v) { Conteudo.GravaInformacao(33, 0, v); }
void TZarTEFDReq::SetAgencia(const std::string &v) { Conteudo.GravaInformacao(34, 0, v); }
void TZarTEFDReq::SetAgenciaDC(const std::string &v) { Conteudo.GravaInformacao(35, 0, v); }
void TZarTEFDReq::SetConta(const std::string &v) { Conteudo.GravaInformacao(36, 0, v); }
void TZarTEFDReq::SetContaDC(const std::string &v) { Conteudo.GravaInformacao(37, 0, v); }
void TZarTEFDReq::SetCheque(const std::string &v) { Conteudo.GravaInformacao(38, 0, v); }
void TZarTEFDReq::SetChequeDC(const std::string &v) { Conteudo.GravaInformacao(39, 0, v); }

// ----- response -----

TZarTEFDResp::TZarTEFDResp(Clock *relogio) : m_relogio(relogio) {}

int TZarTEFDResp::anoAtual() const
{
    // The year is handed to the date parsers, so a clock passed to the constructor makes their
    // results repeatable.
    return (m_relogio ? *m_relogio : systemClock()).currentYear();
}

void TZarTEFDResp::limparPropriedades()
{
    // Clock and manager type are saved because the assignment from a fresh object resets every
    // base member, including the lines and the file names. Members added by a derived class would
    // not be reset by it.
    Clock *relogio = m_relogio;
    const TZarTEFDTipo tipo = TipoGP;
    *this = TZarTEFDResp{relogio};
    TipoGP = tipo;
}

void TZarTEFDResp::Clear()
{
    limparPropriedades();
}

void TZarTEFDResp::Assign(const TZarTEFDResp &outra)
{
    Clock *relogio = m_relogio;
    *this = outra;
    // A clock this object already had wins over the one just copied; the other's is used only when
    // there was none.
    m_relogio = relogio ? relogio : outra.m_relogio;
    const TZarTEFArquivo linhas = Conteudo;
    const std::string backup = ArqBackup, pendente = ArqRespPendente;
    const bool reduzida = ViaClienteReduzida;
    ConteudoToProperty();
    ArqBackup = backup;
    ArqRespPendente = pendente;
    ViaClienteReduzida = reduzida;
}

void TZarTEFDResp::LeArquivo(const std::filesystem::path &arquivo)
{
    // Needed before loading, because the reader only sets properties whose lines are present;
    // values of an earlier answer would otherwise remain.
    Clear();
    Conteudo.LeArquivo(arquivo);
    ConteudoToProperty();
}

void TZarTEFDResp::SetIndiceFPG_ECF(const std::string &v)
{
    IndiceFPG_ECF = v;
    // Changes only the lines in memory. The mark outlasts this object only if Conteudo is saved
    // afterwards; ProcessarTipoInterno then restores it.
    Conteudo.GravaInformacao(899, 2, v);
}

void TZarTEFDResp::SetOrdemPagamento(int v)
{
    OrdemPagamento = v;
    Conteudo.GravaInformacao(899, 3, InteiroParaTexto(v));
}

void TZarTEFDResp::SetCNFEnviado(bool v)
{
    CNFEnviado = v;
    Conteudo.GravaInformacao(899, 1, v ? "S" : "N");
}

void TZarTEFDResp::SetCNFEmAndamento(bool v)
{
    CNFEmAndamento = v;
    Conteudo.GravaInformacao(899, 4, v ? "S" : "N");
}

bool TZarTEFDResp::ProcessarTipoInterno(const TZarTEFLinha &l)
{
    // False tells the caller that the line is not internal. An 899 line with an unknown sequence
    // is ignored but still reported as handled.
    if (l.Identificacao != 899)
        return false;
    const std::string &v = l.Informacao;
    switch (l.Sequencia) {
    case 1: CNFEnviado = marcaSim(v); break;
    case 2: IndiceFPG_ECF = v; break;
    case 3: OrdemPagamento = static_cast<int>(TextoParaInteiro(v)); break;
    case 4: CNFEmAndamento = marcaSim(v); break;
    case 100: Header = v; break;
    case 101: ID = static_cast<int>(TextoParaInteiro(v)); break;
    case 102: DocumentoVinculado = v; break;
    case 103: ValorTotal += TextoParaValor(v); break;
    case 104: Rede = v; break;
    // Needs the exact text "True", unlike the S marks, which ignore case. The file-exchange reader
    // later replaces this value with its own rule.
    case 105: Confirmar = v == "True"; break;
    case 500: IdPagamento = static_cast<int>(TextoParaInteiro(v)); break;
    case 501: IdRespostaFiscal = static_cast<int>(TextoParaInteiro(v)); break;
    case 502: SerialPOS = v; break;
    case 503: Estabelecimento = v; break;
    default: break;
    }
    return true;
}

void TZarTEFDResp::ConteudoToProperty()
{
    for (const std::string &linha : Conteudo.Linhas())
        ProcessarTipoInterno(TZarTEFLinha{linha});
}

void TZarTEFDRespTXT::ConteudoToProperty()
{
    // Read once, so all dates of one answer use the same year even when the year changes during
    // parsing.
    const int ano = anoAtual();
    bool temParcelas = false;
    double dataComprovante = 0, horaComprovante = 0;
    for (const std::string &texto : Conteudo.Linhas()) {
        const TZarTEFLinha l{texto};
        const std::string &v = l.Informacao;
        // Wide enough for any identifier a broken answer may carry.
        const long long chave = static_cast<long long>(l.Identificacao) * 1000 + l.Sequencia;
        // Identifier and sequence form one key: 010-003 becomes 10 * 1000 + 3 = 10003. When a
        // plain field is repeated, the later line wins.
        switch (chave) {
        case 0: Header = v; break;
        case 1000: ID = static_cast<int>(TextoParaInteiro(v)); break;
        case 2000: DocumentoVinculado = v; break;
        case 3000: ValorTotal = TextoParaValor(v); break;
        case 4000: Moeda = static_cast<int>(TextoParaInteiro(v)); break;
        case 5000: CMC7 = v; break;
        // The empty test comes first because front() on an empty string is undefined.
        case 6000: TipoPessoa = v.empty() ? ' ' : v.front(); break;
        case 7000: DocumentoPessoa = v; break;
        case 8000: DataCheque = TextoParaData(v, ano); break;
        case 9000: StatusTransacao = v; break;
        case 10000: Rede = v; break;
        case 10001: NFCeSAT.CNPJCredenciadora = v; break;
        case 10002: NFCeSAT.Bandeira = v; break;
        case 10003: CodigoBandeiraPadrao = v; break;
        case 10004: Bin = v; break;
        case 10005: NFCeSAT.UltimosQuatroDigitos = v; break;
        case 11000: TipoTransacao = static_cast<int>(TextoParaInteiro(v)); break;
        case 12000: NSU = v; break;
        case 13000: CodigoAutorizacaoTransacao = v; break;
        case 14000: NumeroLoteTransacao = static_cast<int>(TextoParaInteiro(v)); break;
        case 15000: DataHoraTransacaoHost = TextoParaDataHora(v, ano); break;
        case 16000: DataHoraTransacaoLocal = TextoParaDataHora(v, ano); break;
        case 17000:
            TipoParcelamento = static_cast<int>(TextoParaInteiro(v));
            // On a cleared object without this field, TipoParcelamento is 0 but ParceladoPor stays
            // parcNenhum, so the two are not interchangeable. Type 40 overrides the choice further
            // down.
            ParceladoPor = TipoParcelamento == 0   ? TZarTEFRespParceladoPor::parcLoja
                           : TipoParcelamento == 1 ? TZarTEFRespParceladoPor::parcADM
                                                   : TZarTEFRespParceladoPor::parcNenhum;
            break;
        case 18000: QtdParcelas = static_cast<int>(TextoParaInteiro(v)); break;
        // Date and time come in separate lines, in whatever order, so both wait in locals until
        // the loop ends.
        case 22000: dataComprovante = TextoParaData(v, ano); break;
        case 23000: horaComprovante = TextoParaHora(v); break;
        case 24000: DataPreDatado = TextoParaData(v, ano); break;
        case 25000: NSUTransacaoCancelada = v; break;
        case 26000: DataHoraTransacaoCancelada = TextoParaDataHora(v, ano); break;
        case 27000: Finalizacao = v; break;
        case 28000: QtdLinhasComprovante = static_cast<int>(TextoParaInteiro(v)); break;
        case 30000: TextoEspecialOperador = v; break;
        case 31000: TextoEspecialCliente = v; break;
        case 32000: Autenticacao = v; break;
        case 33000: Banco = v; break;
        case 34000: Agencia = v; break;
        case 35000: AgenciaDC = v; break;
        case 36000: Conta = v; break;
        case 37000: ContaDC = v; break;
        case 38000: Cheque = v; break;
        case 39000: ChequeDC = v; break;
        case 40000: NomeAdministradora = v; break;
        case 131000: Instituicao = v; break;
        case 132000: CodigoBandeiraPadrao = v; break;
        case 136000: Bin = v; break;
        case 300001: NFCeSAT.DataExpiracao = v; break;
        case 300002: NFCeSAT.DonoCartao = v; break;
        case 565010: {
            // Characters 3 and 4 give the length of the value that starts at character 5:
            // "0104ABCDE" yields "ABCD". An unreadable length counts as 2, and so does a negative
            // one, which would turn into a huge size in the cast.
            std::int64_t tamanho = 0;
            if (!TryStrToInt64(sub(v, 3, 2), tamanho) || tamanho < 0)
                tamanho = 2;
            DocumentoPessoa = sub(v, 5, static_cast<std::size_t>(tamanho));
            break;
        }
        // Fills the same property as 010-001, as 601-000 does for 010-002; if both are present the
        // later line decides.
        case 600000: NFCeSAT.CNPJCredenciadora = v; break;
        case 601000: NFCeSAT.Bandeira = v; break;
        case 602000: NFCeSAT.Autorizacao = v; break;
        case 603000: NFCeSAT.CodCredenciadora = v; break;
        case 715017: NFCeSAT.DonoCartao = v; break;
        case 715018: {
            // Trimmed first because the positions are fixed: "123456*7890" gives Bin "123456" and
            // last digits "7890". With fewer than eight characters the last digits are empty.
            const std::string t = Trim(v);
            NFCeSAT.UltimosQuatroDigitos = sub(t, 8, 4);
            Bin = sub(t, 1, 6);
            break;
        }
        case 999999: Trailer = v; break;
        default:
            // Only noted here, since the count in 018-000 may come after the first instalment
            // line; the list is built after the loop.
            if (l.Identificacao == 19)
                temParcelas = true;
            else
                ProcessarTipoInterno(l);
            break;
        }
    }
    // The locals start at zero on each call, so reading the lines again does not add to an earlier
    // result.
    DataHoraTransacaoComprovante = dataComprovante + horaComprovante;

    // The method can run repeatedly on one object, as Assign does, and appending would then double
    // the vouchers.
    ImagemComprovante1aVia.clear();
    ImagemComprovante2aVia.clear();
    // A field's sequence has three digits: no answer holds line 1000 of a
    // voucher or instalment 1000, whatever count a broken one announces.
    constexpr int kMaiorSequencia = 999;
    const int n = std::min(QtdLinhasComprovante, kMaiorSequencia);
    if (n > 0) {
        for (int i = 1; i <= n; ++i)
            ImagemComprovante1aVia.push_back(semAspas(Conteudo.LeInformacao(29, i)));
        for (int i = n + 1; Conteudo.Existe(29, i); ++i)
            ImagemComprovante2aVia.push_back(semAspas(Trim(Conteudo.LeInformacao(29, i))));
        // Without lines beyond the count, both copies carry the same text.
        if (ImagemComprovante2aVia.empty())
            ImagemComprovante2aVia = ImagemComprovante1aVia;
    }
    // Only an answer that brings voucher lines asks for confirmation, whatever an 899-105 line
    // said.
    Confirmar = n > 0;
    // Stricter than TransacaoAprovada, which also accepts "00" and "P1".
    Sucesso = StatusTransacao == "0";

    Parcelas.clear();
    // Without any field 19 line the list stays empty, even when QtdParcelas is set. Instalment 2
    // is put together from 019-002, 020-002 and 021-002.
    if (temParcelas)
        for (int i = 1; i <= std::min(QtdParcelas, kMaiorSequencia); ++i)
            Parcelas.push_back({TextoParaData(Conteudo.LeInformacao(19, i), ano),
                                TextoParaValor(Conteudo.LeInformacao(20, i)), Conteudo.LeInformacao(21, i)});

    const int t = TipoTransacao;
    // The flags and TipoOperacao are chosen independently: type 22 is debit and opParcelado at
    // once, and type 13 is neither debit nor credit and ends as opOutras.
    Debito = (t >= 20 && t <= 25) || t == 40;
    Credito = t >= 10 && t <= 12;
    if (t == 10 || t == 20 || t == 23)
        TipoOperacao = TZarTEFRespTipoOperacao::opAvista;
    else if (t == 11 || t == 12 || t == 22)
        TipoOperacao = TZarTEFRespTipoOperacao::opParcelado;
    else if (t == 21 || t == 24 || t == 25)
        TipoOperacao = TZarTEFRespTipoOperacao::opPreDatado;
    else if (t == 40) {
        TipoOperacao = TZarTEFRespTipoOperacao::opParcelado;
        // Replaces what field 17 chose, so this has to run after the line loop.
        ParceladoPor = TZarTEFRespParceladoPor::parcADM;
    } else
        TipoOperacao = TZarTEFRespTipoOperacao::opOutras;
}

bool TZarTEFDRespTXT::TransacaoAprovada() const
{
    std::string t = Trim(StatusTransacao);
    std::int64_t n = 0;
    // The digit test rejects signed text such as "+0" before parsing, and an empty status never
    // counts as zero.
    if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return IsDigitChar(c); }) &&
        TryStrToInt64(t, n) && n == 0)
        return true;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
    return t == "P1";
}

// ----- lists -----

double TZarTEFDRespostasPendentes::TotalPago() const
{
    double soma = 0;
    // Saque is taken off because it is not payment for the sale: 100.00 with a Saque of 20.00
    // counts as 80.00. Rounding happens once, on the whole sum.
    for (const auto &r : m_itens)
        soma += r->ValorTotal - r->Saque;
    return ArredondaPar(soma);
}

double TZarTEFDRespostasPendentes::TotalDesconto() const
{
    double soma = 0;
    for (const auto &r : m_itens)
        soma += r->Desconto;
    // The sign is turned: discounts of 2.00 and 3.00 give -5.00.
    return ArredondaPar(-soma);
}

double TZarTEFDRespostasPendentes::SaldoRestante() const
{
    double soma = 0;
    for (const auto &r : m_itens)
        if (r->OrdemPagamento == 0)
            soma += r->ValorTotal - r->Saque + r->Desconto;
    return ArredondaPar(SaldoAPagar - ArredondaPar(soma));
}

std::string NomeDe(TZarTEFDOperacaoMensagem v)
{
    static const char *const nomes[] = {"opmOK",           "opmYesNo",           "opmExibirMsgOperador",
                                        "opmRemoverMsgOperador", "opmExibirMsgCliente", "opmRemoverMsgCliente",
                                        "opmDestaqueVia"};
    // The enum value is the index, so the table must keep the order of the enumerators; one added
    // without a name here would read past the end. The other two tables depend on the same rule.
    return nomes[static_cast<int>(v)];
}

std::string NomeDe(TZarTEFDOperacaoECF v)
{
    static const char *const nomes[] = {"opeAbreGerencial",    "opeFechaGerencial", "opePulaLinhas",
                                        "opeSubTotalizaCupom", "opeFechaCupom",     "opeFechaVinculado",
                                        "opeCancelaCupom",     "opeImprimePagamentos"};
    return nomes[static_cast<int>(v)];
}

std::string NomeDe(TZarTEFDTipoRelatorio v)
{
    // Any value other than trGerencial is named "trVinculado".
    return v == TZarTEFDTipoRelatorio::trGerencial ? "trGerencial" : "trVinculado";
}

std::string NomeDe(TZarTEFDInfoECF v)
{
    static const char *const nomes[] = {"ineSubTotal", "ineEstadoECF", "ineTotalAPagar"};
    return nomes[static_cast<int>(v)];
}

} // namespace zel::tef
