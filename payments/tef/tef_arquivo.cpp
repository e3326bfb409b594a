/*
 * Keeps a TEF exchange file in memory as a sorted list of "key = value" lines and converts field
 * values to and from text. Reading goes from LeArquivo through SetTexto into the list, and LeLinha
 * then parses the line it finds; writing joins the list again and hands the bytes to one common
 * writer. Text is UTF-8 in memory and CP1252 on disk, converted only at that border. The valor
 * functions turn amounts, dates, times and flags into field text and back, mostly giving zero for
 * text they cannot read.
 */
#include "payments/tef/tef_arquivo.h"

#include "common/util/cp1252.h"
#include "common/util/currency.h"
#include "common/util/datetime.h"
#include "common/util/format.h"
#include "common/util/folder_walk.h"
#include "common/util/text.h"
#include "common/util/write_all.h"
#include "payments/tef/tef_erros.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace zel::tef {

namespace fs = std::filesystem;

namespace {

/// The mode of every TEF file that may hold card data (kept answers, the
/// TEF log), whatever the umask.
constexpr mode_t kModoPrivado = 0600;

// Text holding anything but digits and minus signs, such as "12A", gives 0 before any conversion
// is tried; a value that does not convert gives 0 too.
std::int64_t numeroOuZero(std::string_view texto)
{
    std::int64_t n = 0;
    const std::string t = Trim(texto);
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return IsDigitChar(c) || c == '-'; }))
        return 0;
    return TryStrToInt64(t, n) ? n : 0;
}

// A line break inside a value would start a new line when the file is read back. Each CR and each
// LF becomes one space, so a CR LF pair leaves two.
std::string semQuebras(std::string_view valor)
{
    std::string limpo{valor};
    std::replace(limpo.begin(), limpo.end(), '\r', ' ');
    std::replace(limpo.begin(), limpo.end(), '\n', ' ');
    return limpo;
}

// Must cut at the same " =" as the TZarTEFLinha constructor, or lookups and parsing would disagree
// on the key. A line without it counts as a key in full.
std::string chaveDe(std::string_view linha)
{
    const auto pos = linha.find(" =");
    return std::string{pos == std::string_view::npos ? linha : linha.substr(0, pos)};
}

void gravarBytes(const fs::path &arquivo, const std::string &bytes, bool flush, mode_t modo)
{
    // The exchange folder may be another account's to write as well: the
    // file is made whole under a private name and then takes its own, so a
    // link left in the name is never written through.
    try {
        WriteFileWhole(arquivo, bytes, modo, flush);
    } catch (const std::exception &e) {
        // Whatever the writer raised leaves as EZarTEFArquivo with the path added, so callers have
        // one type to catch.
        throw EZarTEFArquivo("Erro ao gravar o arquivo:\r\n" + arquivo.string() + "\r\n" + e.what());
    }
}

