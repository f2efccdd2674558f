// Path keys: UnicodeSanitize, processSource and processTarget on any bytes.
//
// Properties:
// - UnicodeSanitize gives well-formed UTF-8 with no more code points (and no
//   more bytes) than the input, never "-" at either end nor "--", and is
//   idempotent.
// - processSource gives ASCII only: bytes a path segment may hold, "/", and
//   "%" with two upper-case hex digits; at most three bytes per input byte.
// - processTarget: an external destination (beginning with "http") comes back
//   unchanged; one beginning with "/" comes back less at most one ".md";
//   any other gives "" or a key that begins with "/", is made of the same
//   escaped ASCII as a source key, and holds no "#", "?" or white space. Its
//   length is at most 1 + 3n for n input bytes: the text grows by the "/" put
//   in front, unescaping never lengthens it, the clean-up never lengthens it,
//   and escaping writes at most three bytes for each byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "util.h"

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool segmentByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~': case '$': case '&': case '+': case ':': case '=':
    case '@': case '/':
      return true;
    default:
      return false;
  }
}

bool upperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Only segment bytes, "/" and "%XX" escapes with upper-case digits.
bool escapedKey(std::string_view k) {
  for (size_t i = 0; i < k.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(k[i]);
    if (c == '%') {
      if (i + 2 >= k.size() || !upperHex(k[i + 1]) || !upperHex(k[i + 2])) return false;
      i += 2;
    } else if (!segmentByte(c)) {
      return false;
    }
  }
  return true;
}

void checkSanitize(std::string_view in) {
  const std::string out = UnicodeSanitize(in);
  FUZZ_CHECK(fuzz::isWellFormed(out));
  FUZZ_CHECK(fuzz::codePoints(out).size() <= fuzz::codePoints(in).size());
  FUZZ_CHECK(out.size() <= in.size());
  FUZZ_CHECK(!startsWith(out, "-") && !endsWith(out, "-"));
  FUZZ_CHECK(out.find("--") == std::string::npos);
  FUZZ_CHECK(UnicodeSanitize(out) == out);
}

void checkSource(std::string_view in) {
  const std::string key = processSource(in);
  FUZZ_CHECK(escapedKey(key));
  FUZZ_CHECK(key.size() <= 3 * in.size());
}

void checkTarget(std::string_view in) {
  const std::string key = processTarget(in);
  if (startsWith(in, "http")) {
    FUZZ_CHECK(key == in);
    return;
  }
  if (startsWith(in, "/")) {
    FUZZ_CHECK(key == in || (endsWith(in, ".md") && key == in.substr(0, in.size() - 3)));
    return;
  }
  FUZZ_CHECK(key.size() <= 1 + 3 * in.size());
  if (key.empty()) return;
  FUZZ_CHECK(key[0] == '/');
  FUZZ_CHECK(escapedKey(key));
  FUZZ_CHECK(key.find_first_of("#? \t\n\v\f\r") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::asText(data, size);
  checkSanitize(in);
  checkSource(in);
  checkTarget(in);
  return 0;
}
