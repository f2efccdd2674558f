#include "markdown/escape.h"

#include <algorithm>
#include <cstring>

#include "markdown/bytes.h"
#include "utf8.h"

namespace md {

namespace {

constexpr bool isAsciiPunct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

constexpr bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a destination keeps as they are; '%' is handled apart because it is
// kept only before two hex digits.
struct SafeTable {
  bool safe[256] = {};
  constexpr SafeTable() {
    for (int c = 0; c < 128; ++c) safe[c] = isAsciiAlnum(static_cast<unsigned char>(c));
    for (unsigned char c : std::string_view("!#$&'()*+,-./:;=?@_~")) safe[c] = true;
  }
};
constexpr SafeTable kSafe;

constexpr char kHexUpper[] = "0123456789ABCDEF";

const detail::Entity* findEntity(std::string_view name) {
  if (name.empty() || name.size() > detail::kEntityNameMax) return nullptr;
  const detail::Entity* begin = detail::kEntities;
  const detail::Entity* end = detail::kEntities + detail::kEntityCount;
  const detail::Entity* it = std::lower_bound(
      begin, end, name, [](const detail::Entity& e, std::string_view n) { return e.name < n; });
  if (it == end || it->name != name) return nullptr;
  return it;
}

// Appends the UTF-8 of a numeric reference's value; the values HTML does not
// allow as characters become U+FFFD.
void appendReferenced(char32_t cp, std::string& out) {
  utf8::append(cp == 0 ? utf8::kReplacement : cp, out);
}

}  // namespace

std::string_view lookupEntity(std::string_view name) {
  const detail::Entity* e = findEntity(name);
  return e ? e->value : std::string_view();
}

bool isLegacyEntity(std::string_view name) {
  const detail::Entity* e = findEntity(name);
  return e && e->legacy;
}

namespace {

// "&#digits;" or "&#xhex;" at s[pos] == '&' and s[pos + 1] == '#'.
size_t decodeNumericAt(std::string_view s, size_t pos, std::string& out) {
  const size_t n = s.size();
  size_t j = pos + 2;
  const bool hex = j < n && (s[j] == 'x' || s[j] == 'X');
  if (hex) ++j;
  const size_t maxDigits = hex ? 6 : 7;
  const size_t start = j;
  char32_t value = 0;
  // Stop one digit past the limit: the digit count alone decides, and the
  // value (at most 0xFFFFFF or 9999999) cannot overflow.
  while (j < n && j - start <= maxDigits) {
    const unsigned char c = static_cast<unsigned char>(s[j]);
    int d;
    if (hex) {
      d = hexValue(c);
    } else {
      d = (c >= '0' && c <= '9') ? c - '0' : -1;
    }
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
    ++j;
  }
  const size_t digits = j - start;
  if (digits == 0 || digits > maxDigits || j >= n || s[j] != ';') return 0;
  appendReferenced(value, out);
  return j + 1 - pos;
}

// "&name;" at s[pos] == '&', for an HTML5 entity name.
size_t decodeNamedAt(std::string_view s, size_t pos, std::string& out) {
  const size_t n = s.size();
  const size_t start = pos + 1;
  size_t j = start;
  while (j < n && j - start <= detail::kEntityNameMax && isAsciiAlnum(static_cast<unsigned char>(s[j]))) ++j;
  if (j >= n || s[j] != ';') return 0;
  const detail::Entity* e = findEntity(s.substr(start, j - start));
  if (!e) return 0;
  out.append(e->value);
  return j + 1 - pos;
}

// One pass over `s` from left to right: backslash escapes of ASCII
// punctuation are removed when `kEscapes`, the references that `decode` reads
// are replaced and NUL becomes U+FFFD. What a replacement gives is not read
// again.
template <bool kEscapes, typename Decode>
void appendResolved(std::string_view s, std::string& out, Decode decode) {
  const size_t n = s.size();
  out.reserve(out.size() + n);
  size_t i = 0;
  size_t run = 0;  // start of the bytes not yet copied
  for (;;) {
    i = findAnyOf<'\\', '&', '\0'>(s, i);
    if (i == std::string_view::npos) break;
    const char c = s[i];
    out.append(s.data() + run, i - run);
    if (c == '\\') {
      if (kEscapes && i + 1 < n && isAsciiPunct(static_cast<unsigned char>(s[i + 1]))) {
        out.push_back(s[i + 1]);
        i += 2;
      } else {
        out.push_back('\\');
        ++i;
      }
    } else if (c == '&') {
      const size_t used = decode(s, i, out);
      if (used == 0) {
        out.push_back('&');
        ++i;
      } else {
        i += used;
      }
    } else {
      utf8::append(utf8::kReplacement, out);
      ++i;
    }
    run = i;
  }
  out.append(s.data() + run, n - run);
}

size_t decodeNothing(std::string_view, size_t, std::string&) { return 0; }

size_t decodeNumericOnly(std::string_view s, size_t pos, std::string& out) {
  return pos + 1 < s.size() && s[pos + 1] == '#' ? decodeNumericAt(s, pos, out) : 0;
}

}  // namespace

size_t decodeEntityAt(std::string_view s, size_t pos, std::string& out) {
  const size_t n = s.size();
  if (pos >= n || s[pos] != '&' || pos + 1 >= n) return 0;
  return s[pos + 1] == '#' ? decodeNumericAt(s, pos, out) : decodeNamedAt(s, pos, out);
}

void appendUnescaped(std::string_view s, std::string& out) { appendResolved<true>(s, out, decodeEntityAt); }

bool isUnsafeDestination(std::string_view raw) {
  if (raw.starts_with("javascript:") || raw.starts_with("vbscript:") || raw.starts_with("file:")) {
    return true;
  }
  if (!raw.starts_with("data:")) return false;
  constexpr std::string_view kImage = "data:image/";
  if (!raw.starts_with(kImage)) return true;
  const std::string_view rest = raw.substr(kImage.size());
  return !(rest.starts_with("png;") || rest.starts_with("gif;") || rest.starts_with("jpeg;") ||
           rest.starts_with("webp;"));
}

void appendEscapedDestination(std::string_view s, std::string& out) {
  const size_t n = s.size();
  const char* p = s.data();
  auto keptEscape = [&](size_t i) {
    return p[i] == '%' && i + 2 < n && hexValue(static_cast<unsigned char>(p[i + 1])) >= 0 &&
           hexValue(static_cast<unsigned char>(p[i + 2])) >= 0;
  };
  size_t i = 0;
  while (i < n && kSafe.safe[static_cast<unsigned char>(p[i])]) ++i;
  if (i == n) {
    out.append(s);
    return;
  }
  // A short destination gets room for its worst case and one pass; a long
  // one is counted first, so that its room stays within what it needs.
  constexpr size_t kOnePassUpTo = 1024;
  const size_t at = out.size();
  size_t room = n + 2 * (n - i);
  if (n > kOnePassUpTo) {
    size_t escapes = 0;
    for (size_t j = i; j < n;) {
      if (kSafe.safe[static_cast<unsigned char>(p[j])]) {
        ++j;
      } else if (keptEscape(j)) {
        j += 3;
      } else {
        ++escapes;
        ++j;
      }
    }
    room = n + 2 * escapes;
  }
  out.resize(at + room);
  char* const begin = out.data() + at;
  std::memcpy(begin, p, i);
  char* w = begin + i;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (kSafe.safe[c]) {
      *w++ = static_cast<char>(c);
      ++i;
    } else if (keptEscape(i)) {
      w[0] = p[i];
      w[1] = p[i + 1];
      w[2] = p[i + 2];
      w += 3;
      i += 3;
    } else {
      w[0] = '%';
      w[1] = kHexUpper[c >> 4];
      w[2] = kHexUpper[c & 0xF];
      w += 3;
      ++i;
    }
  }
  out.resize(at + static_cast<size_t>(w - begin));
}

void appendPreparedDestination(std::string_view raw, std::string& out) {
  if (findAnyOf<'\\', '&', '\0'>(raw) == std::string_view::npos) {
    appendEscapedDestination(raw, out);
    return;
  }
  // Three passes, each over what the one before gave: backslash escapes,
  // then numeric references, then named ones. So "\&amp;" and "&#38;amp;"
  // both come out as "&", where link text, read in one pass, keeps "&amp;".
  std::string escaped, numeric, named;
  appendResolved<true>(raw, escaped, decodeNothing);
  appendResolved<false>(escaped, numeric, decodeNumericOnly);
  appendResolved<false>(numeric, named, decodeNamedAt);
  appendEscapedDestination(named, out);
}

void appendEscapedHtml(std::string_view s, std::string& out) {
  const size_t n = s.size();
  out.reserve(out.size() + n);
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string_view replacement;
    switch (s[i]) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = "&quot;"; break;
      default: continue;
    }
    out.append(s.data() + run, i - run);
    out.append(replacement);
    run = i + 1;
  }
  out.append(s.data() + run, n - run);
}

}  // namespace md
