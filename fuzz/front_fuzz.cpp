// Front matter: the splitter with "---" bound to the YAML handler, and the
// note-level reading of title, draft flag and body.
//
// Properties: nothing crashes and time and memory stay bounded (the run's
// -timeout and -rss_limit_mb); when the split fails the note keeps its whole
// text as body, "Untitled Page" and no draft; when it succeeds the body is a
// piece of the text with no White_Space at either end; the decoded values
// are no deeper than the nesting limit and no larger than the alias budget;
// where the reading without libyaml takes a text, libyaml gives the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/front.h"
#include "fuzz_util.h"
#include "unicode.h"

namespace {

const front::Matter& matter() {
  static const front::Matter m = [] {
    front::Matter mm = front::NewMatter();
    mm.Handle("---", front::YAMLHandler);
    return mm;
  }();
  return m;
}

// True when the first and the last code point of `s` are not White_Space.
bool trimmed(std::string_view s) {
  if (s.empty()) return true;
  std::vector<char32_t> cps = fuzz::codePoints(s);
  return !uni::isWhiteSpace(cps.front()) && !uni::isWhiteSpace(cps.back());
}

// Number of values in the map and their greatest nesting depth, without
// recursion (the depth is what is being checked).
void measure(const front::ValueMap& map, size_t& count, size_t& depth) {
  struct Item {
    const front::Value* v;
    size_t depth;
  };
  std::vector<Item> stack;
  for (const auto& [k, v] : map) stack.push_back({&v, 1});
  count = map.size();
  depth = map.empty() ? 0 : 1;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    ++count;
    if (it.depth > depth) depth = it.depth;
    for (const front::Value& c : it.v->list) stack.push_back({&c, it.depth + 1});
    for (const front::MapEntry& e : it.v->entries) {
      stack.push_back({&e.key, it.depth + 1});
      stack.push_back({&e.value, it.depth + 1});
    }
  }
}

void checkValues(const front::ValueMap& map, size_t textSize) {
  size_t count = 0;
  size_t depth = 0;
  measure(map, count, depth);
  // Nesting is refused past 1000 levels (the map itself is one).
  FUZZ_CHECK(depth <= 1001);
  // Every node written in the text costs at least a quarter of a byte (a
  // flow entry ":," makes a map, a key and a value from two bytes); nodes
  // that aliases add are capped at 10000 plus 10 per byte of text.
  FUZZ_CHECK(count <= 10000 + 10 * textSize + 4 * (textSize + 1));
}

// Two decoded maps hold the same keys, kinds, payloads and texts, compared
// without recursion.
bool sameMap(const front::ValueMap& a, const front::ValueMap& b) {
  if (a.size() != b.size()) return false;
  std::vector<std::pair<const front::Value*, const front::Value*>> stack;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first) return false;
    stack.push_back({&ia->second, &ib->second});
  }
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x->kind != y->kind || x->b != y->b || x->i != y->i || x->u != y->u || x->text != y->text) return false;
    if (!(x->f == y->f || (x->f != x->f && y->f != y->f))) return false;
    if (x->list.size() != y->list.size() || x->entries.size() != y->entries.size()) return false;
    for (size_t i = 0; i < x->list.size(); ++i) stack.push_back({&x->list[i], &y->list[i]});
    for (size_t i = 0; i < x->entries.size(); ++i) {
      stack.push_back({&x->entries[i].key, &y->entries[i].key});
      stack.push_back({&x->entries[i].value, &y->entries[i].value});
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  const front::Matter& m = matter();

  const front::Parsed p = m.Parse(text);
  const front::NoteFront nf = front::readNoteFront(m, text);
  if (p.err) {
    FUZZ_CHECK(p.front.empty());
    FUZZ_CHECK(p.body.empty());
    FUZZ_CHECK(nf.body == text);
    FUZZ_CHECK(nf.title == front::kUntitled);
    FUZZ_CHECK(!nf.draft);
  } else {
    FUZZ_CHECK(nf.body == p.body);
    FUZZ_CHECK(text.find(p.body) != std::string_view::npos);
    FUZZ_CHECK(trimmed(p.body));
    checkValues(p.front, size);
    auto t = p.front.find("title");
    if (t != p.front.end() && t->second.kind == front::Value::Kind::String) {
      FUZZ_CHECK(nf.title == t->second.text);
    }
    if (t == p.front.end()) FUZZ_CHECK(nf.title == front::kUntitled);
  }

  // The handler on its own sees texts the splitter would cut short.
  const Result<front::ValueMap> whole = front::YAMLHandler(text);
  if (!whole.err) checkValues(whole.value, size);

  // The reading without libyaml gives what libyaml gives wherever it takes
  // the text at all.
  if (std::optional<front::ValueMap> fast = front::decodeSimpleYAML(text)) {
    const Result<front::ValueMap> full = front::decodeYAML(text);
    FUZZ_CHECK(!full.err);
    FUZZ_CHECK(sameMap(*fast, full.value));
  }
  return 0;
}
