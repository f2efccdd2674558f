/*
 * Tests the Markdown parser through its extension points and through the trees it builds. Small
 * parsers and renderers defined here are registered first, and the tests then look at the tables
 * that result or parse text into a Doc. Helpers reduce a Doc to a list of strings, taken from its
 * links or its custom nodes, for easy comparison. The reference tests cover the table of
 * definitions itself, its use within one note, and the limit on expansion. The last test shares
 * one configured Markdown between threads while each thread keeps its own Doc.
 */
#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Declines every input by returning kNone. The table tests need only its address and its trigger,
// in which each byte is a separate trigger.
class NullParser : public md::InlineParser {
 public:
  explicit NullParser(std::string trig) : trig_(std::move(trig)) {}
  std::string_view trigger() const override { return trig_; }
  md::NodeId parse(md::InlineInput&, size_t&) override { return md::kNone; }

 private:
  std::string trig_;
};

// Registers, for each kind it names, a function that records its own tag.
class TagRenderer : public md::NodeRenderer {
 public:
  TagRenderer(std::vector<uint16_t> kinds, std::string tag) : kinds_(std::move(kinds)), tag_(std::move(tag)) {}
  void registerFuncs(md::RendererRegistry& reg) override {
    for (uint16_t k : kinds_) {
      // The lambda captures a copy of the tag, so the registered function does not depend on this
      // renderer staying alive.
      std::string tag = tag_;
      reg.registerFunc(k, [tag](md::Writer& w, const md::Doc&, md::NodeId, bool) {
        w.markup(tag);
        return md::RenderStatus{};
      });
    }
  }

 private:
  std::vector<uint16_t> kinds_;
  std::string tag_;
};

// Keeps only what arrives through markup, the one call TagRenderer makes; the rest is dropped.
class StringWriter : public md::Writer {
 public:
  void anchorOpen(std::string_view, bool) override {}
  void anchorClose() override {}
  void text(std::string_view) override {}
  void markup(std::string_view s) override { out.append(s); }
  std::string out;
};

// Shows which renderer won a kind by running its function and returning the tag it wrote, or
// "none" when the kind has no function. The node and the document passed do not matter, because
// the tag functions ignore them.
std::string callRenderer(const md::Markdown& m, uint16_t kind) {
  const md::NodeRenderFunc* fn = m.renderFunc(kind);
  if (!fn) return "none";
  StringWriter w;
  md::Doc doc;
  doc.clear();
  (*fn)(w, doc, 0, true);
  return w.out;
}

// Registering a name again returns the number it already has, and a number that was never given
// out has an empty name.
TEST(Markdown, RegisterKind) {
  md::Markdown m;
  uint16_t a = m.registerKind("WikiLink");
  uint16_t b = m.registerKind("Other");
  EXPECT_NE(a, b);
  EXPECT_EQ(m.registerKind("WikiLink"), a);
  EXPECT_EQ(m.kindName(a), "WikiLink");
  EXPECT_EQ(m.kindName(b), "Other");
  EXPECT_EQ(m.kindName(999), "");
}

TEST(Markdown, InlineTableMergesPriorities) {
  md::Markdown m;
  auto first = std::make_unique<NullParser>("[<");
  auto second = std::make_unique<NullParser>("[");
  auto third = std::make_unique<NullParser>("x");
  // Ownership moves into m below, so the addresses are taken first. They serve only for
  // comparison.
  md::InlineParser* p1 = first.get();
  md::InlineParser* p2 = second.get();
  md::InlineParser* p3 = third.get();
  m.addInlineParser(std::move(first), 199);
  m.addInlineParser(std::move(second), 199);
  m.addInlineParser(std::move(third), 350);

  struct Want {
    int priority;
    md::InlineParser* parser;
  };
  // A failed ASSERT leaves only this lambda, so the checks for other bytes still run. The size
  // check comes first because the loop indexes got by the length of want.
  auto check = [&](unsigned char c, const std::vector<Want>& want) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c)));
    const auto& got = m.inlineEntries(c);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].priority, want[i].priority);
      EXPECT_EQ(got[i].parser, want[i].parser);
    }
  };
  // A null parser marks a built-in entry. Entries run from low to high priority number, and p1
  // stays before p2 at 199 because it was added first.
  check('[', {{199, p1}, {199, p2}, {md::kPriorityLink, nullptr}});
  check('<', {{199, p1}, {md::kPriorityAutolink, nullptr}, {md::kPriorityRawHtml, nullptr}});
  check('x', {{350, p3}});
  check('`', {{md::kPriorityCodeSpan, nullptr}});
  check('*', {{md::kPriorityEmphasis, nullptr}});
  check('!', {{md::kPriorityLink, nullptr}});
  check('a', {});
}

