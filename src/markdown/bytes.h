// Small byte searches for the hot paths of the converter.
#pragma once
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace md {

#if defined(__SSE2__)
namespace detail {

// Bit k is set when byte k of `v` equals one of `Set`.
template <char... Set>
inline int matchMask(__m128i v) noexcept {
  __m128i hit = _mm_setzero_si128();
  ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Set)))), ...);
  return _mm_movemask_epi8(hit);
}

}  // namespace detail
#endif

/// The index of the first byte at or after `from` that equals one of `Set`,
/// or std::string_view::npos. std::string_view::find_first_of asks memchr
/// about the set once per byte, which costs far more for the two or three
/// rare bytes the converter looks for; here sixteen bytes are compared with
/// the whole set at once, and a text shorter than that byte by byte.
template <char... Set>
inline size_t findAnyOf(std::string_view s, size_t from = 0) noexcept {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = from;
#if defined(__SSE2__)
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) {
      const int m = detail::matchMask<Set...>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
      if (m != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
    if (i >= n) return std::string_view::npos;
    // The last bytes: the sixteen that end the text, without those before `i`.
    const size_t base = n - 16;
    const unsigned m =
        static_cast<unsigned>(detail::matchMask<Set...>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + base)))) >>
        (i - base);
    return m != 0 ? i + static_cast<size_t>(__builtin_ctz(m)) : std::string_view::npos;
  }
#endif
  for (; i < n; ++i) {
    const char c = p[i];
    if (((c == Set) || ...)) return i;
  }
  return std::string_view::npos;
}

}  // namespace md
