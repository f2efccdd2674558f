// The HTML renderer on trees built by hand: what the CommonMark examples do
// not show (raw HTML omitted by default, unsafe destinations, destination
// preparation, extension nodes).
#include "markdown/html.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using md::Doc;
using md::Kind;
using md::NodeId;

// Builds trees without holding references into Doc::nodes across appends.
struct Builder {
  Doc doc;
  // The tests hang their top-level blocks from node 0, so clear() has to run before the first add.
  Builder() { doc.clear(); }
  // What a and b hold depends on the kind: destination and title for links and images, content and
  // info string for code blocks, mode and href for the custom nodes below. The node is looked up
  // by id again for each store, after both putExtra calls have returned.
  NodeId add(NodeId parent, Kind kind, std::string_view a = {}, std::string_view b = {},
             uint32_t flags = 0) {
    NodeId id = doc.append(parent, kind);
    md::Span sa = doc.putExtra(a);
    md::Span sb = doc.putExtra(b);
    doc.nodes[id].a = sa;
    doc.nodes[id].b = sb;
    doc.nodes[id].flags = flags;
    return id;
  }
  NodeId para() { return add(0, Kind::Paragraph); }
  // A paragraph holding one link (or image) with the text "t".
  void link(std::string_view dest, Kind kind = Kind::Link, uint32_t flags = 0,
            std::string_view title = {}) {
    NodeId l = add(para(), kind, dest, title, flags);
    add(l, Kind::Text, "t");
  }
};

// A render error counts as a non-fatal failure, and the text written so far is still returned. The
// failing-node case therefore calls md::renderHtml itself, because there the error is the expected
// outcome.
std::string render(const md::Markdown& m, const Doc& doc) {
  std::string out;
  Error err = md::renderHtml(m, doc, out);
  EXPECT_FALSE(err) << err.message;
  return out;
}

// One tree is rendered twice with only the option changed: raw HTML stays in the tree and is left
// out while rendering. The block placeholder ends its line, while the inline one sits between a
// and b without a break.
TEST(Html, RawHtmlOmittedUnlessAsked) {
  Builder b;
  b.add(0, Kind::HtmlBlock, "<div>\n<b>x</b>\n");
  NodeId p = b.para();
  b.add(p, Kind::Text, "a");
  b.add(p, Kind::HtmlInline, "<span class=\"q\">");
  b.add(p, Kind::Text, "b");
  md::Markdown m;
  EXPECT_EQ(render(m, b.doc),
            "<!-- raw HTML omitted -->\n<p>a<!-- raw HTML omitted -->b</p>\n");
  m.options.unsafeHtml = true;
  EXPECT_EQ(render(m, b.doc), "<div>\n<b>x</b>\n<p>a<span class=\"q\">b</p>\n");
}

TEST(Html, Destinations) {
  struct Row {
    const char* name;
    const char* dest;
    uint32_t flags;
    const char* href;
  };
  // Backslash escapes and references are resolved first, then the result is percent-encoded and
  // HTML-escaped. A percent sign followed by two hex digits is kept, as in 50%25.md, while %zz
  // becomes %25zz. The two UTF-8 bytes of the accented letter are encoded one by one. With
  // kAutolink the first step is skipped, so the backslash itself comes out as %5C.
  const Row rows[] = {
      {"plain", "https://site", 0, "https://site"},
      {"javascript", "javascript:alert(1)", 0, ""},
      {"vbscript", "vbscript:x", 0, ""},
      {"file", "file:///etc/passwd", 0, ""},
      {"data text", "data:text/plain,x", 0, ""},
      {"data svg", "data:image/svg+xml,x", 0, ""},
      {"data png", "data:image/png;base64,AA", 0, "data:image/png;base64,AA"},
      {"case matters", "JavaScript:x", 0, "JavaScript:x"},
      {"empty", "", 0, ""},
      {"space", "my note.md", 0, "my%20note.md"},
      {"valid percent", "50%25.md", 0, "50%25.md"},
      {"bare percent", "100%.md", 0, "100%25.md"},
      {"bad percent", "%zz.md", 0, "%25zz.md"},
      {"backslash escape", "a\\_b.md", 0, "a_b.md"},
      {"named reference", "a&amp;b.md", 0, "a&amp;b.md"},
      {"numeric reference", "a&#47;b", 0, "a/b"},
      {"leading zero", "a&#065;", 0, "aA"},
      {"unknown name stays", "a&bogus;b", 0, "a&amp;bogus;b"},
      {"utf-8", "caf\xC3\xA9.md", 0, "caf%C3%A9.md"},
      {"brackets", "x[1].md", 0, "x%5B1%5D.md"},
      {"quote and angle", "a\"<>b", 0, "a%22%3C%3Eb"},
      {"autolink keeps escapes", "http://a\\_b&amp;c", md::kAutolink,
       "http://a%5C_b&amp;amp;c"},
      {"autolink is never unsafe", "javascript:x", md::kAutolink, "javascript:x"},
      {"e-mail autolink", "mailto:a+b@c.d", md::kAutolink | md::kEmailAutolink,
       "mailto:a+b@c.d"},
  };
  md::Markdown m;
  for (const Row& r : rows) {
    // A fresh tree for each row keeps the output to a single paragraph.
    Builder b;
    b.link(r.dest, Kind::Link, r.flags);
    EXPECT_EQ(render(m, b.doc), std::string("<p><a href=\"") + r.href + "\">t</a></p>\n") << r.name;
  }
  Builder img;
  img.link("javascript:x", Kind::Image);
  EXPECT_EQ(render(m, img.doc), "<p><img src=\"\" alt=\"t\" /></p>\n");
  // Options take effect at render time, so the same tree gives an empty src before this line and
  // the full destination after it.
  m.options.keepUnsafeDestinations = true;
  EXPECT_EQ(render(m, img.doc), "<p><img src=\"javascript:x\" alt=\"t\" /></p>\n");
}

