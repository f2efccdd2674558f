// The JSON writer: the input as a key, as string values in an object and a
// list, and on its own through appendString.
//
// Properties: the document has exactly the layout of the index files; each
// string literal, read back by the strict reader below, gives the input with
// every byte outside well-formed UTF-8 replaced by U+FFFD; the output is
// well-formed UTF-8 and holds no raw control character, "<", ">", "&",
// U+2028 or U+2029.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "json.h"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex4(std::string_view s, size_t i, uint32_t& v) {
  if (i + 4 > s.size()) return false;
  v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int d = hexDigit(s[i + k]);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// Reads one JSON string literal (RFC 8259) at s[i], leaving i after its
// closing quote. Surrogate escapes must come in pairs; raw text must be
// well-formed UTF-8 and free of control characters.
bool readString(std::string_view s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      ++i;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      size_t n = fuzz::wellFormedLength(s, i);
      if (n == 0) return false;
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    if (i + 1 >= s.size()) return false;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t v = 0;
        if (!hex4(s, i, v)) return false;
        i += 4;
        if (v >= 0xDC00 && v <= 0xDFFF) return false;
        if (v >= 0xD800 && v <= 0xDBFF) {
          uint32_t lo = 0;
          if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u' || !hex4(s, i + 2, lo) ||
              lo < 0xDC00 || lo > 0xDFFF) {
            return false;
          }
          i += 6;
          v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
        }
        fuzz::appendUtf8(v, out);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// The literal must read back to `want` and span exactly `lit`.
void checkLiteral(std::string_view lit, const std::string& want) {
  size_t i = 0;
  std::string got;
  FUZZ_CHECK(readString(lit, i, got));
  FUZZ_CHECK(i == lit.size());
  FUZZ_CHECK(got == want);
}

void checkNoRawMarkup(std::string_view out) {
  FUZZ_CHECK(fuzz::isWellFormed(out));
  for (char32_t c : fuzz::codePoints(out)) {
    FUZZ_CHECK(c != '<' && c != '>' && c != '&' && c != 0x2028 && c != 0x2029);
    FUZZ_CHECK(c >= 0x20 || c == '\n');  // line breaks of the layout only
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::asText(data, size);
  const std::string want = fuzz::replaceIllFormed(in);

  std::string lit;
  json::appendString(lit, in);
  checkLiteral(lit, want);
  FUZZ_CHECK(lit.find('\n') == std::string::npos);
  checkNoRawMarkup(lit);

  json::Writer w(64);
  w.beginObject();
  w.key(in);
  w.string(in);
  w.key("list");
  w.beginArray();
  w.string(in);
  w.null();
  w.beginObject();
  w.endObject();
  w.endArray();
  w.key("empty");
  w.beginArray();
  w.endArray();
  w.endObject();
  const std::string doc = w.take();
  const std::string expected = "{\n  " + lit + ": " + lit + ",\n  \"list\": [\n    " + lit +
                               ",\n    null,\n    {}\n  ],\n  \"empty\": []\n}";
  FUZZ_CHECK(doc == expected);
  checkNoRawMarkup(doc);
  return 0;
}
