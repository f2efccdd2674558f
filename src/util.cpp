#include "util.h"

#include <cstdint>
#include <cstring>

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

// The same for a literal affix, taken with its length as written, so that
// comparing it is a few instructions rather than a call.
template <size_t N>
bool startsWith(std::string_view s, const char (&p)[N]) {
  return s.size() >= N - 1 && std::memcmp(s.data(), p, N - 1) == 0;
}

template <size_t N>
bool endsWith(std::string_view s, const char (&p)[N]) {
  return s.size() >= N - 1 && std::memcmp(s.data() + s.size() - (N - 1), p, N - 1) == 0;
}

template <size_t N>
std::string_view cutSuffix(std::string_view s, const char (&suffix)[N]) {
  return endsWith(s, suffix) ? s.substr(0, s.size() - (N - 1)) : s;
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

// Bytes on the stack for the short texts of nearly every link, on the heap
// for a longer one.
class ScratchBytes {
 public:
  explicit ScratchBytes(size_t size) {
    if (size > sizeof local_) {
      heap_.resize(size);
      data_ = heap_.data();
    }
  }
  ScratchBytes(const ScratchBytes&) = delete;
  ScratchBytes& operator=(const ScratchBytes&) = delete;
  char* data() { return data_; }

 private:
  char local_[512];
  std::string heap_;
  char* data_ = local_;
};

// Writes "/" and then the bytes of `s` with its "%XX" escapes decoded to
// `out`, which holds at least s.size() + 1 bytes, and stops writing at the
// first "#" (as written or decoded). Returns the bytes written, or nothing
// when any "%" of `s` (after that "#" too) is not followed by two hex digits.
// The decoded bytes are not checked.
std::optional<size_t> decodeRootedToHash(std::string_view s, char* out) {
  size_t n = 0;
  out[n++] = '/';
  const char* p = s.data();
  const size_t size = s.size();
  size_t i = 0;
  for (; i < size; ++i) {
    const char c = p[i];
    if (c == '#') break;
    if (c != '%') {
      out[n++] = c;
      continue;
    }
    if (i + 2 >= size || !isAsciiHex(static_cast<unsigned char>(p[i + 1])) ||
        !isAsciiHex(static_cast<unsigned char>(p[i + 2]))) {
      return std::nullopt;
    }
    const char v = static_cast<char>(hexValue(static_cast<unsigned char>(p[i + 1])) * 16 +
                                     hexValue(static_cast<unsigned char>(p[i + 2])));
    if (v == '#') break;
    out[n++] = v;
    i += 2;
  }
  // Past the cut only the escapes are checked.
  for (; i < size; ++i) {
    if (p[i] != '%') continue;
    if (i + 2 >= size || !isAsciiHex(static_cast<unsigned char>(p[i + 1])) ||
        !isAsciiHex(static_cast<unsigned char>(p[i + 2]))) {
      return std::nullopt;
    }
    i += 2;
  }
  return n;
}

// What the clean-up does with an ASCII byte.
enum class AsciiRole : unsigned char { Drop, Keep, Hyphen, Percent };

struct AsciiRoles {
  AsciiRole role[128];
  constexpr AsciiRoles() : role() {
    for (int c = 0; c < 128; ++c) {
      AsciiRole r = AsciiRole::Drop;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) r = AsciiRole::Keep;
      switch (c) {
        case '#': case '+': case '.': case '/': case '\\': case '_': case '~':
          r = AsciiRole::Keep;
          break;
        case '-': case ' ': case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
          r = AsciiRole::Hyphen;
          break;
        case '%':
          r = AsciiRole::Percent;
          break;
        default:
          break;
      }
      role[c] = r;
    }
  }
};
constexpr AsciiRoles kAscii;

