// Unicode 13.0.0 character properties, from generated tables (unicode_data.cpp,
// made by tools/gen_unicode.js).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace uni {

/// General categories, as in the Unicode character database.
enum class Cat : unsigned char {
  Cn, Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co,
};

/// The general category of a code point (Cn for unassigned and out of range).
Cat category(char32_t cp);

/// Categories Lu, Ll, Lt, Lm, Lo.
bool isLetter(char32_t cp);
/// Category Nd.
bool isDigit(char32_t cp);
/// Categories Mn, Mc, Me.
bool isMark(char32_t cp);
/// The White_Space property (25 code points).
bool isWhiteSpace(char32_t cp);
/// Categories P* and S*: what CommonMark 0.31.2 calls a Unicode punctuation character.
bool isPunctuationOrSymbol(char32_t cp);

/// Appends the full case folding (status C and F) of `cp`, as UTF-8, to `out`.
void appendCaseFold(char32_t cp, std::string& out);

/// The full case folding of `cp` as UTF-8, or empty when `cp` folds to itself.
std::string_view caseFold(char32_t cp);

// The generated tables (unicode_data.cpp); read them through the functions above.
namespace detail {

/// Code points per block of the two-level category table.
constexpr unsigned kCatBlockBits = 8;
/// Entries of kCatIndex: one per block up to U+10FFFF.
constexpr size_t kCatIndexSize = 0x110000 >> kCatBlockBits;
/// Block number of each block of code points.
extern const unsigned short kCatIndex[kCatIndexSize];
/// The blocks, each a Cat value per code point.
extern const unsigned char kCatBlocks[];

/// Number of White_Space code points.
constexpr size_t kWhiteSpaceCount = 25;
/// The White_Space code points, ascending.
extern const char32_t kWhiteSpace[kWhiteSpaceCount];

/// One case folding: `length` UTF-8 bytes at kFoldBytes[offset].
struct Fold {
  char32_t from;
  unsigned short offset;
  unsigned char length;
};
/// The case foldings (status C and F), ascending by `from`.
extern const Fold kFolds[];
/// Number of entries of kFolds.
extern const size_t kFoldCount;
/// The UTF-8 of every folding, back to back.
extern const unsigned char kFoldBytes[];

}  // namespace detail

}  // namespace uni
