// The records that flow between the steps of a run.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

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

/// Kept links that share one source key, packed for the index files: the
/// texts are stored once, already as JSON string literals, in one buffer,
/// so that a link costs a few bytes of bookkeeping and no allocation of its
/// own, and writing it three times is copying.
struct LinkBlock {
  /// Where one link's pieces start in `bytes`: its target literal (quotes
  /// included), its text literal, then its target key as it is, stored only
  /// when it is not the literal less its quotes. Each piece ends where the
  /// next one starts, the key where the next link (or the buffer) starts.
  struct Entry {
    size_t target, text, key;
  };
  std::string source;      // the source key as it is, for grouping
  std::string sourceJson;  // the source key as a literal
  std::string bytes;
  std::vector<Entry> entries;

  size_t endOf(size_t i) const { return i + 1 < entries.size() ? entries[i + 1].target : bytes.size(); }
  std::string_view targetJson(size_t i) const { return piece(entries[i].target, entries[i].text); }
  std::string_view textJson(size_t i) const { return piece(entries[i].text, entries[i].key); }
  std::string_view targetKey(size_t i) const {
    const Entry& e = entries[i];
    const size_t end = endOf(i);
    return end > e.key ? piece(e.key, end) : piece(e.target + 1, e.text - 1);
  }

 private:
  std::string_view piece(size_t from, size_t to) const { return {bytes.data() + from, to - from}; }
};

/// The filtered link list of a run in walk order, as blocks. `null` is the
/// list the filter gives when it keeps nothing (written as null, where an
/// empty but present list is written as []).
struct LinkList {
  std::vector<LinkBlock> blocks;
  size_t count = 0;  // links in all blocks
  bool null = true;
};

/// One content record as it stands in contentIndex.json, rendered where the
/// note was read: the key, and the text from the key's literal to the
/// record's closing brace, or the error of a time that cannot be written.
struct ContentRecord {
  std::string key;
  std::string json;
  Error err;
};
