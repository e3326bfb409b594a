/*
 * Runs payment functions through an interactive library: a function is opened, then a loop lets
 * the library show messages, offer menus and ask for typed fields, and each answer goes back
 * through one shared buffer. The data it hands over is stored as numbered lines in the current
 * response, which ConteudoToProperty turns into typed fields when the dialogue ends. Inicializar
 * has to come first; IniciarFuncao must return the continue status before ConduzirFuncao runs;
 * FinalizarTransacao then confirms or undoes by document number. Text is UTF-8 on this side and
 * CP1252 on the library's side. Flags set during the dialogue for reprints and cancellations
 * change what FinalizarTransacao later does.
 */
#include "payments/tef/tef_clisitef.h"

#include "common/util/clock.h"
#include "common/util/cp1252.h"
#include "common/util/datetime.h"
#include "common/util/format.h"
#include "common/util/numbers.h"
#include "common/util/text.h"
#include "payments/tef/tef_componente.h"
#include "payments/tef/tef_erros.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include <locale.h>
#include <wctype.h>

namespace zel::tef {

namespace fs = std::filesystem;
using Msg = TZarTEFDOperacaoMensagem;

namespace {

// The library's text buffer: it writes up to this many bytes, and an
// answer goes back in it with its NUL.
constexpr std::int32_t kTamanhoBuffer = 20001;
constexpr std::size_t kMaximoResposta = kTamanhoBuffer - 1;
// Status with which the library asks for one more ContinuaFuncao call. Any other value ends the
// loop, and ADM and CRT take only 0 as success.
constexpr std::int32_t kStatusContinua = 10000;
// Passes a function is given to end after a callback raised.
constexpr int kPassosAbandono = 10;

// Strips blanks only, so line breaks at the end of a library message survive.
std::string trimDireita(std::string t)
{
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

std::string substituir(std::string texto, const std::string &de, const std::string &para)
{
    // The search resumes after the inserted text, so a replacement is not itself searched again.
    // The searched text must not be empty, because an empty match is found at every position.
    for (std::size_t pos = texto.find(de); pos != std::string::npos; pos = texto.find(de, pos + para.size()))
        texto.replace(pos, de.size(), para);
    return texto;
}

// Fields that can occur several times in one response. GravaInformacao numbers their values from
// 1, while other fields go in under sequence 0.
bool campoLista(int id)
{
    return id == 141 || id == 142 || (id >= 600 && id <= 607) || (id >= 611 && id <= 624);
}

/// A number written with "." or "," as decimal separator (the last one
/// found); 0 when it is none.
double lerNumero(const std::string &texto)
{
    std::string t = Trim(texto);
    // Only the last separator is kept, as the decimal point: "1.234,56" becomes "1234.56". A lone
    // dot therefore counts as decimal, so "1.234" reads as 1.234 and not as 1234.
    const auto ultimo = t.find_last_of(".,");
    std::string limpo;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '.' || t[i] == ',') {
            if (i == ultimo)
                limpo += '.';
            continue;
        }
        limpo += t[i];
    }
    // Besides rejecting text such as "12a", this keeps strtod from accepting hexadecimal,
    // exponents, "inf" or "nan".
    if (limpo.empty() || limpo == "." || limpo.find_first_not_of("0123456789.-") != std::string::npos)
        return 0;
    char *fim = nullptr;
    const double v = std::strtod(limpo.c_str(), &fim);
    // A misplaced sign passes the character test but stops strtod early, so "1-2" gives 0 here. A
    // number too large for a double becomes infinite and also gives 0.
    return fim && *fim == '\0' && std::isfinite(v) ? v : 0;
}

// Unreadable or empty text gives 0, so callers cannot tell it from a real zero.
std::int64_t lerInteiro(const std::string &texto)
{
    std::int64_t n = 0;
    return TryStrToInt64(Trim(texto), n) ? n : 0;
}

std::string soDigitos(const std::string &texto)
{
    std::string d;
    for (char c : texto)
        if (c >= '0' && c <= '9')
            d += c;
    return d;
}

// The caller must have checked that d holds pos + n digits, because stoi throws on an empty piece.
// The size tests in the two date readers ensure this.
int numero(const std::string &d, std::size_t pos, std::size_t n)
{
    return std::stoi(d.substr(pos, n));
}

/// A letter beyond ASCII, as the C.UTF-8 character classes say (Latin
/// letters with accents when that locale is missing); blanks, dashes and
/// every other sign are not.
bool ehLetra(char32_t u)
{
    // Created once, on the first call, and kept for the life of the process, so checking a
    // character does not load a locale each time.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8)
        return ::iswalpha_l(static_cast<wint_t>(u), utf8) != 0;
    // U+00D7 and U+00F7 are the multiplication and division signs, which sit among the accented
    // letters. Stopping below U+2000 leaves out the typographic dashes and spaces, which have to
    // count as separators.
    return (u >= 0xC0 && u <= 0x24F && u != 0xD7 && u != 0xF7) || (u >= 0x370 && u < 0x2000);
}

/// "yyyy-mm-dd hh:nn:ss" (or the same digits run together); 0 when none.
double lerDataHoraSQL(const std::string &texto)
{
    // "2024-03-05 14:07:09" becomes "20240305140709", read as year, month, day, hour, minute and
    // second. With 8 to 13 digits only the date is used.
    const std::string d = soDigitos(texto);
    if (d.size() < 8)
        return 0;
    double data = 0, hora = 0;
    if (!TryEncodeDate(numero(d, 0, 4), numero(d, 4, 2), numero(d, 6, 2), data))
        return 0;
    if (d.size() >= 14)
        TryEncodeTime(numero(d, 8, 2), numero(d, 10, 2), numero(d, 12, 2), 0, hora);
    return data + hora;
}

/// "ddmmyyyy" (separators ignored); 0 when none.
double lerData(const std::string &texto)
{
    // "05/03/2024" becomes "05032024", that is 5 March 2024. Exactly eight digits are required, so
    // a two-digit year gives 0.
    const std::string d = soDigitos(texto);
    double data = 0;
    if (d.size() == 8 && TryEncodeDate(numero(d, 4, 4), numero(d, 2, 2), numero(d, 0, 2), data))
        return data;
    return 0;
}

/// Cents of an amount, half away from zero.
std::int64_t centavos(double v)
{
    // The product can fall just short of a whole number: 1.15 * 100 is 114.99999999999999 in
    // binary. llround makes it 115, where a plain cast would give 114.
    return std::llround(RoundValue(v, 2) * 100.0);
}

/// total / partes in cents rounded by NBR 5891: below half down, above half
/// up, exactly half to the even cent.
std::int64_t dividirABNT(std::int64_t total, int partes)
{
    // Comparing twice the remainder with the divisor avoids fractions. 1000 / 3 leaves 1, and 2 <
    // 3 keeps 333; 200 / 3 leaves 2, and 4 > 3 gives 67. Exact halves go to the even cent: 1001 /
    // 2 gives 500 and 1003 / 2 gives 502. The divisor must not be 0.
    const std::int64_t q = total / partes;
    const std::int64_t r2 = 2 * (total % partes);
    if (r2 < partes)
        return q;
    if (r2 > partes)
        return q + 1;
    return q % 2 == 0 ? q : q + 1;
}

} // namespace