// Flushing the folder makes a created, renamed or deleted name survive a power cut, which flushing
// the file alone does not ensure. A folder that cannot be opened is passed over in silence.
void fsyncPasta(const fs::path &pasta)
{
    const int fd = ::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

TZarTEFLinha::TZarTEFLinha(std::string_view linha) : Linha(linha)
{
    const auto pos = linha.find(" =");
    if (pos == std::string_view::npos)
        return;
    Chave = std::string{linha.substr(0, pos)};
    // The value starts three characters after the key, past " = ". The length test covers a line
    // that ends right at the equals sign, where substr() could throw.
    Informacao = pos + 3 <= linha.size() ? std::string{linha.substr(pos + 3)} : std::string{};
    const auto traco = Chave.find('-');
    // A dash at index 4 or later means an identifier of more than three digits: "1234-005" gives
    // 1234 and 5. Other keys are read by position: "010-003" gives 10 and 3, and a bare "999"
    // gives sequence 0.
    if (traco != std::string::npos && traco >= 4) {
        Identificacao = static_cast<int>(numeroOuZero(Chave.substr(0, traco)));
        Sequencia = static_cast<std::int16_t>(numeroOuZero(Chave.substr(traco + 1, 3)));
    } else {
        Identificacao = static_cast<int>(numeroOuZero(Chave.substr(0, 3)));
        Sequencia = static_cast<std::int16_t>(Chave.size() > 4 ? numeroOuZero(Chave.substr(4, 3)) : 0);
    }
}

std::string TZarTEFLinha::MontaChave(int identificacao, int sequencia)
{
    return IntToStrZeros(3, identificacao) + "-" + IntToStrZeros(3, sequencia);
}

// Keeps the list sorted by bytes and drops only a line identical in full. Two lines with the same
// key and different values both stay, which can happen when a text is loaded through SetTexto.
void TZarTEFArquivo::inserir(std::string linha)
{
    const auto pos = std::lower_bound(m_linhas.begin(), m_linhas.end(), linha);
    if (pos != m_linhas.end() && *pos == linha)
        return;
    m_linhas.insert(pos, std::move(linha));
}

void TZarTEFArquivo::GravaInformacao(int identificacao, int sequencia, std::string_view valor)
{
    GravaInformacao(TZarTEFLinha::MontaChave(identificacao, sequencia), valor);
}

void TZarTEFArquivo::GravaInformacao(std::string_view chave, std::string_view valor)
{
    // Every line with this key goes first, so a write replaces instead of adding, and writing an
    // empty value deletes the field.
    std::erase_if(m_linhas, [&](const std::string &l) { return chaveDe(l) == chave; });
    if (!valor.empty())
        inserir(std::string{chave} + " = " + semQuebras(valor));
}

TZarTEFLinha TZarTEFArquivo::LeLinha(int identificacao, int sequencia) const
{
    const std::string chave = TZarTEFLinha::MontaChave(identificacao, sequencia);
    // Keys are compared as text, so a line written "10-3" is not found as (10, 3), which looks for
    // "010-003". With repeated keys the first in sort order wins.
    for (const std::string &l : m_linhas)
        if (chaveDe(l) == chave)
            return TZarTEFLinha{l};
    // An absent field parses to a single space, not to an empty text. The numeric converters trim
    // it away; Existe tells whether the line is there.
    return TZarTEFLinha{chave + " =  "};
}

std::string TZarTEFArquivo::LeInformacao(int identificacao, int sequencia) const
{
    return LeLinha(identificacao, sequencia).Informacao;
}

bool TZarTEFArquivo::Existe(int identificacao, int sequencia) const
{
    const std::string chave = TZarTEFLinha::MontaChave(identificacao, sequencia);
    return std::any_of(m_linhas.begin(), m_linhas.end(), [&](const std::string &l) { return chaveDe(l) == chave; });
}

std::string TZarTEFArquivo::Texto() const
{
    std::string texto;
    for (const std::string &l : m_linhas)
        texto += l + "\r\n";
    return texto;
}

// Replaces the whole content. The order of the text is not kept, because inserir sorts: "B"
// followed by "A" is stored as A, B.
void TZarTEFArquivo::SetTexto(std::string_view texto)
{
    m_linhas.clear();
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        // Either character ends a line, so files with CR LF and with LF alone both work. The empty
        // piece between CR and LF is skipped, as are blank lines.
        auto fim = texto.find_first_of("\r\n", inicio);
        if (fim == std::string_view::npos)
            fim = texto.size();
        if (fim > inicio)
            inserir(std::string{texto.substr(inicio, fim - inicio)});
        inicio = fim + 1;
    }
}

void TZarTEFArquivo::GravarArquivo(const fs::path &arquivo, bool flush) const
{
    gravarBytes(arquivo, Utf8ToCp1252(Texto()), flush, 0644);
}

void TZarTEFArquivo::GravarArquivoSeguro(const fs::path &arquivo) const
{
    GravarArquivoDuravel(arquivo, Utf8ToCp1252(Texto()));
}

