// CRC-32 eight bytes at a time (slicing by 8, tables made at compile time), or folded 16 bytes at
// a time where the processor multiplies without carries; combining two runs' CRCs; whole files.
#include "packer/store/checksum.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/dos_file.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace packer {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (kPolynomial & (0u - (crc & 1u)));
    t[0][b] = crc;
  }
  for (size_t b = 0; b < 256; ++b)
    for (size_t k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr Tables kTables = make_tables();

constexpr size_t kReadChunk = 64 * 1024;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PACKER_CRC_FOLDING 1

// Where the processor multiplies without carries (PCLMULQDQ), runs of 64 bytes and more are
// folded 16 bytes at a time, four lanes at once, then reduced to the 32-bit remainder (Barrett):
// the same CRC, several times faster than the tables. `c` and the result are the CRC's running
// value (inverted, as crc32_more holds it); `n` is a multiple of 16, at least 64.
#define PACKER_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

PACKER_FOLDING_TARGET inline __m128i load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x times x^(64 + d) and x^d (the halves of k), added to the next 16 bytes.
PACKER_FOLDING_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next),
                       _mm_clmulepi64_si128(x, k, 0x00));
}

PACKER_FOLDING_TARGET uint32_t fold_crc(uint32_t c, const uint8_t* p, size_t n) {
  // x^(512+64) and x^512, x^(128+64) and x^128, x^64 mod P (shifted), P' and mu, reflected.
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, k3k4, load(p));
  // 128 bits to 64, then to 32.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00),
                     _mm_srli_si128(x1, 4));
  __m128i x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2b), 1));
}

bool can_fold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}
#endif

}  // namespace

uint32_t crc32_more(uint32_t crc, std::span<const uint8_t> bytes) {
  uint32_t c = ~crc;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
#ifdef PACKER_CRC_FOLDING
  if (n >= 64 && can_fold()) {
    size_t folded = n & ~size_t{15};
    c = fold_crc(c, p, folded);
    p += folded;
    n -= folded;
  }
#endif
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t lo = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                       uint32_t{p[3]} << 24);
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
  for (size_t k = 3; bits != 0 && k < kPowers; ++k, bits >>= 1)
    if ((bits & 1u) != 0) shift = multiply_mod(powers[k], shift);
  return multiply_mod(shift, first) ^ second;
}

platform::Failed file_sum(std::string_view dos_path, FileSum& sum) {
  sum = FileSum{};
  platform::File file = platform::open_file(dos_path, platform::Access::read_only);
  if (!file.is_open()) {
    if (!platform::file_exists(dos_path)) return {};
    return file.failure();
  }
  std::vector<uint8_t> chunk(kReadChunk);
  uint64_t size = 0;
  uint32_t crc = 0;
  for (;;) {
    int64_t n = file.read(chunk);
    if (n < 0) return file.failure();
    crc = crc32_more(crc, std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)));
    size += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) < chunk.size()) break;
  }
  if (size > UINT32_MAX) return platform::failure_at(dos_path, EFBIG);
  sum = {.present = true, .size = static_cast<uint32_t>(size), .crc = crc};
  return {};
}

}  // namespace packer
