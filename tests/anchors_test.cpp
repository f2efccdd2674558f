// The anchor reader against a real HTML5 parser: whatever readAnchors()
// returns must be what gumbo finds as <a> elements in renderHtml()'s output.
#include "markdown/anchors.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commonmark_examples.h"
#include "markdown/escape.h"
#include "markdown/html.h"
#include "unicode.h"
#include "utf8.h"
#include "wikilink/extender.h"

namespace {

using md::Anchor;
using md::Doc;
using md::Kind;
using md::NodeId;

// Trims by code point rather than by byte, so that multi-byte white space goes as a whole: the
// "white space" row below starts with U+00A0 and ends with U+3000, and "a b" is left. White space
// inside the text stays as it is. When nothing else is there, b meets e and the result is empty.
std::string trimWhiteSpace(const std::string& s) {
  std::u32string cps;
  // decode() moves i past the character it reads; the loop has no step of its own.
  for (size_t i = 0; i < s.size();) cps += utf8::decode(s, i);
  size_t b = 0, e = cps.size();
  while (b < e && uni::isWhiteSpace(cps[b])) ++b;
  while (e > b && uni::isWhiteSpace(cps[e - 1])) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) utf8::append(cps[i], out);
  return out;
}

// Text of every text node below `root`, in document order.
std::string textBelow(const GumboNode* root) {
  std::string out;
  // A stack of its own replaces recursion, so deeply nested markup cannot exhaust the call stack.
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    // Gumbo gives white-space-only text a node type of its own. Without it, the space between two
    // inline elements would be lost from the anchor's text.
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
        n->type == GUMBO_NODE_CDATA) {
      out += n->v.text.text;
    } else if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
      const GumboVector& kids = n->v.element.children;
      // Children are pushed last to first, so the first is popped first and the text comes out in
      // document order. The test runs before the decrement, so a node without children pushes
      // nothing and the unsigned counter is never used after it wraps.
      for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    }
  }
  return out;
}

// The <a> elements of an HTML document as an HTML5 reader sees them.
std::vector<Anchor> gumboAnchors(const std::string& html) {
  std::vector<Anchor> out;
  // The length is passed along, so the input does not end at a zero byte.
  GumboOutput* g = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<const GumboNode*> stack{g->document};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE &&
        n->type != GUMBO_NODE_DOCUMENT) {
      continue;
    }
    // The node's `v` is a union: a document keeps its children in another member than an element
    // does, so the type has to decide which one is read.
    const GumboVector& kids =
        n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    if (n->type != GUMBO_NODE_DOCUMENT && n->v.element.tag == GUMBO_TAG_A) {
      const GumboAttribute* href = gumbo_get_attribute(&n->v.element.attributes, "href");
      // An <a> without an href is recorded as "#". Both strings are copied into the Anchor here,
      // which lets the tree be destroyed before the list is returned.
      out.push_back(Anchor{href ? href->value : "#", trimWhiteSpace(textBelow(n))});
    }
    // The children of an <a> are pushed as well, so an anchor anywhere below it is still found,
    // and after its parent. This pre-order walk sets the order that readAnchors() has to match.
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, g);
  return out;
}

std::string show(const std::vector<Anchor>& as) {
  std::string s;
  for (const Anchor& a : as) s += "  {href \"" + a.href + "\", text \"" + a.text + "\"}\n";
  return s;
}

// Order counts: the same anchors in another sequence are a difference, and so is a repeated one
// that appears once on the other side.
bool same(const std::vector<Anchor>& a, const std::vector<Anchor>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].href != b[i].href || a[i].text != b[i].text) return false;
  }
  return true;
}

