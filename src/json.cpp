#include "json.h"

#include <cstdint>
#include <cstring>

#include "utf8.h"

namespace json {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";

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

// The end of the run of bytes from `i` on that go into a literal as they are.
size_t plainRunEnd(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (!allPlain(w)) break;
    i += 8;
  }
  while (i < n && !needsEscape(static_cast<unsigned char>(s[i]))) ++i;
  return i;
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
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Plain runs are copied in one piece.
    size_t start = i;
    i = plainRunEnd(s, i);
    out.append(s.data() + start, i - start);
    if (i == n) break;

    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len = utf8::validLength(s, i);
      if (len == 0) {
        out.append("\\ufffd");
        ++i;
      } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                  static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        // Line and paragraph separators end a line in JavaScript source.
        out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        // Control characters, and the three characters that could open
        // markup when the text is pasted into HTML.
        out.append("\\u00");
        out.push_back(kHexLower[c >> 4]);
        out.push_back(kHexLower[c & 0xF]);
        break;
    }
    ++i;
  }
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
