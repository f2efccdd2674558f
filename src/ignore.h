// The ignore list: paths the site's configuration asks the walk to leave out.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hash.h"

/// Documents nested deeper than this are not handed to the TOML reader.
constexpr size_t kMaxTomlDepth = 256;

/// True when no table, array or key of the TOML text `doc` lies more than
/// `limit` levels deep, counting each table header element, dotted-key
/// element, array and inline table as a level. A cheap lexical scan that
/// skips strings and comments; it errs on the deep side for text that is not
/// TOML, and never reads past `doc`.
bool tomlDepthWithin(std::string_view doc, size_t limit);

/// The strings of the top-level key matching "ignoreFiles" in ASCII letter
/// case, in order. Empty when `doc` is not valid TOML, is nested deeper than
/// kMaxTomlDepth, has no such key, or its value is not an array of strings
/// only. With several matching keys the first in document order counts.
std::vector<std::string> ignorePatterns(std::string_view doc);

/// The ignore set for the site root `base` (used exactly as given): every
/// path that a pattern of base + "/config.toml" yields when expanded after
/// `base`, whose own characters are never pattern syntax. Never fails and
/// prints nothing; an unreadable or undecodable file gives an empty set.
TextSet getIgnoredFiles(const std::string& base);