// ===== response =====

void TZarTEFDRespCliSiTef::limparExtras()
{
    // ConteudoToProperty assigns most of these only when their line is present, and the client
    // reuses one response object. A field left out here could carry its value over from the
    // previous transaction.
    ModalidadePagto.clear();
    ModalidadePagtoExtenso.clear();
    ModalidadePagtoDescrita.clear();
    IdCarteiraDigital.clear();
    NomeCarteiraDigital.clear();
    NSU_TEF.clear();
    CodigoRedeAutorizada.clear();
    ValorEntradaCDC = DataEntradaCDC = TaxaServico = 0;
    DataVencimento.clear();
    QRCode.clear();
    CodigoOperadoraCelular.clear();
    NomeOperadoraCelular.clear();
    ValorRecargaCelular.clear();
    NumeroRecargaCelular.clear();
    CodigoPSP.clear();
    EndToEndID.clear();
    Digitado = Voucher = false;
    CorrespBancarios = {};
}

void TZarTEFDRespCliSiTef::Clear()
{
    TZarTEFDResp::Clear();
    limparExtras();
}

// Turns CP1252 bytes into text that fits on one stored line: byte E9 becomes "\xE9" and a CR LF
// pair becomes "\x0D\x0A", so a voucher of many lines stays a single entry. DesEscapar is the
// inverse.
std::string TZarTEFDRespCliSiTef::Escapar(const std::string &cp1252)
{
    static const char *const hex = "0123456789ABCDEF";
    std::string saida;
    saida.reserve(cp1252.size());
    // The byte has to be unsigned: as a signed char, values above 127 would be negative and index
    // outside the hex table.
    for (unsigned char c : cp1252) {
        // The backslash too, or a stored "\x41" would read back as "A".
        if (c < 32 || c > 127 || c == '\\') {
            saida += "\\x";
            saida += hex[c >> 4];
            saida += hex[c & 0x0F];
        } else {
            saida += static_cast<char>(c);
        }
    }
    return saida;
}

std::string TZarTEFDRespCliSiTef::DesEscapar(const std::string &texto)
{
    auto valorHex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string saida;
    saida.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // Only a complete sequence with two hex digits is decoded. A lone backslash, a cut-off
        // "\x4" or "\xZZ" is copied as it stands, character by character.
        if (texto[i] == '\\' && i + 3 < texto.size() && texto[i + 1] == 'x') {
            const int alto = valorHex(texto[i + 2]);
            const int baixo = valorHex(texto[i + 3]);
            if (alto >= 0 && baixo >= 0) {
                saida += static_cast<char>(alto * 16 + baixo);
                i += 3;
                continue;
            }
        }
        saida += texto[i];
    }
    return saida;
}

void TZarTEFDRespCliSiTef::GravaInformacao(int identificacao, const std::string &informacao)
{
    const std::string valor = Escapar(Utf8ToCp1252(informacao));
    int sequencia = 0;
    // Finds the first sequence whose stored value is blank, so repeated values line up as 1, 2, 3.
    // A blank value takes up no place: the next one gets the same sequence.
    if (campoLista(identificacao)) {
        sequencia = 1;
        while (!Trim(Conteudo.LeInformacao(identificacao, sequencia)).empty())
            ++sequencia;
    }
    Conteudo.GravaInformacao(identificacao, sequencia, valor);
}

