// The Markdown engine with the wiki-link extension: the anchor reader against
// the HTML renderer read back by a real HTML5 parser (gumbo).
//
// Property: for every note, md::readAnchors gives exactly the anchors that
// gumbo finds in md::renderHtml's output: the same number, in document order,
// each with the same href (its first href attribute, "#" when it has none)
// and the same text (the character data of every text node below it, joined
// and trimmed of White_Space). Parsing and rendering must not crash and stay
// within the run's time and memory limits.
//
// Narrow limits on what is compared, all about gumbo rather than us:
// - gumbo replaces bytes outside well-formed UTF-8 by its own rule, which
//   differs from ours in how many U+FFFD it writes; the comparison runs on
//   the note with each such byte already replaced; the raw note still goes
//   through parsing, rendering and the anchor reader, and gumbo must find as
//   many anchors in its HTML.
// - gumbo turns control characters and noncharacters into U+FFFD, where
//   HTML5 keeps them (they are parse errors only); the HTML is handed to
//   gumbo with each of them swapped for a private-use character and swapped
//   back in gumbo's hrefs and text before trimming. An HTML text that holds
//   one of those private-use characters itself is compared by count only.
// - gumbo reads the digits of a numeric character reference into an int
//   that overflows ("&#07777777777" gives "q", a long hex one cuts the text
//   short), where HTML5 reads every value above U+10FFFF as U+FFFD; such a
//   reference is handed to gumbo as the smallest value above U+10FFFF.
// - gumbo frees its tree recursively, so very deep documents would overflow
//   the stack inside gumbo; those are not handed to it.
#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "markdown/anchors.h"
#include "markdown/html.h"
#include "markdown/markdown.h"
#include "unicode.h"
#include "wikilink/extender.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr size_t kMaxGumboDepth = 400;

const md::Markdown& converter() {
  static md::Markdown* m = [] {
    auto* mm = new md::Markdown();
    wikilink::Extender{}.Extend(*mm);
    return mm;
  }();
  return *m;
}

std::string trimWhiteSpace(std::string_view s) {
  size_t begin = s.size();
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = fuzz::wellFormedLength(s, i);
    char32_t c = n == 0 ? 0xFFFD : fuzz::codePointAt(s, i, n);
    size_t at = i;
    i += n == 0 ? 1 : n;
    if (!uni::isWhiteSpace(c)) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  return begin >= end ? std::string() : std::string(s.substr(begin, end - begin));
}

// Depth of the tree: the HTML nests about as deep as the blocks and inlines.
size_t treeDepth(const md::Doc& doc) {
  size_t depth = 0;
  size_t most = 0;
  md::WalkEvent ev;
  for (md::Walker w(doc, 0); w.next(ev);) {
    if (ev.entering) {
      if (++depth > most) most = depth;
      // A leaf is entered and left at once.
    } else {
      --depth;
    }
  }
  return most;
}

// The code points that gumbo replaces by U+FFFD, in ascending order.
const std::vector<char32_t>& gumboReplaced() {
  static const std::vector<char32_t> list = [] {
    std::vector<char32_t> l;
    auto add = [&](char32_t lo, char32_t hi) {
      for (char32_t c = lo; c <= hi; ++c) l.push_back(c);
    };
    add(0x01, 0x08);
    add(0x0B, 0x0B);
    add(0x0E, 0x1F);
    add(0x7F, 0x9F);
    add(0xFDD0, 0xFDEF);
    for (char32_t plane = 0; plane <= 0x10; ++plane) add(plane * 0x10000 + 0xFFFE, plane * 0x10000 + 0xFFFF);
    return l;
  }();
  return list;
}

constexpr char32_t kStandIn = 0x100000;  // private use; the k-th replaced code point becomes kStandIn + k

// `html` with each code point that gumbo would replace swapped for its
// stand-in; false when the text already holds a stand-in.
bool toGumbo(std::string_view html, std::string& out) {
  const std::vector<char32_t>& list = gumboReplaced();
  for (size_t i = 0; i < html.size();) {
    size_t n = fuzz::wellFormedLength(html, i);
    if (n == 0) return false;  // the caller hands over well-formed text only
    char32_t c = fuzz::codePointAt(html, i, n);
    if (c >= kStandIn && c < kStandIn + list.size()) return false;
    auto it = std::lower_bound(list.begin(), list.end(), c);
    if (it != list.end() && *it == c) {
      fuzz::appendUtf8(kStandIn + static_cast<char32_t>(it - list.begin()), out);
    } else {
      out.append(html.substr(i, n));
    }
    i += n;
  }
  return true;
}

