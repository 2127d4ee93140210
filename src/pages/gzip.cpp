#include "pages/gzip.h"

#include <algorithm>
#include <cstddef>

// Lets zlib take the input through a pointer to const.
#define ZLIB_CONST
#include <zlib.h>

namespace tarvelo {

std::optional<std::string> GzipBytes(std::string_view bytes)
{
    // zlib counts a call's bytes in 32 bits; a larger text goes in steps.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    z_stream stream{};
    // 16 over the window bits asks for the gzip wrapper instead of zlib's own.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0 && consumed < bytes.size()) {
            const std::size_t take = std::min(bytes.size() - consumed, kStep);
            stream.next_in = reinterpret_cast<const Bytef*>(bytes.data() + consumed);
            stream.avail_in = static_cast<uInt>(take);
            consumed += take;
        }
        const auto produced = static_cast<std::size_t>(stream.total_out);
        if (produced == out.size())
            out.resize(out.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(std::min(out.size() - produced, kStep));
        status = deflate(&stream, consumed == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
    }
    out.resize(static_cast<std::size_t>(stream.total_out));
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

}  // namespace tarvelo