TEST(Html, TitlesAndImageDescriptions) {
  md::Markdown m;
  Builder b;
  NodeId p = b.para();
  // The title holds backslash escapes and references. Both are resolved before the attribute is
  // escaped, so a quote ends up as a quote entity with no backslash left.
  NodeId l = b.add(p, Kind::Link, "/u", "a \\\"b\\\" &amp; &lt;", md::kHasTitle);
  b.add(l, Kind::Text, "x");
  // The flag announces a title, but an empty one writes no title attribute.
  NodeId empty = b.add(p, Kind::Link, "/v", "", md::kHasTitle);
  b.add(empty, Kind::Text, "y");
  // The alt text collects the plain text of all descendants in order: "a ", the emphasised text in
  // escaped form, a newline for the soft break, c from the code span, nothing from the raw HTML
  // and d from the nested link.
  NodeId img = b.add(p, Kind::Image, "i.png", "t", md::kHasTitle);
  b.add(img, Kind::Text, "a ");
  NodeId em = b.add(img, Kind::Emph);
  b.add(em, Kind::Text, "<b>");
  b.add(img, Kind::SoftBreak);
  b.add(img, Kind::Code, "c");
  b.add(img, Kind::HtmlInline, "<i>");
  NodeId inner = b.add(img, Kind::Link, "/w");
  b.add(inner, Kind::Text, "d");
  EXPECT_EQ(render(m, b.doc),
            "<p><a href=\"/u\" title=\"a &quot;b&quot; &amp; &lt;\">x</a>"
            "<a href=\"/v\">y</a>"
            "<img src=\"i.png\" alt=\"a &lt;b&gt;\ncd\" title=\"t\" /></p>\n");
}

TEST(Html, Blocks) {
  md::Markdown m;
  Builder b;
  NodeId h = b.add(0, Kind::Heading);
  // For a heading n is the level; for the ordered list below it is the start number.
  b.doc.nodes[h].n = 2;
  b.add(h, Kind::Text, "H");
  // In a tight list the paragraph writes no tags of its own, so its text follows the li tag
  // directly. The second list has no flags and comes out as a bullet list with its paragraph
  // wrapped.
  NodeId list = b.add(0, Kind::List, {}, {}, md::kOrdered | md::kTight);
  b.doc.nodes[list].n = 3;
  NodeId item = b.add(list, Kind::Item);
  NodeId p = b.add(item, Kind::Paragraph);
  b.add(p, Kind::Text, "a");
  b.add(p, Kind::LineBreak);
  b.add(p, Kind::Text, "b");
  b.add(list, Kind::Item);
  NodeId loose = b.add(0, Kind::List);
  NodeId item2 = b.add(loose, Kind::Item);
  NodeId p2 = b.add(item2, Kind::Paragraph);
  b.add(p2, Kind::Text, "c");
  // Only the first word of the info string names the language: the leading space is skipped, the
  // escaped plus is resolved to rust+x, and the rest is dropped.
  b.add(item2, Kind::CodeBlock, "x < y\n", " rust\\+x &amp; more", md::kFenced);
  b.add(0, Kind::ThematicBreak);
  NodeId q = b.add(0, Kind::BlockQuote);
  b.add(q, Kind::CodeBlock, "z\n");
  EXPECT_EQ(render(m, b.doc),
            "<h2>H</h2>\n<ol start=\"3\">\n<li>a<br />\nb</li>\n<li></li>\n</ol>\n"
            "<ul>\n<li>\n<p>c</p>\n<pre><code class=\"language-rust+x\">x &lt; y\n</code></pre>\n"
            "</li>\n</ul>\n<hr />\n<blockquote>\n<pre><code>z\n</code></pre>\n</blockquote>\n");
}

