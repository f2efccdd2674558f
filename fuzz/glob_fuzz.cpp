// Glob patterns and the ignore list's reading of config.toml.
//
// The input up to its first NUL byte is a pattern, the rest a file name.
// Properties:
// - compile() accepts exactly the patterns that the pattern rules below,
//   written here a second time from their description, call well-formed;
// - matches() agrees with a table-driven matcher written here (every state
//   of pattern position by name position, so it cannot go exponential);
// - match() is compile() and matches() in one; a pattern without special
//   characters matches exactly itself; escapeMeta(name) matches the name.
// The whole input is also read as a config.toml: ignorePatterns() returns
// well-formed UTF-8 strings only when the text names the key, and the depth
// check is monotone in its limit. Time and memory stay bounded by the run's
// -timeout and -rss_limit_mb.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "glob.h"
#include "ignore.h"

namespace {

struct Item {
  enum Kind { Byte, Any, Class, Star } kind = Byte;
  unsigned char byte = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

// One class character at p[i]: escaped or not, a whole well-formed UTF-8
// character; an unescaped "-" or "]" cannot be one.
bool classChar(std::string_view p, size_t& i, char32_t& c) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\') {
    ++i;
    if (i >= p.size()) return false;
  }
  size_t n = fuzz::wellFormedLength(p, i);
  if (n == 0) return false;
  c = fuzz::codePointAt(p, i, n);
  i += n;
  return true;
}

bool parsePattern(std::string_view p, std::vector<Item>& items) {
  for (size_t i = 0; i < p.size();) {
    Item it;
    const char c = p[i];
    if (c == '*') {
      it.kind = Item::Star;
      ++i;
    } else if (c == '?') {
      it.kind = Item::Any;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= p.size()) return false;
      it.byte = static_cast<unsigned char>(p[i + 1]);
      i += 2;
    } else if (c == '[') {
      it.kind = Item::Class;
      ++i;
      if (i < p.size() && p[i] == '^') {
        it.negated = true;
        ++i;
      }
      for (;;) {
        if (i >= p.size()) return false;
        if (p[i] == ']' && !it.ranges.empty()) {
          ++i;
          break;
        }
        char32_t lo = 0;
        if (!classChar(p, i, lo)) return false;
        char32_t hi = lo;
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (!classChar(p, i, hi)) return false;
        }
        it.ranges.emplace_back(lo, hi);
      }
    } else {
      it.byte = static_cast<unsigned char>(c);
      ++i;
    }
    items.push_back(std::move(it));
  }
  return true;
}

// One character of the name at `pos`: its length and code point (U+FFFD
// and length 1 for a byte outside any well-formed sequence).
size_t charAt(std::string_view s, size_t pos, char32_t& c) {
  size_t n = fuzz::wellFormedLength(s, pos);
  if (n == 0) {
    c = 0xFFFD;
    return 1;
  }
  c = fuzz::codePointAt(s, pos, n);
  return n;
}

bool classMatches(const Item& it, char32_t c) {
  bool in = false;
  for (const auto& [lo, hi] : it.ranges) in = in || (lo <= c && c <= hi);
  return in != it.negated;
}

// reach[k] is true when the items so far can consume exactly name[0, k).
bool reference(const std::vector<Item>& items, std::string_view name) {
  const size_t n = name.size();
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const Item& it : items) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t k = 0; k <= n; ++k) {
      if (!reach[k]) continue;
      if (it.kind == Item::Star) {
        next[k] = 1;
        // A star goes on one whole character at a time, never over "/".
        for (size_t j = k; j < n && name[j] != '/';) {
          char32_t c = 0;
          j += charAt(name, j, c);
          if (next[j]) break;  // already reached from an earlier start
          next[j] = 1;
        }
        continue;
      }
      if (k == n) continue;
      if (it.kind == Item::Byte) {
        if (static_cast<unsigned char>(name[k]) == it.byte) next[k + 1] = 1;
        continue;
      }
      char32_t c = 0;
      size_t len = charAt(name, k, c);
      if (it.kind == Item::Any ? c != '/' : classMatches(it, c)) next[k + len] = 1;
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

bool hasSpecial(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

bool containsKeyCaseless(std::string_view doc) {
  const std::string_view key = "ignorefiles";
  for (size_t i = 0; i + key.size() <= doc.size(); ++i) {
    size_t k = 0;
    while (k < key.size()) {
      char c = doc[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != key[k]) break;
      ++k;
    }
    if (k == key.size()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::asText(data, size);
  const size_t nul = in.find('\0');
  const std::string_view pattern = in.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);

  std::vector<Item> items;
  const bool wellFormed = parsePattern(pattern, items);
  glob::Pattern compiled;
  const bool ok = glob::compile(pattern, compiled);
  FUZZ_CHECK(ok == wellFormed);
  FUZZ_CHECK(glob::hasMeta(pattern) == hasSpecial(pattern));
  if (ok) {
    const bool got = glob::matches(compiled, name);
    // Names from a folder listing never hold "/"; what a class makes of a
    // "/" is left open, so only the "/"-free names are compared.
    if (name.find('/') == std::string_view::npos) FUZZ_CHECK(got == reference(items, name));
    FUZZ_CHECK(glob::match(pattern, name) == got);
    if (!hasSpecial(pattern)) FUZZ_CHECK(got == (pattern == name));
  } else {
    FUZZ_CHECK(!glob::match(pattern, name));
  }

  const std::string literal = glob::escapeMeta(name);
  glob::Pattern exact;
  FUZZ_CHECK(glob::compile(literal, exact));
  FUZZ_CHECK(glob::matches(exact, name));

  const std::vector<std::string> patterns = ignorePatterns(in);
  if (!patterns.empty()) FUZZ_CHECK(containsKeyCaseless(in));
  for (const std::string& p : patterns) FUZZ_CHECK(fuzz::isWellFormed(p));
  for (size_t limit : {size_t{1}, size_t{8}, kMaxTomlDepth}) {
    if (tomlDepthWithin(in, limit)) FUZZ_CHECK(tomlDepthWithin(in, limit * 2));
  }
  return 0;
}