void TZarTEFDRespCliSiTef::ConteudoToProperty()
{
    // This method can run twice over the same lines, as it does at the end of ConduzirFuncao.
    // Fields 130 and 4029 add to and subtract from the total, so without this reset a second run
    // would count them twice.
    ValorTotal = 0;
    ImagemComprovante1aVia.clear();
    ImagemComprovante2aVia.clear();
    Debito = Credito = Voucher = false;
    // Reads one value directly by field and sequence, for entries that belong together. It trims
    // before decoding, so escaped line breaks at the ends of the value are not lost.
    auto ler = [this](int id, int seq) { return Cp1252ToUtf8(DesEscapar(Trim(Conteudo.LeInformacao(id, seq)))); };
    // CR LF, a lone CR and a lone LF each end one line, and blank lines inside are kept:
    // "A\r\n\r\nB" gives "A", "" and "B". A final break does not add an empty line.
    auto linhasDe = [](const std::string &v) {
        std::vector<std::string> linhas;
        std::string atual;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\r' || v[i] == '\n') {
                linhas.push_back(atual);
                atual.clear();
                if (v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n')
                    ++i;
            } else {
                atual += v[i];
            }
        }
        if (!atual.empty())
            linhas.push_back(atual);
        return linhas;
    };

    for (const std::string &texto : Conteudo.Linhas()) {
        TZarTEFLinha l{texto};
        const std::string v = Cp1252ToUtf8(DesEscapar(l.Informacao));
        switch (l.Identificacao) {
        case 29: Digitado = v == "True"; break;
        case 100: {
            ModalidadePagto = v;
            // The first two characters give the kind of card and the next two the way of paying.
            // "0203" sets Credito, then n = 3 gives parcADM and opParcelado. Text shorter than
            // four characters, or unreadable digits, gives n = 0 and so opAvista.
            const std::string tipo = v.substr(0, 2);
            Debito = tipo == "01";
            Credito = tipo == "02";
            Voucher = tipo == "03";
            const std::int64_t n = v.size() >= 4 ? lerInteiro(v.substr(2, 2)) : 0;
            if (n == 2)
                ParceladoPor = TZarTEFRespParceladoPor::parcLoja;
            else if (n == 3)
                ParceladoPor = TZarTEFRespParceladoPor::parcADM;
            TipoOperacao = n == 0                ? TZarTEFRespTipoOperacao::opAvista
                           : n == 1              ? TZarTEFRespTipoOperacao::opPreDatado
                           : n == 2 || n == 3    ? TZarTEFRespTipoOperacao::opParcelado
                                                 : TZarTEFRespTipoOperacao::opOutras;
            break;
        }
        case 101: ModalidadePagtoExtenso = v; break;
        case 102: ModalidadePagtoDescrita = v; break;
        case 105:
            // One timestamp fills all three fields. FinalizarTransacao later uses the voucher
            // time, and the installment due dates below fall back on the host time.
            DataHoraTransacaoComprovante = lerDataHoraSQL(v);
            DataHoraTransacaoHost = DataHoraTransacaoComprovante;
            DataHoraTransacaoLocal = DataHoraTransacaoComprovante;
            break;
        case 106: IdCarteiraDigital = v; break;
        case 107: NomeCarteiraDigital = v; break;
        case 120: Autenticacao = v; break;
        case 121: ImagemComprovante1aVia = linhasDe(v); break;
        case 122: ImagemComprovante2aVia = linhasDe(v); break;
        case 123: TipoTransacao = static_cast<int>(lerInteiro(v)); break;
        case 130:
            Saque = lerNumero(v);
            ValorTotal += Saque;
            break;
        case 131: Instituicao = v; break;
        case 132: CodigoBandeiraPadrao = v; break;
        case 133: NSU_TEF = v; break;
        case 134: NSU = v; break;
        case 135: CodigoAutorizacaoTransacao = v; break;
        case 136: Bin = v; break;
        case 139: ValorEntradaCDC = lerNumero(v); break;
        case 140: DataEntradaCDC = lerData(v); break;
        case 156: Rede = v; break;
        case 157: Estabelecimento = v; break;
        case 158: CodigoRedeAutorizada = v; break;
        case 161: IdPagamento = static_cast<int>(lerInteiro(v)); break;
        // Only "0" selects 'J'; any other value, a blank one included, gives 'F'.
        case 501: TipoPessoa = Trim(v) == "0" ? 'J' : 'F'; break;
        case 502: DocumentoPessoa = v; break;
        case 504: TaxaServico = lerNumero(v); break;
        case 505:
        case 511: QtdParcelas = static_cast<int>(lerInteiro(v)); break;
        case 506: DataPreDatado = lerData(v); break;
        case 515: DataHoraTransacaoCancelada = lerDataHoraSQL(v); break;
        case 516: NSUTransacaoCancelada = v; break;
        case 527: DataVencimento = v; break;
        case 584: QRCode = v; break;
        case 589: CodigoOperadoraCelular = v; break;
        case 590: NomeOperadoraCelular = v; break;
        case 591: ValorRecargaCelular = v; break;
        case 592: NumeroRecargaCelular = v; break;
        // The 607 line completes one bill: the other parts are looked up under the same sequence,
        // so it does not matter where they stand in the contents. Sequence 1 empties the list
        // first, so a second run does not duplicate the bills.
        case 607: {
            const int s = l.Sequencia;
            if (s == 1)
                CorrespBancarios.Itens.clear();
            TZarTEFDRespCorrespBancario cb;
            cb.DataVencimento = lerData(ler(600, s));
            cb.ValorPago = lerNumero(ler(601, s));
            cb.ValorOriginal = lerNumero(ler(602, s));
            cb.Acrescimo = lerNumero(ler(603, s));
            cb.Desconto = lerNumero(ler(604, s));
            cb.DataPagamento = lerData(ler(605, s));
            cb.NSUTransacaoCB = ler(611, s);
            cb.TipoDocumento = ler(612, s);
            cb.NSUCancelamento = ler(623, s);
            cb.Documento = ler(624, s);
            CorrespBancarios.Itens.push_back(std::move(cb));
            break;
        }
        case 609: CorrespBancarios.TotalTitulos = lerNumero(v); break;
        case 610: CorrespBancarios.TotalTitulosNaoPago = lerNumero(v); break;
        case 613:
            CMC7 = v;
            // The size test keeps substr from starting beyond the end of a short text, which would
            // throw.
            Cheque = v.size() > 20 ? v.substr(20, 6) : std::string{};
            break;
        case 626: Banco = v; break;
        case 627: Agencia = v; break;
        case 628: AgenciaDC = v; break;
        case 629: Conta = v; break;
        case 630: ContaDC = v; break;
        case 950: NFCeSAT.CNPJCredenciadora = v; break;
        case 951: NFCeSAT.Bandeira = v; break;
        case 952: NFCeSAT.Autorizacao = v; break;
        case 953: NFCeSAT.CodCredenciadora = v; break;
        case 1002: NFCeSAT.DataExpiracao = v; break;
        case 1003: NFCeSAT.DonoCartao = v; break;
        case 1190: NFCeSAT.UltimosQuatroDigitos = v; break;
        case 4029:
            Desconto = lerNumero(v);
            ValorTotal -= Desconto;
            break;
        case 4153: CodigoPSP = v; break;
        case 4249: EndToEndID = v; break;
        default: ProcessarTipoInterno(l); break;
        }
    }

    QtdLinhasComprovante = static_cast<int>(std::max(ImagemComprovante1aVia.size(), ImagemComprovante2aVia.size()));
    // Voucher lines alone are enough to require confirmation; without them the stored entry
    // 899-110 decides. Sucesso also accepts a response that has only NSU_TEF.
    Confirmar = QtdLinhasComprovante > 0 || lerInteiro(ler(899, 110)) == 130;
    Sucesso = !NSU_TEF.empty() || Confirmar;

    Parcelas.clear();
    // Requiring a positive count also protects the division below from a zero divisor.
    if (QtdParcelas > 0) {
        const std::int64_t total = centavos(ValorTotal);
        // Works in whole cents so that calculated parts add up to the total. 200.00 in 3 gives a
        // part of 6667 cents: two installments of 66.67, and the last takes the remaining 66.66.
        // This holds when none of the installments brings its own amount.
        const std::int64_t parte = dividirABNT(total, QtdParcelas);
        std::int64_t partesDadas = 0;
        for (int s = 1; s <= QtdParcelas; ++s) {
            TZarTEFRespParcela p;
            p.Vencimento = lerData(ler(140, s));
            double valorParcela = lerNumero(ler(s == 1 ? 524 : 525, s));
            // The interval in days is added only to a due date that was really given, and before
            // the fallback below, which must not be shifted by it.
            if (s > 1 && p.Vencimento > 0)
                p.Vencimento += static_cast<double>(lerInteiro(ler(508, s)));
            // Without a given date, installment s falls 30 * s days after the host time, so the
            // second one is due after 60 days.
            if (!(p.Vencimento > 0))
                p.Vencimento = DataHoraTransacaoHost + 30.0 * s;
            if (!(valorParcela > 0)) {
                if (s == QtdParcelas) {
                    valorParcela = static_cast<double>(total - partesDadas) / 100.0;
                } else {
                    valorParcela = static_cast<double>(parte) / 100.0;
                    partesDadas += parte;
                }
            }
            p.Valor = valorParcela;
            p.NSUParcela = NSU;
            Parcelas.push_back(p);
        }
    }
}

