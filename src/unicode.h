// Unicode 13.0.0 character properties, from generated tables (unicode_data.cpp,
// made by tools/gen_unicode.js).
#pragma once
#include <string>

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

}  // namespace uni
