// The fuzz inputs' sections, files in the current directory, and failed properties.
#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzzing {

std::vector<Bytes> read_sections(std::span<const uint8_t> input) {
  std::vector<Bytes> sections;
  size_t at = 0;
  // A single byte left at the end cannot hold a length and is ignored. The bytes 05 00 41 42 ask
  // for five bytes but give a section of two.
  while (at + 2 <= input.size()) {
    size_t length = input[at] | (input[at + 1] << 8);
    at += 2;
    size_t n = std::min(length, input.size() - at);
    sections.emplace_back(input.begin() + static_cast<long>(at),
                          input.begin() + static_cast<long>(at + n));
    at += n;
  }
  return sections;
}

Bytes write_sections(const std::vector<Bytes>& sections) {
  Bytes out;
  for (const Bytes& s : sections) {
    // The length field has 16 bits, so a longer section is cut to 65535 bytes. Otherwise the
    // length would disagree with the data and the reader would take the rest for further sections.
    size_t n = std::min<size_t>(s.size(), 0xFFFF);
    out.push_back(static_cast<uint8_t>(n & 0xFF));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<long>(n));
  }
  return out;
}

Bytes section(const std::vector<Bytes>& sections, size_t i) {
  return i < sections.size() ? sections[i] : Bytes{};
}

void put_file(const std::string& rel, const Bytes& bytes) {
  std::filesystem::path p(rel);
  // A bare name such as CONFIG.DAT has no parent directory to make.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The check does not depend on NDEBUG, as assert would, so it also holds in optimized builds.
void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace fuzzing
