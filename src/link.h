// The records that flow between the steps of a run.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// One link: the source key of the note that holds it, the target key of its
/// destination, and the anchor's visible text (trimmed).
struct Link {
  std::string Source;
  std::string Target;
  std::string Text;
  bool operator==(const Link&) const = default;
};

/// A point in time to the nanosecond with the UTC offset of its time zone.
struct Timestamp {
  int64_t sec = 0;        // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;       // 0 to 999,999,999
  int32_t utcOffset = 0;  // seconds east of UTC
};

/// One note's content record.
struct Content {
  std::string Title;
  std::string Content;
  Timestamp LastModified;
  std::optional<std::vector<std::string>> Tags;  // never filled: written as null
};

/// Source key to content record; std::map keeps the keys in byte order.
using ContentIndex = std::map<std::string, Content>;
