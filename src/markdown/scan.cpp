// Link label, destination and title scanners, and label normalisation.
//
// Each scanner looks at every byte it passes once and stops at the first byte
// that decides the outcome, so callers that try them at many positions stay
// linear as long as the scans they start do not overlap without bound.
#include "markdown/scan.h"

#include "unicode.h"

namespace md {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t kMaxLabelChars = 999;
constexpr int kMaxParenDepth = 32;

bool isAsciiPunct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

bool isLabelSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A backslash before ASCII punctuation makes that character literal; a
// backslash before anything else is itself literal.
bool escapedAt(std::string_view s, size_t i) {
  return s[i] == '\\' && i + 1 < s.size() && isAsciiPunct(static_cast<unsigned char>(s[i + 1]));
}

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, or 0
// for a byte that does not start one (such bytes are kept as they are).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size();
  auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    cp = (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    cp = (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) |
         (char32_t(b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

size_t scanLinkLabel(std::string_view s, size_t pos, std::string_view& label) {
  if (pos >= s.size() || s[pos] != '[') return npos;
  size_t chars = 0;
  bool content = false;
  size_t i = pos + 1;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ']') {
      if (!content) return npos;
      label = s.substr(pos + 1, i - pos - 1);
      return i + 1;
    }
    if (c == '[') return npos;
    size_t step = escapedAt(s, i) ? 2 : 1;
    if (!isLabelSpace(c)) content = true;
    // Characters, not bytes, count towards the limit: continuation bytes of
    // a UTF-8 sequence are not counted.
    for (size_t k = i; k < i + step; k++) {
      if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) chars++;
    }
    if (chars > kMaxLabelChars) return npos;
    i += step;
  }
  return npos;
}

size_t scanLinkDestination(std::string_view s, size_t pos, std::string_view& dest) {
  size_t n = s.size();
  if (pos >= n) return npos;
  if (s[pos] == '<') {
    for (size_t i = pos + 1; i < n;) {
      char c = s[i];
      if (c == '>') {
        dest = s.substr(pos + 1, i - pos - 1);
        return i + 1;
      }
      if (c == '<' || c == '\n' || c == '\r') return npos;
      i += escapedAt(s, i) ? 2 : 1;
    }
    return npos;
  }
  int depth = 0;
  size_t i = pos;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (escapedAt(s, i)) {
      i += 2;
    } else if (c == '(') {
      if (++depth > kMaxParenDepth) return npos;
      i++;
    } else if (c == ')') {
      if (depth == 0) break;
      depth--;
      i++;
    } else if (c <= 0x20 || c == 0x7F) {
      break;
    } else {
      i++;
    }
  }
  if (i == pos || depth != 0) return npos;
  dest = s.substr(pos, i - pos);
  return i;
}

size_t scanLinkTitle(std::string_view s, size_t pos, std::string_view& title) {
  if (pos >= s.size()) return npos;
  char open = s[pos];
  char close;
  if (open == '"' || open == '\'') {
    close = open;
  } else if (open == '(') {
    close = ')';
  } else {
    return npos;
  }
  for (size_t i = pos + 1; i < s.size();) {
    char c = s[i];
    if (c == close) {
      title = s.substr(pos + 1, i - pos - 1);
      return i + 1;
    }
    if (open == '(' && c == '(') return npos;
    i += escapedAt(s, i) ? 2 : 1;
  }
  return npos;
}

std::string normalizeLabel(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < label.size();) {
    unsigned char c = static_cast<unsigned char>(label[i]);
    if (isLabelSpace(c)) {
      pendingSpace = !out.empty();
      i++;
      continue;
    }
    if (pendingSpace) {
      out.push_back(' ');
      pendingSpace = false;
    }
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
      i++;
      continue;
    }
    char32_t cp = 0;
    size_t len = decodeUtf8(label, i, cp);
    if (len == 0) {
      out.push_back(static_cast<char>(c));
      i++;
      continue;
    }
    uni::appendCaseFold(cp, out);
    i += len;
  }
  return out;
}

}  // namespace md
