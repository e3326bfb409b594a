/*
 * Converts pictures into one-bit dots and the dots into printer column bytes. Text art or a BMP
 * becomes a RasterImage whose rows are packed eight dots to a byte, leftmost dot in the highest
 * bit, each row padded to a whole byte. The column functions then read that image through Dot and
 * turn it on its side, so each output byte covers eight dots going down.
 */
#include "module/printer/raster_image.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zel::printer {

// Anything outside the image, or past the end of a short Bytes, reads as blank. The column
// functions rely on this when the height is not a multiple of their step.
bool RasterImage::Dot(int x, int y) const
{
    if (x < 0 || y < 0 || x >= Width || y >= Height)
        return false;
    // With Width 10 a row takes 2 bytes, so dot (9, 1) is in byte 2 + 1 = 3, shifted right by 7 -
    // 1 = 6.
    const std::size_t rowBytes = static_cast<std::size_t>((Width + 7) / 8);
    const std::size_t i = static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x / 8);
    return i < Bytes.size() && (static_cast<unsigned char>(Bytes[i]) >> (7 - x % 8)) & 1;
}

RasterImage AsciiArtToRaster(const std::string &text)
{
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string line;
    std::size_t width = 0;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of Windows line ends in place, and it would otherwise count
        // towards the width.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        std::size_t b = 0;
        while (b < line.size() && (line[b] == ' ' || line[b] == '\t'))
            ++b;
        // Leading blanks are removed too, so they cannot indent a row; unset dots on the left must
        // be written as some other character, such as '0'. Blank lines add no row.
        line = line.substr(b);
        if (line.empty())
            continue;
        // The longest row sets the width, and shorter rows are blank on the right. Text without
        // rows gives a 0 by 0 image.
        width = std::max(width, line.size());
        rows.push_back(line);
    }
    RasterImage img;
    img.Width = static_cast<int>(width);
    img.Height = static_cast<int>(rows.size());
    const std::size_t rowBytes = (width + 7) / 8;
    img.Bytes.assign(rowBytes * rows.size(), '\0');
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '1')
                img.Bytes[y * rowBytes + x / 8] = static_cast<char>(
                    static_cast<unsigned char>(img.Bytes[y * rowBytes + x / 8]) | (0x80 >> (x % 8)));
    return img;
}

