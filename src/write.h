// The index files: the links grouped by source and by target in
// linkIndex.json, and the content records in contentIndex.json.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "link.h"

/// The links grouped by the note they come from and by the one they point to,
/// each link named by its position in the list that was grouped (whose
/// texts the keys view). std::map orders keys by their bytes, compared as
/// unsigned values.
struct Index {
  std::map<std::string_view, std::vector<uint32_t>> Links;      ///< by Source
  std::map<std::string_view, std::vector<uint32_t>> Backlinks;  ///< by Target
};

/// Groups `links`; each list keeps the input order and nothing is merged.
Index index(const std::vector<Link>& links);

/// The text of linkIndex.json for the filtered `links` (nullopt: written as null).
/// The work is spread over up to `threads` threads; the text does not depend on it.
std::string linkIndexJson(const std::optional<std::vector<Link>>& links, size_t threads = 1);

/// The text of contentIndex.json, or the error of a time that cannot be written.
Result<std::string> contentIndexJson(const ContentIndex& contentIndex, size_t threads = 1);

/// Writes `out`/linkIndex.json and then, when `toIndex`, `out`/contentIndex.json,
/// each by replacing the whole file; returns the first error met. The folder
/// is never created. The texts are built on up to `threads` threads.
Error write(const std::optional<std::vector<Link>>& links, const ContentIndex& contentIndex,
            bool toIndex, const std::string& out, size_t threads = 1);