// ===== client =====

TZarTEFDCliSiTef::TZarTEFDCliSiTef(TZarTEFD &owner) : TZarTEFDClass(owner, TZarTEFDTipo::gpCliSiTef, "CliSiTef")
{
    m_resp->TipoGP = TZarTEFDTipo::gpCliSiTef;
}

TZarTEFDCliSiTef::~TZarTEFDCliSiTef() = default;

TZarTEFDRespCliSiTef &TZarTEFDCliSiTef::respCliSiTef()
{
    // The cast is unchecked: m_resp must have been created as a TZarTEFDRespCliSiTef, since any
    // other type here is undefined behaviour.
    return static_cast<TZarTEFDRespCliSiTef &>(*m_resp);
}

std::string TZarTEFDCliSiTef::FormatarValor(double valor)
{
    // The sign is taken off first, so that neither the grouping nor the remainder sees it.
    // 1234567.5 becomes 123456750 cents and then "1.234.567,50".
    std::int64_t c = centavos(valor);
    const bool negativo = c < 0;
    if (negativo)
        c = -c;
    std::string inteiro = std::to_string(c / 100);
    // Dots go in from right to left, so an insertion does not shift the positions still to come.
    for (int pos = static_cast<int>(inteiro.size()) - 3; pos > 0; pos -= 3)
        inteiro.insert(static_cast<std::size_t>(pos), ".");
    const std::int64_t resto = c % 100;
    return (negativo ? "-" : "") + inteiro + "," + static_cast<char>('0' + resto / 10) +
           static_cast<char>('0' + resto % 10);
}

bool TZarTEFDCliSiTef::PareceNumeroCartao(const std::string &texto)
{
    // A card number is its digits, whatever was typed between them: blanks
    // (no-break ones too), dashes, dots, slashes, underscores... Anything
    // that is neither a digit nor a letter separates; a letter means a text
    // that is no card number.
    std::string digitos;
    const auto *p = reinterpret_cast<const unsigned char *>(texto.data());
    const auto *fim = p + texto.size();
    while (p < fim) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c >= '0' && c <= '9')
                digitos += static_cast<char>(c);
            else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                return false;
            ++p;
            continue;
        }
        // One UTF-8 sequence; a byte that starts none separates.
        std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // Keeps the payload bits of the first byte; each continuation byte then adds six more.
        char32_t u = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t i = 1; i < n; ++i) {
            if (p + i >= fim || (p[i] & 0xC0) != 0x80) {
                n = 0;
                break;
            }
            u = (u << 6) | (p[i] & 0x3F);
        }
        if (n == 0) {
            // Only one byte is skipped after a broken sequence, so digits that follow a stray lead
            // byte are still counted.
            ++p;
            continue;
        }
        p += n;
        if (u >= U'\uFF10' && u <= U'\uFF19') // full-width digits
            digitos += static_cast<char>('0' + (u - U'\uFF10'));
        else if (ehLetra(u))
            return false;
    }
    if (digitos.size() < 13 || digitos.size() > 19)
        return false;
    // Luhn check: from the right, every second digit is doubled, with 9 taken off results above 9,
    // and the sum must be a multiple of 10. For 4111111111111111 the undoubled ones give 8, the
    // doubled ones 14 and the doubled 4 gives 8, which makes 30, so it passes.
    int soma = 0;
    bool dobrar = false;
    for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
        int d = *it - '0';
        if (dobrar) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        soma += d;
        dobrar = !dobrar;
    }
    return soma % 10 == 0;
}

