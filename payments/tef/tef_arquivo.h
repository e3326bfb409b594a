#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zel::tef {

/// One line "NNN-NNN = value" of an exchange file, split into its parts.
struct TZarTEFLinha {
    TZarTEFLinha() = default;
    explicit TZarTEFLinha(std::string_view linha);

    std::string Linha;
    std::string Chave;
    int Identificacao = 0;
    std::int16_t Sequencia = 0;
    std::string Informacao;

    /// "001-000", "029-012", "1002-000": at least three digits, then three.
    static std::string MontaChave(int identificacao, int sequencia);
};

/// An exchange file (request, status, answer, backup) in memory: its lines
/// kept in text order, so a written file lists its fields by ascending key.
/// Text is UTF-8 here and CP1252 with CR LF on disk.
class TZarTEFArquivo {
public:
    /// Replaces the field; an empty value removes it. CR and LF inside the
    /// value become blanks: a value taken from a manager's answer (network,
    /// NSU) and written back into a request must never add a line.
    void GravaInformacao(int identificacao, int sequencia, std::string_view valor);
    void GravaInformacao(std::string_view chave, std::string_view valor);

    /// The first line with that key; an absent field reads as "key =  ",
    /// whose value is one blank.
    TZarTEFLinha LeLinha(int identificacao, int sequencia) const;
    std::string LeInformacao(int identificacao, int sequencia) const;
    bool Existe(int identificacao, int sequencia) const;

    void Clear() { m_linhas.clear(); }
    int Count() const { return static_cast<int>(m_linhas.size()); }
    const std::string &Linha(int indice) const { return m_linhas.at(static_cast<std::size_t>(indice)); }
    const std::vector<std::string> &Linhas() const { return m_linhas; }

    /// The lines joined by CR LF with a final CR LF (UTF-8).
    std::string Texto() const;
    /// Loads lines from a text (any line ends), sorted.
    void SetTexto(std::string_view texto);

    /// Writes the whole file (CP1252), replacing it; with `flush` the data
    /// reaches the disk before this returns.
    void GravarArquivo(const std::filesystem::path &arquivo, bool flush) const;
    /// Writes under a temporary name, flushes, renames over the target and
    /// flushes the folder: a crash leaves either the old or the new file.
    void GravarArquivoSeguro(const std::filesystem::path &arquivo) const;
    /// Clears and loads the file; EZarTEFArquivo "Arquivo: %s não encontrado"
    /// when there is none.
    void LeArquivo(const std::filesystem::path &arquivo);

private:
    void inserir(std::string linha);
    std::vector<std::string> m_linhas;
};

/// The encodings of typed values in exchange files.
namespace valor {
/// Amount: times 100 rounded half away from zero, at least three digits;
/// 0 gives "" (the field is left out).
std::string ValorParaTexto(double valor);
/// Digits without "," and "." divided by 100; 0 when not a number.
double TextoParaValor(std::string_view texto);
/// Integer: 0 gives "".
std::string InteiroParaTexto(std::int64_t valor);
std::int64_t TextoParaInteiro(std::string_view texto);
/// Date "DDMMYYYY" (0 gives ""); six digits take the century of `anoAtual`.
std::string DataParaTexto(double data);
double TextoParaData(std::string_view texto, int anoAtual);
/// Time "HHNNSS".
std::string HoraParaTexto(double hora);
double TextoParaHora(std::string_view texto);
/// Time stamp "DDMMHHNNSS" in `anoAtual`.
std::string DataHoraParaTexto(double dataHora);
double TextoParaDataHora(std::string_view texto, int anoAtual);
std::string BoolParaTexto(bool valor);
bool TextoParaBool(std::string_view texto);
/// Money roundings: two decimals, halves to even (totals of the component).
double ArredondaPar(double valor);
/// "0.00" with a point.
std::string FormataValor(double valor);
/// "1,00": the Brazilian currency pattern of the operator messages.
std::string FormataValorBR(double valor);
} // namespace valor

/// Writes a file durably: temporary name, fsync, rename, folder fsync;
/// mode 0600 (it may hold card data).
void GravarArquivoDuravel(const std::filesystem::path &arquivo, const std::string &bytes);
/// Appends to a file of mode 0600 (made so when it was not); a failure
/// loses the text and raises nothing.
void AcrescentarPrivado(const std::filesystem::path &arquivo, const std::string &bytes);
/// Flushes a folder's entries (after a rename) to disk.
void SincronizarPasta(const std::filesystem::path &pasta);
/// Deletes a file; EZarTEFArquivo "Erro ao apagar o arquivo:\r\n" + name
/// when it is still there afterwards.
void ApagarArquivo(const std::filesystem::path &arquivo);

} // namespace zel::tef