TEST(Markdown, EqualPriorityGoesAfterBuiltin) {
  md::Markdown m;
  auto p = std::make_unique<NullParser>("`");
  md::InlineParser* raw = p.get();
  m.addInlineParser(std::move(p), md::kPriorityCodeSpan);
  const auto& got = m.inlineEntries('`');
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].parser, nullptr);
  EXPECT_EQ(got[1].parser, raw);
}

// The lowest number wins whatever the order of adding: for kind a, "early" at 100 replaces "late"
// at 300, though it comes second.
TEST(Markdown, LowerPriorityRendererWins) {
  md::Markdown m;
  uint16_t a = m.registerKind("A");
  uint16_t b = m.registerKind("B");
  uint16_t c = m.registerKind("C");
  m.addNodeRenderer(std::make_unique<TagRenderer>(std::vector<uint16_t>{a, b}, "late"), 300);
  m.addNodeRenderer(std::make_unique<TagRenderer>(std::vector<uint16_t>{a}, "early"), 100);
  m.addNodeRenderer(std::make_unique<TagRenderer>(std::vector<uint16_t>{b}, "same"), 300);
  EXPECT_EQ(callRenderer(m, a), "early");
  EXPECT_EQ(callRenderer(m, b), "late");  // equal priority: the first stays
  EXPECT_EQ(callRenderer(m, c), "none");
}

// The Link nodes of a document, as "dest|title" (title only when given).
std::vector<std::string> links(const md::Doc& doc) {
  std::vector<std::string> out;
  md::WalkEvent ev;
  for (md::Walker w(doc, 0); w.next(ev);) {
    const md::Node& n = doc.nodes[ev.node];
    // The walker also reports leaving a node, so without the entering test a link could be listed
    // twice.
    if (!ev.entering || n.kind != md::Kind::Link) continue;
    std::string s(doc.str(n.a));
    // The flag, not the text, decides whether a title was given, so an empty title would still
    // show as a trailing bar.
    if (n.flags & md::kHasTitle) s.append("|").append(doc.str(n.b));
    out.push_back(s);
  }
  return out;
}

// The table of definitions across many growths: every label is found with
// its own definition, the first one of a label stays, and labels never
// added, also those that share a prefix or differ in one byte, are not found.
TEST(Markdown, RefMapKeepsTheFirstDefinitionOfEachLabel) {
  md::RefMap refs;
  EXPECT_TRUE(refs.empty());
  EXPECT_EQ(refs.find("a"), nullptr);
  constexpr int kLabels = 20000;
  // Built piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string.
  auto text = [](const char* head, int i) {
    std::string s = head;
    s += std::to_string(i);
    return s;
  };
  for (int i = 0; i < kLabels; ++i) {
    ASSERT_TRUE(refs.add(text("label ", i), md::RefDef{text("/", i), "", false})) << i;
  }
  // Offers every seventh label again with another destination and a title. The add must return
  // false, and the loop further down proves that the first definition was left untouched.
  for (int i = 0; i < kLabels; i += 7) {
    EXPECT_FALSE(refs.add(text("label ", i), md::RefDef{"/again", "t", true})) << i;
  }
  EXPECT_EQ(refs.size(), size_t{kLabels});
  for (int i = 0; i < kLabels; ++i) {
    const md::RefDef* def = refs.find(text("label ", i));
    ASSERT_NE(def, nullptr) << i;
    EXPECT_EQ(def->dest, text("/", i));
    EXPECT_FALSE(def->hasTitle);
  }
  // Lookup compares exact bytes: case, a trailing space or a leading zero makes a different label.
  // Label 20000 is one past the last one added, 19999.
  for (const char* absent : {"", "label", "label ", "label -1", "label 20000", "label 1 ", "Label 1", "label 01"}) {
    EXPECT_EQ(refs.find(absent), nullptr) << absent;
  }
}

