#include "glob.h"

#include <algorithm>

#include "paths.h"
#include "platform.h"
#include "utf8.h"

namespace glob {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool isMeta(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Length of the character at s[i]; a stray byte counts as one character.
size_t charLength(std::string_view s, size_t i) {
  const size_t n = utf8::validLength(s, i);
  return n == 0 ? 1 : n;
}

void appendLiteral(Pattern& p, char c) {
  if (p.tokens.empty() || p.tokens.back().kind != Token::Literal) {
    Token t;
    t.kind = Token::Literal;
    t.begin = t.end = p.literals.size();
    p.tokens.push_back(t);
  }
  p.literals.push_back(c);
  p.tokens.back().end = p.literals.size();
}

// Reads one class item's character at pat[j], escaped or not, and moves j
// past it. False for the malformed cases: nothing left, an unescaped "-" or
// "]", an escape with nothing after it, a byte that begins no UTF-8 character.
bool classChar(std::string_view pat, size_t& j, char32_t& cp) {
  if (j >= pat.size() || pat[j] == '-' || pat[j] == ']') return false;
  if (pat[j] == '\\') {
    ++j;
    if (j >= pat.size()) return false;
  }
  const size_t len = utf8::validLength(pat, j);
  if (len == 0) return false;
  size_t k = j;
  cp = utf8::decode(pat, k);
  j += len;
  return true;
}

// Tokenizes the whole pattern. When `slashes` is given, it receives the
// offsets of the "/" characters that separate path elements, that is those
// neither escaped nor inside a class: a pattern cut at any other "/" leaves
// a malformed folder part behind.
bool scan(std::string_view pat, Pattern& out, std::vector<size_t>* slashes) {
  out.tokens.clear();
  out.literals.clear();
  out.ranges.clear();
  out.literals.reserve(pat.size());
  const size_t n = pat.size();
  size_t i = 0;
  while (i < n) {
    const char c = pat[i];
    if (c == '*') {
      // A run of stars matches what one star does; keeping one keeps the
      // matcher's backtracking to the last star simple.
      if (out.tokens.empty() || out.tokens.back().kind != Token::Star) {
        Token t;
        t.kind = Token::Star;
        out.tokens.push_back(t);
      }
      ++i;
    } else if (c == '?') {
      Token t;
      t.kind = Token::AnyChar;
      out.tokens.push_back(t);
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) return false;
      appendLiteral(out, pat[i + 1]);
      i += 2;
    } else if (c == '[') {
      Token t;
      t.kind = Token::Class;
      size_t j = i + 1;
      if (j < n && pat[j] == '^') {
        t.negated = true;
        ++j;
      }
      t.begin = out.ranges.size();
      for (;;) {
        // "]" closes the class only once it holds an item, so "[]" and
        // "[]a]" are malformed rather than classes holding "]".
        if (j < n && pat[j] == ']' && out.ranges.size() > t.begin) {
          ++j;
          break;
        }
        Range r;
        if (!classChar(pat, j, r.lo)) return false;
        r.hi = r.lo;
        if (j < n && pat[j] == '-') {
          ++j;
          if (!classChar(pat, j, r.hi)) return false;
        }
        out.ranges.push_back(r);
      }
      t.end = out.ranges.size();
      out.tokens.push_back(t);
      i = j;
    } else {
      if (c == '/' && slashes) slashes->push_back(i);
      appendLiteral(out, c);
      ++i;
    }
  }
  out.splitsCharacters = false;
  for (const Token& t : out.tokens) {
    if (t.kind != Token::Literal) continue;
    const std::string_view lit = std::string_view(out.literals).substr(t.begin, t.end - t.begin);
    for (size_t k = 0; k < lit.size() && !out.splitsCharacters;) {
      const size_t len = utf8::validLength(lit, k);
      out.splitsCharacters = len == 0;
      k += len;
    }
  }
  return true;
}

// Whether token `t` matches at name[s]; on success `adv` is the bytes taken.
bool stepMatches(const Pattern& p, const Token& t, std::string_view name, size_t s, size_t& adv) {
  switch (t.kind) {
    case Token::Literal: {
      const size_t len = t.end - t.begin;
      if (name.size() - s < len) return false;
      if (name.compare(s, len, p.literals, t.begin, len) != 0) return false;
      adv = len;
      return true;
    }
    case Token::AnyChar:
      if (name[s] == '/') return false;
      adv = charLength(name, s);
      return true;
    case Token::Class: {
      size_t k = s;
      const char32_t cp = utf8::decode(name, k);
      bool in = false;
      for (size_t r = t.begin; r < t.end && !in; ++r) {
        in = p.ranges[r].lo <= cp && cp <= p.ranges[r].hi;
      }
      if (in == t.negated) return false;
      adv = k - s;
      return true;
    }
    case Token::Star:
      break;
  }
  return false;
}

// The names in folder `dir`, sorted by bytes; none when `dir` is not a folder
// (symbolic links followed) or cannot be read.
const std::vector<std::string>& listFolder(const std::string& dir, FolderCache& cache) {
  auto it = cache.names.find(dir);
  if (it != cache.names.end()) return it->second;
  std::vector<std::string> names;
  // The system would read a path with a NUL byte as a shorter one.
  if (dir.find('\0') == std::string::npos) {
    Result<platform::FileStatus> st = platform::statPath(dir);
    if (!st.err && st.value.isDir) {
      Result<std::vector<platform::DirEntry>> entries = platform::readDir(dir);
      if (!entries.err) {
        names.reserve(entries.value.size());
        for (platform::DirEntry& e : entries.value) names.push_back(std::move(e.name));
        std::sort(names.begin(), names.end());
      }
    }
  }
  return cache.names.emplace(dir, std::move(names)).first->second;
}

// The matcher for patterns whose literals split characters: every position
// each token can reach, token by token. There a literal may match from the
// middle of a name's character, and a star stepping whole characters from
// there reaches positions that it would not reach from the character's
// start, so where each earlier star stops matters too, and trying only the
// last one would miss matches. O(name length * pattern tokens).
bool matchesAtEveryPosition(const Pattern& p, std::string_view name) {
  const size_t n = name.size();
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const Token& t : p.tokens) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t k = 0; k <= n; ++k) {
      if (!reach[k]) continue;
      if (t.kind == Token::Star) {
        any = true;
        if (next[k]) continue;  // stepped on from an earlier start, and on from here
        next[k] = 1;
        for (size_t j = k; j < n && name[j] != '/';) {
          j += charLength(name, j);
          if (next[j]) break;
          next[j] = 1;
        }
        continue;
      }
      size_t adv = 0;
      if (k < n && stepMatches(p, t, name, k, adv)) {
        next[k + adv] = 1;
        any = true;
      }
    }
    if (!any) return false;
    reach.swap(next);
  }
  return reach[n] != 0;
}

}  // namespace

