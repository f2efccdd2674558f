// The anchor reader walks the tree exactly as the HTML renderer does and keeps
// only what an HTML5 tree builder would put into <a> elements: the href
// attribute as read back and the character data below the element.
//
// The renderer's output is well nested except for one case: an anchor written
// inside another (a wiki link or an autolink in the text of a link). An <a>
// start tag while an <a> is open makes the tree builder close the open one
// first, and the later </a> of the outer link then finds no <a> open and is
// ignored. Formatting elements that were open inside the outer anchor are
// reopened outside it, so the text after the inner anchor lands in no anchor.
// A single "an anchor is open" flag reproduces all of that.
//
// Raw HTML is read as the default rendering writes it: an omitted comment,
// which holds neither text nor anchors.
#include "markdown/anchors.h"

#include <string_view>

#include "markdown/bytes.h"
#include "markdown/escape.h"
#include "unicode.h"
#include "utf8.h"

namespace md {
namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Code points 0x80-0x9F given as numeric references are read as windows-1252;
// zero marks the five positions that have no windows-1252 character.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// A numeric reference at s[pos] == '&', s[pos + 1] == '#'. Returns the bytes
// consumed, or 0 when no digit follows (the characters then stay as written).
size_t numericReference(std::string_view s, size_t pos, std::string& out) {
  size_t i = pos + 2;
  bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
  if (hex) ++i;
  size_t digits = i;
  uint32_t value = 0;
  bool tooLarge = false;
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int d = hex ? hexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) break;
    if (!tooLarge) {
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      if (value > 0x10FFFF) tooLarge = true;
    }
  }
  if (i == digits) return 0;
  if (i < s.size() && s[i] == ';') ++i;
  char32_t cp = static_cast<char32_t>(value);
  if (tooLarge || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
    cp = utf8::kReplacement;
  } else if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) {
    cp = kWindows1252[value - 0x80];
  }
  utf8::append(cp, out);
  return i - pos;
}

// Appends an attribute value written without HTML escaping as the HTML5
// tokenizer reads it back inside double quotes: character references
// decoded (a named one without ";" only when neither "=" nor an ASCII letter
// or digit follows), NUL as U+FFFD, CR and CR LF as LF.
void appendAttributeValue(std::string_view s, std::string& out) {
  size_t i = 0;
  while (i < s.size()) {
    size_t stop = findAnyOf<'&', '\r', '\0'>(s, i);
    if (stop == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, stop - i));
    i = stop;
    char c = s[i];
    if (c == '\r') {
      out += '\n';
      i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '\0') {
      utf8::append(utf8::kReplacement, out);
      ++i;
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '#') {
      size_t used = numericReference(s, i, out);
      if (used == 0) {
        out += '&';
        ++i;
      } else {
        i += used;
      }
      continue;
    }
    size_t end = i + 1;
    while (end < s.size() && isAsciiAlnum(static_cast<unsigned char>(s[end]))) ++end;
    std::string_view name = s.substr(i + 1, end - i - 1);
    std::string_view value;
    size_t used = 0;
    if (!name.empty()) {
      if (end < s.size() && s[end] == ';') {
        value = lookupEntity(name);
        if (!value.empty()) used = end + 1 - i;
      }
      // A legacy name shorter than the run would be followed by a letter or
      // digit, which keeps it from being decoded in an attribute; so only the
      // whole run can match without ";".
      if (used == 0 && isLegacyEntity(name) &&
          !(end < s.size() && s[end] == '=')) {
        value = lookupEntity(name);
        if (!value.empty()) used = end - i;
      }
    }
    if (used != 0) {
      out.append(value);
      i += used;
    } else {
      out.append(s.substr(i, end - i));
      i = end;
    }
  }
}

// True when `s` holds a byte that the HTML5 input stream or tree builder
// changes in character data or attribute values.
bool needsNormalising(std::string_view s) {
  return findAnyOf<'\r', '\0'>(s) != std::string_view::npos;
}

