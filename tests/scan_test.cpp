/*
 * Checks three link scanners and the label normaliser against tables of inputs. The scanners share
 * one signature, so a single runner drives them: it calls the function at a start offset, then
 * compares the returned end and, where a match is expected, the text handed back. Normalising maps
 * one string to another and so has its own loop.
 */
#include "markdown/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr size_t npos = std::string_view::npos;

struct ScanCase {
  const char* name;
  std::string input;
  // Byte offset where scanning starts. The end is counted from the start of the input too: "ab[c
  // d]" scanned at 2 ends at 7, not 5.
  size_t pos;
  size_t end;  // npos: no match
  // Expected text without its delimiters, backslash escapes left as written; ignored when end is
  // npos.
  std::string inner;
};

using ScanFn = size_t (*)(std::string_view, size_t, std::string_view&);

void runScanCases(ScanFn fn, const std::vector<ScanCase>& cases) {
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // This marker appears in the failure message if a scanner that should match leaves its output
    // unset.
    std::string_view inner = "untouched";
    size_t end = fn(c.input, c.pos, inner);
    EXPECT_EQ(end, c.end);
    if (c.end != npos) {
      EXPECT_EQ(std::string(inner), c.inner);
    }
  }
}

TEST(ScanLinkLabel, Table) {
  std::string max(999, 'a');
  std::string tooLong(1000, 'a');
  // The limit counts characters, not bytes: 999 two-byte characters plus two brackets end at 2 *
  // 999 + 2 = 2000 and still match.
  std::string maxMultibyte;
  for (int i = 0; i < 999; i++) maxMultibyte += "\xC3\xA9";
  runScanCases(md::scanLinkLabel, {
      {"simple", "[foo]: x", 0, 5, "foo"},
      {"at offset", "ab[c d]", 2, 7, "c d"},
      {"escaped brackets", "[a\\]b\\[c]", 0, 9, "a\\]b\\[c"},
      {"escaped backslash ends before bracket", "[a\\\\]b]", 0, 5, "a\\\\"},
      {"backslash before letter is literal", "[a\\b]", 0, 5, "a\\b"},
      {"unescaped open bracket", "[a[b]", 0, npos, ""},
      {"no closing bracket", "[abc", 0, npos, ""},
      {"empty", "[]", 0, npos, ""},
      {"only white space", "[ \t\n ]", 0, npos, ""},
      {"spans lines", "[a\nb]", 0, 5, "a\nb"},
      {"999 characters", "[" + max + "]", 0, 1001, max},
      {"1000 characters", "[" + tooLong + "]", 0, npos, ""},
      {"999 two-byte characters", "[" + maxMultibyte + "]", 0, 2000, maxMultibyte},
      {"trailing backslash", "[a\\", 0, npos, ""},
      {"not at a bracket", "foo", 0, npos, ""},
  });
}

// A bare destination ends before an unmatched ")", and an empty one is no match, whereas "<>"
// matches with empty text. In the angle form the end lies past the ">", so "<a b>c" gives 5.
// Parentheses may nest 32 deep, not 33.
TEST(ScanLinkDestination, Table) {
  runScanCases(md::scanLinkDestination, {
      {"bare", "/url \"t\"", 0, 4, "/url"},
      {"bare up to closing paren", "/u)x", 0, 2, "/u"},
      {"balanced parens", "a(b(c))d)", 0, 8, "a(b(c))d"},
      {"unbalanced open paren", "a(b", 0, npos, ""},
      {"escaped parens", "a\\(b\\)c)", 0, 7, "a\\(b\\)c"},
      {"stops at control character", "a\x01" "b", 0, 1, "a"},
      {"stops at tab", "a\tb", 0, 1, "a"},
      {"empty bare", " x", 0, npos, ""},
      {"empty bare at paren", ")", 0, npos, ""},
      {"angle", "<a b>c", 0, 5, "a b"},
      {"angle empty", "<>", 0, 2, ""},
      {"angle escaped brackets", "<a\\>b\\<c>", 0, 9, "a\\>b\\<c"},
      {"angle unescaped open", "<a<b>", 0, npos, ""},
      {"angle line ending", "<a\nb>", 0, npos, ""},
      {"angle carriage return", "<a\rb>", 0, npos, ""},
      {"angle unclosed", "<abc", 0, npos, ""},
      {"angle with parens", "<a(b>", 0, 5, "a(b"},
      {"32 deep", std::string(32, '(') + std::string(32, ')'), 0, 64,
       std::string(32, '(') + std::string(32, ')')},
      {"33 deep", std::string(33, '(') + std::string(33, ')'), 0, npos, ""},
      {"non-ASCII kept", "caf\xC3\xA9 x", 0, 5, "caf\xC3\xA9"},
      {"offset", "](/u)", 2, 4, "/u"},
  });
}

TEST(ScanLinkTitle, Table) {
  runScanCases(md::scanLinkTitle, {
      {"double quotes", "\"a b\")", 0, 5, "a b"},
      {"single quotes", "'a\"b'", 0, 5, "a\"b"},
      {"parens", "(a 'b')", 0, 7, "a 'b'"},
      {"escaped quote", "\"a\\\"b\"", 0, 6, "a\\\"b"},
      {"escaped paren", "(a\\)b\\(c)", 0, 9, "a\\)b\\(c"},
      {"paren form rejects open paren", "(a(b)", 0, npos, ""},
      {"spans lines", "'a\nb'", 0, 5, "a\nb"},
      {"empty", "\"\"", 0, 2, ""},
      {"unclosed", "\"abc", 0, npos, ""},
      {"not a title", "abc", 0, npos, ""},
      {"trailing backslash", "\"a\\", 0, npos, ""},
  });
}

// Escapes are not resolved, so "a\]b" keeps its backslash. A byte that is not valid UTF-8 passes
// through while its neighbours still fold. Some literals are split because a hex escape takes
// every hex digit after it: "\x84b" would be one escape.
TEST(NormalizeLabel, Table) {
  struct Case {
    const char* name;
    std::string input, expected;
  };
  const std::vector<Case> cases = {
      {"ASCII case", "Foo BAR", "foo bar"},
      {"collapse and trim", " \t a \n\r\n  b\t ", "a b"},
      {"only spaces", "   ", ""},
      {"Unicode case fold", "\xC3\x84" "b", "\xC3\xA4" "b"},          // Ä -> ä
      {"full case folding", "Stra\xC3\x9F" "e", "strasse"},          // ß -> ss
      {"Greek capital", "\xCE\x91\xCE\x93\xCE\x91", "\xCE\xB1\xCE\xB3\xCE\xB1"},
      {"invalid bytes kept", "a\xFF" "B", "a\xFF" "b"},
      {"punctuation kept", "a\\]b", "a\\]b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(md::normalizeLabel(c.input), c.expected);
  }
}

}  // namespace