void TZarTEFDCliSiTef::Inicializar()
{
    if (m_inicializado)
        return;
    // Both handlers are checked up front because ConduzirFuncao calls them without testing, in the
    // middle of a library function.
    if (!OnExibeMenu)
        throw EZarTEFDErro("Evento \"OnExibeMenu\" não programado");
    if (!OnObtemCampo)
        throw EZarTEFDErro("Evento \"OnObtemCampo\" não programado");
    m_api.SetInicializada(true);
    // The extra parameters are sent only when both numbers are set; if either is missing the text
    // stays empty instead of half filled.
    const std::string parametros = !CNPJEstabelecimento.empty() && !CNPJSoftwareHouse.empty()
                                       ? "[ParmsClient=1=" + CNPJEstabelecimento + ";2=" + CNPJSoftwareHouse + "]"
                                       : std::string{};
    GravaLog("*** ConfiguraIntSiTefInterativoEx. EnderecoIP: " + EnderecoIP + " CodigoLoja: " + CodigoLoja +
             " NumeroTerminal: " + NumeroTerminal + " Resultado: 0" + " ParametrosAdicionais: " + parametros);
    const std::int32_t status =
        m_api.ConfiguraIntSiTefInterativo(EnderecoIP, CodigoLoja, NumeroTerminal, 0, parametros);
    const std::string erro = TZarTEFCliSiTefAPI::TraduzirErroInicializacao(status);
    if (!erro.empty())
        throw EZarTEFDErro(erro);
    GravaLog(m_nome + " Inicializado CliSiTEF");
    // Pending transactions are settled before the client counts as initialized. If that raises,
    // m_inicializado stays false and the next call runs the whole sequence again.
    VerificarTransacoesPendentesClass(true);
    m_inicializado = true;
}

void TZarTEFDCliSiTef::DesInicializar()
{
    m_api.SetInicializada(false);
    TZarTEFDClass::DesInicializar();
}

std::int32_t TZarTEFDCliSiTef::IniciarFuncao(int funcao, const std::string &header, const std::string &paramAdic,
                                             std::string documento, double valor)
{
    if (!m_api.Inicializada())
        throw EZarTEFDErro("CliSiTEF não inicializado");
    Clock &relogio = m_tefd.Relogio();
    // The document number comes from the argument, then from DocumentoFiscal, then from the clock,
    // for example "140709" at 14:07:09. It must not stay empty, because FinalizarTransacao later
    // names the transaction by it.
    if (documento.empty())
        documento = DocumentoFiscal;
    if (documento.empty())
        documento = FormatDateTime("hhnnss", relogio.now());
    m_req.SetDocumentoVinculado(documento);
    m_req.SetValorTotal(valor);
    // ConduzirFuncao holds this flag during its dialogue. An event handler that tries to start
    // another function is refused here, before the response still in use is cleared below.
    if (m_aguardando)
        throw EZarTEFDErro("Requisição anterior não concluida");
    m_requisicaoIniciada = true;
    // Date and time are both formatted from this one instant, so they cannot fall on different
    // sides of midnight. A fiscal date, when set, takes precedence over the clock.
    const double momento = DataHoraFiscal != 0 ? DataHoraFiscal : relogio.now();
    const std::string data = FormatDateTime("yyyymmdd", momento);
    const std::string hora = FormatDateTime("hhnnss", momento);
    const std::string valorTexto = FormatarValor(valor);
    // The list of finished documents covers one function only, so a number used in an earlier
    // function can be finished again.
    m_documentosFinalizados.clear();
    GravaLog("*** IniciaFuncaoSiTefInterativo. Modalidade: " + std::to_string(funcao) + " Valor: " + valorTexto +
             " Documento: " + documento + " Data: " + data + " Hora: " + hora + " Operador: " + Operador +
             " Restricoes: " + paramAdic);
    const std::int32_t status =
        m_api.IniciaFuncaoSiTefInterativo(funcao, valorTexto, documento, data, hora, Operador, paramAdic);
    m_resp->Clear();
    ++m_idSeq;
    // Entries under 899 are the client's own, not the library's. ConduzirFuncao reads 102 back
    // when it has to undo, and 103 holds the amount in cents, so 12.34 is stored as "1234".
    m_resp->Conteudo.GravaInformacao(899, 100, header);
    m_resp->Conteudo.GravaInformacao(899, 101, std::to_string(m_idSeq));
    m_resp->Conteudo.GravaInformacao(899, 102, documento);
    m_resp->Conteudo.GravaInformacao(899, 103, std::to_string(centavos(valor)));
    m_resp->TipoGP = TZarTEFDTipo::gpCliSiTef;
    return status;
}

