#include "util.h"

#include <cstdint>

#include "unicode.h"
#include "utf8.h"

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string_view cutSuffix(std::string_view s, std::string_view suffix) {
  return endsWith(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

bool isAsciiHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Bytes that a URL path segment may hold as they are.
constexpr bool segmentSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ':': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Bytes written as they are by escapeKeepingSlashes: what a URL path segment
// may hold, and "/".
struct SegmentTable {
  bool keep[256];
  constexpr SegmentTable() : keep() {
    for (int c = 0; c < 256; ++c) keep[c] = c == '/' || segmentSafe(static_cast<unsigned char>(c));
  }
};
constexpr SegmentTable kSegment;

// Escapes a text as a URL path segment and then turns each escaped "/" back
// into "/". Writing "/" directly gives the same text: "%" is always escaped,
// so the only "%2F" in escaped text is an escaped "/".
std::string escapeKeepingSlashes(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (kSegment.keep[c]) continue;
    out.append(s.data() + run, i - run);
    const char esc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(esc, 3);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
  return out;
}

// Decodes the "%XX" escapes of a path segment; nullopt when a "%" is not
// followed by two hex digits. The decoded bytes are not checked.
std::optional<std::string> unescapeSegment(std::string_view s) {
  bool any = false;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '%') {
      ++i;
      continue;
    }
    if (i + 2 >= s.size() || !isAsciiHex(static_cast<unsigned char>(s[i + 1])) ||
        !isAsciiHex(static_cast<unsigned char>(s[i + 2]))) {
      return std::nullopt;
    }
    any = true;
    i += 3;
  }
  if (!any) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      hexValue(static_cast<unsigned char>(s[i + 2]))));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Drops white space from both ends. Decoding goes forwards only: a well-formed
// character never starts inside another one, so the last character found this
// way is the one a backwards decoder would find too.
std::string_view trimWhiteSpace(std::string_view s) {
  size_t begin = s.size();
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t r = utf8::decode(s, i);
    if (!uni::isWhiteSpace(r)) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  if (begin >= end) return {};
  return s.substr(begin, end - begin);
}

constexpr bool isAllowedSymbol(char32_t r) {
  switch (r) {
    case '#': case '+': case '.': case '/': case '\\': case '_': case '~':
      return true;
    default:
      return false;
  }
}

// The extension of a target: from its last "." to the end, when no "/"
// follows that "."; empty otherwise.
std::string_view extension(std::string_view target) {
  size_t dot = target.rfind('.');
  if (dot == std::string_view::npos) return {};
  size_t slash = target.rfind('/');
  if (slash != std::string_view::npos && slash > dot) return {};
  return target.substr(dot);
}

}  // namespace

std::string trim(std::string_view source, std::string_view prefix, std::string_view suffix) {
  std::string_view s = cutSuffix(source, suffix);
  if (startsWith(s, prefix)) s.remove_prefix(prefix.size());
  return std::string(s);
}

std::string vantlePathTrim(std::string_view source) {
  return std::string(cutSuffix(cutSuffix(source, "/index"), "_index"));
}

bool isInternal(std::string_view link) { return !startsWith(link, "http"); }

bool ishex(char32_t c) { return c < 0x80 && isAsciiHex(static_cast<unsigned char>(c)); }

std::string UnicodeSanitize(std::string_view s) {
  // Every kept character was in the input with the same encoding, and each
  // "-" written stands for at least one dropped byte, so the output never
  // outgrows the input.
  std::string out;
  out.reserve(s.size());
  const size_t n = s.size();
  bool prependHyphen = false;
  // Kept characters are copied in runs: `run` is where the current one began.
  constexpr size_t kNoRun = SIZE_MAX;
  size_t run = kNoRun;
  auto flush = [&](size_t end) {
    if (run != kNoRun) out.append(s.data() + run, end - run);
    run = kNoRun;
  };
  for (size_t i = 0; i < n;) {
    const size_t start = i;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    bool allowed;
    bool hyphen;
    if (c < 0x80) {
      ++i;
      // A "%" is kept before two hex digits; those are one byte each, so the
      // two code points after it are the two bytes after it.
      allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                isAllowedSymbol(c) ||
                (c == '%' && i + 1 < n && isAsciiHex(static_cast<unsigned char>(s[i])) &&
                 isAsciiHex(static_cast<unsigned char>(s[i + 1])));
      hyphen = c == '-' || c == ' ' || (c >= 0x09 && c <= 0x0D);
    } else {
      // A byte that is not UTF-8 reads as U+FFFD, a symbol, and is dropped.
      const char32_t r = utf8::decode(s, i);
      allowed = uni::isLetter(r) || uni::isDigit(r) || uni::isMark(r);
      hyphen = uni::isWhiteSpace(r);
    }
    if (allowed) {
      if (prependHyphen) {
        flush(start);
        out.push_back('-');
        prependHyphen = false;
        run = start;
      } else if (run == kNoRun) {
        run = start;
      }
    } else {
      flush(start);
      if (hyphen && !out.empty()) prependHyphen = true;
    }
  }
  flush(n);
  return out;
}

std::string processSource(std::string_view source) {
  return escapeKeepingSlashes(UnicodeSanitize(vantlePathTrim(source)));
}

std::string processTarget(std::string_view source) {
  if (!isInternal(source)) return std::string(source);
  if (startsWith(source, "/")) return std::string(cutSuffix(source, ".md"));

  std::string_view rest = cutSuffix(cutSuffix(source, ".html"), ".md");
  std::string rooted;
  rooted.reserve(rest.size() + 1);
  rooted.push_back('/');
  rooted.append(rest);
  // A malformed escape leaves nothing to key on; the link is kept with an
  // empty target rather than reported.
  std::string decoded = unescapeSegment(rooted).value_or(std::string());

  std::string_view text = decoded;
  size_t hash = text.find('#');
  if (hash != std::string_view::npos) text = text.substr(0, hash);
  text = trimWhiteSpace(text);
  return escapeKeepingSlashes(UnicodeSanitize(text));
}

bool keepsTarget(std::string_view target) {
  std::string_view ext = extension(target);
  return isInternal(target) && (ext.empty() || ext == ".md");
}

FilterResult filter(std::vector<Link> links) {
  FilterResult res;
  size_t kept = 0;
  // Kept links move down in place, so the list is not copied.
  for (size_t i = 0; i < links.size(); ++i) {
    if (keepsTarget(links[i].Target)) {
      if (kept != i) links[kept] = std::move(links[i]);
      ++kept;
    }
  }
  res.removed = links.size() - kept;
  if (kept > 0) {
    links.resize(kept);
    res.links = std::move(links);
  }
  return res;
}