// Definitions may follow their uses, and a use inside a block quote sees them too. [y][] finds
// [Y], so case is ignored when parsing even though RefMap itself compares exactly.
TEST(Markdown, ParseUsesDefinitionsOfTheSameNoteOnly) {
  md::Markdown m;
  md::Doc doc;
  m.parse("> [x] and [y][]\n\n[x]: /u 't'\n[Y]: </v w>\n", doc);
  EXPECT_EQ(links(doc), (std::vector<std::string>{"/u|t", "/v w"}));
  m.parse("[x]\n", doc);  // the same Doc, a new note: nothing carries over
  EXPECT_TRUE(links(doc).empty());
  EXPECT_EQ(doc.nodes[0].kind, md::Kind::Document);
}

// Forty uses of a destination of 1,048,576 bytes would expand a source of about 1 MiB to about 40
// MiB. Some uses must resolve and some must not; the exact number is left open.
TEST(Markdown, ReferenceBudgetBoundsExpansion) {
  md::Markdown m;
  md::Doc doc;
  std::string dest(1 << 20, 'x');
  std::string src = "[a]: " + dest + "\n\n";
  for (int i = 0; i < 40; ++i) src += "[a] ";
  m.parse(src, doc);
  size_t n = links(doc).size();
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, 40u);
}

// Turns "[[x]]" into a custom node, as the wiki-link extension does.
class PairParser : public md::InlineParser {
 public:
  explicit PairParser(uint16_t kind) : kind_(kind) {}
  std::string_view trigger() const override { return "["; }
  // Returns kNone to decline, or the new node with consumed set to the number of bytes taken,
  // counted from in.pos.
  md::NodeId parse(md::InlineInput& in, size_t& consumed) override {
    std::string_view rest = in.text.substr(in.pos);
    size_t stop = rest.find("]]");
    // Every refusal comes before the first append, so declining leaves no stray nodes. With "[["
    // in front, a stop of 2 means an empty pair, "[[]]".
    if (rest.substr(0, 2) != "[[" || stop == std::string_view::npos || stop == 2) return md::kNone;
    // Created without a parent; the node gets its place in the tree after this method returns it.
    md::NodeId id = in.doc.append(md::kNone, md::Kind::Custom);
    in.doc.nodes[id].custom = kind_;
    md::NodeId t = in.doc.append(id, md::Kind::Text);
    in.doc.nodes[t].a = in.doc.putExtra(rest.substr(2, stop - 2));
    // Counts the closing brackets as well: for "[[w]]" stop is 3 and consumed is 5.
    consumed = stop + 2;
    return id;
  }

 private:
  uint16_t kind_;
};

std::vector<std::string> customTexts(const md::Doc& doc) {
  std::vector<std::string> out;
  for (const md::Node& n : doc.nodes) {
    // Scans storage rather than walking the tree, so nodes that were never attached must be
    // skipped. It relies on the first child being the Text node that PairParser adds.
    if (n.kind == md::Kind::Custom && n.parent != md::kNone) out.emplace_back(doc.str(doc.nodes[n.first].a));
  }
  return out;
}

TEST(Markdown, ExtensionRunsInEveryInlineBlock) {
  md::Markdown m;
  // Priority 199 puts the parser ahead of the built-in link parser, which shares the "[" trigger.
  m.addInlineParser(std::make_unique<PairParser>(m.registerKind("Pair")), 199);
  md::Doc doc;
  m.parse("# [[h]]\n\n- *[[e]]*\n\n```\n[[code]]\n```\n\n`[[span]]` [[p]]\n", doc);
  // Heading, emphasis in a list item and paragraph yield nodes; the fenced block and the code span
  // keep their brackets as text.
  EXPECT_EQ(customTexts(doc), (std::vector<std::string>{"h", "e", "p"}));
}

TEST(Markdown, ParseOnSeveralThreads) {
  md::Markdown m;
  m.addInlineParser(std::make_unique<PairParser>(m.registerKind("Pair")), 199);
  std::string src;
  for (int i = 0; i < 200; ++i) {
    std::string n = std::to_string(i);
    src.append("*a* [[w").append(n).append("]] [l](/u").append(n).append(")\n");
  }
  md::Doc one;
  m.parse(src, one);
  std::vector<std::string> want = links(one);
  ASSERT_EQ(want.size(), 200u);
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index t is captured by value because the loop changes it while threads run.
    threads.emplace_back([&, t] {
      md::Doc doc;
      // Parsing into the same Doc again and again also checks that it is reset: leftovers would
      // change the final list.
      for (int k = 0; k < 20; ++k) m.parse(src, doc);
      got[t] = links(doc);
    });
  }
  for (std::thread& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

}  // namespace