std::int32_t TZarTEFDCliSiTef::ConduzirFuncao()
{
    // Used in both directions: the library writes its message here, and the answer placed in it is
    // read at the next call.
    std::vector<char> buffer(static_cast<std::size_t>(kTamanhoBuffer), '\0');
    std::int16_t comando = 0, minimo = 0, maximo = 0;
    std::int32_t campo = 0;
    // Tells the library how to go on: 0 continues, 1 returns to the previous step and -1 gives the
    // function up.
    std::int32_t continua = 0;
    std::int32_t status = kStatusContinua;
    std::string resposta;
    // Answers typed in input commands may be card data or passwords: the
    // log gets their length only.
    bool respostaDigitada = false;
    std::string titulo;
    bool interromper = false, aguardarExibicao = false, finalizarSemConfirmar = false;

    m_requisicaoIniciada = true;
    m_cancelamento = false;
    m_reimpressao = false;
    // Forgets the backup of an earlier dialogue; otherwise the clean-up below could delete a file
    // that is not from this run.
    m_arqBackup.clear();
    m_aguardando = true;

    auto chamar = [&](std::int32_t valorContinua) {
        GravaLog("ContinuaFuncaoSiTefInterativo, Chamando: Continua = " + std::to_string(valorContinua) +
                 " Buffer = " +
                 (respostaDigitada ? "<" + std::to_string(resposta.size()) + " caracteres>" : resposta));
        // The library updates the command, field, limits and buffer in place. The status is stored
        // before anything else is done with the result, so the error path knows whether the
        // function is still open.
        status = m_api.ContinuaFuncaoSiTefInterativo(comando, campo, minimo, maximo, buffer.data(), kTamanhoBuffer,
                                                     valorContinua);
        // The library may fill the whole buffer without a NUL.
        const std::string mensagem =
            trimDireita(Cp1252ToUtf8(std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()))));
        GravaLog("ContinuaFuncaoSiTefInterativo, Retornos: STS = " + std::to_string(status) +
                 " ProximoComando = " + std::to_string(comando) + " TipoCampo = " + std::to_string(campo) +
                 " Buffer = " + mensagem + " Tam.Min = " + std::to_string(minimo) +
                 " Tam.Max = " + std::to_string(maximo));
        if (status != kStatusContinua)
            GravaLog("*** ContinuaFuncaoSiTefInterativo, Finalizando: STS = " + std::to_string(status));
        return mensagem;
    };
    auto aguardar = [&](const char *arquivo) {
        // The outcome also stays in the outer variable, which is tested again at the end of each
        // pass. With no handler set, the wait is never interrupted.
        interromper = false;
        if (m_tefd.OnAguardaResp)
            m_tefd.OnAguardaResp(arquivo, 0, interromper);
        return interromper;
    };
    auto converter = [](const std::string &m) { return substituir(substituir(m, "@", "\r\n"), "/n", "\r\n"); };

    std::exception_ptr erro;
    try {
        m_tefd.BloquearMouseTeclado(true);
        do {
            const std::string mensagem = chamar(continua);
            continua = 0;
            resposta.clear();
            respostaDigitada = false;
            bool voltarMenu = false;
            bool digitado = true;
            if (status == kStatusContinua) {
                const bool manter = campo == 5005;
                switch (comando) {
                case 0:
                    respCliSiTef().GravaInformacao(campo, mensagem);
                    switch (campo) {
                    case 1:
                    case 133:
                    case 952:
                        // Saves the response while the dialogue is still running, so that a stop
                        // from here on leaves a file behind. When another of these fields arrives,
                        // the earlier file is replaced by one with the newer data.
                        CopiarResposta();
                        m_arqBackup = m_resp->ArqBackup;
                        break;
                    case 15:
                    case 25:
                    // For these fields their arrival is the information, so a fixed "True" is
                    // written too; ConteudoToProperty compares field 29 with that text.
                    case 29: respCliSiTef().GravaInformacao(campo, "True"); break;
                    case 56:
                    case 57:
                    // A reprint has nothing to settle, so this flag makes FinalizarTransacao
                    // return without calling the library.
                    case 58: m_reimpressao = true; break;
                    // From this field on, command 3 also asks the waiting handler whether to stop.
                    case 107: aguardarExibicao = true; break;
                    // With this flag FinalizarTransacao sends a confirmation even when it was
                    // asked to undo.
                    case 110: m_cancelamento = true; break;
                    default: break;
                    }
                    break;
                case 1: m_tefd.DoExibeMsg(Msg::opmExibirMsgOperador, converter(mensagem), manter); break;
                case 2: m_tefd.DoExibeMsg(Msg::opmExibirMsgCliente, converter(mensagem), manter); break;
                case 3:
                    m_tefd.DoExibeMsg(Msg::opmExibirMsgOperador, converter(mensagem), manter);
                    m_tefd.DoExibeMsg(Msg::opmExibirMsgCliente, converter(mensagem), manter);
                    if (aguardarExibicao && aguardar("52")) {
                        continua = -1;
                        // Giving up is not enough at this point: the clean-up after the loop also
                        // tells the library not to confirm the transaction.
                        finalizarSemConfirmar = true;
                    }
                    break;
                case 4: titulo = mensagem; break;
                case 11: m_tefd.DoExibeMsg(Msg::opmRemoverMsgOperador, ""); break;
                case 12: m_tefd.DoExibeMsg(Msg::opmRemoverMsgCliente, ""); break;
                case 13:
                    m_tefd.DoExibeMsg(Msg::opmRemoverMsgOperador, "");
                    m_tefd.DoExibeMsg(Msg::opmRemoverMsgCliente, "");
                    break;
                case 14: titulo.clear(); break;
                case 20: {
                    const int r = m_tefd.DoExibeMsg(Msg::opmYesNo, mensagem.empty() ? "CONFIRMA ?" : mensagem);
                    resposta = r == mrYes ? "0" : "1";
                    // interromper outlives a single pass, so once set it makes later passes send
                    // -1 too. Declining field 5013 clears it and lets the dialogue go on.
                    if (campo == 5013 && resposta == "1")
                        interromper = false;
                    break;
                }
                case 21: {
                    std::vector<std::string> opcoes;
                    std::size_t inicio = 0;
                    // "1:Debito;2:Credito" gives two options, and choosing index 1 answers "2",
                    // the text before the colon. An option without a colon is sent whole, and a
                    // final semicolon adds no empty entry.
                    while (inicio < mensagem.size()) {
                        const std::size_t fim = mensagem.find(';', inicio);
                        opcoes.push_back(mensagem.substr(inicio, fim == std::string::npos ? std::string::npos
                                                                                          : fim - inicio));
                        if (fim == std::string::npos)
                            break;
                        inicio = fim + 1;
                    }
                    // Stays -1 when the handler picks nothing. Any index outside the list clears
                    // digitado, which gives the function up.
                    int item = -1;
                    // Input is unlocked only while the handler needs the operator. If the handler
                    // raises, the clean-up after the loop unlocks it again.
                    m_tefd.BloquearMouseTeclado(false);
                    OnExibeMenu(titulo, opcoes, item, voltarMenu);
                    m_tefd.BloquearMouseTeclado(true);
                    if (!voltarMenu) {
                        if (item >= 0 && item < static_cast<int>(opcoes.size()))
                            resposta = opcoes[static_cast<std::size_t>(item)].substr(
                                0, opcoes[static_cast<std::size_t>(item)].find(':'));
                        else
                            digitado = false;
                    }
                    break;
                }
                case 22: m_tefd.DoExibeMsg(Msg::opmOK, mensagem.empty() ? "PRESSIONE <ENTER>" : mensagem); break;
                case 23:
                    if (aguardar("23"))
                        continua = -1;
                    break;
                case 30:
                case 31:
                case 34:
                case 35:
                case 41: {
                    using Op = TZarTEFDCliSiTefOperacaoCampo;
                    const Op op = comando == 30   ? Op::tcString
                                  : comando == 31 ? Op::tcCMC7
                                  : comando == 34 ? Op::tcDouble
                                  : comando == 35 ? Op::tcBarCode
                                                  : Op::tcStringMask;
                    m_tefd.BloquearMouseTeclado(false);
                    OnObtemCampo(mensagem, minimo, maximo, campo, op, resposta, digitado, voltarMenu);
                    // What is typed becomes part of the response, which is copied to backup files
                    // and, with LogDebug, written to the log. Known card fields and anything that
                    // looks like a card number are therefore left out.
                    if (comando == 30 && !CamposDadosCartao.count(campo) && !PareceNumeroCartao(resposta))
                        respCliSiTef().GravaInformacao(campo, resposta);
                    // The typed amount goes back in the same form IniciarFuncao uses: "1234.5"
                    // becomes "1.234,50", and unreadable text becomes "0,00".
                    if (comando == 34)
                        resposta = FormatarValor(lerNumero(resposta));
                    m_tefd.BloquearMouseTeclado(true);
                    break;
                }
                case 50: m_tefd.DoExibeQRCode(converter(mensagem)); break;
                case 51: m_tefd.DoExibeQRCode(""); break;
                case 52:
                    if (aguardar("52")) {
                        continua = -1;
                        finalizarSemConfirmar = true;
                    }
                    break;
                default: break;
                }
                // Takes effect at the next call, which logs only the length of the answer. Menu
                // choices and yes/no answers are still logged as text.
                respostaDigitada = (comando >= 30 && comando <= 35) || comando == 41;
            }
            // Going back wins over giving up when a handler reports both.
            if (voltarMenu)
                continua = 1;
            else if (!digitado || interromper)
                continua = -1;
            if ((voltarMenu && status == kStatusContinua) || !digitado) {
                m_tefd.DoExibeMsg(Msg::opmRemoverMsgOperador, "");
                m_tefd.DoExibeMsg(Msg::opmRemoverMsgCliente, "");
            }
            // At most the buffer less its NUL goes back.
            const std::string ansi = Utf8ToCp1252(resposta);
            const std::size_t n = std::min(ansi.size(), kMaximoResposta);
            std::memcpy(buffer.data(), ansi.data(), n);
            // With an empty answer this NUL also wipes the library's own message, which would
            // otherwise go back to it as the reply.
            buffer[n] = '\0';
        } while (status == kStatusContinua);
    } catch (...) {
        erro = std::current_exception();
        // Leave the library at the end of its function, not in the middle.
        resposta.clear();
        respostaDigitada = false;
        // The number of passes is limited, so a library that keeps asking to continue cannot hang
        // the error path. The first exception is kept in erro and raised again after the clean-up.
        for (int i = 0; i < kPassosAbandono && status == kStatusContinua; ++i) {
            buffer[0] = '\0';
            try {
                chamar(-1);
            } catch (...) {
                break;
            }
        }
    }

    auto limpar = [&] {
        std::error_code ec;
        if (!m_arqBackup.empty() && fs::exists(m_arqBackup, ec))
            ApagarArquivo(m_arqBackup);
        // The properties first: an undo that follows names this response's NSU.
        m_resp->ConteudoToProperty();
        // The document number comes from the entry IniciarFuncao stored, so the undo names the
        // same transaction that was started.
        if (finalizarSemConfirmar)
            FinalizarTransacao(false, Trim(m_resp->Conteudo.LeInformacao(899, 102)), "");
        m_tefd.BloquearMouseTeclado(false);
        if (LogDebug)
            GravaLog(m_resp->Conteudo.Texto());
        m_resp->ConteudoToProperty();
    };
    try {
        limpar();
    } catch (...) {
        // A failing clean-up must still release m_aguardando, or IniciarFuncao would refuse every
        // later request. An exception from the dialogue takes precedence over the one from the
        // clean-up, since it came first.
        m_ultimoSTS = status;
        m_aguardando = false;
        if (erro)
            std::rethrow_exception(erro);
        throw;
    }
    m_ultimoSTS = status;
    m_aguardando = false;
    if (erro)
        std::rethrow_exception(erro);
    return status;
}

