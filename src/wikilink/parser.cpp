#include "wikilink/parser.h"

#include <cstring>
#include <string>

#include "markdown/escape.h"

namespace wikilink {

namespace {

// Position of the first "]]" in [from, end), or null. Every "[" of a line
// asks for the closer ahead of it; the context remembers the last answer, so
// a line full of "[[" without "]]" is scanned once, not once per bracket.
const char* findCloser(md::ParseContext& ctx, const char* from, const char* end) {
  md::ParseContext::SearchMemo& m = ctx.memo;
  if (m.end == end && m.from != nullptr && m.from <= from) {
    if (m.found == nullptr) return nullptr;
    if (m.found >= from) return m.found;
  }
  const char* found = nullptr;
  for (const char* p = from; p + 1 < end;) {
    const void* q = std::memchr(p, ']', static_cast<size_t>(end - p - 1));
    if (q == nullptr) break;
    p = static_cast<const char*>(q);
    if (p[1] == ']') {
      found = p;
      break;
    }
    ++p;
  }
  m.from = from;
  m.end = end;
  m.found = found;
  return found;
}

}  // namespace

md::NodeId Parser::parse(md::InlineInput& in, size_t& consumed) {
  std::string_view text = in.text;
  size_t pos = in.pos;
  if (pos + 1 >= text.size() || text[pos] != '[' || text[pos + 1] != '[') return md::kNone;

  const char* base = text.data();
  const void* nl = std::memchr(base + pos, '\n', text.size() - pos);
  const char* lineEnd = nl ? static_cast<const char*>(nl) : base + text.size();
  const char* close = findCloser(in.ctx, base + pos + 2, lineEnd);
  if (close == nullptr) return md::kNone;
  size_t stop = static_cast<size_t>(close - (base + pos));

  std::string_view inner = text.substr(pos + 2, stop - 2);
  std::string_view target = inner;
  std::string_view label = inner;
  size_t bar = inner.find('|');
  if (bar != std::string_view::npos) {
    target = inner.substr(0, bar);
    label = inner.substr(bar + 1);
  }
  if (target.empty() || label.empty()) return md::kNone;
  std::string_view fragment;
  size_t hash = target.rfind('#');
  if (hash != std::string_view::npos) {
    fragment = target.substr(hash + 1);
    target = target.substr(0, hash);
  }

  md::Doc& doc = in.doc;
  md::NodeId id = doc.append(md::kNone, md::Kind::Custom);
  doc.nodes[id].custom = kind_;
  doc.nodes[id].a = doc.putExtra(target);
  doc.nodes[id].b = doc.putExtra(fragment);
  // The label is plain text: its escapes and references are resolved, but no
  // other inline syntax is looked for inside it.
  std::string resolved;
  resolved.reserve(label.size());
  md::appendUnescaped(label, resolved);
  md::NodeId t = doc.append(id, md::Kind::Text);
  doc.nodes[t].a = doc.putExtra(resolved);

  consumed = stop + 2;
  return id;
}

}  // namespace wikilink
