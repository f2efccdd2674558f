/*
 * Tests wiki links from Markdown source to the finished link, both as a list of anchors and as
 * HTML. A converter with the extension installed parses the source into a document, which is then
 * read for anchors or rendered. Two failures are covered as well: a resolver that returns an
 * error, and a renderer that is handed a node of another kind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/anchors.h"
#include "markdown/html.h"
#include "markdown/markdown.h"
#include "failing_resolver.h"
#include "wikilink/extender.h"
#include "wikilink/renderer.h"

namespace {

// Keeps one parser and one document for all its calls. Each call parses into the same doc again,
// so a result depends on the latest source, and anything left over from an earlier one would show
// up in the next comparison.
struct Converter {
  md::Markdown m;
  md::Doc doc;
  // Without a resolver the extension falls back on its own naming, in which "My Note" leads to
  // "My%20Note.html".
  explicit Converter(std::shared_ptr<const wikilink::Resolver> r = nullptr) {
    wikilink::Extender ext;
    ext.Resolver = std::move(r);
    ext.Extend(m);
  }
  std::vector<md::Anchor> anchors(const std::string& src) {
    m.parse(src, doc);
    std::vector<md::Anchor> out;
    Error err = md::readAnchors(m, doc, out);
    // A failure is recorded without ending the test, and the anchors read so far are still
    // returned for comparison.
    EXPECT_FALSE(err) << err.message;
    return out;
  }
  std::string html(const std::string& src) {
    m.parse(src, doc);
    std::string out;
    Error err = md::renderHtml(m, doc, out);
    EXPECT_FALSE(err) << err.message;
    return out;
  }
};

// Writes the anchors in document order as one string, so a single comparison covers their number,
// order, addresses and texts; an empty string means there were none.
std::string describe(const std::vector<md::Anchor>& as) {
  std::string s;
  for (const md::Anchor& a : as) s += "<" + a.href + "|" + a.text + ">";
  return s;
}

struct Row {
  const char* name;
  const char* src;
  const char* want;  // each anchor as <href|text>
};

TEST(WikiLink, Anchors) {
  // The label starts at the first bar, and the fragment at the last hash before it. In "[[a#b#c]]"
  // the page is "a#b" and the fragment "c", with ".html" put between them: "a#b.html#c". A link
  // without a page but with a fragment gets no ".html". A wiki link inside the text of a standard
  // link ends the outer anchor, which is why "[see [[X]]](n.md)" gives two anchors side by side.
  const Row rows[] = {
      {"plain", "[[My Note]]", "<My%20Note.html|My Note>"},
      {"label", "[[My Note|see this]]", "<My%20Note.html|see this>"},
      {"fragment", "[[My Note#Part two]]", "<My%20Note.html#Part%20two|My Note#Part two>"},
      {"fragment and label", "[[My Note#Part two|see]]", "<My%20Note.html#Part%20two|see>"},
      {"fragment only", "[[#Part two]]", "<#Part%20two|#Part two>"},
      {"empty fragment", "[[a#]]", "<a.html|a#>"},
      {"last hash splits", "[[a#b#c]]", "<a#b.html#c|a#b#c>"},
      {"first bar splits", "[[a|b|c]]", "<a.html|b|c>"},
      {"hash in label", "[[a|b#c]]", "<a.html|b#c>"},
      {"spaces kept in target", "[[ a ]]", "<%20a%20.html|a>"},
      {"label is plain text", "[[a|*b*]]", "<a.html|*b*>"},
      {"non-ASCII", "[[café]]", "<caf%C3%A9.html|café>"},
      {"hash alone", "[[#]]", ""},
      {"hash alone with label", "[[#|label]]", ""},
      {"before standard link", "[[a]](n.md)", "<a.html|a>"},
      {"extra closing bracket", "[[a]]]", "<a.html|a>"},
      {"extra opening bracket", "[[[a]]", "<%5Ba.html|[a>"},
      {"escaped bar still splits", "[[a\\|b]]", "<a.html|b>"},
      {"image, not wiki link", "![[x]]", ""},
      {"escaped opener", "\\[[x]]", ""},
      {"no closer on the line", "[[x\n]]", ""},
      {"empty", "[[]]", ""},
      {"empty target", "[[|b]]", ""},
      {"empty label", "[[a|]]", ""},
      {"in code span", "`[[x]]`", ""},
      {"in fenced code", "```\n[[x]]\n```", ""},
      {"in emphasis", "*see [[x]]*", "<x.html|x>"},
      {"in heading", "# [[x]] heading", "<x.html|x>"},
      {"inside link text", "[see [[X]]](n.md)", "<n.md|see><X.html|X>"},
      {"ampersand", "[[R&D]]", "<R&D.html|R&D>"},
      {"legacy entity decoded in href", "[[A&copy]]", "<A©.html|A&copy>"},
      {"entity resolved first", "[[A&amp;B]]", "<A&B.html|A&B>"},
      // The target's escapes, numeric and named references are resolved one
      // step after another, then the reader decodes what is left; the label
      // is read in one pass.
      {"escape, reference, read back", "[[\\&amp;lt;b]]", "<<b.html|&amp;lt;b>"},
      {"link destination step by step", "[a](\\&amp;lt;b)", "<&lt;b|a>"},
      {"quotes and angles escaped", "[[a\"b<c>]]", "<a%22b%3Cc%3E.html|a\"b<c>>"},
      {"label escapes resolved", "[[a|x\\*y &lt;z&gt;]]", "<a.html|x*y <z>>"},
      {"two on a line", "[[a]] and [[b|B]]", "<a.html|a><b.html|B>"},
      {"first closer ends it", "[[a [[b]]", "<a%20%5B%5Bb.html|a [[b>"},
      {"reference-looking", "[[x]]\n\n[x]: /u", "<x.html|x>"},
      {"with definition, empty label", "[[a|]]\n\n[[a|]]: /u", ""},
      // A wiki link without an anchor writes no markup, so a carriage return
      // and a line feed on either side of it still make one line break.
      {"CR before a bare label's LF", "[a&#13;[[#|&#10;x]]](/n.md)", "</n.md|a\nx>"},
      {"CR ending a bare label", "[x [[#|a&#13;]]&#10;b](/n.md)", "</n.md|x a\nb>"},
      {"CR and LF in two bare labels", "[a[[#|&#13;]][[#|&#10;]]b](/n.md)", "</n.md|a\nb>"},
  };
  Converter c;
  for (const Row& r : rows) EXPECT_EQ(describe(c.anchors(r.src)), r.want) << r.name << ": " << r.src;
}

TEST(WikiLink, HtmlHrefIsNotEscaped) {
  Converter c;
  // The ampersand reaches the href as it is, while a label is escaped as text. A lone hash has
  // nothing to link to, so its text appears without an anchor.
  EXPECT_EQ(c.html("[[R&D|x]]"), "<p><a href=\"R&D.html\">x</a></p>\n");
  EXPECT_EQ(c.html("[[#]]"), "<p>#</p>\n");
  EXPECT_EQ(c.html("[[a|<b>]]"), "<p><a href=\"a.html\">&lt;b&gt;</a></p>\n");
}

TEST(WikiLink, LinesFullOfOpenersStayText) {
  Converter c;
  std::string src;
  // The source holds 20,000 openers and no "]]". If each opener searched the rest of the line for
  // its closer, the work would grow with the square of the length, some 800 million steps here.
  for (int i = 0; i < 20000; ++i) src += "[[a]";
  EXPECT_EQ(describe(c.anchors(src)), "");
  std::string opens(40000, '[');
  EXPECT_EQ(describe(c.anchors(opens)), "");
}

TEST(WikiLink, ResolverErrorStopsTheConversion) {
  Converter c(std::make_shared<FailingResolver>());
  // The quotes in the name show that the message quotes it with escapes, so its end stays
  // recognisable.
  c.m.parse("before [[My \"Note\"]] after", c.doc);
  std::vector<md::Anchor> out;
  Error err = md::readAnchors(c.m, c.doc, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message, "resolve \"My \\\"Note\\\"\": no such page");
  // The resolver's own error is kept as the cause, so callers can still reach it beneath the
  // message that names the page.
  ASSERT_TRUE(err.cause);
  EXPECT_EQ(err.cause->message, "no such page");

  std::string html;
  // Renders the same document without parsing again: the failed read must leave it usable, and
  // both ways out must report the same error.
  err = md::renderHtml(c.m, c.doc, html);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message, "resolve \"My \\\"Note\\\"\": no such page");
}

}  // namespace

namespace {

// Writes nothing; the foreign-node check comes before any output.
class NullWriter final : public md::Writer {
 public:
  void anchorOpen(std::string_view, bool) override {}
  void anchorClose() override {}
  void text(std::string_view) override {}
  void markup(std::string_view) override {}
};

TEST(WikiLink, ForeignNodeIsAnError) {
  md::Markdown m;
  // The kind is registered by hand and no extension is installed, so the parsed document holds no
  // node of this kind, and whatever node the renderer gets is foreign to it.
  uint16_t kind = m.registerKind("WikiLink");
  wikilink::Renderer r(kind, nullptr);
  md::Doc doc;
  m.parse("plain *text*", doc);
  NullWriter w;
  md::RenderStatus st = r.Render(w, doc, 1, true);  // the paragraph
  ASSERT_TRUE(st.err);
  // The status has to say Stop along with the error, and the message names the kind of node that
  // was found.
  EXPECT_EQ(st.status, md::WalkStatus::Stop);
  EXPECT_EQ(st.err.message, "wikilink: unexpected node of type Paragraph");
}

}  // namespace
