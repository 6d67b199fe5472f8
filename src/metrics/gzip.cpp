/*
 * Compresses a whole buffer into one gzip stream with a single deflate call into a buffer sized by
 * deflateBound, then trims it to the bytes written. Any zlib failure becomes a util::Error
 * carrying zlib's message, or the text for its return code when there is none.
 */
#include "metrics/gzip.hpp"

#include <zlib.h>

#include <fmt/format.h>

namespace metrics {

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int kMemLevel = 8;

util::Error ZlibError(const char* what, int code, const z_stream& zs) {
  return util::Error{fmt::format("gzip: {}: {}", what, zs.msg ? zs.msg : zError(code))};
}

}  // namespace

util::Result<std::string> Gzip(std::string_view data) {
  z_stream zs{};
  int rc = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                        Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return ZlibError("init", rc, zs);
  std::string out(deflateBound(&zs, data.size()), '\0');
  // zlib's next_in is not const; deflate only reads the input.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // deflateBound leaves room for the whole stream, so one call finishes it.
  rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) {
    util::Error err = ZlibError("deflate", rc, zs);
    // deflateEnd frees zlib's state on the error path too.
    deflateEnd(&zs);
    return err;
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace metrics