void TZarTEFArquivo::LeArquivo(const fs::path &arquivo)
{
    // Cleared before reading, so a failed read leaves the object empty and not holding the
    // previous answer.
    Clear();
    // Never through a link: what it points at is not the manager's answer.
    std::optional<std::string> bytes;
    try {
        bytes = ReadPlainFile(arquivo);
    } catch (const std::exception &e) {
        throw EZarTEFArquivo(Format("Arquivo: %s não lido: %s", arquivo.string(), e.what()));
    }
    // No value means there is no such file. An empty file does have a value and loads as zero
    // lines without an error.
    if (!bytes)
        throw EZarTEFArquivo(Format("Arquivo: %s não encontrado", arquivo.string()));
    SetTexto(Cp1252ToUtf8(*bytes));
}

void GravarArquivoDuravel(const fs::path &arquivo, const std::string &bytes)
{
    // A kept answer may hold card data: its owner's alone, flushed with its
    // folder.
    gravarBytes(arquivo, bytes, true, kModoPrivado);
}

void AcrescentarPrivado(const fs::path &arquivo, const std::string &bytes)
{
    // Appended to in place, never through a link left in its name or on
    // the way to it.
    int fd = -1;
    try {
        const fs::path onde = arquivo.parent_path().empty() ? fs::path(".") : arquivo.parent_path();
        const WalkedFolder pasta = OpenFolderNoFollow(onde);
        // Opening relative to the folder descriptor keeps the folder that was walked, even if its
        // path is changed meanwhile. The mode given here applies only to a new file and is
        // narrowed by the umask, hence the fchmod that follows.
        fd = ::openat(pasta.fd(), arquivo.filename().c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, kModoPrivado);
    } catch (const std::exception &) {
        // An unreachable folder raises nothing: the bytes are dropped and the caller carries on,
        // as it does when the open fails.
        return;
    }
    if (fd < 0)
        return;
    ::fchmod(fd, kModoPrivado);
    WriteAll(fd, bytes);
    ::close(fd);
}

void SincronizarPasta(const fs::path &pasta)
{
    fsyncPasta(pasta);
}

void ApagarArquivo(const fs::path &arquivo)
{
    if (arquivo.empty())
        return;
    std::error_code ec;
    fs::remove(arquivo, ec);
    // The outcome is judged by whether the name is still there, so deleting a missing file
    // succeeds. symlink_status looks at the name itself, so a link to a missing target still
    // counts as present.
    if (fs::exists(fs::symlink_status(arquivo, ec)))
        throw EZarTEFArquivo("Erro ao apagar o arquivo:\r\n" + arquivo.string());
}

namespace valor {

namespace {

std::string soDigitos(std::string_view texto)
{
    std::string d;
    for (char c : texto)
        if (IsDigitChar(c))
            d += c;
    return d;
}

// The caller must check the length first: stoi throws on an empty piece and substr on a start past
// the end.
int parte(const std::string &d, std::size_t pos, std::size_t len)
{
    return static_cast<int>(std::stoi(d.substr(pos, len)));
}

// The raw value counts ten-thousandths, so dividing by 100 gives cents and a remainder. A raw of
// 10050 splits into 100 and 50 and rounds to 101; -10050 gives -101, because the remainder carries
// the sign.
std::int64_t centavosMeioParaLonge(double valor)
{
    const std::int64_t raw = Currency(valor).raw();
    std::int64_t q = raw / 100;
    const std::int64_t r = raw % 100;
    if (r >= 50)
        ++q;
    else if (r <= -50)
        --q;
    return q;
}

} // namespace

// 12.34 becomes "1234" and 0.05 becomes "005". Zero becomes empty, which makes GravaInformacao
// remove the field.
std::string ValorParaTexto(double valor)
{
    const std::int64_t centavos = centavosMeioParaLonge(valor);
    if (centavos == 0)
        return {};
    return IntToStrZeros(3, centavos);
}

double TextoParaValor(std::string_view texto)
{
    std::string t = Trim(texto);
    // With the separators gone the digits are read as cents: "1234", "12,34" and "12.34" all give
    // 12.34.
    std::erase_if(t, [](char c) { return c == ',' || c == '.'; });
    std::int64_t n = 0;
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return IsDigitChar(c) || c == '-'; }) ||
        !TryStrToInt64(t, n))
        return 0.0;
    return static_cast<double>(n) / 100.0;
}