bool compile(std::string_view pattern, Pattern& out) { return scan(pattern, out, nullptr); }

bool matches(const Pattern& p, std::string_view name) {
  if (p.splitsCharacters) return matchesAtEveryPosition(p, name);
  const std::vector<Token>& tokens = p.tokens;
  const size_t nt = tokens.size();
  const size_t n = name.size();
  size_t ti = 0;
  size_t s = 0;
  // The last star seen and where its run currently ends. Between stars every
  // token takes a fixed number of bytes at a given position, and with
  // literals of whole characters every token starts where a character of the
  // name starts, which is where a star can stop. So growing only the last
  // star is enough and each (star, position) pair is tried once.
  size_t starT = kNone;
  size_t starS = 0;
  while (s < n || ti < nt) {
    if (ti < nt) {
      const Token& t = tokens[ti];
      if (t.kind == Token::Star) {
        starT = ti;
        starS = s;
        ++ti;
        continue;
      }
      size_t adv = 0;
      if (s < n && stepMatches(p, t, name, s, adv)) {
        s += adv;
        ++ti;
        continue;
      }
    }
    if (starT == kNone || starS >= n || name[starS] == '/') return false;
    starS += charLength(name, starS);
    s = starS;
    ti = starT + 1;
  }
  return true;
}

bool match(std::string_view pattern, std::string_view name) {
  Pattern p;
  return compile(pattern, p) && matches(p, name);
}

bool hasMeta(std::string_view text) {
  return std::any_of(text.begin(), text.end(), isMeta);
}

std::string escapeMeta(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 1);
  for (char c : text) {
    if (isMeta(c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> expand(std::string_view pattern, FolderCache* cache) {
  return expandUnder({}, pattern, cache);
}

std::vector<std::string> expandUnder(std::string_view root, std::string_view pattern,
                                     FolderCache* cache) {
  Pattern checked;
  std::vector<size_t> slashes;
  if (!scan(pattern, checked, &slashes)) return {};

  const size_t rootLen = root.size();
  std::string text;
  text.reserve(rootLen + pattern.size());
  text.append(root);
  text.append(pattern);

  size_t metaPos = kNone;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (isMeta(pattern[i])) {
      metaPos = rootLen + i;
      break;
    }
  }

  if (metaPos == kNone) {
    if (text.find('\0') != std::string::npos) return {};
    if (platform::lstatPath(text).err) return {};
    return {text};
  }

  // The pattern's nesting, from the last element outwards: each level is
  // the name part after a "/" still preceded by special characters, up to
  // the first folder that holds none. Found by a loop over the "/" rather
  // than by recursion, so that a pattern's depth costs no stack.
  struct Level {
    size_t begin;
    size_t end;
  };
  std::vector<Level> levels;
  std::string top;
  size_t end = text.size();
  size_t nextSlash = slashes.size();  // the pattern's separators not yet used
  for (;;) {
    const size_t cut = text.rfind('/', end - 1);
    if (cut == std::string::npos) {
      levels.push_back({0, end});
      top = ".";
      break;
    }
    levels.push_back({cut + 1, end});
    if (cut == 0) {
      top = "/";
      break;
    }
    if (metaPos > cut) {
      top = text.substr(0, cut);
      break;
    }
    // The folder part still holds special characters and is a pattern of
    // its own; it is well formed only when the cut separates elements.
    while (nextSlash > 0 && rootLen + slashes[nextSlash - 1] > cut) --nextSlash;
    if (nextSlash == 0 || rootLen + slashes[nextSlash - 1] != cut) return {};
    end = cut;
  }

  FolderCache local;
  FolderCache& folders = cache ? *cache : local;
  std::vector<std::string> current{top};
  std::vector<std::string> next;
  Pattern name;
  for (size_t k = levels.size(); k-- > 0;) {
    const Level lv = levels[k];
    // The part of a name that comes from the root is escaped so that it
    // matches only as itself.
    std::string source;
    if (lv.begin < rootLen) {
      source = escapeMeta(std::string_view(text).substr(lv.begin, rootLen - lv.begin));
      source.append(text, rootLen, lv.end - rootLen);
    } else {
      source.assign(text, lv.begin, lv.end - lv.begin);
    }
    if (!compile(source, name)) return {};
    next.clear();
    for (const std::string& dir : current) {
      for (const std::string& entry : listFolder(dir, folders)) {
        if (matches(name, entry)) next.push_back(joinPath(dir, entry));
      }
    }
    current.swap(next);
    if (current.empty()) break;
  }
  return current;
}

}  // namespace glob
