/*
 * Runs the inline parser over the text of a single block and checks the nodes it leaves behind.
 * Most tests go through runCases and parseOne: the source becomes one block of a Doc, link
 * definitions go into the ParseContext, parseInlines builds the children, and dump turns them into
 * a string to compare. Definitions and the reference budget must be in place before parsing. Tests
 * that need a special budget, the depth of a tree or node counts set up the Doc themselves. A
 * small custom parser shows how an extension takes its turn among the built-in ones.
 */
#include "markdown/inlines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "markdown/scan.h"

namespace {

using md::Doc;
using md::Kind;
using md::NodeId;

// A compact picture of a block's inline tree: "text" for Text, code"..",
// html"..", em[..], strong[..], link<dest|title>[..], img<..>[..], SB, BR,
// and name{..} for custom nodes.
std::string dump(const md::Markdown& m, const Doc& doc, NodeId root) {
  std::string out;
  for (md::Walker w(doc, root); true;) {
    md::WalkEvent ev;
    if (!w.next(ev)) break;
    // The walk reports the block itself too, on entering and on leaving; only its content belongs
    // in the picture.
    if (ev.node == root) continue;
    const md::Node& n = doc.nodes[ev.node];
    auto s = [&](md::Span sp) { return std::string(doc.str(sp)); };
    bool container = false;
    std::string open;
    switch (n.kind) {
      // Leaves are printed on entering only, so they appear once even if the walk also reports
      // leaving them.
      case Kind::Text: if (ev.entering) out += "\"" + s(n.a) + "\""; break;
      case Kind::Code: if (ev.entering) out += "code\"" + s(n.a) + "\""; break;
      case Kind::HtmlInline: if (ev.entering) out += "html\"" + s(n.a) + "\""; break;
      case Kind::SoftBreak: if (ev.entering) out += "SB"; break;
      case Kind::LineBreak: if (ev.entering) out += "BR"; break;
      case Kind::Emph: container = true; open = "em["; break;
      case Kind::Strong: container = true; open = "strong["; break;
      case Kind::Link:
      case Kind::Image:
        container = true;
        open = n.kind == Kind::Link ? "link<" : "img<";
        // The e-mail flag is tested first because such a link can carry kAutolink as well, as the
        // HTML tests set it.
        if (n.flags & md::kEmailAutolink) open += "mail:";
        else if (n.flags & md::kAutolink) open += "auto:";
        open += s(n.a);
        // Going by the flag and not by the text keeps an empty title, printed as a bare "|", apart
        // from no title.
        if (n.flags & md::kHasTitle) open += "|" + s(n.b);
        open += ">[";
        break;
      case Kind::Custom:
        container = true;
        open = std::string(m.kindName(n.custom)) + "{";
        break;
      // A kind that is not expected among inlines leaves a mark, so the comparison fails instead
      // of passing over it.
      default: out += "?"; break;
    }
    if (container) {
      // The opening string is built on both visits but used only on entering; leaving needs just
      // the closing mark.
      if (ev.entering) {
        out += open;
      } else {
        out += n.kind == Kind::Custom ? "}" : "]";
      }
    }
  }
  return out;
}

struct Refs {
  const char* label;
  const char* dest;
  const char* title;  // null: no title
};

std::string parseOne(const md::Markdown& m, const std::string& src, const std::vector<Refs>& refs = {},
                     Kind kind = Kind::Paragraph) {
  Doc doc;
  doc.clear();
  doc.text = src;
  NodeId p = doc.append(0, kind);
  // The block refers to its source by offset and length in doc.text, here the whole input.
  doc.nodes[p].a = md::Span{0, src.size()};
  md::ParseContext ctx;
  // About a million, far above what these short inputs can use, so the budget does not affect the
  // results.
  ctx.refBudget = 1 << 20;
  for (const Refs& r : refs) {
    // The last field tells an empty title from a missing one. A null title must not reach the
    // string itself, so it is replaced by "".
    md::RefDef def{r.dest, r.title ? r.title : "", r.title != nullptr};
    // Labels are stored in normalized form, which is how "SS" can later be found through a capital
    // sharp s.
    ctx.refs.add(md::normalizeLabel(r.label), def);
  }
  md::parseInlines(m, doc, ctx);
  return dump(m, doc, p);
}

struct Case {
  const char* name;
  // A std::string, because one case holds a NUL byte in the middle.
  std::string input;
  std::string expected;
};

void runCases(const md::Markdown& m, const std::vector<Case>& cases, const std::vector<Refs>& refs = {}) {
  for (const Case& c : cases) {
    // Adds the case name to any failure below, since all cases share the same EXPECT line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseOne(m, c.input, refs), c.expected) << "input: " << c.input;
  }
}

TEST(Inlines, TextEscapesAndReferences) {
  md::Markdown m;
  // Two spaces before a line ending make a hard break and one makes a soft break; in both cases
  // the spaces vanish. A space written as a reference is content and stays. Code point zero, as a
  // byte or as a reference, becomes U+FFFD. Some expected strings are split in two because a hex
  // escape would otherwise swallow a following letter such as b.
  runCases(m, {
      {"plain", "hello world", "\"hello world\""},
      {"escaped punctuation", "a\\*b\\[c", "\"a*b[c\""},
      {"backslash before letter", "a\\b", "\"a\\b\""},
      {"backslash at end", "a\\", "\"a\\\""},
      {"entity", "a &amp; b &copy;", "\"a & b \xC2\xA9\""},
      {"numeric", "&#65;&#x42;&#0;", "\"AB\xEF\xBF\xBD\""},
      {"not an entity", "AT&T &nosuch; &", "\"AT&T &nosuch; &\""},
      {"nul", std::string("a\0b", 3), "\"a\xEF\xBF\xBD" "b\""},
      {"soft break", "a\nb", "\"a\"SB\"b\""},
      {"hard break spaces", "a  \nb", "\"a\"BR\"b\""},
      {"hard break backslash", "a\\\nb", "\"a\"BR\"b\""},
      {"one space is soft", "a \nb", "\"a\"SB\"b\""},
      {"leading spaces of next line", "a\n   b", "\"a\"SB\"b\""},
      {"trailing spaces at end", "a  ", "\"a\""},
      {"entity space is kept", "a&#32;\nb", "\"a \"SB\"b\""},
  });
}

TEST(Inlines, CodeSpans) {
  md::Markdown m;
  // A span closes only at a run of exactly the same length, so the runs of 1, 2 and 3 ticks in
  // "runs of growing length" all stay text. One space is removed from each end unless the content
  // is nothing but spaces: two on each side leave one. Backslashes have no effect inside.
  runCases(m, {
      {"simple", "`a`", "code\"a\""},
      {"double ticks", "`` a ` b ``", "code\"a ` b\""},
      {"strip one space", "`  a  `", "code\" a \""},
      {"only spaces kept", "`  `", "code\"  \""},
      {"line ending to space", "`a\nb`", "code\"a b\""},
      {"unmatched run literal", "``a`", "\"``a`\""},
      {"backslash inside is literal", "`a\\`b", "code\"a\\\"\"b\""},
      {"code over link brackets", "[a`](b)`", "\"[a\"code\"](b)\""},
      {"code wins over emphasis", "*foo`*`", "\"*foo\"code\"*\""},
      {"escaped opener", "\\`a`", "\"`a`\""},
      {"runs of growing length", "e`e``e```", "\"e`e``e```\""},
      // A run without a closer scans to the end; the spans after it of
      // another length still close.
      {"spans after an unmatched run", "`` `x` `y`", "\"`` \"code\"x\"\" \"code\"y\""},
      {"longer spans after an unmatched run", "``` ``x`` ``y``", "\"``` \"code\"x\"\" \"code\"y\""},
      {"a third span", "`` `x` `y` `z`", "\"`` \"code\"x\"\" \"code\"y\"\" \"code\"z\""},
  });
}

TEST(Inlines, AutolinksAndRawHtml) {
  md::Markdown m;
  // When a construct fails, only its "<" becomes text and scanning goes on right behind it. That
  // is why the tag is still found after an unclosed comment or inside the value of a broken tag.
  // An e-mail link gets mailto: in its destination but not in its text.
  runCases(m, {
      {"uri", "<http://a.b/c?d>", "link<auto:http://a.b/c?d>[\"http://a.b/c?d\"]"},
      {"uri keeps escapes", "<a+b:x\\y&amp;>", "link<auto:a+b:x\\y&amp;>[\"a+b:x\\y&amp;\"]"},
      {"scheme too short", "<a:b>", "\"<a:b>\""},
      {"space ends uri", "<http://a b>", "\"<http://a b>\""},
      {"email", "<me@x.org>", "link<mail:mailto:me@x.org>[\"me@x.org\"]"},
      {"email bad domain", "<me@-x.org>", "\"<me@-x.org>\""},
      {"open tag", "a <b c=\"d\" e='f' g=h i/> x", "\"a \"html\"<b c=\"d\" e='f' g=h i/>\"\" x\""},
      {"closing tag", "</b >", "html\"</b >\""},
      {"bad attribute", "<a b*c>", "\"<a b*c>\""},
      {"comment", "<!-- a -- b -->", "html\"<!-- a -- b -->\""},
      {"short comments", "<!--><!--->", "html\"<!-->\"html\"<!--->\""},
      {"processing instruction", "<?php x ?>", "html\"<?php x ?>\""},
      {"declaration", "<!DOCTYPE html>", "html\"<!DOCTYPE html>\""},
      {"cdata", "<![CDATA[ <a> ]]>", "html\"<![CDATA[ <a> ]]>\""},
      {"unclosed comment", "<!-- a <b>", "\"<!-- a \"html\"<b>\""},
      {"empty angles", "<><>", "\"<><>\""},
      {"tag inside a failed tag's value", "<a t='<b c=\"1\">' u=\"", "\"<a t='\"html\"<b c=\"1\">\"\"' u=\"\""},
  });
}

TEST(Inlines, Emphasis) {
  md::Markdown m;
  // A run that can both open and close does not pair if the two lengths add up to a multiple of
  // three, unless both are multiples themselves. In *a**b* that is 1 + 2 = 3, so the double run
  // stays text. In *a***b*** the middle run gives one star to the first, 1 + 3 = 4. Its other two
  // pair with the last run, as 3 and 3 are both multiples, and one star is left over.
  runCases(m, {
      {"em", "*a*", "em[\"a\"]"},
      {"strong", "**a**", "strong[\"a\"]"},
      {"underscore", "_a_ __b__", "em[\"a\"]\" \"strong[\"b\"]"},
      {"strong in em", "***a***", "em[strong[\"a\"]]"},
      {"intraword star", "a*b*c", "\"a\"em[\"b\"]\"c\""},
      {"intraword underscore", "a_b_c", "\"a_b_c\""},
      {"not flanking", "a * b *", "\"a * b *\""},
      {"rule of three", "*a**b*", "em[\"a**b\"]"},
      {"rule of three both multiple", "*a***b***", "em[\"a\"]strong[\"b\"]\"*\""},
      {"mismatched", "*a_", "\"*a_\""},
      {"unicode punctuation before", "*$*a.", "\"*$*a.\""},
      {"symbol closes", "a*\"foo\"*", "\"a*\"foo\"*\""},
      {"unicode punct right flank", "*a\xE2\x80\x9C*", "em[\"a\xE2\x80\x9C\"]"},
      {"nbsp is white space", "*\xC2\xA0" "a*", "\"*\xC2\xA0" "a*\""},
      {"leftover opener", "**a*", "\"*\"em[\"a\"]"},
      {"leftover closer", "*a**", "em[\"a\"]\"*\""},
      {"nested", "*a **b** c*", "em[\"a \"strong[\"b\"]\" c\"]"},
      // A closer that finds no opener bounds the later searches only of
      // closers like it: the same character, length modulo three and ability
      // to open. Here the "_" after "a." fails on "__" by the rule of three
      // and then pairs with the next "_"; the last "_", which cannot open,
      // must still reach "__" below where that first search stopped.
      {"failed closer that can open", "__a._.b_ c_", "\"_\"em[\"a.\"em[\".b\"]\" c\"]"},
      // Runs that can both open and close, skipped by the rule of three
      // between an opener and its closer.
      {"rule of three skips to an earlier opener", "_a.__.b_", "em[\"a.__.b\"]"},
      {"a skipped single between doubles", "#__(a)_[b]__", "\"#\"strong[\"(a)_[b]\"]"},
  });
}

TEST(Inlines, Links) {
  md::Markdown m;
  // Brackets bind tighter than emphasis, so a star inside a link cannot pair with one outside.
  // Once an inner link is formed, the outer opener can no longer become a link, though an image
  // may still contain one. Destinations keep their escapes and references as written; resolving
  // them is left to the renderer.
  runCases(m, {
      {"inline", "[a](b)", "link<b>[\"a\"]"},
      {"title", "[a](b \"t\")", "link<b|t>[\"a\"]"},
      {"angle destination", "[a](<b c>)", "link<b c>[\"a\"]"},
      {"empty destination", "[a]()", "link<>[\"a\"]"},
      {"destination as written", "[a](b\\_c&amp;)", "link<b\\_c&amp;>[\"a\"]"},
      {"space in bare destination", "[a](b c)", "\"[a](b c)\""},
      {"spaces and a line ending", "[a]( b\n 't' )", "link<b|t>[\"a\"]"},
      {"emphasis inside", "[*a*](b)", "link<b>[em[\"a\"]]"},
      {"emphasis not across", "*[a*](b)", "\"*\"link<b>[\"a*\"]"},
      {"link in link", "[a [b](c) d](e)", "\"[a \"link<c>[\"b\"]\" d](e)\""},
      {"image in link", "[![i](j)](k)", "link<k>[img<j>[\"i\"]]"},
      {"link in image", "![a [b](c)](d)", "img<d>[\"a \"link<c>[\"b\"]]"},
      {"unmatched closer", "a]b", "\"a]b\""},
      {"unmatched opener", "[a", "\"[a\""},
      {"bang alone", "!a", "\"!a\""},
      {"escaped bracket", "\\[a](b)", "\"[a](b)\""},
      {"reference without definition", "[a]", "\"[a]\""},
      {"nested brackets", "[[a]](b)", "link<b>[\"[a]\"]"},
  });
}

TEST(Inlines, ReferenceLinks) {
  md::Markdown m;
  std::vector<Refs> refs = {
      {"foo", "/f", "T"},
      {"SS", "/ss", nullptr},
      {"bar baz", "/bb", nullptr},
  };
  // A second pair of brackets decides alone: [foo][nope] stays text although foo is defined. An
  // inline destination takes precedence over a definition of the same label.
  runCases(m, {
      {"shortcut", "[foo]", "link</f|T>[\"foo\"]"},
      {"collapsed", "[Foo][]", "link</f|T>[\"Foo\"]"},
      {"full", "[x][foo]", "link</f|T>[\"x\"]"},
      {"full unknown stays text", "[foo][nope]", "\"[foo][nope]\""},
      {"case folding sharp s", "[\xE1\xBA\x9E]", "link</ss>[\"\xE1\xBA\x9E\"]"},
      {"white space collapsed", "[bar\n  BAZ]", "link</bb>[\"bar\"SB\"BAZ\"]"},
      {"inline wins", "[foo](/x)", "link</x>[\"foo\"]"},
      {"shortcut with brackets inside", "[a [foo] b]", "\"[a \"link</f|T>[\"foo\"]\" b]\""},
      {"full then text", "[foo][bar baz]x", "link</bb>[\"foo\"]\"x\""},
  }, refs);
}

TEST(Inlines, ReferenceBudget) {
  md::Markdown m;
  Doc doc;
  doc.clear();
  doc.text = "[a] [a] [a]";
  NodeId p = doc.append(0, Kind::Paragraph);
  doc.nodes[p].a = md::Span{0, doc.text.size()};
  md::ParseContext ctx;
  ctx.refs.add("a", md::RefDef{"0123456789", "", false});
  ctx.refBudget = 25;  // room for two expansions only
  md::parseInlines(m, doc, ctx);
  // Each expansion uses up the ten characters of the destination: 25 - 10 - 10 leaves 5, too
  // little for the third. A reference beyond the budget is not an error and stays as text.
  EXPECT_EQ(dump(m, doc, p), "link<0123456789>[\"a\"]\" \"link<0123456789>[\"a\"]\" [a]\"");
}

TEST(Inlines, Headings) {
  // Headings go through the same parser, and the spaces at the end of the line are dropped here
  // too.
  md::Markdown m;
  EXPECT_EQ(parseOne(m, "a *b*  ", {}, Kind::Heading), "\"a \"em[\"b\"]");
}

// A small extension: "[[" up to "]]" on the same line becomes a custom node
// with one Text child.
class PairParser : public md::InlineParser {
 public:
  explicit PairParser(uint16_t kind) : kind_(kind) {}
  // Lists the characters at which this parser is offered the input.
  std::string_view trigger() const override { return "["; }
  // Returning kNone declines the offer, and the next parser gets its turn at the same position. A
  // parser that accepts returns its node and sets consumed to the number of bytes it used up.
  NodeId parse(md::InlineInput& in, size_t& consumed) override {
    std::string_view rest = in.text.substr(in.pos);
    // Cuts the view at the line ending. Without one, find returns npos and substr keeps
    // everything.
    rest = rest.substr(0, rest.find('\n'));
    if (rest.substr(0, 2) != "[[") return md::kNone;
    size_t stop = rest.find("]]");
    // A stop of 2 means that nothing stands between the brackets, as in "[[]]", and that is left
    // to the other parsers.
    if (stop == std::string_view::npos || stop == 2) return md::kNone;
    // The new node gets no parent here; placing it in the tree is up to the caller.
    NodeId id = in.doc.append(md::kNone, Kind::Custom);
    in.doc.nodes[id].custom = kind_;
    NodeId t = in.doc.append(id, Kind::Text);
    in.doc.nodes[t].a = in.doc.putExtra(rest.substr(2, stop - 2));
    // For "[[x]]" stop is 3: the text is the 3 - 2 = 1 character from offset 2, and 3 + 2 = 5
    // bytes are used up.
    consumed = stop + 2;
    return id;
  }