// An extension node whose behaviour the test chooses through its text.
class TestRenderer : public md::NodeRenderer {
 public:
  explicit TestRenderer(uint16_t kind) : kind_(kind) {}
  // The callback runs once on entering a node and once on leaving it. The modes "fail" and "stop"
  // are tested before that distinction, so they end the walk at the first visit.
  void registerFuncs(md::RendererRegistry& reg) override {
    reg.registerFunc(kind_, [](md::Writer& w, const Doc& doc, NodeId id,
                               bool entering) -> md::RenderStatus {
      std::string_view mode = doc.str(doc.nodes[id].a);
      std::string_view href = doc.str(doc.nodes[id].b);
      if (mode == "fail") return {md::WalkStatus::Stop, Error::make("bad node")};
      if (mode == "stop") return {md::WalkStatus::Stop, {}};
      if (entering) {
        // With true the href is HTML-escaped; with false it is written exactly as given, so the
        // caller must have escaped it already.
        w.anchorOpen(href, mode == "escaped");
        w.markup("<span>");
        w.text("<&>");
        w.markup("</span>");
        // Skipping the children does not skip the leaving call, which is why the expected output
        // for "skip" still has its closing tag.
        if (mode == "skip") return {md::WalkStatus::SkipChildren, {}};
      } else {
        w.anchorClose();
      }
      return {};
    });
  }

 private:
  uint16_t kind_;
};

TEST(Html, ExtensionNodes) {
  md::Markdown m;
  uint16_t kind = m.registerKind("Test");
  uint16_t bare = m.registerKind("NoRenderer");
  m.addNodeRenderer(std::make_unique<TestRenderer>(kind), 100);

  Builder b;
  NodeId p = b.para();
  auto node = [&](std::string_view mode, std::string_view href, uint16_t k) {
    NodeId c = b.add(p, Kind::Custom, mode, href);
    b.doc.nodes[c].custom = k;
    b.add(c, Kind::Text, "child");
  };
  node("raw", "a&amp;b\"", kind);
  node("escaped", "a&amp;b\"", kind);
  node("skip", "s", kind);
  // A kind with no renderer writes nothing for itself, but its children are still rendered.
  node("any", "", bare);
  EXPECT_EQ(render(m, b.doc),
            "<p><a href=\"a&amp;b\"\"><span>&lt;&amp;&gt;</span>child</a>"
            "<a href=\"a&amp;amp;b&quot;\"><span>&lt;&amp;&gt;</span>child</a>"
            "<a href=\"s\"><span>&lt;&amp;&gt;</span></a>child</p>\n");

  // Inside an image description only the text of an extension node remains.
  Builder img;
  NodeId ip = img.para();
  NodeId image = img.add(ip, Kind::Image, "i.png");
  NodeId c = img.add(image, Kind::Custom, "raw", "h");
  img.doc.nodes[c].custom = kind;
  EXPECT_EQ(render(m, img.doc), "<p><img src=\"i.png\" alt=\"&lt;&amp;&gt;\" /></p>\n");

  Builder stop;
  NodeId sp = stop.para();
  stop.add(sp, Kind::Text, "before");
  NodeId s = stop.add(sp, Kind::Custom, "stop");
  stop.doc.nodes[s].custom = kind;
  stop.add(sp, Kind::Text, "after");
  // Stop without an error ends the output where it stands: the paragraph is not closed and render
  // sees no failure.
  EXPECT_EQ(render(m, stop.doc), "<p>before");

  Builder fail;
  NodeId fp = fail.para();
  fail.add(fp, Kind::Text, "before");
  NodeId f = fail.add(fp, Kind::Custom, "fail");
  fail.doc.nodes[f].custom = kind;
  std::string out;
  // The error reaches the caller unchanged, and what was written before the failing node stays in
  // out.
  Error err = md::renderHtml(m, fail.doc, out);
  EXPECT_TRUE(err);
  EXPECT_EQ(err.message, "bad node");
  EXPECT_EQ(out, "<p>before");
}

}  // namespace