bool isDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// `html` with the digits of each numeric reference above U+10FFFF written as
// 0x110000, which gumbo reads without overflow; the reference's form (hex or
// decimal, with or without ";") stays.
std::string capReferences(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (size_t i = 0; i < html.size();) {
    if (html[i] != '&' || i + 1 >= html.size() || html[i + 1] != '#') {
      out.push_back(html[i++]);
      continue;
    }
    size_t j = i + 2;
    const bool hex = j < html.size() && (html[j] == 'x' || html[j] == 'X');
    if (hex) ++j;
    const size_t digits = j;
    uint64_t value = 0;
    while (j < html.size() && isDigit(html[j], hex)) {
      const char c = html[j];
      const uint64_t d = c <= '9' ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>((c | 0x20) - 'a' + 10);
      if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + d;
      ++j;
    }
    out.append(html.substr(i, digits - i));
    if (value > 0x10FFFF) {
      out.append(hex ? "110000" : "1114112");
    } else {
      out.append(html.substr(digits, j - digits));
    }
    i = j;
  }
  return out;
}

// Undoes toGumbo on a text gumbo gave back.
std::string fromGumbo(std::string_view s) {
  const std::vector<char32_t>& list = gumboReplaced();
  std::string out;
  for (char32_t c : fuzz::codePoints(s)) {
    fuzz::appendUtf8(c >= kStandIn && c < kStandIn + list.size() ? list[c - kStandIn] : c, out);
  }
  return out;
}

// `s` with every byte outside printable ASCII as \xNN, for messages.
std::string visible(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out + "\"";
}

std::vector<const GumboNode*> children(const GumboNode* n) {
  std::vector<const GumboNode*> out;
  const GumboVector* v = nullptr;
  if (n->type == GUMBO_NODE_DOCUMENT) v = &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) v = &n->v.element.children;
  if (v != nullptr) {
    for (unsigned i = 0; i < v->length; ++i) out.push_back(static_cast<const GumboNode*>(v->data[i]));
  }
  return out;
}

// The character data below `a`, in document order.
std::string textBelow(const GumboNode* a) {
  std::string text;
  std::vector<const GumboNode*> stack{a};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      text.append(n->v.text.text);
      continue;
    }
    std::vector<const GumboNode*> kids = children(n);
    for (size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
  }
  return text;
}

std::vector<md::Anchor> gumboAnchors(const std::string& html) {
  std::vector<md::Anchor> out;
  GumboOutput* g = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<const GumboNode*> stack{g->document};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_A &&
        n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) {
      md::Anchor a;
      const GumboAttribute* href = gumbo_get_attribute(&n->v.element.attributes, "href");
      a.href = href != nullptr ? fromGumbo(href->value) : "#";
      a.text = trimWhiteSpace(fromGumbo(textBelow(n)));
      out.push_back(std::move(a));
    }
    std::vector<const GumboNode*> kids = children(n);
    for (size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
  }
  gumbo_destroy_output(&kGumboDefaultOptions, g);
  return out;
}

bool same(const std::vector<md::Anchor>& a, const std::vector<md::Anchor>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].href != b[i].href || a[i].text != b[i].text) return false;
  }
  return true;
}

void printAnchors(const char* what, const std::vector<md::Anchor>& list) {
  std::fprintf(stderr, "%s: %zu anchors\n", what, list.size());
  for (const md::Anchor& a : list) {
    std::fprintf(stderr, "  href=%s text=%s\n", visible(a.href).c_str(), visible(a.text).c_str());
  }
}

// Shows a disagreement before the check stops the run.
void report(const std::string& html, const std::vector<md::Anchor>& ours,
            const std::vector<md::Anchor>& gumbo) {
  std::fprintf(stderr, "html: %s\n", visible(html).c_str());
  printAnchors("readAnchors", ours);
  printAnchors("gumbo", gumbo);
}

enum class Compare { CountOnly, Full };

// Parses, renders and reads anchors, and compares them with gumbo's.
void check(std::string_view note, Compare compare) {
  const md::Markdown& m = converter();
  md::Doc doc;
  m.parse(note, doc);

  std::vector<md::Anchor> anchors;
  const Error aerr = md::readAnchors(m, doc, anchors);
  FUZZ_CHECK(!aerr);
  std::string html;
  const Error herr = md::renderHtml(m, doc, html);
  FUZZ_CHECK(!herr);
  if (treeDepth(doc) > kMaxGumboDepth) return;
  if (compare == Compare::CountOnly) {
    FUZZ_CHECK(anchors.size() == gumboAnchors(capReferences(html)).size());
    return;
  }

  // Well-formed notes render to well-formed HTML.
  FUZZ_CHECK(fuzz::isWellFormed(html));
  std::string mapped;
  mapped.reserve(html.size());
  const bool exact = toGumbo(capReferences(html), mapped);
  const std::vector<md::Anchor> want = gumboAnchors(exact ? mapped : html);
  if (!exact) {
    FUZZ_CHECK(anchors.size() == want.size());
    return;
  }
  if (!same(anchors, want)) report(html, anchors, want);
  FUZZ_CHECK(anchors.size() == want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    FUZZ_CHECK(anchors[i].href == want[i].href);
    FUZZ_CHECK(anchors[i].text == want[i].text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view note = fuzz::asText(data, size);
  if (fuzz::isWellFormed(note)) {
    check(note, Compare::Full);
  } else {
    check(note, Compare::CountOnly);
    check(fuzz::replaceIllFormed(note), Compare::Full);
  }
  return 0;
}
