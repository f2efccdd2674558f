// Small byte searches for the hot paths of the converter.
#pragma once
#include <cstddef>
#include <string_view>

namespace md {

/// The index of the first byte at or after `from` that equals one of `Set`,
/// or std::string_view::npos. A plain loop: std::string_view::find_first_of
/// asks memchr about the set once per byte, which costs far more for the
/// two or three rare bytes the converter looks for.
template <char... Set>
constexpr size_t findAnyOf(std::string_view s, size_t from = 0) noexcept {
  const char* p = s.data();
  for (size_t i = from; i < s.size(); ++i) {
    const char c = p[i];
    if (((c == Set) || ...)) return i;
  }
  return std::string_view::npos;
}

}  // namespace md
