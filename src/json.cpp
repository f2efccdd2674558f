#include "json.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace json {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";

// What each ASCII byte that needs escaping becomes: its short escape where
// JSON has one, else \u00XX (control characters, and the three characters
// that could open markup when the text is pasted into HTML).
struct AsciiEscapes {
  char text[0x80][6];
  unsigned char len[0x80];
  constexpr AsciiEscapes() : text(), len() {
    for (int c = 0; c < 0x80; ++c) {
      char shortForm = 0;
      switch (c) {
        case '"': shortForm = '"'; break;
        case '\\': shortForm = '\\'; break;
        case '\n': shortForm = 'n'; break;
        case '\r': shortForm = 'r'; break;
        case '\t': shortForm = 't'; break;
        default: break;
      }
      text[c][0] = '\\';
      if (shortForm != 0) {
        text[c][1] = shortForm;
        len[c] = 2;
      } else {
        text[c][1] = 'u';
        text[c][2] = '0';
        text[c][3] = '0';
        text[c][4] = kHexLower[c >> 4];
        text[c][5] = kHexLower[c & 0xF];
        len[c] = 6;
      }
    }
  }
};
constexpr AsciiEscapes kAsciiEscapes;

#ifdef __SSE2__
// Sixteen bytes at a time: a bit for each byte that needs escaping. The
// signed comparison with 0x20 catches the control characters and, as
// negative numbers, every byte at or above 0x80. The pairs that differ in
// one bit are found with one comparison each: '"' (0x22) and '&' (0x26) are
// the only bytes that read 0x26 with bit 2 set, '<' (0x3C) and '>' (0x3E)
// the only ones that read 0x3E with bit 1 set.
inline unsigned specialMask(__m128i v) {
  __m128i bad = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x04)), _mm_set1_epi8('&')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8('>')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(bad));
}

// The first byte at or after `i` that needs escaping, or `n`.
inline size_t nextSpecial(const char* p, size_t i, size_t n) {
  while (i + 16 <= n) {
    unsigned m = specialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
    i += 16;
  }
  if (i == n) return n;
  // The last few bytes, in a block padded with a byte that needs no escaping.
  alignas(16) char tail[16];
  std::memset(tail, 'a', sizeof tail);
  std::memcpy(tail, p + i, n - i);
  unsigned m = specialMask(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  return m != 0 ? i + static_cast<size_t>(__builtin_ctz(m)) : n;
}
#else
// Bytes that cannot go into a string literal as they are (non-ASCII bytes
// are checked for well-formed UTF-8 and for U+2028 and U+2029), as a table:
// this test runs once for every byte of every index file.
struct EscapeTable {
  bool t[256];
  constexpr EscapeTable() : t() {
    for (int c = 0; c < 256; ++c) {
      t[c] = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
    }
  }
};
constexpr EscapeTable kEscape;

inline bool needsEscape(unsigned char c) { return kEscape.t[c]; }

// Eight bytes at a time: true when none of them needs escaping. Bytes at or
// above 0x80 and below 0x20 are found by their high bits, the five ASCII
// characters by the zero byte that an exclusive or with each leaves.
inline bool allPlain(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  auto hasByte = [&](uint64_t v, unsigned char c) { return hasZero(v ^ (kOnes * c)); };
  uint64_t bad = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh);
  bad |= hasByte(w, '"') | hasByte(w, '\\') | hasByte(w, '<') | hasByte(w, '>') | hasByte(w, '&');
  return bad == 0;
}

