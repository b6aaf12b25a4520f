// Build tool: writes a C++ source holding every file of a folder as a byte array.
// Usage: embed_files SYMBOL COMPRESS(0|1) DIR OUT.cpp
#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::vector<unsigned char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Stream buffer iterators deliver the raw bytes, without skipping white space.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

static std::vector<unsigned char> brotli(const std::vector<unsigned char>& in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  // The encoder reports 0 when it can't give a bound, so a buffer a little larger than the input
  // is used instead.
  if (size == 0) size = in.size() + 1024;
  std::vector<unsigned char> out(size);
  // size goes in as the room in the buffer and comes back as the number of bytes written, which
  // the resize below relies on.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(), in.data(),
                             &size, out.data())) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed_files SYMBOL COMPRESS DIR OUT\n";
    return 2;
  }
  const std::string symbol = argv[1];
  const bool compress = std::string(argv[2]) == "1";
  const fs::path dir = argv[3];
  const fs::path out_path = argv[4];

  std::vector<fs::path> files;
  // Without such a folder the list stays empty and a valid source with an empty table is still
  // written.
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  // Directory iteration has no fixed order. Sorting keeps the array numbers and the table the same
  // from build to build.
  std::sort(files.begin(), files.end());

  fs::create_directories(out_path.parent_path());
  std::ofstream out(out_path, std::ios::binary);
  out << "#include \"embedded/embedded.hpp\"\nnamespace parvello::embedded {\nnamespace {\n";
  std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> entries;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto raw = read_all(files[i]);
    auto stored = compress ? brotli(raw) : raw;
    // A string literal rather than a list of numbers: the compiler reads megabytes of
    // it in a moment. Three-digit octal escapes never run into the next character.
    out << "const unsigned char d" << i << "[] =\n\"";
    for (std::size_t k = 0; k < stored.size(); ++k) {
      // Closes the literal and opens another on the next line; the compiler joins neighbouring
      // literals, so no byte is added.
      if (k % 64 == 63) out << "\"\n\"";
      const unsigned char c = stored[k];
      // Question marks are escaped too, since two in a row can begin a trigraph.
      if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '?') {
        out << static_cast<char>(c);
      } else {
        // Two bits, then three and three: byte 233 gives 3, 5 and 1, written as \351.
        out << '\\' << static_cast<char>('0' + (c >> 6)) << static_cast<char>('0' + ((c >> 3) & 7))
            << static_cast<char>('0' + (c & 7));
      }
    }
    out << "\";\n";
    // The stored size must travel along, because the literal adds a zero byte and the array is one
    // longer than the data. Paths are relative to the folder, with forward slashes on every
    // platform.
    entries.push_back({fs::relative(files[i], dir).generic_string(), {stored.size(), raw.size()}});
  }
  out << "const File table[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out << "  {\"" << entries[i].first << "\", d" << i << ", " << entries[i].second.first << ", "
        << entries[i].second.second << "},\n";
  // An array can't have zero elements, so an empty folder gets a filler row, while the span below
  // is still given length 0.
  if (entries.empty()) out << "  {\"\", nullptr, 0, 0},\n";
  out << "};\n}  // namespace\n";
  out << "std::span<const File> " << symbol << "() { return std::span<const File>(table, " << entries.size()
      << "); }\n}  // namespace parvello::embedded\n";
  return out ? 0 : 1;
}
