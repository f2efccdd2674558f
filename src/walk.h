// The note walk: every entry under the input folder, depth first in byte
// order of names, each note read once, its links extracted and, with -index,
// its content record built.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "hash.h"
#include "link.h"
#include "markdown/markdown.h"
#include "platform.h"
#include "progress.h"
#include "write.h"

using IgnoreSet = TextSet;

struct WalkResult {
  LinkList links;                      // the links the filter keeps, in walk order
  LinkGroups groups;                   // their groups, found as they were collected
  size_t linkCount = 0;                // every link found, kept or not
  size_t removed = 0;                  // the links the filter dropped
  std::vector<ContentRecord> content;  // in walk order; filled only with -index
  int nPrivate = 0;           // ignored entries plus drafts
  Error err;                  // set when the walk aborts
};

/// The duration text of the "[DONE]" line for a whole number of milliseconds:
/// "0s", "12ms", "1.5s", "1m2.003s", "1h0m0s".
std::string formatDuration(int64_t ms);

/// Milliseconds of `nanos`, half a millisecond rounding up.
int64_t roundToMillis(int64_t nanos);

/// The name of the walk's root entry: the last element of `root` ("." for
/// "." and for the empty path, "/" for "/").
std::string rootName(std::string_view root);

/// How many folders the walk holds open at most under a limit of `limit`
/// open files: a few dozen with room to spare, none under a low limit.
size_t heldFolders(size_t limit);

/// The descriptors a run holds at once under a limit of `limit` open files
/// besides the notes it reads: those open now, the folders held, the one
/// listed, the room for the link index, and the two index files (made side
/// by side) with the files they replace.
size_t descriptorsBesideNotes(size_t limit);

/// Walks `root` and prints the progress lines to `out`. `converters` holds
/// one converter per worker thread (at least one); notes are converted on as
/// many threads as there are converters, and the output is the same whatever
/// that number. On an abort, `err` is set and everything printed before it
/// has been flushed. With `room`, the notes collected on several threads are
/// counted in it. With `heap`, a walk on one thread advises the heap's new
/// part before each note, and on several threads the first few workers
/// advise their own heaps.
WalkResult walk(const std::string& root, std::string_view ext, bool index, const IgnoreSet& ignorePaths,
                const std::vector<const md::Markdown*>& converters, Progress& out, IndexRoom* room = nullptr,
                platform::HugeHeap* heap = nullptr);
