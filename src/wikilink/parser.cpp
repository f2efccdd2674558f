#include "wikilink/parser.h"

#include <cstring>
#include <string>

#include "markdown/bytes.h"
#include "markdown/escape.h"

namespace wikilink {

namespace {

// The searches the context remembers for this syntax.
constexpr size_t kCloserMemo = 0, kBarMemo = 1;

// The first "]]" at or after `from` on the current line, or null when the
// line (which ends at "\n" or at `end`) has none. Every "[[" of a line asks
// this; the context remembers where the last scan stopped, so a line full of
// "[[" without "]]" is scanned once, not once per bracket.
const char* findCloser(md::ParseContext& ctx, const char* from, const char* end) {
  md::ParseContext::SearchMemo& m = ctx.memo[kCloserMemo];
  if (m.end == end && m.from != nullptr && m.from <= from && from <= m.stop) return m.found;
  const char* p = from;
  while (p < end) {
    const size_t k = md::findAnyOf<'\n', ']'>(std::string_view(p, static_cast<size_t>(end - p)));
    if (k == std::string_view::npos) {
      p = end;
      break;
    }
    p += k;
    if (*p == '\n' || (p + 1 < end && p[1] == ']')) break;
    ++p;
  }
  m.from = from;
  m.stop = p;  // a "]]", the line's end, or `end`
  m.end = end;
  m.found = p < end && *p == ']' ? p : nullptr;
  return m.found;
}

// The first "|" at or after `from` and before `close`, or null. The "[["
// that share a closer ask this one after another, and those that fail (an
// empty label: the "|" just before the closer) would each scan to it again.
const char* findBar(md::ParseContext& ctx, const char* from, const char* close) {
  md::ParseContext::SearchMemo& m = ctx.memo[kBarMemo];
  if (m.end == close && m.from != nullptr && m.from <= from && from <= m.stop) return m.found;
  const void* bar = std::memchr(from, '|', static_cast<size_t>(close - from));
  m.from = from;
  m.found = static_cast<const char*>(bar);
  m.stop = m.found != nullptr ? m.found : close;
  m.end = close;
  return m.found;
}

}  // namespace

md::NodeId Parser::parse(md::InlineInput& in, size_t& consumed) {
  std::string_view text = in.text;
  size_t pos = in.pos;
  if (pos + 1 >= text.size() || text[pos] != '[' || text[pos + 1] != '[') return md::kNone;

  const char* base = text.data();
  const char* close = findCloser(in.ctx, base + pos + 2, base + text.size());
  if (close == nullptr) return md::kNone;
  size_t stop = static_cast<size_t>(close - (base + pos));

  std::string_view inner = text.substr(pos + 2, stop - 2);
  std::string_view target = inner;
  std::string_view label = inner;
  if (const char* bar = findBar(in.ctx, inner.data(), close)) {
    const size_t at = static_cast<size_t>(bar - inner.data());
    target = inner.substr(0, at);
    label = inner.substr(at + 1);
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
  // It goes straight to the end of `extra`: the block's text, which `label`
  // views, never lives there.
  md::NodeId t = doc.append(id, md::Kind::Text);
  const size_t start = doc.extra.size();
  md::appendUnescaped(label, doc.extra);
  doc.nodes[t].a = md::Span{start | md::Doc::kExtraBit, doc.extra.size() - start};

  consumed = stop + 2;
  return id;
}

}  // namespace wikilink
