#include "ignore.h"

#include "glob.h"
#include "platform.h"

// The reader reports problems as values in this unit, so that a bad
// configuration file can never unwind through the run.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace {

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Index just past the string that opens at doc[i] with quote `q`: basic
// strings (") honour backslash escapes, literal ones (') do not; a tripled
// quote opens a string that may span lines and may end in up to two extra
// quotes. An unterminated one-line string stops before the line break.
size_t skipString(std::string_view doc, size_t i, char q) {
  const size_t n = doc.size();
  const bool escapes = q == '"';
  if (i + 2 < n && doc[i + 1] == q && doc[i + 2] == q) {
    size_t j = i + 3;
    while (j < n) {
      if (escapes && doc[j] == '\\') {
        j += 2;
      } else if (doc[j] == q && j + 2 < n && doc[j + 1] == q && doc[j + 2] == q) {
        j += 3;
        for (int extra = 0; extra < 2 && j < n && doc[j] == q; ++extra) ++j;
        return j;
      } else {
        ++j;
      }
    }
    return n;
  }
  size_t j = i + 1;
  while (j < n && doc[j] != '\n') {
    if (escapes && doc[j] == '\\') {
      j += 2;
      continue;
    }
    if (doc[j] == q) return j + 1;
    ++j;
  }
  return j < n ? j : n;
}

}  // namespace

bool tomlDepthWithin(std::string_view doc, size_t limit) {
  // Depth counts nodes below the root table: the key "a" of the root is at
  // depth 1, the table [a.b] at 2, and what opens inside a value one deeper.
  enum class Mode { LineStart, Header, Key, Value, Trail };
  struct Frame {
    char kind;     // '[' or '{'
    size_t depth;  // depth of the array or inline table itself
  };
  std::vector<Frame> stack;
  Mode mode = Mode::LineStart;
  size_t headerDepth = 0;
  bool arrayHeader = false;
  size_t keyParent = 0;
  size_t segments = 0;
  size_t valueDepth = 0;
  size_t tokenDots = 0;

  auto enclosingDepth = [&]() { return stack.empty() ? headerDepth : stack.back().depth + 1; };
  auto startKey = [&](size_t parent) {
    mode = Mode::Key;
    keyParent = parent;
    segments = 1;
  };

  const size_t n = doc.size();
  size_t i = 0;
  while (i < n) {
    const char c = doc[i];
    if (c == '"' || c == '\'') {
      if (mode == Mode::LineStart) startKey(headerDepth);
      i = skipString(doc, i, c);
      continue;
    }
    if (c == '#') {
      while (i < n && doc[i] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      if (stack.empty()) mode = Mode::LineStart;
      tokenDots = 0;
      ++i;
      continue;
    }
    switch (mode) {
      case Mode::LineStart:
        if (c == ' ' || c == '\t' || c == '\r') break;
        if (c == '[') {
          arrayHeader = i + 1 < n && doc[i + 1] == '[';
          if (arrayHeader) ++i;
          mode = Mode::Header;
          segments = 1;
          break;
        }
        startKey(headerDepth);
        continue;  // the character is the key's first
      case Mode::Header:
        if (c == '.') {
          ++segments;
        } else if (c == ']') {
          headerDepth = segments + (arrayHeader ? 1 : 0);
          mode = Mode::Trail;
        }
        if (segments + (arrayHeader ? 1 : 0) > limit) return false;
        break;
      case Mode::Key:
        if (c == '.') {
          ++segments;
          if (keyParent + segments > limit) return false;
        } else if (c == '=') {
          valueDepth = keyParent + segments;
          if (valueDepth > limit) return false;
          mode = Mode::Value;
          tokenDots = 0;
        } else if (c == '}' && !stack.empty() && stack.back().kind == '{') {
          stack.pop_back();
          mode = Mode::Value;
          valueDepth = enclosingDepth();
        }
        break;
      case Mode::Value:
        if (c == '[' || c == '{') {
          stack.push_back({c, valueDepth});
          if (stack.size() > limit || valueDepth + 1 > limit) return false;
          tokenDots = 0;
          if (c == '{') {
            startKey(valueDepth);
          } else {
            valueDepth = valueDepth + 1;
          }
        } else if ((c == ']' || c == '}') && !stack.empty() &&
                   stack.back().kind == (c == ']' ? '[' : '{')) {
          stack.pop_back();
          valueDepth = enclosingDepth();
          tokenDots = 0;
        } else if (c == ',' && !stack.empty()) {
          if (stack.back().kind == '{') {
            startKey(stack.back().depth);
          } else {
            valueDepth = stack.back().depth + 1;
          }
          tokenDots = 0;
        } else if (c == '.') {
          // A float or a time has one "."; a dotted key where a value belongs
          // is an error the reader finds, but it is counted all the same.
          ++tokenDots;
          if (valueDepth + tokenDots > limit) return false;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '=') {
          tokenDots = 0;
        }
        break;
      case Mode::Trail:
        break;
    }
    ++i;
  }
  return true;
}

std::vector<std::string> ignorePatterns(std::string_view doc) {
  // The reader builds a tree of tables and frees it by recursion as deep as
  // the document's nesting, so deep documents are refused before it starts.
  if (!tomlDepthWithin(doc, kMaxTomlDepth)) return {};
  toml::parse_result parsed = toml::parse(doc);
  if (!parsed) return {};
  const toml::table& root = parsed.table();

  // Keys are held sorted, not in document order; where several keys match,
  // the one written first is the one a reader of the file would expect.
  const toml::node* chosen = nullptr;
  toml::source_position first{};
  for (const auto& [key, value] : root) {
    if (!equalsIgnoreAsciiCase(key.str(), "ignoreFiles")) continue;
    const toml::source_position at = key.source().begin;
    if (!chosen || at < first) {
      chosen = &value;
      first = at;
    }
  }
  if (!chosen) return {};
  const toml::array* list = chosen->as_array();
  if (!list) return {};
  std::vector<std::string> patterns;
  patterns.reserve(list->size());
  for (const toml::node& element : *list) {
    const toml::value<std::string>* text = element.as_string();
    if (!text) return {};
    patterns.push_back(text->get());
  }
  return patterns;
}

std::unordered_set<std::string> getIgnoredFiles(const std::string& base) {
  std::unordered_set<std::string> ignored;
  Result<std::string> file = platform::readFile(base + "/config.toml");
  if (file.err) return ignored;
  const std::vector<std::string> patterns = ignorePatterns(file.value);
  file.value.clear();
  file.value.shrink_to_fit();

  // One listing per folder and one expansion per distinct pattern, so that a
  // long list of patterns over a large folder costs matching, not reading.
  glob::FolderCache folders;
  std::unordered_set<std::string_view> seen;
  seen.reserve(patterns.size());
  for (const std::string& pattern : patterns) {
    if (!seen.insert(pattern).second) continue;
    for (std::string& path : glob::expandUnder(base, pattern, &folders)) {
      ignored.insert(std::move(path));
    }
  }
  return ignored;
}
