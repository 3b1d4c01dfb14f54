// CRC-32 eight bytes at a time (slicing by 8, tables made at compile time), and whole files.
#include "packer/checksum.h"

#include <array>
#include <vector>

#include "platform/dos_file.h"

namespace packer {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    // The subtraction turns the low bit into a mask, all ones when it is set and zero otherwise,
    // so the polynomial is folded in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (kPolynomial & (0u - (crc & 1u)));
    t[0][b] = crc;
  }
  // t[k][b] is the register after byte b and k zero bytes. Each entry needs t[0] complete, so this
  // pass cannot be merged into the one above.
  for (size_t b = 0; b < 256; ++b)
    for (size_t k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr Tables kTables = make_tables();

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

// Inverting on entry and again on exit lets one call's result be passed to the next: start from 0,
// and empty input returns crc unchanged.
uint32_t crc32_more(uint32_t crc, std::span<const uint8_t> bytes) {
  uint32_t c = ~crc;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t lo = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                       uint32_t{p[3]} << 24);
    // The first byte still has seven bytes after it, hence table 7; the last has none, hence table
    // 0.
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]];
  }
  for (; n > 0; ++p, --n) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFF];
  return ~c;
}

uint32_t crc32(std::span<const uint8_t> bytes) { return crc32_more(0, bytes); }

namespace {

// Polynomials over GF(2) modulo the CRC's, reflected as the CRC holds them (bit 31: x^0).
uint32_t multiply_mod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  // m walks a from x^0 up to x^31 while b is multiplied by x at each step.
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    b = (b & 1u) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(2^k) for k = 0..63.
constexpr size_t kPowers = 64;
std::array<uint32_t, kPowers> make_powers() {
  std::array<uint32_t, kPowers> powers{};
  uint32_t p = 1u << 30;  // x^1
  for (uint32_t& power : powers) {
    power = p;
    p = multiply_mod(p, p);
  }
  return powers;
}

}  // namespace

uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length) {
  static const std::array<uint32_t, kPowers> powers = make_powers();
  // first x x^(8 n) mod P, then the second's bytes: the pre- and post-conditioning cancel out.
  uint32_t shift = 1u << 31;  // x^0
  uint64_t bits = second_length;
  // k starts at 3 because the length is in bytes: 5 (binary 101) picks powers[3] and powers[5],
  // x^8 times x^32, which is x^40.
  for (size_t k = 3; bits != 0 && k < kPowers; ++k, bits >>= 1)
    if ((bits & 1u) != 0) shift = multiply_mod(powers[k], shift);
  return multiply_mod(shift, first) ^ second;
}

// A missing file is a success with present false. On false, sum stays empty.
bool file_sum(std::string_view dos_path, FileSum& sum) {
  sum = FileSum{};
  platform::File file = platform::open_file(dos_path, platform::Access::read_only);
  if (!file.is_open()) return !platform::file_exists(dos_path);
  std::vector<uint8_t> chunk(kReadChunk);
  uint64_t size = 0;
  uint32_t crc = 0;
  for (;;) {
    int64_t n = file.read(chunk);
    if (n < 0) return false;
    crc = crc32_more(crc, std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)));
    size += static_cast<uint64_t>(n);
    // A short read ends the file; an exact multiple of the chunk takes one more read, of 0 bytes.
    if (static_cast<size_t>(n) < chunk.size()) break;
  }
  if (size > UINT32_MAX) return false;
  sum = {.present = true, .size = static_cast<uint32_t>(size), .crc = crc};
  return true;
}

}  // namespace packer
