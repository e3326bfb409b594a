/*
 * Wraps zlib's one-call compressor and its streaming inflater for strings held in memory.
 * Compression sizes its buffer up front for the worst case; decompression cannot know its output
 * size, so it inflates chunk by chunk under the caller's ceiling. Both throw ZlibError on failure
 * and keep no state between calls.
 */
#include "common/util/zlib_codec.h"

#include <zlib.h>

#include <limits>

namespace zel {

std::string ZlibCompress(std::string_view bytes, int level)
{
    if (bytes.size() > std::numeric_limits<uLong>::max())
        throw ZlibError("Dados grandes demais para compactar");
    // `size` goes into compress2 as the room available and comes back as the length written, which
    // the resize below trims to.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                             reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uLong>(bytes.size()), level);
    if (rc != Z_OK)
        throw ZlibError(std::string{"Falha ao compactar: "} + zError(rc));
    out.resize(size);
    return out;
}

std::string ZlibDecompress(std::string_view bytes, std::size_t maxOutput)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw ZlibError("Falha ao iniciar a descompactação");
    std::string out;
    char chunk[64 * 1024];
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    std::string error;
    while (true) {
        zs.next_out = reinterpret_cast<Bytef *>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = sizeof chunk - zs.avail_out;
        // Checked before the append, so `out` never passes maxOutput: with a limit of 100000, a
        // first full chunk of 65536 is kept and a second, 131072 in all, is refused.
        if (out.size() + produced > maxOutput) {
            error = "Dados descompactados excedem o limite de " + std::to_string(maxOutput) + " bytes";
            break;
        }
        out.append(chunk, produced);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in != 0)
                error = "Bytes sobrando após o fluxo zlib";
            break;
        }
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
            error = "Fluxo zlib incompleto";
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error = std::string{"Fluxo zlib inválido: "} + (zs.msg ? zs.msg : zError(rc));
            break;
        }
    }
    // The loop notes its error instead of throwing it, so that the inflate state is released here
    // first.
    inflateEnd(&zs);
    if (!error.empty())
        throw ZlibError(error);
    return out;
}

} // namespace zel