bool TZarTEFDCliSiTef::ADM()
{
    std::int32_t status = IniciarFuncao(OperacaoADM, "ADM", Restricoes, "", 0);
    // Any other status means the function is already over or was refused, so there is no dialogue
    // to run; the status is then judged as it is.
    if (status == kStatusContinua)
        status = ConduzirFuncao();
    if (status == 0)
        ProcessarResposta();
    return status == 0;
}

bool TZarTEFDCliSiTef::CRT(double valor, const std::string &indiceFPG_ECF, const std::string &documentoVinculado,
                           int)
{
    // A zero amount skips validation and is passed on as "0,00".
    if (valor != 0)
        ValidarPagamento(valor);
    const std::string paramAdic = Restricoes.empty() ? "[10]" : Restricoes;
    const std::string documento = documentoVinculado.empty() ? DocumentoFiscal : documentoVinculado;
    std::int32_t status = IniciarFuncao(OperacaoCRT, "CRT", paramAdic, documento, valor);
    if (status == kStatusContinua)
        status = ConduzirFuncao();
    if (status == 0)
        ProcessarRespostaPagamento(indiceFPG_ECF, valor);
    return status == 0;
}

bool TZarTEFDCliSiTef::CDP(const std::string &entidadeCliente, std::string &resposta)
{
    resposta.clear();
    // Any entity other than "F" or "J" asks for kind 3. An empty answer from the library is
    // reported as failure.
    const int tipo = entidadeCliente == "F" ? 1 : entidadeCliente == "J" ? 2 : 3;
    resposta = m_api.ObtemDadoPinPadDiretoEx(tipo, PinPadChaveAcesso, PinPadIdentificador);
    return !resposta.empty();
}

void TZarTEFDCliSiTef::CNF(const std::string &, const std::string &, const std::string &finalizacao,
                           const std::string &documentoVinculado)
{
    // Network and NSU are ignored: the library is given the document number, date and time
    // instead.
    FinalizarTransacao(true, documentoVinculado, finalizacao);
}

