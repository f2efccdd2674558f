// Shell-style patterns for file names and their expansion against the file
// system, as used by the site configuration's list of files to leave out.
//
// Pattern items: "*" (any run of characters but "/"), "?" (one character but
// "/"), "[...]" classes with "^" negation and "a-b" ranges by code point, and
// "\" escaping the next character inside and outside classes. "!" has no
// meaning and "**" is just two stars.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hash.h"

namespace glob {

/// One class item: the code points lo..hi inclusive.
struct Range {
  char32_t lo = 0;
  char32_t hi = 0;
};

/// One step of a compiled pattern.
struct Token {
  enum Kind { Literal, AnyChar, Class, Star };
  Kind kind = Literal;
  bool negated = false;  // Class: matches what none of its ranges name
  size_t begin = 0;      // Literal: bytes in Pattern::literals; Class: items in Pattern::ranges
  size_t end = 0;
};

/// A checked pattern, ready to be matched against many names.
struct Pattern {
  std::vector<Token> tokens;
  std::string literals;
  std::vector<Range> ranges;
  // Some literal holds bytes that are not whole UTF-8 characters, so a match
  // may start or end inside a character of the name.
  bool splitsCharacters = false;
};

/// Checks and compiles `pattern`. Returns false, leaving `out` unspecified,
/// when the pattern is malformed: a class not closed, a class with no item,
/// an item beginning with an unescaped "-" or "]", a range without its upper
/// end, a class holding bytes that are not UTF-8, or a trailing lone "\".
/// The whole pattern is checked, not only the part a match would reach.
bool compile(std::string_view pattern, Pattern& out);

/// True when `p` matches all of `name`. Literal characters compare byte by
/// byte; "?", classes and each step of "*" take one whole UTF-8 character
/// (a byte outside any well-formed sequence counts as one). Worst case
/// O(name length * pattern length), never exponential.
bool matches(const Pattern& p, std::string_view name);

/// compile and matches in one; a malformed pattern matches nothing.
bool match(std::string_view pattern, std::string_view name);

/// True when `text` holds one of the special characters "*", "?", "[", "\".
bool hasMeta(std::string_view text);

/// `text` with "\" put before each "*", "?", "[" and "\", so that as a
/// pattern it matches exactly itself.
std::string escapeMeta(std::string_view text);

/// Folder listings remembered across expansions, so that many patterns over
/// the same folder read it once. Keyed by the folder path as it is queried;
/// a path that is no readable folder maps to no names.
struct FolderCache {
  TextMap<std::vector<std::string>> names;
};

/// The paths that `pattern` names. Without special characters: the pattern
/// itself, as written, when its status can be read without following a final
/// symbolic link. Otherwise: split after the last "/", the folder part
/// expanded the same way, and every entry of each such folder whose name the
/// last part matches in full (names beginning with "." included), joined to
/// the folder with "/" and cleaned lexically. A malformed pattern, a missing
/// or unreadable folder yield nothing; no error is reported.
std::vector<std::string> expand(std::string_view pattern, FolderCache* cache = nullptr);

/// Like expand(root + pattern), except that the characters of `root` are
/// never pattern syntax: the result is what the expansion gives for a root
/// spelled the same way without special characters.
std::vector<std::string> expandUnder(std::string_view root, std::string_view pattern,
                                     FolderCache* cache = nullptr);

}  // namespace glob