namespace {

std::uint32_t U16(const std::string &b, std::size_t at)
{
    // Every header read passes this check, so a truncated file throws instead of being read past
    // its end.
    if (at + 2 > b.size())
        throw std::runtime_error("BMP inválido");
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

std::uint32_t U32(const std::string &b, std::size_t at)
{
    return U16(b, at) | U16(b, at + 2) << 16;
}

} // namespace

// Checks the header, reads the palette if there is one, then sets a dot for each pixel whose
// brightness is at or below the threshold.
RasterImage BmpToRaster(const std::string &bmp, int threshold)
{
    // 54 bytes are the 14-byte file header plus the 40-byte information header, which covers the
    // fixed offsets read below.
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M')
        throw std::runtime_error("BMP inválido");
    const std::uint32_t dataOffset = U32(bmp, 10);
    const std::uint32_t headerSize = U32(bmp, 14);
    const std::int32_t width = static_cast<std::int32_t>(U32(bmp, 18));
    const std::int32_t rawHeight = static_cast<std::int32_t>(U32(bmp, 22));
    const std::uint32_t bpp = U16(bmp, 28);
    const std::uint32_t compression = U32(bmp, 30);
    // A negative height is legal and means the rows are stored top first. The limits also keep the
    // negation below and the size products from overflowing.
    if (width <= 0 || rawHeight == 0 || width > 16384 || rawHeight > 16384 || rawHeight < -16384)
        throw std::runtime_error("BMP com dimensões inválidas");
    if (compression != 0 && compression != 3)
        throw std::runtime_error("BMP comprimido não suportado");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        throw std::runtime_error("BMP com " + std::to_string(bpp) + " bits por ponto não suportado");
    const bool topDown = rawHeight < 0;
    const int height = topDown ? -rawHeight : rawHeight;

    std::vector<int> paletteLuma;
    if (bpp <= 8) {
        // A count of 0 means the full palette, 2 to the power bpp; a count too large for the depth
        // is treated the same way.
        std::uint32_t colours = U32(bmp, 46);
        if (colours == 0 || colours > (1u << bpp))
            colours = 1u << bpp;
        const std::size_t at = 14 + headerSize;
        for (std::uint32_t i = 0; i < colours; ++i) {
            // Entries are 4 bytes, blue first, and the fourth is not used, so only three need to
            // be present.
            const std::size_t p = at + i * 4;
            if (p + 3 > bmp.size())
                throw std::runtime_error("BMP inválido");
            const int bl = static_cast<unsigned char>(bmp[p]), g = static_cast<unsigned char>(bmp[p + 1]),
                      r = static_cast<unsigned char>(bmp[p + 2]);
            // The integer weights add up to 1000, so white stays exactly 255 and black 0.
            paletteLuma.push_back((r * 299 + g * 587 + bl * 114) / 1000);
        }
    }
    // BMP rows are padded to a multiple of 4 bytes: 10 pixels of 24 bits are 240 bits, or 30
    // bytes, stored as 32.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
    // The offset is compared first so that the subtraction cannot wrap. The pixel loops below
    // index without further checks because of this test.
    if (dataOffset > bmp.size() || stride * static_cast<std::size_t>(height) > bmp.size() - dataOffset)
        throw std::runtime_error("BMP incompleto");

    RasterImage img;
    img.Width = width;
    img.Height = height;
    const std::size_t rowBytes = static_cast<std::size_t>((width + 7) / 8);
    img.Bytes.assign(rowBytes * static_cast<std::size_t>(height), '\0');
    for (int y = 0; y < height; ++y) {
        // Rows are normally stored bottom first, so output row 0 comes from the last stored row
        // unless the image is top-down.
        const std::size_t row = dataOffset + stride * static_cast<std::size_t>(topDown ? y : height - 1 - y);
        for (int x = 0; x < width; ++x) {
            int luma = 255;
            if (bpp <= 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bpp;
                const unsigned byte = static_cast<unsigned char>(bmp[row + bit / 8]);
                // Pixels fill a byte from the high bits down. At 4 bits, pixel 3 starts at bit 12:
                // byte 1, shift 8 - 4 - 4 = 0, the low half.
                const unsigned index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index beyond a shortened palette counts as white.
                luma = index < paletteLuma.size() ? paletteLuma[index] : 255;
            } else {
                const std::size_t p = row + static_cast<std::size_t>(x) * (bpp / 8);
                const int bl = static_cast<unsigned char>(bmp[p]), g = static_cast<unsigned char>(bmp[p + 1]),
                          r = static_cast<unsigned char>(bmp[p + 2]);
                luma = (r * 299 + g * 587 + bl * 114) / 1000;
            }
            if (luma <= threshold)
                img.Bytes[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x / 8)] |=
                    static_cast<char>(0x80 >> (x % 8));
        }
    }
    return img;
}

// Gives three bytes per column, top dot in the highest bit, for the 24 rows starting at band * 24.
// For a height of 30, band 1 holds rows 24 to 29 and the remaining 18 dots of each column are
// blank.
std::string RasterToColumnBand(const RasterImage &image, int band)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(image.Width) * 3);
    for (int x = 0; x < image.Width; ++x)
        for (int k = 0; k < 3; ++k) {
            int byte = 0;
            for (int b = 0; b < 8; ++b)
                if (image.Dot(x, band * 24 + k * 8 + b))
                    byte |= 0x80 >> b;
            out += static_cast<char>(byte);
        }
    return out;
}

// Like the band form, but each column covers the full height, rounded up to whole bytes: a height
// of 30 gives 4 bytes per column, the last with two blank dots.
std::string RasterToColumns(const RasterImage &image)
{
    const int rows = (image.Height + 7) / 8;
    std::string out;
    for (int x = 0; x < image.Width; ++x)
        for (int k = 0; k < rows; ++k) {
            int byte = 0;
            for (int b = 0; b < 8; ++b)
                if (image.Dot(x, k * 8 + b))
                    byte |= 0x80 >> b;
            out += static_cast<char>(byte);
        }
    return out;
}

} // namespace zel::printer
