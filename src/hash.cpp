/*
 * Computes a keyed 64-bit hash by folding the text, eight bytes at a time, into four words seeded
 * from the key, then mixing further and xoring them into one.
 */
#include "hash.h"

#include <cstring>

#include "platform.h"

const HashKey& processHashKey() {
  // Initialised once, even when several threads make the first call together.
  static const HashKey key{platform::unpredictableBits(), platform::unpredictableBits()};
  return key;
}

namespace {

// `b` must stay within 1 to 63, since a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// The words are read as little-endian whatever the machine, so the hash of
// a text is the published function's.
inline uint64_t loadLittle(const unsigned char* p, size_t n) {
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= uint64_t{p[i]} << (8 * i);
  return w;
}

}  // namespace

template <int C, int D>
uint64_t sipHash(const HashKey& key, std::string_view s) {
  SipState st{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
              key.k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Copied because the text may not be aligned for a uint64_t.
    std::memcpy(&m, p + i, 8);
#else
    m = loadLittle(p + i, 8);
#endif
    st.v3 ^= m;
    for (int r = 0; r < C; ++r) st.round();
    st.v0 ^= m;
  }
  // The 0 to 7 bytes left over fill the low end and the length modulo 256 the top byte: an 11-byte
  // text puts 3 bytes in bits 0 to 23 and 11 in bits 56 to 63. The length keeps texts that differ
  // only by a trailing zero byte apart here.
  const uint64_t last = loadLittle(p + i, n - i) | uint64_t{n & 0xFF} << 56;
  st.v3 ^= last;
  for (int r = 0; r < C; ++r) st.round();
  st.v0 ^= last;
  st.v2 ^= 0xFF;
  for (int r = 0; r < D; ++r) st.round();
  return st.v0 ^ st.v1 ^ st.v2 ^ st.v3;
}

// The template's body is visible only in this unit, so another pair of round counts needs its own
// instantiation here to link.
template uint64_t sipHash<1, 3>(const HashKey&, std::string_view);
template uint64_t sipHash<2, 4>(const HashKey&, std::string_view);
