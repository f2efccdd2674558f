/*
 * Answers questions about single code points from the tables declared in the header. The letter,
 * mark and punctuation tests compare the result of category() with a range of Cat, so they depend
 * on the order of that enum. White space and case folding use binary search instead, which needs
 * their tables to stay ascending.
 */
#include "unicode.h"

#include <algorithm>

#include "utf8.h"

namespace uni {

Cat category(char32_t cp) {
  if (cp >= 0x110000) return Cat::Cn;
  // The high bits pick a block number and the low 8 bits an entry in that block: U+0416 reads
  // kCatIndex[0x04], then entry 0x16. The check above keeps the index inside the table.
  const unsigned block = detail::kCatIndex[cp >> detail::kCatBlockBits];
  const unsigned offset = cp & ((1u << detail::kCatBlockBits) - 1);
  return static_cast<Cat>(detail::kCatBlocks[(block << detail::kCatBlockBits) | offset]);
}

bool isLetter(char32_t cp) {
  const Cat c = category(cp);
  return c >= Cat::Lu && c <= Cat::Lo;
}

bool isDigit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return category(cp) == Cat::Nd;
}

bool isMark(char32_t cp) {
  const Cat c = category(cp);
  return c >= Cat::Mn && c <= Cat::Me;
}

bool isWhiteSpace(char32_t cp) {
  // Nearly every call is for ASCII, and no White_Space code point lies
  // between U+0021 and U+0084.
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  const char32_t* end = detail::kWhiteSpace + detail::kWhiteSpaceCount;
  const char32_t* it = std::lower_bound(detail::kWhiteSpace, end, cp);
  return it != end && *it == cp;
}

bool isPunctuationOrSymbol(char32_t cp) {
  const Cat c = category(cp);
  return c >= Cat::Pc && c <= Cat::So;
}

std::string_view caseFold(char32_t cp) {
  const detail::Fold* begin = detail::kFolds;
  const detail::Fold* end = detail::kFolds + detail::kFoldCount;
  const detail::Fold* it = std::lower_bound(
      begin, end, cp, [](const detail::Fold& f, char32_t v) { return f.from < v; });
  // The search stops at the first entry not below `cp`, which may belong to a larger code point.
  if (it == end || it->from != cp) return {};
  return {reinterpret_cast<const char*>(detail::kFoldBytes) + it->offset, it->length};
}

void appendCaseFold(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp));
    return;
  }
  const std::string_view folded = caseFold(cp);
  // Empty means that `cp` folds to itself, so it is encoded unchanged.
  if (folded.empty()) {
    utf8::append(cp, out);
  } else {
    out.append(folded);
  }
}

}  // namespace uni
