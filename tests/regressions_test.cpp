// One case per fault that fuzzing found, each under a heading saying what broke,
// plus the readings that the fuzz cross-checks settled when the other side
// (gumbo) was the one at fault.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "front/front.h"
#include "ignore.h"
#include "markdown/anchors.h"
#include "markdown/markdown.h"
#include "wikilink/extender.h"

// The YAML handler handed an empty view with no storage behind it (a null
// data pointer, as a default-constructed std::string_view has) straight to
// libyaml, whose input setter asserts on a null pointer and aborted the run.
TEST(Regressions, YamlHandlerEmptyViewWithoutStorage) {
  const Result<front::ValueMap> r = front::YAMLHandler(std::string_view());
  EXPECT_FALSE(r.err) << r.err.message;
  EXPECT_TRUE(r.value.empty());
}

// toml++ 3.3.0 reached a spot it marks unreachable when it asked whether a
// non-ASCII character such as "é" is white space, which it does after a
// line-ending backslash in a multi-line string of a valid config.toml
// (undefined behaviour; the sanitizer build stopped on it).
TEST(Regressions, TomlNonAsciiAfterLineEndingBackslash) {
  const std::string doc =
      "ignoreFiles = [\"/a/*\"]\n"
      "note = \"\"\"x \\\n  \xc3\xa9t\xc3\xa9 \xe3\x80\x81\"\"\"\n";
  const std::vector<std::string> got = ignorePatterns(doc);
  EXPECT_EQ(got, std::vector<std::string>{"/a/*"});
}

// Not our fault, but it broke the Markdown cross-check: gumbo reads the digits
// of a numeric reference into an int that overflows, so "&#07777777777" in a
// wiki link's href came back as "q". An HTML5 reader takes every value above
// U+10FFFF as U+FFFD, with or without the ";", and so does the anchor reader.
TEST(Regressions, AnchorReaderHugeNumericReferenceInRawHref) {
  md::Markdown m;
  wikilink::Extender{}.Extend(m);
  md::Doc doc;
  // The last "#" starts the fragment, so the reference stays in the target.
  m.parse("[[a&#07777777777b#f]] [[c&#x110000;d#g]]", doc);
  std::vector<md::Anchor> anchors;
  ASSERT_FALSE(md::readAnchors(m, doc, anchors));
  ASSERT_EQ(anchors.size(), 2u);
  EXPECT_EQ(anchors[0].href, "a\xEF\xBF\xBD" "b.html#f");
  // With the ";" the reference is resolved before escaping.
  EXPECT_EQ(anchors[1].href, "c%EF%BF%BDd.html#g");
}

// Not our fault either: gumbo turns control characters such as U+0085 into
// U+FFFD, which broke the cross-check on "[\u0085](e)". HTML5 keeps them, and
// U+0085 is White_Space, so the anchor's text trims to nothing.
TEST(Regressions, AnchorReaderKeepsControlCharactersAndTrimsNextLine) {
  md::Markdown m;
  wikilink::Extender{}.Extend(m);
  md::Doc doc;
  m.parse("[\xC2\x85](e) [a\xC2\x85\x01](f)", doc);
  std::vector<md::Anchor> anchors;
  ASSERT_FALSE(md::readAnchors(m, doc, anchors));
  ASSERT_EQ(anchors.size(), 2u);
  EXPECT_EQ(anchors[0].text, "");
  EXPECT_EQ(anchors[1].text, "a\xC2\x85\x01");
}
