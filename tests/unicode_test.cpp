/*
 * Checks the Unicode lookups by sample and, for white space, by a sweep over two planes. The
 * category table comes first; the class tests then check that letter, digit, mark and punctuation
 * answers agree with those categories. Case folding is compared as UTF-8 bytes, through both the
 * appending function and the one that returns the mapping. Values past U+10FFFF are included in
 * the category, class and white space tests, so those lookups have to accept any char32_t.
 */
#include "unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using uni::Cat;

struct CatCase {
  char32_t cp;
  Cat expected;
};

// One or more code points per category, on several planes, including ones
// first assigned in 13.0 and ones assigned only later (which must be Cn here).
const CatCase kCategories[] = {
    {0x0041, Cat::Lu},  {0x1E900, Cat::Lu}, {0x10400, Cat::Lu},  {0x0061, Cat::Ll},
    {0x1E943, Cat::Ll}, {0x01C5, Cat::Lt},  {0x02B0, Cat::Lm},   {0x05D0, Cat::Lo},
    {0x4E00, Cat::Lo},  {0x9FFC, Cat::Lo},  {0x9FFD, Cat::Cn},   {0xAC00, Cat::Lo},
    {0xD7A3, Cat::Lo},  {0xD7A4, Cat::Cn},  {0x20000, Cat::Lo},  {0x2A6DD, Cat::Lo},
    {0x2A6DE, Cat::Cn}, {0x30000, Cat::Lo}, {0x3134A, Cat::Lo},  {0x3134B, Cat::Cn},
    {0x0300, Cat::Mn},  {0x0D81, Cat::Mn},  {0x16FE4, Cat::Mn},  {0xE0100, Cat::Mn},
    {0xE01EF, Cat::Mn}, {0xE01F0, Cat::Cn}, {0x0903, Cat::Mc},   {0x20DD, Cat::Me},
    {0x0660, Cat::Nd},  {0xFF10, Cat::Nd},  {0x1D7CE, Cat::Nd},  {0x1FBF0, Cat::Nd},
    {0x2160, Cat::Nl},  {0x00B2, Cat::No},  {0x005F, Cat::Pc},   {0xFE33, Cat::Pc},
    {0x002D, Cat::Pd},  {0x0028, Cat::Ps},  {0x0F3A, Cat::Ps},   {0x0029, Cat::Pe},
    {0x2E29, Cat::Pe},  {0x00AB, Cat::Pi},  {0x2018, Cat::Pi},   {0x00BB, Cat::Pf},
    {0x2019, Cat::Pf},  {0x0021, Cat::Po},  {0x2E52, Cat::Po},   {0x2E53, Cat::Cn},
    {0x002B, Cat::Sm},  {0x00D7, Cat::Sm},  {0x0024, Cat::Sc},   {0x0E3F, Cat::Sc},
    {0x005E, Cat::Sk},  {0x02C2, Cat::Sk},  {0x1F3FB, Cat::Sk},  {0x00A9, Cat::So},
    {0x1F600, Cat::So}, {0x1F978, Cat::So}, {0x0020, Cat::Zs},   {0x3000, Cat::Zs},
    {0x2028, Cat::Zl},  {0x2029, Cat::Zp},  {0x0000, Cat::Cc},   {0x009F, Cat::Cc},
    {0x00AD, Cat::Cf},  {0x200B, Cat::Cf},  {0x180E, Cat::Cf},   {0xFEFF, Cat::Cf},
    {0xE0001, Cat::Cf}, {0xD800, Cat::Cs},  {0xDFFF, Cat::Cs},   {0xE000, Cat::Co},
    {0xF8FF, Cat::Co},  {0xF0000, Cat::Co}, {0x10FFFD, Cat::Co}, {0x0378, Cat::Cn},
    {0x0870, Cat::Cn},  {0x1FAE0, Cat::Cn}, {0xFFFF, Cat::Cn},   {0x10FFFE, Cat::Cn},
    {0x10FFFF, Cat::Cn}, {0x110000, Cat::Cn}, {0xFFFFFFFF, Cat::Cn},
};

// Several rows sit in pairs on the edge of an assigned range, such as 0x9FFC (Lo) and 0x9FFD (Cn),
// so a range that is one too long or too short fails. The Cn rows also tie the table to Unicode
// 13.0: data from a later version assigns some of them, 0x9FFD among them, and these rows would
// then have to change.
TEST(Unicode, CategorySamples) {
  for (const CatCase& c : kCategories) {
    // Both sides are cast to int so that a failure prints plain numbers, and the code point to
    // unsigned long because C++20 deletes the char32_t output operator of a narrow stream.
    EXPECT_EQ(static_cast<int>(uni::category(c.cp)), static_cast<int>(c.expected))
        << "U+" << std::hex << static_cast<unsigned long>(c.cp);
  }
}

