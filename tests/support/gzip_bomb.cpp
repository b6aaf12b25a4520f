/*
 * Sends head, the blanks and tail through one zlib stream and collects the compressed bytes. The
 * blanks go in as pieces of at most 1 MiB, so the decoded text is never held in memory whole.
 */
#include "support/gzip_bomb.hpp"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace parvello::testing_support {

std::string gzip_bomb(std::string_view head, std::size_t filler, std::string_view tail) {
  z_stream z{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  auto feed = [&](std::string_view piece, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    // A completely filled buffer can mean that deflate holds more output, so it is called again
    // until it leaves room.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  };
  feed(head, Z_NO_FLUSH);
  const std::string blanks(1 << 20, ' ');
  for (std::size_t left = filler; left > 0;) {
    const std::size_t n = left < blanks.size() ? left : blanks.size();
    feed(std::string_view(blanks).substr(0, n), Z_NO_FLUSH);
    left -= n;
  }
  // Only this last piece finishes the stream, which writes the gzip trailer.
  feed(tail, Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace parvello::testing_support
