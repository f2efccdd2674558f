// Site keys for notes and links, and the filter that keeps links between notes.
//
// Everything here is a pure function of its arguments: nothing is printed,
// nothing fails.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link.h"

/// `source` less one trailing `suffix`, then less one leading `prefix`
/// (exact bytes; the suffix goes first).
std::string trim(std::string_view source, std::string_view prefix, std::string_view suffix);

/// `source` less one trailing "/index", then less one trailing "_index".
std::string vantlePathTrim(std::string_view source);

/// False exactly when `link` begins with the four bytes "http".
bool isInternal(std::string_view link);

/// True for the ASCII hex digits 0-9, a-f, A-F.
bool ishex(char32_t c);

/// Keeps letters, digits, marks, "# + . / \ _ ~" and a "%" followed by two hex
/// digits; a run of "-" and white space between two kept characters becomes one
/// "-"; every other character (invalid UTF-8 bytes included) is dropped.
std::string UnicodeSanitize(std::string_view s);

/// The source key of a note's display path.
std::string processSource(std::string_view source);

/// The target key of a link destination.
std::string processTarget(std::string_view source);

/// The same key, written over `out`, whose room is reused from call to call.
void processTargetInto(std::string_view source, std::string& out);

/// What `filter` keeps and how many links it dropped.
struct FilterResult {
  /// The kept links in input order; nullopt (the null list) when none is kept.
  std::optional<std::vector<Link>> links;
  /// The number of input links that were not kept.
  size_t removed = 0;
};

/// The filter's decision for one link: true when its target key is internal
/// and its extension is empty or exactly ".md".
bool keepsTarget(std::string_view target);

/// Keeps the links whose target is internal and whose extension is empty or
/// exactly ".md"; the caller prints the count of the others.
FilterResult filter(std::vector<Link> links);