void TZarTEFDCliSiTef::NCN(const std::string &, const std::string &, const std::string &finalizacao, double,
                           const std::string &documentoVinculado)
{
    // This may still end as a confirmation, when the dialogue marked the transaction as a
    // cancellation.
    FinalizarTransacao(false, documentoVinculado, finalizacao);
}

bool TZarTEFDCliSiTef::CNC()
{
    // A confirmed transaction is cancelled through the library's own
    // administrative dialogue, not by a request file: report it as not
    // cancelled, so the operator decides and the file is kept aside.
    GravaLog(m_nome + " CNC: transação confirmada não pode ser cancelada sem o menu administrativo; Documento: " +
             m_resp->DocumentoVinculado);
    return false;
}

void TZarTEFDCliSiTef::FinalizarTransacao(bool confirma, const std::string &documentoVinculado,
                                          const std::string &paramAdic)
{
    m_requisicaoIniciada = false;
    // Each document is settled at most once per function, so a repeated confirm or undo returns
    // quietly. An empty document number skips this test and always reaches the library.
    if (m_reimpressao ||
        (!documentoVinculado.empty() && m_documentosFinalizados.find(documentoVinculado) != std::string::npos))
        return;
    m_documentosFinalizados += documentoVinculado + "|";
    Clock &relogio = m_tefd.Relogio();
    double momento;
    if (DataHoraFiscal != 0) {
        // The finish carries the same fiscal moment the function was started with. It is then
        // zeroed so that the next function does not inherit it.
        momento = DataHoraFiscal;
        DataHoraFiscal = 0;
    } else if (m_resp->DataHoraTransacaoComprovante > std::floor(relogio.now()) - 3) {
        // The voucher time is used only when it is recent. On the 10th at any hour it must be
        // later than midnight at the start of the 7th; an older or missing time falls through to
        // the clock.
        momento = m_resp->DataHoraTransacaoComprovante;
    } else {
        momento = relogio.now();
    }
    const std::string data = FormatDateTime("yyyymmdd", momento);
    const std::string hora = FormatDateTime("hhnnss", momento);
    const std::int16_t valorConfirma = confirma || m_cancelamento ? 1 : 0;
    GravaLog(std::string("*** FinalizaTransacaoSiTefInterativo. Confirma: ") + (valorConfirma ? "SIM" : "NAO") +
             " Documento: " + documentoVinculado + " Data: " + data + " Hora: " + hora);
    m_api.FinalizaFuncaoSiTefInterativo(valorConfirma, documentoVinculado, data, hora, paramAdic);
    if (confirma)
        return;
    // Reached when an undo was requested but the cancellation was confirmed above, so the operator
    // is told of success.
    if (m_cancelamento) {
        m_tefd.DoExibeMsg(Msg::opmOK, Format("Transação T.E.F. realizada com sucesso.\r\nPara reimpressão, favor "
                                             "solicitar o último cupom.\r\n%s\r\nNo caso da Cielo, utilize apenas os "
                                             "6 últimos dígitos",
                                             m_resp->NSU));
        return;
    }
    char estado = 'O';
    try {
        estado = m_tefd.EstadoECF();
    } catch (...) {
        // A printer state that cannot be read counts as 'O', so the operator still gets the
        // message. Other states add the request to keep the coupon.
        estado = 'O';
    }
    m_tefd.DoExibeMsg(Msg::opmOK, estado == 'O' ? "Transação T.E.F. não efetuada."
                                                : "Transação T.E.F. não efetuada.\r\nFavor reter o Cupom");
}

void TZarTEFDCliSiTef::CopiarResposta()
{
    // The file saved earlier in the same dialogue goes first, because two backups of one
    // transaction could both be found as pending. After ConduzirFuncao the file is normally gone
    // already, and only the stored path is cleared.
    if (!m_arqBackup.empty()) {
        std::error_code ec;
        if (fs::exists(m_arqBackup, ec)) {
            fs::remove(m_arqBackup, ec);
            // The disk decides, not the error code: if the old file is still there, no second
            // backup is written.
            if (fs::exists(m_arqBackup, ec))
                throw EZarTEFArquivo(Format("Não foi possivel apagar o arquivo \"%s\" de backup!", m_arqBackup));
        }
        m_arqBackup.clear();
    }
    TZarTEFDClass::CopiarResposta();
}

void TZarTEFDCliSiTef::ProcessarResposta()
{
    GravaLog(m_nome + " ProcessarResposta: " + m_resp->Header);
    m_tefd.SetEstadoResp(TZarTEFDRespEstado::respProcessando);
    if (m_resp->QtdLinhasComprovante <= 0)
        return;
    TZarTEFDRespostasPendentes &pendentes = m_tefd.RespostasPendentes();
    // ImprimirRelatorio works with the response listed as pending. The list gets its own copy, and
    // it is emptied whether printing succeeds or raises, so an administrative response does not
    // stay waiting for settlement.
    pendentes.Add(m_resp->Clone());
    try {
        ImprimirRelatorio();
    } catch (...) {
        pendentes.Clear();
        throw;
    }
    pendentes.Clear();
}

bool TZarTEFDCliSiTef::ProcessarRespostaPagamento(const std::string &indiceFPG_ECF, double)
{
    // Set before the copy, so that both the backup and the pending clone carry the payment index.
    m_resp->SetIndiceFPG_ECF(indiceFPG_ECF);
    CopiarResposta();
    m_resp->ViaClienteReduzida = m_tefd.ImprimirViaClienteReduzida;
    // Cloned last, so the pending entry has everything set above. Unlike in ProcessarResposta it
    // stays in the list, because the payment still has to be confirmed or undone.
    m_tefd.RespostasPendentes().Add(m_resp->Clone());
    return true;
}

void TZarTEFDCliSiTef::VerificarRequisicaoIniciada()
{
    // IniciarFuncao and ConduzirFuncao set this flag, and FinalizarTransacao clears it even when
    // it has nothing to send.
    if (!m_requisicaoIniciada)
        throw EZarTEFDErro("Nenhuma Requisição Iniciada");
}

} // namespace zel::tef
