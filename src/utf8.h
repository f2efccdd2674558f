// UTF-8 decoding and encoding.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

constexpr char32_t kReplacement = 0xFFFD;

/// Decodes the code point at s[i] and advances i past it. A byte that does not
/// begin a well-formed sequence (overlong forms, surrogates and values above
/// U+10FFFF included) gives U+FFFD and advances i by one byte.
char32_t decode(std::string_view s, size_t& i);

/// Length of the well-formed sequence at s[i], or 0 when there is none.
size_t validLength(std::string_view s, size_t i);

/// Appends the UTF-8 encoding of cp (U+FFFD for surrogates and values above U+10FFFF).
void append(char32_t cp, std::string& out);

/// True when the whole text is well-formed UTF-8.
bool isValid(std::string_view s);

}  // namespace utf8
