/*
 * Checks, decodes and encodes UTF-8. validLength() holds the rules of well-formedness, and both
 * decode() and isValid() rely on it for non-ASCII bytes, so the two agree on what is malformed.
 * They differ in the response: decode() substitutes U+FFFD and goes on, while isValid() stops at
 * the first fault.
 */
#include "utf8.h"

#include <cstring>

namespace utf8 {

namespace {

// Plain char may be signed, and a byte such as 0xC3 would then compare as negative.
inline unsigned char byteAt(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

size_t validLength(std::string_view s, size_t i) {
  const size_t n = s.size();
  if (i >= n) return 0;
  const unsigned char b0 = byteAt(s, i);
  if (b0 < 0x80) return 1;
  // The second byte's range depends on the lead byte; that one check rules out
  // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  size_t len;
  // 80 to BF are continuation bytes, and C0 and C1 could only begin overlong forms of ASCII.
  if (b0 < 0xC2) {
    return 0;
  } else if (b0 < 0xE0) {
    len = 2;
  } else if (b0 < 0xF0) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 < 0xF5) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed; this also keeps the reads below
  // in bounds.
  if (n - i < len) return 0;
  const unsigned char b1 = byteAt(s, i + 1);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (!isContinuation(byteAt(s, i + k))) return 0;
  }
  return len;
}

char32_t decode(std::string_view s, size_t& i) {
  // The caller must ensure i < s.size(), since this read comes before any bounds check.
  const unsigned char b0 = byteAt(s, i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  const size_t len = validLength(s, i);
  char32_t cp;
  switch (len) {
    case 2:
      // For C3 A9 this gives (0x03 << 6) | 0x29 = U+00E9.
      cp = (char32_t(b0 & 0x1F) << 6) | (byteAt(s, i + 1) & 0x3F);
      break;
    case 3:
      cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(byteAt(s, i + 1) & 0x3F) << 6) |
           (byteAt(s, i + 2) & 0x3F);
      break;
    case 4:
      cp = (char32_t(b0 & 0x07) << 18) | (char32_t(byteAt(s, i + 1) & 0x3F) << 12) |
           (char32_t(byteAt(s, i + 2) & 0x3F) << 6) | (byteAt(s, i + 3) & 0x3F);
      break;
    // Skipping just one byte keeps a valid character that follows: E2 82 41 gives U+FFFD twice,
    // then "A".
    default:
      ++i;
      return kReplacement;
  }
  i += len;
  return cp;
}

void append(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  // Replaced before the length is chosen, so U+FFFD takes the three-byte branch.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  char buf[4];
  size_t n;
  if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

bool isValid(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time when all of them have the top bit clear.
    while (n - i >= 8) {
      unsigned long long word;
      // Copied because the address may not be aligned for a direct read.
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    // The loop above may have consumed the last bytes.
    if (i >= n) break;
    if (byteAt(s, i) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = validLength(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace utf8