// Both readings of one tree; false (with a message) when they differ.
::testing::AssertionResult agree(const md::Markdown& m, const Doc& doc, const std::string& input) {
  // Both readings start from the same tree: one goes through the rendered HTML and gumbo, the
  // other straight through readAnchors(). An error from either is a failure of its own, so two
  // empty lists cannot pass for agreement after a failed call.
  std::string html;
  Error err = md::renderHtml(m, doc, html);
  if (err) return ::testing::AssertionFailure() << "render: " << err.message;
  std::vector<Anchor> ours;
  err = md::readAnchors(m, doc, ours);
  if (err) return ::testing::AssertionFailure() << "read: " << err.message;
  std::vector<Anchor> theirs = gumboAnchors(html);
  if (same(ours, theirs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "input:\n" << input << "\nhtml:\n" << html
                                       << "\nreadAnchors:\n" << show(ours) << "gumbo:\n"
                                       << show(theirs);
}

// A double-bracket link for the tests: "[[target]]" or "[[target|label]]" on
// one line, written as an anchor whose href is the prepared target plus
// ".html", without HTML escaping, the way the wiki-link extension writes it.
class BracketParser : public md::InlineParser {
 public:
  explicit BracketParser(uint16_t kind) : kind_(kind) {}
  std::string_view trigger() const override { return "["; }
  NodeId parse(md::InlineInput& in, size_t& consumed) override {
    std::string_view rest = in.text.substr(in.pos);
    if (rest.substr(0, 2) != "[[") return md::kNone;
    // Keeps the search for "]]" on this line. On the last line find() gives npos, and substr()
    // then keeps all that is left.
    rest = rest.substr(0, rest.find('\n'));
    size_t stop = rest.find("]]");
    // A stop of 2 is "[[]]", with nothing between the brackets.
    if (stop == std::string_view::npos || stop == 2) return md::kNone;
    std::string inner(rest.substr(2, stop - 2));
    size_t bar = inner.find('|');
    // Without a bar, npos makes the target the whole inner text, and the next line uses the same
    // text as label. For "[[a|b c]]" stop is 7, inner is "a|b c", the target "a", the label "b c",
    // and 9 bytes are consumed.
    std::string target = inner.substr(0, bar);
    std::string written = bar == std::string::npos ? inner : inner.substr(bar + 1);
    // Refuses "[[|x]]" and "[[x|]]". This is the last check, and it comes before the first append,
    // so a refused input leaves no nodes behind in the document.
    if (target.empty() || written.empty()) return md::kNone;
    std::string label;
    // Only the label is unescaped here; the target is stored as written and prepared when it is
    // rendered. That is why [[A&amp;B]] is expected to show the text "A&B".
    md::appendUnescaped(written, label);
    NodeId id = in.doc.append(md::kNone, Kind::Custom);
    md::Span t = in.doc.putExtra(target);
    // The renderer is looked up by this number, so it must be the one TestRenderers registers its
    // function under.
    in.doc.nodes[id].custom = kind_;
    in.doc.nodes[id].a = t;
    NodeId child = in.doc.append(id, Kind::Text);
    md::Span l = in.doc.putExtra(label);
    in.doc.nodes[child].a = l;
    consumed = stop + 2;
    return id;
  }

 private:
  uint16_t kind_;
};

// Renders the bracket links above, and "raw" nodes built by hand whose href
// (field a) is written as it is, or HTML-escaped when kFenced is set.
class TestRenderers : public md::NodeRenderer {
 public:
  TestRenderers(uint16_t bracket, uint16_t raw) : bracket_(bracket), raw_(raw) {}
  void registerFuncs(md::RendererRegistry& reg) override {
    // Called once on entering the node and once on leaving it; the Text child is written in
    // between and becomes the anchor's text.
    reg.registerFunc(bracket_, [](md::Writer& w, const Doc& doc, NodeId id, bool entering) {
      if (entering) {
        std::string href;
        md::appendPreparedDestination(doc.str(doc.nodes[id].a), href);
        href += ".html";
        w.anchorOpen(href, false);
      } else {
        w.anchorClose();
      }
      return md::RenderStatus{};
    });
    reg.registerFunc(raw_, [](md::Writer& w, const Doc& doc, NodeId id, bool entering) {
      if (entering) {
        // A Custom node has no fence, so the tests borrow the kFenced flag to choose between an
        // escaped and an unescaped href.
        w.anchorOpen(doc.str(doc.nodes[id].a), (doc.nodes[id].flags & md::kFenced) != 0);
      } else {
        w.anchorClose();
      }
      return md::RenderStatus{};
    });
  }

 private:
  uint16_t bracket_, raw_;
};

// The kinds must be registered before the parser and the renderers are made, since both take the
// numbers by value. Tests that build "raw" nodes by hand read the number from `raw`.
struct Converter {
  md::Markdown m;
  uint16_t bracket = 0, raw = 0;
  Converter() {
    bracket = m.registerKind("Bracket");
    raw = m.registerKind("Raw");
    m.addInlineParser(std::make_unique<BracketParser>(bracket), 199);
    m.addNodeRenderer(std::make_unique<TestRenderers>(bracket, raw), 199);
  }
};

TEST(Anchors, CommonMarkExamplesAgreeWithGumbo) {
  const std::vector<CommonMarkExample> examples = loadCommonMarkExamples();
  // Stops at once when the examples were not loaded in full, since a loop over fewer of them could
  // pass without having checked much.
  ASSERT_EQ(examples.size(), 652u);
  md::Markdown m;
  Doc doc;
  size_t anchors = 0;
  int failures = 0;
  for (const CommonMarkExample& ex : examples) {
    m.parse(ex.markdown, doc);
    ::testing::AssertionResult r = agree(m, doc, ex.markdown);
    // Each failure is counted, but only the first ten are printed; the count is checked after the
    // loop.
    if (!r && ++failures <= 10) ADD_FAILURE() << "example " << ex.number << "\n" << r.message();
    std::vector<Anchor> as;
    EXPECT_FALSE(md::readAnchors(m, doc, as));
    anchors += as.size();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(anchors, 100u);  // the comparison must have had something to compare
}

// Each row is checked twice: against a fixed list, which pins down the result itself, and against
// gumbo. In the "nested" row the start tag of the inner anchor closes the outer one, so "n.md"
// keeps only "see", and " and more" belongs to no anchor. The "raw anchor" row expects nothing
// from either reader, so the renderer must not pass that tag through as an element.
TEST(Anchors, LinkExtractionCases) {
  struct Row {
    const char* name;
    const char* input;
    std::vector<Anchor> want;
  };
  const Row rows[] = {
      {"none", "just text\n", {}},
      {"unsafe", "[a](javascript:x) [b](JavaScript:x) [c](data:text/plain,x)",
       {{"", "a"}, {"JavaScript:x", "b"}, {"", "c"}}},
      {"empty", "[a]() [b](<>)", {{"", "a"}, {"", "b"}}},
      {"escaped", "[a](<my note.md>) [b](100%.md) [c](a\\_b.md) [d](a&amp;b.md) [e](x[1].md)",
       {{"my%20note.md", "a"}, {"100%25.md", "b"}, {"a_b.md", "c"}, {"a&b.md", "d"},
        {"x%5B1%5D.md", "e"}}},
      {"reference", "[x][r]\n\n[r]: n.md\n", {{"n.md", "x"}}},
      {"image in link", "[![pic](i.png)](n.md)", {{"n.md", ""}}},
      {"formatting", "[**bold** and `code`](n.md)", {{"n.md", "bold and code"}}},
      {"two lines", "[one\ntwo](n.md) [three  \nfour](m.md)",
       {{"n.md", "one\ntwo"}, {"m.md", "three\nfour"}}},
      {"code", "`[a](n.md)`\n\n```\n[[X]]\n```\n", {}},
      {"raw anchor", "<a href=\"x\">y</a>", {}},
      {"nested", "[see [[X]] and more](n.md)", {{"n.md", "see"}, {"X.html", "X"}}},
      {"nested in emphasis", "[a *b [[c]] d* e](n.md) f",
       {{"n.md", "a b"}, {"c.html", "c"}}},
      {"autolink inside", "[a <http://b.c> d](n.md)", {{"n.md", "a"}, {"http://b.c", "http://b.c"}}},
      {"autolinks", "<http://a.b/c?d&e> <me@x.org>",
       {{"http://a.b/c?d&e", "http://a.b/c?d&e"}, {"mailto:me@x.org", "me@x.org"}}},
      {"decoded in attribute", "[[R&D]] [[A&copy]] [[A&amp;B]] [[A&copy=1]]",
       {{"R&D.html", "R&D"}, {"A\xC2\xA9.html", "A&copy"}, {"A&B.html", "A&B"},
        {"A&copy=1.html", "A&copy=1"}}},
      {"white space", "[ \xC2\xA0 a b \xE3\x80\x80](n.md)", {{"n.md", "a b"}}},
  };
  Converter c;
  Doc doc;
  for (const Row& r : rows) {
    c.m.parse(r.input, doc);
    std::vector<Anchor> got;
    EXPECT_FALSE(md::readAnchors(c.m, doc, got));
    EXPECT_TRUE(same(got, r.want)) << r.name << "\ngot:\n" << show(got) << "want:\n" << show(r.want);
    EXPECT_TRUE(agree(c.m, doc, r.input)) << r.name;
  }
}

// In an attribute, a named reference without its semicolon stays literal before "=", a letter or a
// digit: "&copy." is decoded, "&copyx" is not, and "&notit;" stays whole because "&not" is
// followed by "i". Numbers that are zero, surrogates or above 0x10FFFF become U+FFFD. Some from
// 128 to 159 are remapped, so "&#128;" gives the euro sign, while 0x81 has no mapping and stays.
TEST(Anchors, RawHrefsDecodedAsInAnAttribute) {
  struct Row {
    const char* raw;
    const char* want;
  };
  const Row rows[] = {
      {"a&amp", "a&"},
      {"a&amp;b", "a&b"},
      {"&copy", "\xC2\xA9"},
      {"&copy.", "\xC2\xA9."},
      {"&copy=", "&copy="},
      {"&copyx", "&copyx"},
      {"&copy;x", "\xC2\xA9x"},
      {"&#65", "A"},
      {"&#65;", "A"},
      {"&#x41;", "A"},
      {"&#X41z", "Az"},
      {"&#", "&#"},
      {"&#x", "&#x"},
      {"&#x;", "&#x;"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#99999999999999999999;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#128;", "\xE2\x82\xAC"},
      {"&#x81;", "\xC2\x81"},
      {"&#x9F;", "\xC5\xB8"},
      {"&notit;", "&notit;"},
      {"&notin;", "\xE2\x88\x89"},
      {"&not;it", "\xC2\xACit"},
      {"&lt", "<"},
      {"&LT", "<"},
      {"&ltx", "&ltx"},
      {"&bogus;", "&bogus;"},
      {"&;", "&;"},
      {"&", "&"},
      {"&&amp", "&&"},
      {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
      {"&nbsp", "\xC2\xA0"},
      {"&frac12x", "&frac12x"},
      {"&frac12", "\xC2\xBD"},
      {"a\rb\r\nc", "a\nb\nc"},
  };
  Converter c;
  for (const Row& r : rows) {
    for (bool escaped : {false, true}) {
      Doc doc;
      // Must come before the first append, which names node 0 as its parent.
      doc.clear();
      NodeId p = doc.append(0, Kind::Paragraph);
      NodeId n = doc.append(p, Kind::Custom);
      md::Span s = doc.putExtra(r.raw);
      doc.nodes[n].custom = c.raw;
      doc.nodes[n].a = s;
      doc.nodes[n].flags = escaped ? uint32_t{md::kFenced} : 0u;
      NodeId t = doc.append(n, Kind::Text);
      md::Span ts = doc.putExtra("x");
      doc.nodes[t].a = ts;
      std::vector<Anchor> got;
      EXPECT_FALSE(md::readAnchors(c.m, doc, got));
      // An assertion that ends the test, because got[0] is read below.
      ASSERT_EQ(got.size(), 1u) << r.raw;
      std::string want = r.want;
      // Escaping protects the ampersands, so the reader gets back the text as written. Carriage
      // returns are not protected by it: "\r" and "\r\n" still become "\n", hence the one
      // exception.
      if (escaped) want = std::string(r.raw) == "a\rb\r\nc" ? "a\nb\nc" : r.raw;
      EXPECT_EQ(got[0].href, want) << r.raw << (escaped ? " (escaped)" : " (raw)");
      EXPECT_TRUE(agree(c.m, doc, r.raw)) << r.raw << (escaped ? " (escaped)" : " (raw)");
    }
  }
}

// Trees that Markdown alone cannot give: an anchor of an extension inside
// emphasis inside a link, inside an image, and one closed twice.
TEST(Anchors, NestedAnchorsAsTheTreeBuilderReadsThem) {
  Converter c;
  struct Tree {
    Doc doc;
    Tree() { doc.clear(); }
    NodeId add(NodeId parent, Kind kind, std::string_view a = {}) {
      NodeId id = doc.append(parent, kind);
      md::Span s = doc.putExtra(a);
      doc.nodes[id].a = s;
      return id;
    }
  };
  // Returns the anchor node so that a caller can hang text below it; without a child it is an
  // anchor with empty text.
  auto raw = [&](Tree& t, NodeId parent, std::string_view href) {
    NodeId n = t.add(parent, Kind::Custom, href);
    t.doc.nodes[n].custom = c.raw;
    return n;
  };

  // The outer anchor collects " a" and "b ", trimmed to "ab". "/inner" then closes it, though the
  // emphasis and strong nodes are still open, so "d" and "e" fall outside both anchors. "/empty"
  // stands in a paragraph of its own and must be listed although it has no text.
  Tree inEmph;
  NodeId link = inEmph.add(inEmph.add(0, Kind::Paragraph), Kind::Link, "/outer");
  inEmph.add(link, Kind::Text, " a");
  NodeId em = inEmph.add(link, Kind::Emph);
  inEmph.add(em, Kind::Text, "b ");
  NodeId strong = inEmph.add(em, Kind::Strong);
  inEmph.add(raw(inEmph, strong, "/inner"), Kind::Text, "c");
  inEmph.add(strong, Kind::Text, "d");
  inEmph.add(link, Kind::Text, "e");
  raw(inEmph, inEmph.add(0, Kind::Paragraph), "/empty");

  // What lies below an image only supplies its alt text, so "/hidden" yields no anchor and "alt"
  // does not count as text of "/o".
  Tree inImage;
  NodeId p = inImage.add(0, Kind::Paragraph);
  NodeId outer = inImage.add(p, Kind::Link, "/o");
  NodeId img = inImage.add(outer, Kind::Image, "i.png");
  inImage.add(raw(inImage, img, "/hidden"), Kind::Text, "alt");
  inImage.add(outer, Kind::Text, "after");

  struct Row {
    const char* name;
    // A reference, so the trees above must outlive the rows.
    const Doc& doc;
    std::vector<Anchor> want;
  };
  const Row rows[] = {
      {"inside emphasis", inEmph.doc, {{"/outer", "ab"}, {"/inner", "c"}, {"/empty", ""}}},
      {"inside an image", inImage.doc, {{"/o", "after"}}},
  };
  for (const Row& r : rows) {
    std::vector<Anchor> got;
    EXPECT_FALSE(md::readAnchors(c.m, r.doc, got));
    EXPECT_TRUE(same(got, r.want)) << r.name << "\ngot:\n" << show(got);
    // These trees have no Markdown source, so the row's name stands in for the input in the
    // message.
    EXPECT_TRUE(agree(c.m, r.doc, r.name));
  }
}

// The anchors of `input` as a run reads a note: leaf by leaf, the leaves
// that cannot hold a link skipped.
std::vector<Anchor> leafAnchors(const md::Markdown& m, std::string_view input) {
  Doc doc;
  md::AnchorList list;
  // The callback reads one leaf at a time and appends to the same list, so the anchors of the
  // whole note come out in leaf order. The result must equal that of reading the fully parsed
  // document.
  EXPECT_FALSE(m.parseLinkLeaves(input, doc, [&](NodeId leaf) { return md::readAnchors(m, doc, leaf, list); }));
  return std::vector<Anchor>(list.begin(), list.end());
}

// Random Markdown from pieces that interact: links, autolinks, emphasis, code,
// images, raw HTML, nested brackets, references and double brackets. Fixed
// seed, so a failure repeats.
void generatedInputsAgree(const md::Markdown& m, size_t minAnchors) {
  static const char* const kPieces[] = {
      "[", "]", "(", ")", "[a](b)", "[t](<d e> \"ti\")", "[x][r]", "[r]", "[]", "<http://x.y/z>",
      "<a@b.co>", "*", "_", "**", "__", "`", "``", "![i](j)", "![", "<span>", "</span>",
      "<!-- c -->", "&amp;", "&copy", "&#65;", "&#x0;", "&bogus;", "[[w]]", "[[a|b c]]",
      "[[x&copy]]", "[[&lt]]", "[[a&amp;b=c]]", "[[p#f]]", "\n", " ", "  \n", "\\\n", "\\[",
      "\\*", "text", "word", "\xC2\xA0", "\xE2\x80\x83", "\t", "\n\n", "\n> ", "\n- ",
      "\n1. ", "\n    code", "\n```\n[a](b)\n```\n", "\n# ", "(/u)", "](/v)", "](<w x>)",
      "&#13;", "\r\n", "\0", "[[#|&#10;x]]", "[[#|y&#13;]]",
  };
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  // The numbers are drawn with a plain remainder instead of a library distribution, whose results
  // may differ between standard libraries; mt19937 itself yields the same sequence everywhere.
  std::mt19937 rng(20240611);
  Doc doc;
  // One list for all rounds, as a worker keeps it: anchors filled again after
  // a clear() must hold nothing of the documents before.
  md::AnchorList reused;
  int failures = 0;
  size_t anchors = 0;
  for (int round = 0; round < 4000; ++round) {
    // Every third round begins with a definition of "r", so "[x][r]" and "[r]" resolve to links
    // there; the other rounds leave them without this definition.
    std::string input = (round % 3 == 0) ? "[r]: /d&amp;x \"t\"\n\n" : "";
    int pieces = 1 + static_cast<int>(rng() % 16);
    for (int i = 0; i < pieces; ++i) {
      const char* p = kPieces[rng() % kCount];
      // The "\0" piece looks like an empty string to +=, which would add nothing, so its zero byte
      // is appended as a character.
      if (*p == '\0') {
        input += '\0';
      } else {
        input += p;
      }
    }
    m.parse(input, doc);
    ::testing::AssertionResult r = agree(m, doc, input);
    if (!r && ++failures <= 10) ADD_FAILURE() << r.message();
    std::vector<Anchor> as;
    EXPECT_FALSE(md::readAnchors(m, doc, as));
    anchors += as.size();
    // Three ways of reading must give the same anchors: into a new vector, into the list reused
    // from earlier rounds, and leaf by leaf. clear() has to come first, or the list would still
    // hold the previous round's anchors.
    reused.clear();
    EXPECT_FALSE(md::readAnchors(m, doc, reused));
    EXPECT_TRUE(same(std::vector<Anchor>(reused.begin(), reused.end()), as)) << input;
    EXPECT_TRUE(same(leafAnchors(m, input), as)) << input;
  }
  EXPECT_EQ(failures, 0);
  // Guards against inputs that hold hardly any links, for which agreement would mean little.
  EXPECT_GT(anchors, minAnchors);
}

TEST(Anchors, GeneratedInputsAgreeWithGumbo) {
  Converter c;
  generatedInputsAgree(c.m, 2000);
}

// The converter as the tool builds it: with the wiki-link extension.
TEST(Anchors, WikiLinkConverterAgreesWithGumbo) {
  md::Markdown m;
  wikilink::Extender ext;
  ext.Extend(m);
  generatedInputsAgree(m, 2000);
  const std::vector<CommonMarkExample> examples = loadCommonMarkExamples();
  ASSERT_FALSE(examples.empty());
  // The examples are also read leaf by leaf, so a leaf wrongly skipped as unable to hold a link
  // shows up as a missing anchor.
  Doc doc;
  for (const CommonMarkExample& ex : examples) {
    m.parse(ex.markdown, doc);
    EXPECT_TRUE(agree(m, doc, ex.markdown)) << "example " << ex.number;
    std::vector<Anchor> whole;
    EXPECT_FALSE(md::readAnchors(m, doc, whole));
    EXPECT_TRUE(same(leafAnchors(m, ex.markdown), whole)) << "example " << ex.number;
  }
}

}  // namespace