// The clean-up that UnicodeSanitize describes, handing its output to `sink`
// as runs of kept input bytes (sink.keep) and joining hyphens (sink.hyphen);
// sink.empty() tells whether anything was handed over yet.
template <class Sink>
void sanitizeTo(std::string_view s, Sink& sink) {
  const size_t n = s.size();
  bool prependHyphen = false;
  // Kept characters are handed over in runs: `run` is where the current one began.
  constexpr size_t kNoRun = SIZE_MAX;
  size_t run = kNoRun;
  auto flush = [&](size_t end) {
    if (run != kNoRun) sink.keep(s.data() + run, end - run);
    run = kNoRun;
  };
  for (size_t i = 0; i < n;) {
    const size_t start = i;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    bool allowed;
    bool hyphen;
    if (c < 0x80) {
      ++i;
      const AsciiRole role = kAscii.role[c];
      // A "%" is kept before two hex digits; those are one byte each, so the
      // two code points after it are the two bytes after it.
      allowed = role == AsciiRole::Keep ||
                (role == AsciiRole::Percent && i + 1 < n && isAsciiHex(static_cast<unsigned char>(s[i])) &&
                 isAsciiHex(static_cast<unsigned char>(s[i + 1])));
      hyphen = role == AsciiRole::Hyphen;
    } else {
      // A byte that is not UTF-8 reads as U+FFFD, a symbol, and is dropped.
      const char32_t r = utf8::decode(s, i);
      allowed = uni::isLetter(r) || uni::isDigit(r) || uni::isMark(r);
      hyphen = !allowed && uni::isWhiteSpace(r);
    }
    if (allowed) {
      if (prependHyphen) {
        flush(start);
        sink.hyphen();
        prependHyphen = false;
        run = start;
      } else if (run == kNoRun) {
        run = start;
      }
    } else {
      flush(start);
      if (hyphen && !sink.empty()) prependHyphen = true;
    }
  }
  flush(n);
}

// Collects the clean-up's output as it is.
struct StringSink {
  std::string& out;
  void keep(const char* p, size_t len) { out.append(p, len); }
  void hyphen() { out.push_back('-'); }
  bool empty() const { return out.empty(); }
};

// Writes the clean-up's output escaped as escapeKeepingSlashes escapes it,
// to a buffer of at least three bytes per input byte.
struct EscapingSink {
  char* out;
  size_t size = 0;
  void keep(const char* p, size_t len) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < len; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      if (kSegment.keep[c]) {
        out[size++] = static_cast<char>(c);
      } else {
        out[size] = '%';
        out[size + 1] = kHex[c >> 4];
        out[size + 2] = kHex[c & 0xF];
        size += 3;
      }
    }
  }
  void hyphen() { out[size++] = '-'; }
  bool empty() const { return size == 0; }
};

// The extension of a target: from its last "." to the end, when no "/"
// follows that "."; empty otherwise. Most keys have no "." at all, so the
// search for it runs first, through the whole key, with memrchr.
std::string_view extension(std::string_view target) {
  const void* dot = target.empty() ? nullptr : ::memrchr(target.data(), '.', target.size());
  if (dot == nullptr) return {};
  const size_t at = static_cast<size_t>(static_cast<const char*>(dot) - target.data());
  if (::memrchr(target.data() + at, '/', target.size() - at) != nullptr) return {};
  return target.substr(at);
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
  StringSink sink{out};
  sanitizeTo(s, sink);
  return out;
}

std::string processSource(std::string_view source) {
  return escapeKeepingSlashes(UnicodeSanitize(vantlePathTrim(source)));
}

void processTargetInto(std::string_view source, std::string& out) {
  out.clear();
  if (!isInternal(source)) {
    out.assign(source);
    return;
  }
  if (startsWith(source, "/")) {
    out.assign(cutSuffix(source, ".md"));
    return;
  }

  // Decoding, cutting at "#", trimming, cleaning and escaping happen in
  // scratch bytes, so that the key is written once, at its final size.
  std::string_view rest = cutSuffix(cutSuffix(source, ".html"), ".md");
  ScratchBytes decoded(rest.size() + 1);
  // A malformed escape leaves nothing to key on; the link is kept with an
  // empty target rather than reported.
  std::optional<size_t> len = decodeRootedToHash(rest, decoded.data());
  if (!len) return;
  // The key is the text trimmed of White_Space, cleaned up and escaped. The
  // clean-up already drops white space at both ends (it only ever joins two
  // kept characters with "-"), so the trimming is left to it.
  const size_t n = *len;

  // Cleaning never lengthens the text, and escaping at most triples it.
  ScratchBytes escaped(3 * n);
  EscapingSink sink{escaped.data()};
  sanitizeTo(std::string_view(decoded.data(), n), sink);
  out.assign(escaped.data(), sink.size);
}

std::string processTarget(std::string_view source) {
  std::string out;
  processTargetInto(source, out);
  return out;
}

bool keepsTarget(std::string_view target) {
  if (!isInternal(target)) return false;
  const std::string_view ext = extension(target);
  return ext.empty() || ext == ".md";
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
