#pragma once

#include <string>

namespace zel::printer {

/// A one-bit image: rows of dots, 8 dots per byte, most significant bit
/// first, 1 = black; each row takes (Width + 7) / 8 bytes.
struct RasterImage {
    int Width = 0;
    int Height = 0;
    std::string Bytes;
    bool Dot(int x, int y) const;
};

/// "0"/"1" lines (any other byte counts as white; blank lines are skipped).
RasterImage AsciiArtToRaster(const std::string &text);

/// An uncompressed BMP (1, 4, 8, 24 or 32 bits per pixel) reduced to dots:
/// a pixel whose luminance is at most `threshold` is black. Throws
/// std::runtime_error for anything else.
RasterImage BmpToRaster(const std::string &bmp, int threshold = 127);

/// Bands of 24 dot rows, each as 3 bytes per column (top dot in the most
/// significant bit).
std::string RasterToColumnBand(const RasterImage &image, int band);

/// Whole-height columns: ceil(Height / 8) bytes per column, column after column.
std::string RasterToColumns(const RasterImage &image);

} // namespace zel::printer
