#include "archive/AbCrc32.h"

#include <array>
#include <cstddef>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define AB_CRC_CLMUL 1
#endif

namespace tav {

namespace {

// ---------------------------------------------------------------------------------------------
// CRC-32 (reflected polynomial 0xEDB88320)

constexpr uint32_t CrcPolynomial = 0xEDB88320;

using CrcTable = std::array<uint32_t, 256>;

// Slice k advances a byte through k further zero bytes, so eight table lookups consume eight
// bytes at once: Slices[0] is the ordinary byte table.
constexpr std::array<CrcTable, 8> MakeCrcSlices() {
  std::array<CrcTable, 8> slices{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t r = n;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ CrcPolynomial : r >> 1;
    slices[0][n] = r;
  }
  for (std::size_t k = 1; k < slices.size(); ++k)
    for (std::size_t n = 0; n < 256; ++n)
      slices[k][n] = (slices[k - 1][n] >> 8) ^ slices[0][slices[k - 1][n] & 0xFF];
  return slices;
}

constexpr std::array<CrcTable, 8> CrcSlices = MakeCrcSlices();
static_assert(CrcSlices[0][0] == 0x00000000 && CrcSlices[0][1] == 0x77073096 &&
              CrcSlices[0][2] == 0xEE0E612C && CrcSlices[0][3] == 0x990951BA);
static_assert(CrcSlices[0][255] == 0x2D02EF8D);

uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t CrcBytewise(uint32_t crc, const unsigned char* p, std::size_t length) {
  while (length--) crc = CrcSlices[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t CrcSliceBy8(uint32_t crc, const unsigned char* p, std::size_t length) {
  const auto& t = CrcSlices;
  for (; length >= 8; p += 8, length -= 8) {
    const uint32_t low = LoadLe32(p) ^ crc;
    const uint32_t high = LoadLe32(p + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  return CrcBytewise(crc, p, length);
}

#ifdef AB_CRC_CLMUL

// Folding with carry-less multiplication (Gopal et al., "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", Intel, 2009), in the bit-reflected domain.
// A 128-bit block that stands d bits in front of the block it is folded into is replaced by
// its earlier 64 bits times (x^(d+32) mod P) xor its later 64 bits times (x^(d-32) mod P); both
// products are 95 bits wide and line up with the later block. Bits are reflected, so the
// earlier (higher-degree) half is the low quadword, multiplied by the low constant. The constants
// are x^n mod P, bit-reflected over 32 bits and shifted left by one (the multiplication of two
// reflected values leaves its product one bit short). Derived here rather than copied, and checked
// against the published values.
constexpr uint64_t ReflectedXPowMod(unsigned n) {
  constexpr uint64_t P = 0x104C11DB7;  // the polynomial, not reflected, with its x^32 term
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= P;
  }
  uint64_t reflected = 0;
  for (int bit = 0; bit < 32; ++bit)
    if (r & (uint64_t{1} << bit)) reflected |= uint64_t{1} << (31 - bit);
  return reflected << 1;
}

constexpr uint64_t Fold4High = ReflectedXPowMod(4 * 128 + 32);  // 64 bytes ahead
constexpr uint64_t Fold4Low = ReflectedXPowMod(4 * 128 - 32);
constexpr uint64_t Fold1High = ReflectedXPowMod(128 + 32);  // 16 bytes ahead
constexpr uint64_t Fold1Low = ReflectedXPowMod(128 - 32);
constexpr uint64_t Fold64 = ReflectedXPowMod(64);  // 96 bits to 64
// Barrett reduction: the reflected polynomial (33 bits) and floor(x^64 / P), reflected.
constexpr uint64_t BarrettPolynomial = 0x1DB710641;
constexpr uint64_t BarrettQuotient = 0x1F7011641;
static_assert(Fold4High == 0x154442BD4 && Fold4Low == 0x1C6E41596);
static_assert(Fold1High == 0x1751997D0 && Fold1Low == 0x0CCAA009E);
static_assert(Fold64 == 0x163CD6124);

// Blocks below this size gain nothing from the folding set-up.
constexpr std::size_t ClmulMinimum = 64;

// Only this function uses the instructions, and only after the processor check; the rest of
// the build keeps the baseline instruction set. On 32-bit Windows the stack is only 4-byte
// aligned, so the function realigns it for its 16-byte vector spills.
#if defined(__i386__)
#define AB_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define AB_REALIGN_STACK
#endif

#define AB_TARGET_CLMUL __attribute__((target("sse2,pclmul")))

AB_TARGET_CLMUL inline __m128i ClmulLoad(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Folds x onto next: its low quadword times k's low one, its high quadword times k's high one.
AB_TARGET_CLMUL inline __m128i ClmulFold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

AB_TARGET_CLMUL AB_REALIGN_STACK uint32_t ClmulReduce(__m128i x1);

AB_TARGET_CLMUL AB_REALIGN_STACK uint32_t CrcClmul(uint32_t crc, const unsigned char* p,
                                                   std::size_t length) {
  if (length < ClmulMinimum) return CrcSliceBy8(crc, p, length);

  // The register enters as the first 32 bits of the data.
  __m128i x1 = _mm_xor_si128(ClmulLoad(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = ClmulLoad(p + 16);
  __m128i x3 = ClmulLoad(p + 32);
  __m128i x4 = ClmulLoad(p + 48);
  p += 64;
  length -= 64;

  // Four independent lanes hide the multiplier's latency.
  const __m128i k4 =
      _mm_set_epi64x(static_cast<long long>(Fold4Low), static_cast<long long>(Fold4High));
  for (; length >= 64; p += 64, length -= 64) {
    x1 = ClmulFold(x1, k4, ClmulLoad(p));
    x2 = ClmulFold(x2, k4, ClmulLoad(p + 16));
    x3 = ClmulFold(x3, k4, ClmulLoad(p + 32));
    x4 = ClmulFold(x4, k4, ClmulLoad(p + 48));
  }

  const __m128i k1 =
      _mm_set_epi64x(static_cast<long long>(Fold1Low), static_cast<long long>(Fold1High));
  x1 = ClmulFold(x1, k1, x2);
  x1 = ClmulFold(x1, k1, x3);
  x1 = ClmulFold(x1, k1, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = ClmulFold(x1, k1, ClmulLoad(p));

  return CrcSliceBy8(ClmulReduce(x1), p, length);
}

// The CRC register of the message that ends with the 128-bit block x.
AB_TARGET_CLMUL AB_REALIGN_STACK uint32_t ClmulReduce(__m128i x1) {
  const __m128i k1 =
      _mm_set_epi64x(static_cast<long long>(Fold1Low), static_cast<long long>(Fold1High));
  __m128i x2;
  // 128 bits to 96: the earlier half, times x^96 mod P, onto the later one.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  x2 = _mm_clmulepi64_si128(x1, k1, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  // 96 bits to 64.
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(Fold64));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k64, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // Barrett reduction to the 32-bit remainder.
  const __m128i barrett = _mm_set_epi64x(static_cast<long long>(BarrettQuotient),
                                         static_cast<long long>(BarrettPolynomial));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), barrett, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

// The same folding four 128-bit blocks per instruction (AVX-512 with VPCLMULQDQ): four 512-bit
// lanes, each 256 bytes in front of its next block.
#define AB_TARGET_VCLMUL __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul")))

constexpr uint64_t Fold16High = ReflectedXPowMod(16 * 128 + 32);  // 256 bytes ahead
constexpr uint64_t Fold16Low = ReflectedXPowMod(16 * 128 - 32);
constexpr std::size_t VclmulMinimum = 512;

AB_TARGET_VCLMUL inline __m512i VclmulLoad(const unsigned char* at) {
  return _mm512_loadu_si512(at);
}

AB_TARGET_VCLMUL inline __m512i VclmulFold(__m512i x, __m512i k, __m512i next) {
  const __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

// A fold constant pair in every 128-bit lane, high quadword first as in the 128-bit code.
AB_TARGET_VCLMUL inline __m512i VclmulConstants(uint64_t low, uint64_t high) {
  const auto l = static_cast<long long>(low);
  const auto h = static_cast<long long>(high);
  return _mm512_set_epi64(l, h, l, h, l, h, l, h);
}

AB_TARGET_VCLMUL AB_REALIGN_STACK uint32_t CrcVclmul(uint32_t crc, const unsigned char* p,
                                                     std::size_t length) {
  if (length < VclmulMinimum) return CrcClmul(crc, p, length);

  __m512i x0 = _mm512_xor_si512(VclmulLoad(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i x1 = VclmulLoad(p + 64);
  __m512i x2 = VclmulLoad(p + 128);
  __m512i x3 = VclmulLoad(p + 192);
  p += 256;
  length -= 256;
  const __m512i k16 = VclmulConstants(Fold16Low, Fold16High);
  for (; length >= 256; p += 256, length -= 256) {
    x0 = VclmulFold(x0, k16, VclmulLoad(p));
    x1 = VclmulFold(x1, k16, VclmulLoad(p + 64));
    x2 = VclmulFold(x2, k16, VclmulLoad(p + 128));
    x3 = VclmulFold(x3, k16, VclmulLoad(p + 192));
  }
  // Four lanes into one, 64 bytes at a time; then its four blocks into one, 16 at a time.
  const __m512i k4 = VclmulConstants(Fold4Low, Fold4High);
  x1 = VclmulFold(x0, k4, x1);
  x2 = VclmulFold(x1, k4, x2);
  x3 = VclmulFold(x2, k4, x3);
  const __m128i k1 =
      _mm_set_epi64x(static_cast<long long>(Fold1Low), static_cast<long long>(Fold1High));
  alignas(64) unsigned char blocks[64];
  _mm512_store_si512(blocks, x3);
  __m128i x = ClmulLoad(blocks);
  x = ClmulFold(x, k1, ClmulLoad(blocks + 16));
  x = ClmulFold(x, k1, ClmulLoad(blocks + 32));
  x = ClmulFold(x, k1, ClmulLoad(blocks + 48));
  for (; length >= 16; p += 16, length -= 16) x = ClmulFold(x, k1, ClmulLoad(p));
  return CrcSliceBy8(ClmulReduce(x), p, length);
}

#endif  // AB_CRC_CLMUL

using CrcFunction = uint32_t (*)(uint32_t, const unsigned char*, std::size_t);

CrcFunction ChooseCrc() {
#ifdef AB_CRC_CLMUL
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul"))
    return CrcVclmul;
  if (__builtin_cpu_supports("sse2") && __builtin_cpu_supports("pclmul")) return CrcClmul;
#endif
  return CrcSliceBy8;
}

}  // namespace

constexpr std::array<uint32_t, 256> AbCrc32Table = CrcSlices[0];

void AbUpdateCRC(uint32_t& crc, const void* buffer, uint32_t length) {
  static const CrcFunction update = ChooseCrc();
  if (length == 0) return;
  crc = update(crc, static_cast<const unsigned char*>(buffer), length);
}

uint32_t AbUpdateCRC32(uint8_t byte, uint32_t crc) {
  return AbCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

namespace {

// Polynomials over GF(2) modulo the CRC's, in its reflected form: bit 31 holds x^0 and bit 0
// x^31. Appending n zero bytes to a message multiplies its CRC register by x^(8n) mod P (the
// register's update is linear); the preset and final complements of the two parts cancel
// out, so CRC(A B) = CRC(A) * x^(8 |B|) + CRC(B).
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t term = 0x80000000; term != 0; term >>= 1) {
    if (a & term) product ^= b;
    b = (b & 1) ? (b >> 1) ^ CrcPolynomial : b >> 1;  // b * x
  }
  return product;
}

// x^(8n) mod P, by squaring: x^(8 * 2^k) for each bit k of n.
uint32_t ShiftByBytes(int64_t n) {
  uint32_t result = 0x80000000;  // 1
  uint32_t power = 0x00800000;   // x^8
  for (auto left = static_cast<uint64_t>(n); left != 0; left >>= 1) {
    if (left & 1) result = MultiplyModP(result, power);
    power = MultiplyModP(power, power);
  }
  return result;
}

}  // namespace

uint32_t AbCrc32Combine(uint32_t crcFirst, uint32_t crcSecond, int64_t secondLength) {
  if (secondLength <= 0) return crcFirst;
  return MultiplyModP(crcFirst, ShiftByBytes(secondLength)) ^ crcSecond;
}

}  // namespace tav