 private:
  uint16_t kind_;
};

TEST(Inlines, ExtensionHook) {
  md::Markdown m;
  uint16_t kind = m.registerKind("Pair");
  // The lower number runs first: at 199 this parser sees a "[" before the link syntax does.
  m.addInlineParser(std::make_unique<PairParser>(kind), 199);
  // An escaped "[" is used up before the hook is asked, so only "[x]]" is left and does not match.
  // The image opener takes "![" in the same way. Two backslashes cancel out and leave both
  // brackets to the hook.
  runCases(m, {
      {"alone", "[[x]]", "Pair{\"x\"}"},
      {"before link syntax", "[[a]](n.md)", "Pair{\"a\"}\"(n.md)\""},
      {"escaped", "\\[[x]]", "\"[[x]]\""},
      {"double backslash", "\\\\[[x]]", "\"\\\"Pair{\"x\"}"},
      {"inside emphasis", "*a [[x]] b*", "em[\"a \"Pair{\"x\"}\" b\"]"},
      {"inside a link", "[see [[X]]](n.md)", "link<n.md>[\"see \"Pair{\"X\"}]"},
      {"no match falls through", "[[x\n]](y)", "link<y>[\"[x\"SB\"]\"]"},
      {"image first", "![[x]]", "\"![[x]]\""},
      {"inside code", "`[[x]]`", "code\"[[x]]\""},
  });
}

TEST(Inlines, ExtensionAfterBuiltin) {
  // At priority 250 the link syntax is tried first, and its opener always
  // consumes the "[", so the extension never runs.
  md::Markdown m;
  uint16_t kind = m.registerKind("Pair");
  m.addInlineParser(std::make_unique<PairParser>(kind), 250);
  EXPECT_EQ(parseOne(m, "[[x]]"), "\"[[x]]\"");
}

TEST(Inlines, DeepNestingWithoutRecursion) {
  md::Markdown m;
  const int n = 20000;
  // Strong emphasis takes two stars from each side, so 20,000 of them give 10,000 nested levels
  // around the single letter.
  std::string s = std::string(n, '*') + "a" + std::string(n, '*');
  Doc doc;
  doc.clear();
  doc.text = s;
  NodeId p = doc.append(0, Kind::Paragraph);
  doc.nodes[p].a = md::Span{0, s.size()};
  md::ParseContext ctx;
  md::parseInlines(m, doc, ctx);
  int depth = 0;
  NodeId cur = doc.nodes[p].first;
  // Follows first children in a loop, so the check itself needs no stack either.
  while (cur != md::kNone && doc.nodes[cur].kind == Kind::Strong) {
    ++depth;
    cur = doc.nodes[cur].first;
  }
  EXPECT_EQ(depth, n / 2);
  // Must hold before the next line, which uses cur as an index.
  ASSERT_NE(cur, md::kNone);
  EXPECT_EQ(doc.str(doc.nodes[cur].a), "a");
}

// The slow-input shapes, at full size: only their results are checked here.
TEST(Inlines, PathologicalShapes) {
  md::Markdown m;
  auto rep = [](const std::string& x, int n) {
    std::string s;
    s.reserve(x.size() * n);
    for (int i = 0; i < n; ++i) s += x;
    return s;
  };
  std::string ticks;
  // Runs of 1 to 2,499 ticks, each after an e. No two have the same length, so none finds a
  // closer, and there are more than three million ticks to look through.
  for (int i = 1; i < 2500; ++i) ticks.append(1, 'e').append(static_cast<size_t>(i), '`');
  struct Row {
    const char* name;
    std::string input;
    size_t emph, strong, links, code, html;
  };
  // Where a count is zero, the input must come out as text alone. In "multiples of three" the
  // double run can open and close, and 2 + 1 = 3 keeps it from pairing with any single star. In
  // "nested strong emphasis" each repetition gives one node of both kinds.
  std::vector<Row> rows = {
      {"nested strong emphasis", rep("*a **a ", 32500) + "b" + rep(" a** a*", 32500), 32500, 32500, 0, 0, 0},
      {"closers without openers", rep("a_ ", 32500), 0, 0, 0, 0, 0},
      {"openers without closers", rep("_a ", 32500), 0, 0, 0, 0, 0},
      {"link closers", rep("a]", 32500), 0, 0, 0, 0, 0},
      {"link openers", rep("[a", 32500), 0, 0, 0, 0, 0},
      {"mismatched", rep("*a_ ", 25000), 0, 0, 0, 0, 0},
      {"later run closes", rep("*a ", 20000) + rep("_a*_ ", 20000), 20000, 0, 0, 0, 0},
      {"multiples of three", "a**b" + rep("c* ", 25000), 0, 0, 0, 0, 0},
      {"link openers and emphasis closers", rep("[ a_", 25000), 0, 0, 0, 0, 0},
      {"bracket paren", rep("[ (](", 40000), 0, 0, 0, 0, 0},
      {"nested brackets", rep("[", 25000) + "a" + rep("]", 25000), 0, 0, 0, 0, 0},
      {"backtick runs", ticks, 0, 0, 0, 0, 0},
      {"unclosed angle links", rep("[a](<b", 30000), 0, 0, 0, 0, 0},
      {"unclosed links", rep("[a](b", 30000), 0, 0, 0, 0, 0},
      {"unclosed comments", "</" + rep("<!--", 300000), 0, 0, 0, 0, 0},
      {"unclosed pi", "x" + rep("<?", 50000), 0, 0, 0, 0, 0},
      {"unclosed cdata", "x" + rep("<![CDATA[", 50000), 0, 0, 0, 0, 0},
      {"empty angles", rep("<>", 50000), 0, 0, 0, 0, 0},
      {"many links", rep("[t](/u) ", 50000), 0, 0, 50000, 0, 0},
      {"deep nesting", std::string(20000, '*') + "a" + std::string(20000, '*'), 0, 10000, 0, 0, 0},
      {"closed runs", rep("`a` <b>", 20000), 0, 0, 0, 20000, 20000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Doc doc;
    doc.clear();
    doc.text = r.input;
    NodeId p = doc.append(0, Kind::Paragraph);
    doc.nodes[p].a = md::Span{0, r.input.size()};
    md::ParseContext ctx;
    md::parseInlines(m, doc, ctx);
    // The slots follow the order of the fields in Row: emphasis, strong, links, code, raw HTML.
    size_t counts[5] = {0, 0, 0, 0, 0};
    md::WalkEvent ev;
    for (md::Walker w(doc, p); w.next(ev);) {
      // Containers are reported on leaving as well and would be counted twice without this.
      if (!ev.entering) continue;
      switch (doc.nodes[ev.node].kind) {
        case Kind::Emph: ++counts[0]; break;
        case Kind::Strong: ++counts[1]; break;
        case Kind::Link: ++counts[2]; break;
        case Kind::Code: ++counts[3]; break;
        case Kind::HtmlInline: ++counts[4]; break;
        default: break;
      }
    }
    EXPECT_EQ(counts[0], r.emph);
    EXPECT_EQ(counts[1], r.strong);
    EXPECT_EQ(counts[2], r.links);
    EXPECT_EQ(counts[3], r.code);
    EXPECT_EQ(counts[4], r.html);
  }
}

}  // namespace
