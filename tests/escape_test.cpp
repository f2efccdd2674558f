/*
 * Checks the md helpers that decode character references, undo backslash escapes, find special
 * bytes, and escape text for link destinations and HTML. Lookups return their answer, while the
 * append functions add to a string the caller owns, so their tests start from a non-empty string
 * to catch one that overwrites it. Apart from the byte search, each test walks a table or list and
 * prints the failing entry.
 */
#include "markdown/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "markdown/bytes.h"

namespace {

// Texts are std::string because some rows hold a NUL byte: std::string("a\0b", 3) keeps all three
// bytes, where a plain literal would be cut after the first.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// An empty result is the only sign of an unknown name. Matching is exact and case-sensitive, so
// "NotEqualTild" finds nothing, and one name may give two code points, so callers cannot assume a
// single character.
TEST(Escape, LookupEntity) {
  const Case rows[] = {
      {"amp", "amp", "&"},
      {"upper AMP", "AMP", "&"},
      {"copy", "copy", "\xC2\xA9"},
      {"two code points", "NotEqualTilde", "\xE2\x89\x82\xCC\xB8"},
      {"two code points nGt", "nGt", "\xE2\x89\xAB\xE2\x83\x92"},
      {"astral", "Afr", "\xF0\x9D\x94\x84"},
      {"longest name", "CounterClockwiseContourIntegral", "\xE2\x88\xB3"},
      {"first in byte order", "AElig", "\xC3\x86"},
      {"last in byte order", "zwnj", "\xE2\x80\x8C"},
      {"quot", "quot", "\""},
      {"case matters", "Copy", ""},
      {"unknown", "notanentity", ""},
      {"with semicolon", "amp;", ""},
      {"empty", "", ""},
      {"prefix of a name", "NotEqualTild", ""},
  };
  for (const Case& r : rows) EXPECT_EQ(md::lookupEntity(r.input), r.expected) << r.name;
}

TEST(Escape, LegacyEntities) {
  for (const char* name : {"amp", "AMP", "lt", "gt", "quot", "copy", "reg", "not", "nbsp", "yuml", "AElig"}) {
    EXPECT_TRUE(md::isLegacyEntity(name)) << name;
  }
  for (const char* name : {"apos", "hellip", "NotEqualTilde", "Copy", "ampx", ""}) {
    EXPECT_FALSE(md::isLegacyEntity(name)) << name;
  }
}

// Returns the bytes read, counting '&' and ';', or 0 with nothing appended when there is no
// complete reference. The digit count is limited whatever the value: seven decimal or six hex. So
// "&#1234567;" is read in full, 10 bytes, and gives U+FFFD because it exceeds 0x10FFFF, while
// "&#12345678;" is no reference at all. Zero and the surrogates, which end at 57343 (0xDFFF), also
// give U+FFFD.
TEST(Escape, DecodeEntityAt) {
  struct Row {
    const char* name;
    std::string input;
    size_t consumed;
    std::string expected;
  };
  const Row rows[] = {
      {"named", "&amp;x", 5, "&"},
      {"named multi code point", "&NotEqualTilde;", 15, "\xE2\x89\x82\xCC\xB8"},
      {"named without semicolon", "&amp x", 0, ""},
      {"legacy without semicolon is not a reference here", "&copy", 0, ""},
      {"unknown name", "&bogus;", 0, ""},
      {"empty name", "&;", 0, ""},
      {"lone ampersand", "&", 0, ""},
      {"decimal", "&#35;", 5, "#"},
      {"decimal leading zeros", "&#0000065;", 10, "A"},
      {"decimal seven digits", "&#1234567;", 10, "\xEF\xBF\xBD"},
      {"decimal eight digits", "&#12345678;", 0, ""},
      {"decimal no digits", "&#;", 0, ""},
      {"decimal no semicolon", "&#35", 0, ""},
      {"hex lower x", "&#x22;", 6, "\""},
      {"hex upper X mixed digits", "&#XaB;", 6, "\xC2\xAB"},
      {"hex six digits", "&#x10FFFF;", 10, "\xF4\x8F\xBF\xBF"},
      {"hex above max", "&#x110000;", 10, "\xEF\xBF\xBD"},
      {"hex seven digits", "&#x0000041;", 0, ""},
      {"hex no digits", "&#x;", 0, ""},
      {"hex bad digit", "&#xG;", 0, ""},
      {"zero", "&#0;", 4, "\xEF\xBF\xBD"},
      {"surrogate", "&#xD800;", 8, "\xEF\xBF\xBD"},
      {"last surrogate", "&#57343;", 8, "\xEF\xBF\xBD"},
      {"after surrogates", "&#xE000;", 8, "\xEE\x80\x80"},
  };
  for (const Row& r : rows) {
    std::string out;
    EXPECT_EQ(md::decodeEntityAt(r.input, 0, out), r.consumed) << r.name;
    EXPECT_EQ(out, r.expected) << r.name;
  }
  std::string out;
  // The count starts at the '&', not at the start of the text, so a caller moves on by adding it
  // to its position: 2 + 4.
  EXPECT_EQ(md::decodeEntityAt("ab&lt;", 2, out), 4u);
  EXPECT_EQ(out, "<");
}

// The search looks at sixteen bytes at a time and at the last sixteen of a
// text on their own; every length around those sizes, every start and every
// place of the byte found must give what a plain search gives.
TEST(Escape, FindAnyOf) {
  for (size_t n = 0; n <= 50; ++n) {
    for (size_t hit = 0; hit <= n; ++hit) {
      // `hit == n` puts no byte of the set in the text; '&' just before
      // the text ends checks that nothing past it is read as part of it.
      std::string buf(n + 1, 'x');
      buf[n] = '&';
      // Odd places get a backslash and even ones a NUL, so 0 is tested as a member of the set, not
      // as an end mark.
      if (hit < n) buf[hit] = hit % 2 ? '\\' : '\0';
      const std::string_view text(buf.data(), n);
      for (size_t from = 0; from <= n + 1; ++from) {
        size_t expected = std::string_view::npos;
        for (size_t i = from; i < n; ++i) {
          if (text[i] == '\\' || text[i] == '&' || text[i] == '\0') {
            expected = i;
            break;
          }
        }
        // The extra parentheses keep the macro from splitting its arguments at the commas of the
        // template list.
        ASSERT_EQ((md::findAnyOf<'\\', '&', '\0'>(text, from)), expected)
            << "length " << n << ", byte at " << hit << ", from " << from;
      }
    }
  }
  // A later byte of the set after an earlier one, in each half of a block.
  const std::string two = std::string(20, 'x') + "&" + std::string(10, 'x') + "\\" + std::string(5, 'x');
  EXPECT_EQ((md::findAnyOf<'\\', '&'>(two)), 20u);
  EXPECT_EQ((md::findAnyOf<'\\', '&'>(two, 21)), 31u);
  EXPECT_EQ((md::findAnyOf<'\\'>(two, 32)), std::string_view::npos);
}

// Escapes and references are resolved in one pass from left to right, and the result is not read
// again. The backslash in "\&amp;" uses up the '&', which leaves the literal "&amp;", and
// "&amp;lt;" stops at "&lt;". A backslash before anything but ASCII punctuation stays.
TEST(Escape, Unescaped) {
  const Case rows[] = {
      {"plain", "plain text", "plain text"},
      {"escaped punctuation", "\\*a\\_b\\\\", "*a_b\\"},
      {"every ascii punctuation", "\\!\\\"\\#\\$\\%\\&\\'\\(\\)\\*\\+\\,\\-\\.\\/\\:\\;\\<\\=\\>\\?\\@\\[\\\\\\]\\^\\_\\`\\{\\|\\}\\~",
       "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
      {"backslash before letter stays", "\\a\\1", "\\a\\1"},
      {"backslash before non-ascii stays", "\\\xC3\xA9", "\\\xC3\xA9"},
      {"trailing backslash", "a\\", "a\\"},
      {"escaped ampersand is literal", "\\&amp;", "&amp;"},
      {"references", "&lt;&#65;&#x42;&copy;", "<AB\xC2\xA9"},
      {"reference needs semicolon", "A&copy B", "A&copy B"},
      {"unknown reference stays", "&foo; & x", "&foo; & x"},
      {"nul", std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"reference result is not rescanned", "&amp;lt;", "&lt;"},
  };
  for (const Case& r : rows) {
    std::string out = ">";
    md::appendUnescaped(r.input, out);
    EXPECT_EQ(out, ">" + r.expected) << r.name;
  }
}

// "data:" counts as unsafe unless image/png, image/gif, image/jpeg or image/webp and then a ';'
// follow, so "data:image/png" alone is still refused. The colon is part of the match: plain
// "javascript" is not matched.
TEST(Escape, UnsafeDestination) {
  struct Row {
    const char* input;
    bool unsafe;
  };
  const Row rows[] = {
      {"javascript:alert(1)", true},  {"vbscript:x", true},
      {"file:///etc/passwd", true},   {"data:text/plain,x", true},
      {"data:", true},                {"data:image/svg+xml,<svg>", true},
      {"data:image/png", true},       {"data:image/", true},
      {"data:image/png;base64,AA", false}, {"data:image/gif;x", false},
      {"data:image/jpeg;x", false},   {"data:image/webp;x", false},
      {"JavaScript:x", false},        {"DATA:x", false},
      {" javascript:x", false},       {"javascript", false},
      {"note.md", false},             {"", false},
      {"https://site", false},        {"javascript&#58;x", false},
  };
  for (const Row& r : rows) EXPECT_EQ(md::isUnsafeDestination(r.input), r.unsafe) << r.input;
}

// Works on bytes, not characters, so invalid UTF-8 is encoded like the rest. A '%' before two hex
// digits is kept, so text already encoded is not encoded twice; any other '%' becomes %25, turning
// "%2" into "%252". New escapes use upper-case digits.
TEST(Escape, EscapedDestination) {
  const Case rows[] = {
      {"kept characters", "azAZ09!#$&'()*+,-./:;=?@_~", "azAZ09!#$&'()*+,-./:;=?@_~"},
      {"other ascii", "\"%<>[\\]^`{|}", "%22%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {"controls", std::string("\x00\x01\x1F\x7F", 4), "%00%01%1F%7F"},
      {"space", "a b", "a%20b"},
      {"percent escapes kept either case", "%2f%2F%aB", "%2f%2F%aB"},
      {"percent with one hex digit", "%2", "%252"},
      {"percent at end", "a%", "a%25"},
      {"percent with non-hex", "%g1", "%25g1"},
      {"utf-8", "\xC3\xA9\xF0\x9F\x98\x80", "%C3%A9%F0%9F%98%80"},
      {"invalid utf-8", "\xFF\xC3", "%FF%C3"},
      {"kept and written escapes mixed", "\xC3\xA9 %41%4 x", "%C3%A9%20%41%254%20x"},
      {"empty", "", ""},
  };
  for (const Case& r : rows) {
    std::string out = "#";
    md::appendEscapedDestination(r.input, out);
    EXPECT_EQ(out, "#" + r.expected) << r.name;
  }
  // Long destinations are measured before they are written; behind a long
  // run of kept bytes and before one, the same bytes come out.
  const std::string run(1500, 'z');
  for (const Case& r : rows) {
    std::string out = "#";
    // 'z' is not a hex digit, so a row ending in a broken escape stays broken when the run
    // follows: "%2" still gives "%252", whereas a run of 'a' would complete it to "%2a".
    md::appendEscapedDestination(run + std::string(r.input) + run, out);
    EXPECT_EQ(out, "#" + run + r.expected + run) << r.name;
  }
}

// Unlike appendUnescaped, this works in separate steps: backslash escapes, numeric references,
// named references, percent-encoding. "\&#65;" becomes "&#65;" and then "A", but "&amp;#65;" stays
// at "&#65;" because the numeric step is already over. Encoding comes last, so "&#37;41" gives
// "%41", which is kept as a finished escape.
TEST(Escape, PreparedDestination) {
  const Case rows[] = {
      {"escaped percent kept", "50%25.md", "50%25.md"},
      {"bare percent", "100%.md", "100%25.md"},
      {"percent before non-hex", "%zz.md", "%25zz.md"},
      {"backslash escape", "a\\_b.md", "a_b.md"},
      {"named reference", "a&amp;b.md", "a&b.md"},
      {"decimal reference", "a&#47;b", "a/b"},
      {"leading zero reference", "a&#065;", "aA"},
      {"non-ascii", "caf\xC3\xA9.md", "caf%C3%A9.md"},
      {"brackets", "x[1].md", "x%5B1%5D.md"},
      {"space", "my note.md", "my%20note.md"},
      {"reference without semicolon", "A&copy", "A&copy"},
      {"reference to a space", "a&#32;b", "a%20b"},
      {"reference to a percent", "&#37;41", "%41"},
      {"reference to non-ascii", "&eacute;", "%C3%A9"},
      {"escaped backslash", "a\\\\b", "a%5Cb"},
      {"backslash before letter", "a\\b", "a%5Cb"},
      {"quote", "a\"b", "a%22b"},
      // Each step reads what the step before gave, but not its own output.
      {"escape, then named reference", "\\&amp;x.md", "&x.md"},
      {"escape, then numeric reference", "\\&#65;", "A"},
      {"numeric, then named reference", "&#38;amp;", "&"},
      {"named reference not read as numeric", "&amp;#65;", "&#65;"},
      {"named reference read once", "&amp;amp;", "&amp;"},
      {"numeric reference read once", "&#38;#65;", "&#65;"},
      {"escaped backslash before a reference", "\\\\&amp;", "%5C&"},
  };
  for (const Case& r : rows) {
    std::string out = "=";
    md::appendPreparedDestination(r.input, out);
    EXPECT_EQ(out, "=" + r.expected) << r.name;
  }
}

// Apostrophes pass through, so an attribute value built from this text needs double quotes around
// it.
TEST(Escape, Html) {
  const Case rows[] = {
      {"all four", "a&b<c>d\"e", "a&amp;b&lt;c&gt;d&quot;e"},
      {"apostrophe kept", "it's", "it's"},
      {"nothing to do", "plain", "plain"},
      {"only specials", "<>", "&lt;&gt;"},
  };
  for (const Case& r : rows) {
    std::string out = "!";
    md::appendEscapedHtml(r.input, out);
    EXPECT_EQ(out, "!" + r.expected) << r.name;
  }
}

}  // namespace
