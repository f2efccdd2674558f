#include "parse.h"

#include <gtest/gtest.h>

#include <random>

#include "commonmark_examples.h"
#include "markdown/anchors.h"
#include "util.h"
#include "wikilink/extender.h"
#include "write.h"

namespace {

struct Converter {
  md::Markdown m;
  Converter() {
    wikilink::Extender ext;
    ext.Extend(m);
  }
};

// Link extraction reads a note block by block; reading the whole tree at
// once must find the very same anchors.
std::vector<Link> wholeTree(const md::Markdown& m, const std::string& text, const std::string& source) {
  md::Doc doc;
  m.parse(text, doc);
  std::vector<md::Anchor> anchors;
  EXPECT_FALSE(md::readAnchors(m, doc, anchors));
  std::vector<Link> links;
  for (md::Anchor& a : anchors) links.push_back(Link{source, processTarget(a.href), a.text});
  return links;
}

std::vector<Link> blockByBlock(const md::Markdown& m, const std::string& text, const std::string& source,
                               ParseScratch& s) {
  std::vector<Link> links;
  EXPECT_FALSE(parse(m, text, source, s, links));
  return links;
}

TEST(Parse, BlockByBlockFindsWhatTheWholeTreeFinds) {
  Converter c;
  ParseScratch s;
  std::vector<CommonMarkExample> examples = loadCommonMarkExamples();
  ASSERT_EQ(examples.size(), 652u);
  for (const CommonMarkExample& ex : examples) {
    EXPECT_EQ(blockByBlock(c.m, ex.markdown, "/s", s), wholeTree(c.m, ex.markdown, "/s")) << ex.number;
  }
  const char* pieces[] = {"[a](b.md)", "[[w|x]]", "[r]", "\n\n[r]: /u\n\n", "*e*", "`c`", "<http://x>",
                          "\n", "\n\n", "> ", "- ", "# ", "[", "]", "(", ")", "![i](j)", "&amp;", "\\"};
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    EXPECT_EQ(blockByBlock(c.m, text, "/s", s), wholeTree(c.m, text, "/s")) << text;
  }
}

// The packed list of kept links, built link by link from the whole tree.
LinkList keptByTheSteps(const md::Markdown& m, const std::string& text, const std::string& source) {
  LinkList list;
  for (const Link& l : wholeTree(m, text, source)) {
    if (keepsTarget(l.Target)) appendLink(list, l.Source, l.Target, l.Text);
  }
  return list;
}

void expectSameList(const LinkList& got, const LinkList& want, const std::string& text) {
  ASSERT_EQ(got.null, want.null) << text;
  ASSERT_EQ(got.count, want.count) << text;
  ASSERT_EQ(got.blocks.size(), want.blocks.size()) << text;
  for (size_t b = 0; b < got.blocks.size(); ++b) {
    const LinkBlock& g = got.blocks[b];
    const LinkBlock& w = want.blocks[b];
    EXPECT_EQ(g.source, w.source) << text;
    EXPECT_EQ(g.sourceJson, w.sourceJson) << text;
    ASSERT_EQ(g.entries.size(), w.entries.size()) << text;
    for (size_t e = 0; e < g.entries.size(); ++e) {
      EXPECT_EQ(g.targetJson(e), w.targetJson(e)) << text;
      EXPECT_EQ(g.textJson(e), w.textJson(e)) << text;
      EXPECT_EQ(g.targetKey(e), w.targetKey(e)) << text;
    }
  }
}

// One scratch serves note after note: nothing of a note (a key, a staged
// link) may reach the next one's list.
// A definition's title never reaches a link, so a long one resolves at
// every use; a long destination, copied into every link, is still bounded.
TEST(Parse, ReferenceUsesAreBoundedByTheirDestinationsAlone) {
  Converter c;
  ParseScratch s;
  auto uses = [](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += "[r] ";
    return t;
  };
  // 1,000 uses of a 20,000-byte title: 20 MB, past what the note's size
  // allows for expansions.
  std::string text = "[r]: n.md \"" + std::string(20000, 'A') + "\"\n\n" + uses(1000);
  std::vector<Link> links = blockByBlock(c.m, text, "/s", s);
  ASSERT_EQ(links.size(), 1000u);
  EXPECT_EQ(links.back(), (Link{"/s", "/n", "r"}));
  text = "[r]: " + std::string(1 << 20, 'x') + ".md\n\n" + uses(40);
  const size_t kept = blockByBlock(c.m, text, "/s", s).size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 40u);
}

TEST(Parse, KeptLinksOfNoteAfterNote) {
  Converter c;
  ParseScratch s;
  const char* pieces[] = {"[a](b.md)", "[[w|x]]", "[[Long Name With Spaces And More Words|y]]", "[m](a%zz)",
                          "[h](http://x/y)", "[p](pic.png)", "[q](/abs/k.md)", "[\"t\"](k%20l.html#f)",
                          "<http://x>", "\n\n", "text "};
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    const std::string source = "/note-" + std::to_string(round % 7);
    NoteLinks out;
    ASSERT_FALSE(parseKept(c.m, text, source, s, out)) << text;
    expectSameList(out.kept, keptByTheSteps(c.m, text, source), text);
  }
}

TEST(Parse, DisplayPath) {
  EXPECT_EQ(displayPath("content/notes/My Note.md", "content"), "/notes/My Note");
  EXPECT_EQ(displayPath("content.md", "content"), "");
  EXPECT_EQ(displayPath("c/x.md", "./c/"), "c/x");
}

}  // namespace
