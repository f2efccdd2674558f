/*
 * Checks UTF-8 decoding, validation and encoding against tables of byte strings. Each decode row
 * is run through a loop that feeds the advanced position back in until the input is used up, which
 * fixes both the code points and the number of bytes each one takes. The round trip then ties
 * encoder, decoder and validator together at the edges of the code point ranges.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char32_t R = utf8::kReplacement;

struct DecodeCase {
  const char* name;
  std::string input;
  std::vector<char32_t> expected;
};

// A failed sequence costs one byte and one R, and decoding resumes at the very next byte: C3 C3 A9
// gives R and then E9, and the cut-off E2 82 gives two R. Literals such as "\xFF" "a" are split
// because the hex escape would otherwise take the a as another digit.
const DecodeCase kDecodeCases[] = {
    {"ascii", "aZ~", {U'a', U'Z', U'~'}},
    {"nul", std::string("\0", 1), {0}},
    {"two bytes", "\xC3\xA9", {0xE9}},
    {"smallest two bytes", "\xC2\x80", {0x80}},
    {"largest two bytes", "\xDF\xBF", {0x7FF}},
    {"three bytes", "\xE2\x82\xAC", {0x20AC}},
    {"smallest three bytes", "\xE0\xA0\x80", {0x800}},
    {"just below surrogates", "\xED\x9F\xBF", {0xD7FF}},
    {"just above surrogates", "\xEE\x80\x80", {0xE000}},
    {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
    {"smallest four bytes", "\xF0\x90\x80\x80", {0x10000}},
    {"largest code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
    {"overlong two bytes C0", "\xC0\xAF", {R, R}},
    {"overlong two bytes C1", "\xC1\xBF", {R, R}},
    {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
    {"surrogate high", "\xED\xA0\x80", {R, R, R}},
    {"surrogate low", "\xED\xBF\xBF", {R, R, R}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
    {"lead F5", "\xF5\x80\x80\x80", {R, R, R, R}},
    {"lead FF", "\xFF" "a", {R, U'a'}},
    {"lone continuation", "\x80" "a", {R, U'a'}},
    {"truncated two at end", "a\xC3", {U'a', R}},
    {"truncated three at end", "\xE2\x82", {R, R}},
    {"truncated four then ascii", "\xF0\x9F\x98" "b", {R, R, R, U'b'}},
    {"lead followed by lead", "\xC3\xC3\xA9", {R, 0xE9}},
    {"three bytes broken in the middle", "\xE2" "a" "\xAC", {R, U'a', R}},
};

TEST(Utf8, Decode) {
  for (const DecodeCase& c : kDecodeCases) {
    std::vector<char32_t> got;
    size_t i = 0;
    while (i < c.input.size()) {
      const size_t before = i;
      got.push_back(utf8::decode(c.input, i));
      // A decode that left i in place would keep this loop running for good, so the check has to
      // end the test rather than just record a failure.
      ASSERT_GT(i, before) << c.name;
    }
    EXPECT_EQ(i, c.input.size()) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Utf8, ValidLengthAndIsValid) {
  struct Row {
    const char* name;
    std::string input;
    // Zero stands both for the end of the input and for a malformed sequence, so the empty row has
    // length 0 and is still valid.
    size_t lengthAtZero;
    bool valid;
  };
  const Row rows[] = {
      {"empty", "", 0, true},
      {"ascii", "a", 1, true},
      {"two bytes", "\xC3\xA9", 2, true},
      {"three bytes", "\xE2\x82\xAC", 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", 4, true},
      {"overlong", "\xC0\x80", 0, false},
      {"surrogate", "\xED\xA0\x80", 0, false},
      {"too large", "\xF4\x90\x80\x80", 0, false},
      {"truncated", "\xE2\x82", 0, false},
      {"bad byte after long ascii run", "abcdefghijklmnopqrstuvwx\xFF", 1, false},
      {"valid after long ascii run", "abcdefghijklmnopqrstuvwx\xC3\xA9" "abcdefgh", 1, true},
      {"bad byte inside an ascii run", "abcdefg\x80hijklmnop", 1, false},
      {"truncated at the end after ascii", "abcdefghijklmnop\xF0\x9F\x98", 1, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(utf8::validLength(r.input, 0), r.lengthAtZero) << r.name;
    EXPECT_EQ(utf8::isValid(r.input), r.valid) << r.name;
  }
  EXPECT_EQ(utf8::validLength("ab", 2), 0u);
  EXPECT_EQ(utf8::validLength("a\xC3\xA9", 1), 2u);
}

TEST(Utf8, AppendRoundTrips) {
  // Both sides of each change in encoded length (7F/80, 7FF/800, FFFF/10000) and of the surrogate
  // gap (D7FF/E000).
  const char32_t cps[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  for (char32_t cp : cps) {
    std::string out;
    utf8::append(cp, out);
    size_t i = 0;
    EXPECT_EQ(utf8::decode(out, i), cp) << std::hex << static_cast<unsigned long>(cp);
    EXPECT_EQ(i, out.size());
    EXPECT_TRUE(utf8::isValid(out));
  }
  struct Row {
    char32_t cp;
    std::string expected;
  };
  const Row rows[] = {
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const Row& r : rows) {
    // Starting from a non-empty string shows that append adds to what is there. Surrogates and
    // values above 10FFFF come out as EF BF BD, the encoding of U+FFFD.
    std::string out = "x";
    utf8::append(r.cp, out);
    EXPECT_EQ(out, "x" + r.expected) << std::hex << static_cast<unsigned long>(r.cp);
  }
}

}  // namespace