TEST(Unicode, ClassesFollowCategories) {
  struct Row {
    char32_t cp;
    // At most one of these is true in a row. Only Nd counts as a digit: the Roman numeral 0x2160
    // (Nl) and the superscript two 0x00B2 (No) have all four false, as do spaces, format
    // characters, private use and unassigned code points.
    bool letter, digit, mark, punctOrSymbol;
  };
  const Row rows[] = {
      {U'a', true, false, false, false},     {0x01C5, true, false, false, false},
      {0x02B0, true, false, false, false},   {0x3134A, true, false, false, false},
      {U'7', false, true, false, false},     {0x0660, false, true, false, false},
      {0x2160, false, false, false, false},  {0x00B2, false, false, false, false},
      {0x0300, false, false, true, false},   {0x0903, false, false, true, false},
      {0x20DD, false, false, true, false},   {U'!', false, false, false, true},
      {U'_', false, false, false, true},     {U'$', false, false, false, true},
      {U'^', false, false, false, true},     {0x00A9, false, false, false, true},
      {0x2019, false, false, false, true},   {0x1F600, false, false, false, true},
      {U' ', false, false, false, false},    {0x00AD, false, false, false, false},
      {0x0378, false, false, false, false},  {0xE000, false, false, false, false},
      {0x110000, false, false, false, false},
  };
  for (const Row& r : rows) {
    // Four checks share this trace, so a failure in any of them names its code point.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned long>(r.cp));
    EXPECT_EQ(uni::isLetter(r.cp), r.letter);
    EXPECT_EQ(uni::isDigit(r.cp), r.digit);
    EXPECT_EQ(uni::isMark(r.cp), r.mark);
    EXPECT_EQ(uni::isPunctuationOrSymbol(r.cp), r.punctOrSymbol);
  }
}

TEST(Unicode, WhiteSpaceIsExactlyThe25CodePoints) {
  const std::vector<char32_t> white = {
      0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
      0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
  };
  // The sweep below relies on this count. If the list and the 25 there drifted apart, the totals
  // would no longer prove anything.
  ASSERT_EQ(white.size(), 25u);
  for (char32_t cp : white) EXPECT_TRUE(uni::isWhiteSpace(cp)) << std::hex << static_cast<unsigned long>(cp);
  // Near misses: format characters and separators' neighbours that are not White_Space.
  const char32_t notWhite[] = {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1,
                               0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x200C, 0x2027, 0x202A,
                               0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x110000};
  for (char32_t cp : notWhite) EXPECT_FALSE(uni::isWhiteSpace(cp)) << std::hex << static_cast<unsigned long>(cp);
  // Every other code point in the first planes is not white space either.
  size_t count = 0;
  // Each true adds one. All 25 listed code points lie below 0x20000 and were checked above, so a
  // total of 25 leaves no room for another one in planes 0 and 1.
  for (char32_t cp = 0; cp < 0x20000; ++cp) count += uni::isWhiteSpace(cp);
  EXPECT_EQ(count, 25u);
}

// Folding here is full, so one code point may give several: 0x0130 becomes "i" followed by U+0307
// (bytes CC 87). It is not the same as lower-casing, since small Cherokee 0xAB70 folds to the
// capital U+13A0. Both 0x03A3 and the final sigma 0x03C2 end up as U+03C3, which makes them
// compare equal.
TEST(Unicode, CaseFolding) {
  struct Row {
    const char* name;
    char32_t cp;
    std::string expected;
  };
  const Row rows[] = {
      {"ascii upper", U'A', "a"},
      {"ascii lower unchanged", U'z', "z"},
      {"ascii punctuation unchanged", U'[', "["},
      {"capital sharp s, full", 0x1E9E, "ss"},
      {"sharp s, full", 0x00DF, "ss"},
      {"capital sigma", 0x03A3, "\xCF\x83"},
      {"final sigma", 0x03C2, "\xCF\x83"},
      {"small sigma unchanged", 0x03C3, "\xCF\x83"},
      {"fi ligature", 0xFB01, "fi"},
      {"dotted capital I, full not Turkic", 0x0130, "i\xCC\x87"},
      {"capital I, not the Turkic dotless i", U'I', "i"},
      {"iota with dialytika and tonos", 0x0390, "\xCE\xB9\xCC\x88\xCC\x81"},
      {"n preceded by apostrophe", 0x0149, "\xCA\xBCn"},
      {"kelvin sign", 0x212A, "k"},
      {"micro sign", 0x00B5, "\xCE\xBC"},
      {"deseret capital", 0x10400, "\xF0\x90\x90\xA8"},
      {"adlam capital", 0x1E921, "\xF0\x9E\xA5\x83"},
      {"cherokee small folds to capital", 0xAB70, "\xE1\x8E\xA0"},
      {"han unchanged", 0x4E00, "\xE4\xB8\x80"},
      {"surrogate becomes replacement", 0xD800, "\xEF\xBF\xBD"},
  };
  for (const Row& r : rows) {
    // Starting with text in the string proves that the function appends; one that overwrote its
    // output would lose the "<".
    std::string out = "<";
    uni::appendCaseFold(r.cp, out);
    EXPECT_EQ(out, "<" + r.expected) << r.name;
  }
  // An empty result means that the code point has no folding of its own. The appending function
  // writes the character itself in that case, as the "han unchanged" row shows, so a caller of
  // caseFold has to handle empty separately.
  EXPECT_TRUE(uni::caseFold(0x4E00).empty());
  EXPECT_EQ(uni::caseFold(0x1E9E), "ss");
}

}  // namespace