void trimWhiteSpace(std::string& t) {
  std::string_view s(t);
  size_t begin = 0;
  while (begin < s.size()) {
    size_t j = begin;
    if (!uni::isWhiteSpace(utf8::decode(s, j))) break;
    begin = j;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t k = end - 1;
    while (k > begin && end - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    size_t j = k;
    char32_t cp = utf8::decode(s, j);
    if (j != end || !uni::isWhiteSpace(cp)) break;
    end = k;
  }
  t.erase(end);
  t.erase(0, begin);
}

class Reader;

// Writer handed to extension renderers: anchors and text go to the reader,
// markup only separates character data.
class AnchorWriter final : public Writer {
 public:
  explicit AnchorWriter(Reader& r) : r_(r) {}
  void anchorOpen(std::string_view href, bool escapeHref) override;
  void anchorClose() override;
  void text(std::string_view s) override;
  void markup(std::string_view s) override;

 private:
  Reader& r_;
};

class Reader {
 public:
  Reader(const Markdown& m, const Doc& doc, AnchorList& out)
      : m_(m), doc_(doc), out_(out), writer_(*this) {}

  Error run(NodeId root) {
    WalkEvent ev;
    for (Walker w(doc_, root); w.next(ev);) {
      const Node& n = doc_.nodes[ev.node];
      // Markup between a carriage return and a line feed keeps them two
      // line breaks. An extension's node says through the writer whether it
      // writes any (a wiki link without a destination writes none).
      if (n.kind != Kind::Text && n.kind != Kind::SoftBreak && n.kind != Kind::Custom) lastCR_ = false;
      if (n.kind == Kind::Custom) {
        const NodeRenderFunc* fn = m_.renderFunc(n.custom);
        if (fn == nullptr || !*fn) continue;
        RenderStatus st = (*fn)(writer_, doc_, ev.node, ev.entering);
        if (st.err) return finish(st.err);
        if (st.status == WalkStatus::Stop) return finish(Error{});
        if (st.status == WalkStatus::SkipChildren && ev.entering) w.skipChildren();
        continue;
      }
      if (image_ != kNone) {
        if (!ev.entering && ev.node == image_) image_ = kNone;
        continue;
      }
      if (!ev.entering) {
        if (n.kind == Kind::Link) close();
        continue;
      }
      switch (n.kind) {
        case Kind::Text:
        case Kind::Code:
          if (open_) text(doc_.str(n.a));
          break;
        case Kind::SoftBreak:
        case Kind::LineBreak:
          if (open_) text("\n");
          break;
        case Kind::Link:
          openLink(n);
          break;
        case Kind::Image:
          // The description becomes an attribute: neither its text nor any
          // anchor below it reaches the tree.
          image_ = ev.node;
          break;
        default:
          break;
      }
    }
    return finish(Error{});
  }

  void open() {
    if (open_) close();
    out_.push();
    open_ = true;
    lastCR_ = false;
  }

  void openRaw(std::string_view href, bool escaped) {
    if (image_ != kNone) return;
    open();
    std::string& h = out_.back().href;
    if (escaped && !needsNormalising(href)) {
      h.assign(href);
    } else if (escaped) {
      // Escaping then decoding is the identity; only the input stream's own
      // rewriting of CR and NUL remains.
      for (size_t i = 0; i < href.size(); ++i) {
        char c = href[i];
        if (c == '\r') {
          h += '\n';
          if (i + 1 < href.size() && href[i + 1] == '\n') ++i;
        } else if (c == '\0') {
          utf8::append(utf8::kReplacement, h);
        } else {
          h += c;
        }
      }
    } else {
      appendAttributeValue(href, h);
    }
  }

  void closeRaw() {
    lastCR_ = false;
    if (image_ == kNone) close();
  }

  void close() {
    if (!open_) return;
    trimWhiteSpace(out_.back().text);
    open_ = false;
    lastCR_ = false;
  }

  // Character data inside the open anchor, as the tree builder keeps it: CR
  // and CR LF become LF (also across adjacent pieces), NUL is dropped.
  void text(std::string_view s) {
    if (!open_ || image_ != kNone) return;
    std::string& t = out_.back().text;
    size_t i = 0;
    if (lastCR_ && !s.empty() && s[0] == '\n') i = 1;
    lastCR_ = false;
    while (i < s.size()) {
      size_t stop = findAnyOf<'\r', '\0'>(s, i);
      if (stop == std::string_view::npos) {
        t.append(s.substr(i));
        return;
      }
      t.append(s.substr(i, stop - i));
      i = stop + 1;
      if (s[stop] == '\r') {
        t += '\n';
        if (i < s.size() && s[i] == '\n') {
          ++i;
        } else if (i == s.size()) {
          lastCR_ = true;
        }
      }
    }
  }

  void markup() { lastCR_ = false; }

 private:
  void openLink(const Node& n) {
    open();
    std::string_view raw = doc_.str(n.a);
    std::string& h = out_.back().href;
    if (n.flags & kAutolink) {
      appendEscapedDestination(raw, h);
    } else if (m_.options.keepUnsafeDestinations || !isUnsafeDestination(raw)) {
      appendPreparedDestination(raw, h);
    }
  }

  // An anchor left open when the walk stops ends with the document; after an
  // error only completed anchors are kept.
  Error finish(Error err) {
    if (err && open_) {
      out_.pop();
      open_ = false;
    }
    close();
    return err;
  }

  const Markdown& m_;
  const Doc& doc_;
  AnchorList& out_;
  AnchorWriter writer_;
  NodeId image_ = kNone;
  bool open_ = false;
  bool lastCR_ = false;
};

void AnchorWriter::anchorOpen(std::string_view href, bool escapeHref) { r_.openRaw(href, escapeHref); }
void AnchorWriter::anchorClose() { r_.closeRaw(); }
void AnchorWriter::text(std::string_view s) { r_.text(s); }
void AnchorWriter::markup(std::string_view) { r_.markup(); }

}  // namespace

Error readAnchors(const Markdown& m, const Doc& doc, AnchorList& out) {
  if (doc.nodes.empty()) return Error{};
  Reader r(m, doc, out);
  return r.run(0);
}

Error readAnchors(const Markdown& m, const Doc& doc, std::vector<Anchor>& out) {
  AnchorList list;
  Error err = readAnchors(m, doc, list);
  out.reserve(out.size() + list.size());
  for (Anchor& a : list) out.push_back(std::move(a));
  return err;
}

Error readAnchors(const Markdown& m, const Doc& doc, NodeId root, AnchorList& out) {
  if (root >= doc.nodes.size()) return Error{};
  Reader r(m, doc, out);
  return r.run(root);
}

}  // namespace md
