/*
 * Holds the shared vocabulary of the printer code: the base exception, the enumerations, a compact
 * set type, the command table, the settings structures and the helpers that build command bytes.
 * Enumeration ordinals double as bit positions in EnumSet, which is how font styles and printer
 * states are combined. The command table starts out nearly empty, and the integer helpers write
 * the low byte first.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zel::printer {

/// Every failure of the receipt printer and its dialects.
class EPosPrinterException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Printer models; the checkout passes the ordinal.
enum TZarPosPrinterModelo : int {
    // Ordinals run from 0 here to 13 for ppExterno. Inserting or reordering entries would change
    // what the checkout's numbers select.
    ppTexto,
    ppEscPosEpson,
    ppEscBematech,
    ppEscDaruma,
    ppEscVox,
    ppEscDiebold,
    ppEscEpsonP2,
    ppCustomPos,
    ppEscPosStar,
    ppEscZJiang,
    ppEscGPrinter,
    ppEscDatecs,
    ppEscSunmi,
    ppExterno,
};

std::string ModeloName(int modelo);

enum TZarPosPaginaCodigo : int { pcNone, pc437, pc850, pc852, pc860, pcUTF8, pc1252 };

enum TZarPosTipoFonte : int {
    ftNormal,
    ftCondensado,
    ftExpandido,
    ftNegrito,
    ftSublinhado,
    ftInvertido,
    ftItalico,
    ftFonteB,
    ftAlturaDupla,
};

enum TZarPosTipoAlinhamento : int { alEsquerda, alCentro, alDireita };
enum TZarPosDirecao : int { dirEsquerdaParaDireita, dirTopoParaBaixo, dirDireitaParaEsquerda, dirBaixoParaTopo };
enum TZarPosTipoCorte : int { ctTotal, ctParcial };

enum TZarPosTipoStatus : int {
    // Each ordinal is a bit in TZarPosPrinterStatus: stGavetaAberta is 4, so it sets 0x10.
    stErro,
    stApenasEscrita,
    stPoucoPapel,
    stSemPapel,
    stGavetaAberta,
    stImprimindo,
    stOffLine,
    stTampaAberta,
    stErroLeitura,
    stSlip,
    stMICR,
    stAguardandoSlip,
    stTOF,
    stBOF,
};

const char *StatusName(TZarPosTipoStatus status);

/// A set of enumeration values: bit n is ordinal n.
template <typename E>
class EnumSet {
public:
    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<E> values)
    {
        for (E v : values)
            Include(v);
    }
    // Ordinals must lie between 0 and 31, as the set is one 32-bit word and a larger shift is
    // undefined. Nothing here checks it.
    constexpr bool Has(E v) const { return (m_bits >> static_cast<int>(v)) & 1u; }
    // Including a value twice changes nothing. Adding ftNegrito, ordinal 3, to an empty set gives
    // 0x08.
    constexpr void Include(E v) { m_bits |= 1u << static_cast<int>(v); }
    constexpr void Exclude(E v) { m_bits &= ~(1u << static_cast<int>(v)); }
    constexpr void Set(E v, bool on) { on ? Include(v) : Exclude(v); }
    constexpr void Toggle(E v) { m_bits ^= 1u << static_cast<int>(v); }
    constexpr bool Empty() const { return m_bits == 0; }
    constexpr void Clear() { m_bits = 0; }
    constexpr std::uint32_t Bits() const { return m_bits; }
    friend constexpr bool operator==(EnumSet a, EnumSet b) { return a.m_bits == b.m_bits; }

private:
    std::uint32_t m_bits = 0;
};

using TZarPosFonte = EnumSet<TZarPosTipoFonte>;
using TZarPosPrinterStatus = EnumSet<TZarPosTipoStatus>;

/// The command table of one dialect.
struct TZarPosComandos {
    std::string Zera, EspacoEntreLinhas, EspacoEntreLinhasPadrao, LigaNegrito, DesligaNegrito, LigaExpandido,
        DesligaExpandido, LigaAlturaDupla, DesligaAlturaDupla, LigaSublinhado, DesligaSublinhado, LigaItalico,
        DesligaItalico, LigaCondensado, DesligaCondensado, LigaInvertido, DesligaInvertido, FonteNormal, FonteA,
        FonteB, AlinhadoEsquerda, AlinhadoDireita, AlinhadoCentro, Beep, CorteTotal, CorteParcial, PuloDeLinha,
        PuloDePagina, LigaModoPagina, DesligaModoPagina, ImprimePagina;

    // A new table is already in the cleared state, so a dialect fills in only the commands it has.
    TZarPosComandos() { Clear(); }
    void Clear()
    {
        *this = TZarPosComandos(0);
        // Line feed and form feed are the only commands set after clearing; the others stay empty
        // strings.
        PuloDeLinha = "\x0A";
        PuloDePagina = "\x0C";
    }

private:
    // Gives Clear a truly empty table to assign. Using the default constructor there would call
    // Clear again without end.
    explicit TZarPosComandos(int) {}
};

struct TZarPosRazaoColunaFonte {
    double Condensada = 0.75;
    double Expandida = 2.0;
};

struct TZarECFConfigBarras {
    bool MostrarCodigo = false;
    int LarguraLinha = 0;
    int Altura = 0;
    int Margem = 0;
};

class TZarConfigQRCode {
public:
    int Tipo() const { return m_tipo; }
    int LarguraModulo() const { return m_largura; }
    int ErrorLevel() const { return m_error; }
    // Out-of-range settings are moved to the nearest limit rather than rejected: a module width of
    // 20 becomes 16, and an error level of -1 becomes 0.
    void SetTipo(int v) { m_tipo = std::clamp(v, 1, 2); }
    void SetLarguraModulo(int v) { m_largura = std::clamp(v, 1, 16); }
    void SetErrorLevel(int v) { m_error = std::clamp(v, 0, 3); }

private:
    int m_tipo = 2;
    int m_largura = 4;
    int m_error = 0;
};

struct TZarConfigLogo {
    bool IgnorarLogo = false;
    std::uint8_t KeyCode1 = 32;
    std::uint8_t KeyCode2 = 32;
    std::uint8_t FatorX = 1;
    std::uint8_t FatorY = 1;
};

struct TZarConfigGaveta {
    bool SinalInvertido = false;
    std::uint8_t TempoON = 50;
    std::uint8_t TempoOFF = 200;
};

struct TZarConfigModoPagina {
    int Largura = 0;
    int Altura = 0;
    int Esquerda = 0;
    int Topo = 0;
    TZarPosDirecao Direcao = dirEsquerdaParaDireita;
    std::uint8_t EspacoEntreLinhas = 0;
};

struct TZarPoint {
    int X = 0;
    int Y = 0;
};

/// Small byte helpers for building commands.
inline std::string chr(int v) { return std::string(1, static_cast<char>(v & 0xFF)); }
// Low byte first: 300 is 0x012C and gives 2C 01. Bits above the sixteenth are dropped, so 65536
// gives 00 00.
inline std::string LE16(int v) { return chr(v) + chr(v >> 8); }
// Takes an unsigned value so the right shifts bring in zeros; 1 gives 01 00 00 00.
inline std::string LE32(std::uint32_t v)
{
    return chr(static_cast<int>(v)) + chr(static_cast<int>(v >> 8)) + chr(static_cast<int>(v >> 16)) +
           chr(static_cast<int>(v >> 24));
}
/// Bytes from a list of values: B({0x1B, 0x40}).
inline std::string B(std::initializer_list<int> bytes)
{
    // Appending one byte at a time keeps zeros, which a C string literal would stop at: B({0x1B,
    // 0x00}) is two bytes long.
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b & 0xFF);
    return out;
}

} // namespace zel::printer