// The first byte at or after `i` that needs escaping, or `n`.
inline size_t nextSpecial(const char* p, size_t i, size_t n) {
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (!allPlain(w)) break;
    i += 8;
  }
  while (i < n && !needsEscape(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}
#endif

inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that starts with the byte
// p[0] >= 0x80, of the `avail` bytes there; 0 when there is none. The second
// byte's range depends on the lead byte; that one check rules out overlong
// forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
inline size_t sequenceLength(const unsigned char* p, size_t avail) {
  const unsigned char b0 = p[0];
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return avail >= 2 && isContinuation(p[1]) ? 2 : 0;
  if (b0 < 0xF0) {
    if (avail < 3) return 0;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && isContinuation(p[2]) ? 3 : 0;
  }
  if (b0 < 0xF5) {
    if (avail < 4) return 0;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && isContinuation(p[2]) && isContinuation(p[3]) ? 4 : 0;
  }
  return 0;
}

void appendDigits(std::string& out, int64_t v, int width) {
  char buf[24];
  int n = 0;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) out.push_back('-');
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

// The proleptic Gregorian date of a day number counted from 1970-01-01.
// Days are shifted so that years start on 1 March, which puts the leap day
// last; then the date falls out of whole 400-year eras of 146097 days.
Civil civilFromDays(int64_t days) {
  const int64_t z = days + 719468;  // days since 0000-03-01
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                   // 0..146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // 0..365
  const int64_t mp = (5 * doy + 2) / 153;                                 // 0 = March
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const size_t n = s.size();
  size_t start = 0;  // the bytes from here to i go into the literal as they are
  size_t i = 0;
  while ((i = nextSpecial(p, i, n)) < n) {
    if (u[i] < 0x80) {
      out.append(p + start, i - start);
      out.append(kAsciiEscapes.text[u[i]], kAsciiEscapes.len[u[i]]);
      start = ++i;
      continue;
    }
    // Well-formed sequences stay in the run, one after another while the
    // text stays outside ASCII; only the two separators and bytes outside
    // any sequence end it.
    do {
      const size_t len = sequenceLength(u + i, n - i);
      if (len == 0) {
        out.append(p + start, i - start);
        out.append("\\ufffd", 6);
        start = ++i;
      } else if (len == 3 && u[i] == 0xE2 && u[i + 1] == 0x80 && (u[i + 2] == 0xA8 || u[i + 2] == 0xA9)) {
        // Line and paragraph separators end a line in JavaScript source.
        out.append(p + start, i - start);
        out.append(u[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        i += 3;
        start = i;
      } else {
        i += len;
      }
    } while (i < n && u[i] >= 0x80);
  }
  out.append(p + start, n - start);
  out.push_back('"');
}

Writer::Writer(size_t reserveBytes) { out_.reserve(reserveBytes); }

void Writer::newline(size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void Writer::beginValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;  // the top value
  if (counts_.back()++ > 0) out_.push_back(',');
  newline(counts_.size());
}

void Writer::open(char bracket) {
  beginValue();
  out_.push_back(bracket);
  counts_.push_back(0);
}

void Writer::close(char bracket) {
  bool hadContent = counts_.back() > 0;
  counts_.pop_back();
  if (hadContent) newline(counts_.size());
  out_.push_back(bracket);
}

void Writer::beginObject() { open('{'); }
void Writer::endObject() { close('}'); }
void Writer::beginArray() { open('['); }
void Writer::endArray() { close(']'); }

void Writer::key(std::string_view k) {
  beginValue();
  appendString(out_, k);
  out_.append(": ");
  afterKey_ = true;
}

void Writer::string(std::string_view s) {
  beginValue();
  appendString(out_, s);
}

void Writer::null() {
  beginValue();
  out_.append("null");
}

std::string Writer::take() {
  std::string s = std::move(out_);
  out_.clear();
  counts_.clear();
  afterKey_ = false;
  return s;
}

Result<std::string> formatTime(const Timestamp& t) {
  // Split before adding the offset so that no sum can overflow.
  int64_t days = floorDiv(t.sec, 86400);
  int64_t secOfDay = t.sec % 86400;
  if (secOfDay < 0) secOfDay += 86400;
  secOfDay += t.utcOffset;
  int64_t shift = floorDiv(secOfDay, 86400);
  days += shift;
  secOfDay -= shift * 86400;
  const Civil d = civilFromDays(days);

  std::string s;
  s.reserve(40);
  appendDigits(s, d.year, 4);
  s.push_back('-');
  appendDigits(s, d.month, 2);
  s.push_back('-');
  appendDigits(s, d.day, 2);
  s.push_back('T');
  appendDigits(s, secOfDay / 3600, 2);
  s.push_back(':');
  appendDigits(s, secOfDay / 60 % 60, 2);
  s.push_back(':');
  appendDigits(s, secOfDay % 60, 2);
  if (t.nsec != 0) {
    int32_t ns = t.nsec;
    int width = 9;
    while (ns % 10 == 0) {
      ns /= 10;
      --width;
    }
    s.push_back('.');
    appendDigits(s, ns, width);
  }
  if (t.utcOffset == 0) {
    s.push_back('Z');
  } else {
    int32_t minutes = t.utcOffset / 60;
    s.push_back(minutes < 0 ? '-' : '+');
    if (minutes < 0) minutes = -minutes;
    appendDigits(s, minutes / 60, 2);
    s.push_back(':');
    appendDigits(s, minutes % 60, 2);
  }

  if (d.year < 0 || d.year > 9999) {
    return {{}, Error::make("write time " + s + ": year outside of range [0,9999]")};
  }
  return {std::move(s), {}};
}

}  // namespace json
