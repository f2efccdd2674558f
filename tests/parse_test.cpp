#include "parse.h"

#include <gtest/gtest.h>

#include <random>

#include "commonmark_examples.h"
#include "markdown/anchors.h"
#include "util.h"
#include "wikilink/extender.h"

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

TEST(Parse, DisplayPath) {
  EXPECT_EQ(displayPath("content/notes/My Note.md", "content"), "/notes/My Note");
  EXPECT_EQ(displayPath("content.md", "content"), "");
  EXPECT_EQ(displayPath("c/x.md", "./c/"), "c/x");
}

}  // namespace
