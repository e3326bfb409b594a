#pragma once

// A printed document as plain data: styled text lines, rows of cells,
// rules, spacers, images, QR codes and a two-column block. The layouts
// build it; one renderer (receipt_render.h) draws it. Sizes are layout
// pixels, 96 to the inch (302 px = 80 mm).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zel::report {

enum class Alinhamento : std::uint8_t { Esquerda, Centro, Direita };

/// A font by the family the layout names ("Arial", "Lucida Console",
/// "Draft 17cpi"); the renderer maps it to an installed one.
struct Fonte {
    std::string familia = "Arial";
    int tamanhoPx = 9;
    bool negrito = false;
    bool italico = false;
};

inline constexpr std::uint32_t kPreto = 0x000000;
inline constexpr std::uint32_t kVermelho = 0xFF0000;

/// Text that wraps at blanks to the width it is given; "\n" breaks lines.
struct Texto {
    std::string texto;
    Fonte fonte;
    Alinhamento alinhamento = Alinhamento::Esquerda;
    std::uint32_t cor = kPreto;
    /// The label's name in the layout, so a test can find it.
    std::string nome;
};

/// One cell of a row: a fixed width in pixels, or 0 for a share of what
/// the fixed cells leave.
struct Celula {
    std::string texto;
    double largura = 0;
    Alinhamento alinhamento = Alinhamento::Esquerda;
    bool negrito = false;
};

/// Cells side by side on one line (each cell wraps inside its width).
struct Linha {
    std::vector<Celula> celulas;
    Fonte fonte;
    std::string nome;
};

struct Regua {
    double espessura = 1;
    bool tracejada = false;
};

struct Espaco {
    double altura = 0;
};

/// A picture (encoded bytes: PNG, BMP, JPEG) drawn in a box, proportions kept.
struct Imagem {
    std::string bytes;
    double largura = 0;
    double altura = 0;
    Alinhamento alinhamento = Alinhamento::Centro;
};

/// A QR code of the payload (UTF-8, one module of quiet zone), drawn as
/// vector modules scaled to fit its box and centred in it.
struct QRCode {
    std::string payload;
    double largura = 0;
    double altura = 0;
};

struct Bloco;

/// A left column of fixed width beside a right one; as high as the taller.
struct DuasColunas {
    std::vector<Bloco> esquerda;
    std::vector<Bloco> direita;
    double larguraEsquerda = 0;
    std::string nome;
};

struct Bloco : std::variant<Texto, Linha, Regua, Espaco, Imagem, QRCode, DuasColunas> {
    using variant::variant;
};

struct ReceiptDoc {
    /// The print job's title.
    std::string titulo;
    /// Paper width in layout pixels.
    double larguraPx = 302;
    /// Margins in millimetres.
    double margemSuperior = 0;
    double margemInferior = 0;
    double margemEsquerda = 0;
    double margemDireita = 0;
    /// 0: continuous paper, one page as high as the content; otherwise
    /// pages at most this high (millimetres), each only as high as its content.
    double alturaMaximaMm = 0;
    std::vector<Bloco> blocos;

    /// Every text of the document in print order (a row gives its cells
    /// joined by one blank; a two-column block its left then right column).
    std::vector<std::string> Textos() const;
    /// The texts joined by "\n".
    std::string TextoCompleto() const;
    bool Contem(const std::string &trecho) const;
    /// The first text block of that name, or null.
    const Texto *AcharTexto(const std::string &nome) const;
    /// Every QR payload in print order.
    std::vector<std::string> QRCodes() const;
};

} // namespace zel::report
