// CRC-32 by folding with carry-less multiplication (the method of Intel's white paper "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction"): 128-bit lanes of data are
// folded forward over a fixed distance, then reduced to 32 bits with a Barrett step. The fold
// constants are derived below at compile time and checked against the paper's published values.
#if defined(__x86_64__)

// GCC 12 warns inside its own AVX-512 headers (the undefined upper lanes of a widening cast).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstdint>

#include "common/checksum_kernels.h"

namespace updater::checksum_detail {
namespace {

constexpr std::uint32_t kNormalPolynomial = 0x04C11DB7u;

// x^n mod P(x), in normal bit order.
constexpr std::uint32_t XPowerModP(unsigned n) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kNormalPolynomial : r << 1;
  return r;
}

constexpr std::uint32_t Reflect32(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

// The 33-bit constant that moves a 64-bit half of a lane forward by `bits` in the reflected domain.
constexpr std::uint64_t FoldConstant(unsigned bits) {
  return std::uint64_t{Reflect32(XPowerModP(bits))} << 1;
}

struct FoldPair {
  std::uint64_t low;   // multiplies the lane's low (earlier) half
  std::uint64_t high;  // multiplies the lane's high half
};

constexpr FoldPair FoldBy(unsigned distance_bits) {
  return {FoldConstant(distance_bits + 32), FoldConstant(distance_bits - 32)};
}

constexpr FoldPair kFold128 = FoldBy(128);
constexpr FoldPair kFold512 = FoldBy(512);
constexpr FoldPair kFold1024 = FoldBy(1024);
constexpr FoldPair kFold2048 = FoldBy(2048);
constexpr std::uint64_t kFold64 = FoldConstant(64);
// Barrett reduction: floor(x^64 / P(x)) and P(x) itself, reflected, as in the paper.
constexpr std::uint64_t kBarrettMu = 0x1F7011641u;
constexpr std::uint64_t kBarrettPoly = 0x1DB710641u;

// The published constants for the reflected CRC-32, which the derivation must reproduce.
static_assert(kFold512.low == 0x154442BD4u && kFold512.high == 0x1C6E41596u);
static_assert(kFold128.low == 0x1751997D0u && kFold128.high == 0x0CCAA009Eu);
static_assert(kFold64 == 0x163CD6124u);

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i lane, __m128i k,
                                                             __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Folds the remaining 16-byte blocks into `lane` and reduces it to the 32-bit CRC register.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t FinishLane(__m128i lane,
                                                                  const std::byte*& data,
                                                                  std::size_t& length) {
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128.high), static_cast<long long>(kFold128.low));
  while (length >= 16) {
    lane = Fold(lane, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    data += 16;
    length -= 16;
  }
  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2 = _mm_clmulepi64_si128(lane, k128, 0x10);
  __m128i x1 = _mm_xor_si128(_mm_srli_si128(lane, 8), x2);
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k64, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // Barrett reduction to 32 bits.
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kBarrettPoly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), barrett, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

__attribute__((target("pclmul,sse4.1"))) __m128i Load(const std::byte* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool HasPclmul() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool HasVpclmul() {
  return HasPclmul() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("vpclmulqdq");
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t ExtendPclmul(std::uint32_t crc,
                                                                    const std::byte* data,
                                                                    std::size_t length) {
  if (length < 128) return ExtendSlicing16(crc, data, length);
  // Eight lanes in flight hide the latency of the multiplications.
  __m128i x[8];
  for (int i = 0; i < 8; ++i) x[i] = Load(data + 16 * i);
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
  data += 128;
  length -= 128;
  const __m128i k1024 =
      _mm_set_epi64x(static_cast<long long>(kFold1024.high), static_cast<long long>(kFold1024.low));
  while (length >= 128) {
    for (int i = 0; i < 8; ++i) x[i] = Fold(x[i], k1024, Load(data + 16 * i));
    data += 128;
    length -= 128;
  }
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128.high), static_cast<long long>(kFold128.low));
  __m128i lane = x[0];
  for (int i = 1; i < 8; ++i) lane = Fold(lane, k128, x[i]);
  crc = FinishLane(lane, data, length);
  return ExtendSlicing16(crc, data, length);
}

__attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,sse4.1"))) inline __m512i Fold512(
    __m512i lanes, __m512i k, __m512i next) {
  const __m512i low = _mm512_clmulepi64_epi128(lanes, k, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(lanes, k, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // three-way XOR
}

#define UPDATER_TARGET_VPCLMUL __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,sse4.1")))

UPDATER_TARGET_VPCLMUL inline __m512i load(const std::byte* p) {
  return _mm512_loadu_si512(p);
}

UPDATER_TARGET_VPCLMUL std::uint32_t ExtendVpclmul(std::uint32_t crc, const std::byte* data,
                                                   std::size_t length) {
  if (length < 512) return ExtendPclmul(crc, data, length);
  __m512i x0 = _mm512_xor_si512(load(data),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i x1 = load(data + 64);
  __m512i x2 = load(data + 128);
  __m512i x3 = load(data + 192);
  data += 256;
  length -= 256;
  const __m512i k2048 = _mm512_broadcast_i32x4(_mm_set_epi64x(
      static_cast<long long>(kFold2048.high), static_cast<long long>(kFold2048.low)));
  while (length >= 256) {
    x0 = Fold512(x0, k2048, load(data));
    x1 = Fold512(x1, k2048, load(data + 64));
    x2 = Fold512(x2, k2048, load(data + 128));
    x3 = Fold512(x3, k2048, load(data + 192));
    data += 256;
    length -= 256;
  }
  const __m512i k512 = _mm512_broadcast_i32x4(
      _mm_set_epi64x(static_cast<long long>(kFold512.high), static_cast<long long>(kFold512.low)));
  x0 = Fold512(x0, k512, x1);
  x0 = Fold512(x0, k512, x2);
  x0 = Fold512(x0, k512, x3);
  while (length >= 64) {
    x0 = Fold512(x0, k512, load(data));
    data += 64;
    length -= 64;
  }
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128.high), static_cast<long long>(kFold128.low));
  __m128i lane = _mm512_extracti32x4_epi32(x0, 0);
  lane = Fold(lane, k128, _mm512_extracti32x4_epi32(x0, 1));
  lane = Fold(lane, k128, _mm512_extracti32x4_epi32(x0, 2));
  lane = Fold(lane, k128, _mm512_extracti32x4_epi32(x0, 3));
  crc = FinishLane(lane, data, length);
  return ExtendSlicing16(crc, data, length);
}

}  // namespace updater::checksum_detail

#endif  // __x86_64__