std::string InteiroParaTexto(std::int64_t valor)
{
    return valor == 0 ? std::string{} : std::to_string(valor);
}

std::int64_t TextoParaInteiro(std::string_view texto)
{
    return numeroOuZero(texto);
}

std::string DataParaTexto(double data)
{
    // 0.0 stands for no date, the same value TextoParaData returns for text it cannot read.
    if (data == 0.0)
        return {};
    return FormatDateTime("ddmmyyyy", data);
}

double TextoParaData(std::string_view texto, int anoAtual)
{
    std::string d = soDigitos(texto);
    // A two-digit year takes its century from anoAtual: "251224" with 2025 becomes "25122024".
    if (d.size() == 6)
        d = d.substr(0, 4) + std::to_string(anoAtual).substr(0, 2) + d.substr(4, 2);
    if (d.size() < 8)
        return 0.0;
    double out = 0.0;
    return TryEncodeDate(parte(d, 4, 4), parte(d, 2, 2), parte(d, 0, 2), out) ? out : 0.0;
}

std::string HoraParaTexto(double hora)
{
    // Unlike a date, 0.0 is a real value here: midnight is written as "000000".
    return FormatDateTime("hhnnss", hora);
}

double TextoParaHora(std::string_view texto)
{
    const std::string d = soDigitos(texto);
    if (d.size() < 6)
        return 0.0;
    double out = 0.0;
    return TryEncodeTime(parte(d, 0, 2), parte(d, 2, 2), parte(d, 4, 2), 0, out) ? out : 0.0;
}

std::string DataHoraParaTexto(double dataHora)
{
    return FormatDateTime("ddmmhhnnss", dataHora);
}

double TextoParaDataHora(std::string_view texto, int anoAtual)
{
    const std::string d = soDigitos(texto);
    if (d.size() < 10)
        return 0.0;
    double data = 0.0, hora = 0.0;
    // The text has no year, so "2512143005" with anoAtual 2024 means 25/12/2024 14:30:05. 29
    // February gives 0.0 when anoAtual is not a leap year.
    if (!TryEncodeDate(anoAtual, parte(d, 2, 2), parte(d, 0, 2), data) ||
        !TryEncodeTime(parte(d, 4, 2), parte(d, 6, 2), parte(d, 8, 2), 0, hora))
        return 0.0;
    return data + hora;
}

std::string BoolParaTexto(bool valor)
{
    return valor ? "1" : "0";
}

bool TextoParaBool(std::string_view texto)
{
    return Trim(texto) == "1";
}

// Ties go to the even cent, unlike in ValorParaTexto: a raw of 10050 gives 1.00 and 10150 gives
// 1.02. Testing q % 2 against 0 also works for negative amounts, where the remainder is -1.
double ArredondaPar(double valor)
{
    const std::int64_t raw = Currency(valor).raw();
    std::int64_t q = raw / 100;
    const std::int64_t r = raw % 100;
    if (r > 50 || (r == 50 && (q % 2 != 0)))
        ++q;
    else if (r < -50 || (r == -50 && (q % 2 != 0)))
        --q;
    return static_cast<double>(q) / 100.0;
}

std::string FormataValor(double valor)
{
    // Rounding first means the tie rule is that of ArredondaPar and not the one in the formatter.
    return Format("%.2f", ArredondaPar(valor) + 0.0);
}

std::string FormataValorBR(double valor)
{
    // Only the decimal point changes and no thousands separator is added: 1234.5 gives "1234,50".
    std::string t = FormataValor(valor);
    std::replace(t.begin(), t.end(), '.', ',');
    return t;
}

} // namespace valor

} // namespace zel::tef
