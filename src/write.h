// The index files: the links grouped by source and by target in
// linkIndex.json, and the content records in contentIndex.json.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.h"
#include "hash.h"
#include "link.h"
#include "platform.h"

/// Appends a kept link of the note with source key `source` to `list`: to its
/// last block when that has the same source, else to a new block. The texts
/// are stored as the literals they will be written as.
void appendLink(LinkList& list, std::string_view source, std::string_view target, std::string_view text);

/// Appends one link's literals (and its key, when that differs) to `b`.
void appendEntry(LinkBlock& b, std::string_view target, std::string_view text);

/// Empties `staged` for the links of the note with source key `source`,
/// keeping the room of its buffers.
void stageBlock(LinkBlock& staged, std::string_view source);

/// Appends `staged`, when it holds any link, to `list` as a block of its own
/// whose buffers are no larger than what they hold: a copy, or for a block
/// of more than a megabyte the block itself, which leaves `staged` empty.
void appendStaged(LinkList& list, LinkBlock& staged);

/// Moves the blocks of `from` onto the end of `to`.
void appendList(LinkList& to, LinkList&& from);

/// `links` as a LinkList; nullopt is the null list.
LinkList toLinkList(const std::optional<std::vector<Link>>& links);

/// One note's content record as contentIndex.json holds it.
ContentRecord contentRecord(std::string key, const Content& c);

/// The same from the record's parts (`tags` null: written as null), made in
/// `scratch`, a buffer the caller keeps from note to note.
ContentRecord contentRecord(std::string key, std::string_view title, std::string_view body,
                            const Timestamp& lastModified, const std::vector<std::string>* tags,
                            std::string& scratch);

/// The links grouped by the note they come from and by the one they point
/// to. A group is a run of `count` members from `first` in its members list,
/// and the groups are in byte order of their keys (compared as unsigned
/// values); each group keeps the order of the list.
struct Index {
  struct Group {
    std::string_view key;
    uint32_t first = 0, count = 0;
  };
  /// A link by its block and its place in the block, with where its target
  /// and text literals lie in the block's bytes, so that it is written, and
  /// the file cut into pieces, without a visit to the block's entries. A
  /// literal too long to note here has the length kUnnoted; the link is then
  /// looked up in its block.
  struct LinkAt {
    static constexpr uint16_t kUnnoted = UINT16_MAX;
    uint32_t block = 0, entry = 0;
    uint32_t at = 0;
    uint16_t targetBytes = kUnnoted, textBytes = kUnnoted;
  };
  std::vector<Group> Links;      ///< by source; members are block numbers
  std::vector<uint32_t> sourceMembers;
  std::vector<Group> Backlinks;  ///< by target; members are links
  std::vector<LinkAt> targetMembers;
};

/// Finds the group of each key, numbering new keys in order of first
/// appearance. The table keeps its own copy of each distinct key, side by
/// side: a lookup then compares against memory that stays warm rather than
/// against the block where the key was first met, and sorting the keys does
/// not chase them through the heap. That first place is kept as a reference.
class KeyTable {
 public:
  KeyTable();
  /// The group of `key`; `ref` is kept when the key is new.
  uint32_t find(std::string_view key, uint64_t ref);
  /// The number of groups.
  size_t size() const { return refs_.size(); }
  /// The key of group `g`; valid until the next find.
  std::string_view key(uint32_t g) const {
    const size_t end = g + 1 < starts_.size() ? starts_[g + 1] : bytes_.size();
    return {bytes_.data() + starts_[g], end - starts_[g]};
  }
  /// The reference group `g` was first found by.
  uint64_t ref(uint32_t g) const { return refs_[g]; }
  /// Whether the table has gone over to the keyed hash.
  bool keyed() const { return keyed_; }

  /// The quick hash a table starts with. Anyone can compute it, so keys
  /// can be found that it puts in one run of slots; a lookup that meets a
  /// run of kLongRun slots moves the table to the keyed hash, which no one
  /// can write keys against. Ordinary keys almost never make runs that
  /// long, and if they do, the keyed hash only costs a little more.
  static uint64_t quickHash(std::string_view s);
  static constexpr size_t kLongRun = 128;

 private:
  struct Slot {
    uint32_t group = 0;  // group number plus one; 0 is an empty slot
    uint32_t tag = 0;    // the low half of the key's hash
  };
  uint64_t hash(std::string_view s) const { return keyed_ ? keyedHash(key_, s) : quickHash(s); }
  void rebuild(size_t slots);
  void goKeyed();

  bool keyed_ = false;
  HashKey key_;
  std::vector<Slot> slots_;
  std::vector<uint64_t> refs_;
  std::vector<uint64_t> hashes_;
  std::vector<size_t> starts_;  // where each group's key starts in bytes_
  std::string bytes_;
};

/// The groups of a link list in the making, found block by block as the
/// list grows, so that a run can group its links while it walks.
struct LinkGroups {
  KeyTable sources;
  KeyTable targets;
  std::vector<uint32_t> sourceOf;  // each block's source group
  std::vector<uint32_t> targetOf;  // each link's target group, in list order
  size_t blocks = 0;               // the blocks grouped so far
};

/// Groups the blocks of `list` that `groups` has not seen yet.
void addGroups(LinkGroups& groups, const LinkList& list);
/// The same for the first `count` blocks at `blocks`, for a thread that
/// groups a list another thread is still appending to.
void addGroups(LinkGroups& groups, const LinkBlock* blocks, size_t count);

/// Groups `links`, taking on what `groups` has already found of them, on up
/// to `threads` threads (the result does not depend on it).
Index index(const LinkList& links, LinkGroups groups, size_t threads = 1);
Index index(const LinkList& links, size_t threads = 1);

/// The text of linkIndex.json. The work is spread over up to `threads`
/// threads; the text does not depend on it.
std::string linkIndexJson(const LinkList& links, size_t threads = 1);
std::string linkIndexJson(const std::optional<std::vector<Link>>& links, size_t threads = 1);

/// The text of contentIndex.json for records in walk order (a later record
/// with the key of an earlier one replaces it), or the error of a time that
/// cannot be written.
Result<std::string> contentIndexJson(const std::vector<ContentRecord>& records, size_t threads = 1);
Result<std::string> contentIndexJson(const ContentIndex& contentIndex, size_t threads = 1);

/// Room for linkIndex.json, reserved while the walk runs. Some file systems
/// (tmpfs) take about as long to find room for a file as to fill it, and
/// that work need not wait for the text: a thread of its own reserves room
/// in an unnamed file as the walk reports the links it collects, and write()
/// gives the file its name. (contentIndex.json is written beside the link
/// index, off the path that sets the pace, so it gets its room then.) Where
/// the output folder cannot hold unnamed files, nothing is reserved and
/// write() works as without.
class IndexRoom {
 public:
  /// Room in the folder `out`.
  explicit IndexRoom(const std::string& out);
  IndexRoom(const IndexRoom&) = delete;
  IndexRoom& operator=(const IndexRoom&) = delete;
  ~IndexRoom();
  /// Counts the links a collected note keeps: every note the walk collects,
  /// as write() takes the sum for linkIndexEstimate of the links.
  void addNote(const LinkList& kept);
  /// Stops reserving; the file is then for write() to take.
  void finish();

 private:
  friend Error write(const LinkList&, LinkGroups, const std::vector<ContentRecord>&, bool, const std::string&,
                     size_t, IndexRoom*);
  void run();

  std::unique_ptr<platform::DraftFile> file_;
  size_t bytes_ = 0, handed_ = 0;  // the collector's running total, and the one last handed over
  std::mutex mu_;
  std::condition_variable cv_;
  size_t wanted_ = 0;  // under mu_
  bool stop_ = false;  // under mu_
  bool refused_ = false;  // the system gave no thread for it
  std::thread thread_;
};

/// The bytes linkIndex.json takes for `links` at the least: each link goes
/// into each of its three sections.
size_t linkIndexEstimate(const LinkList& links);

/// The bytes linkIndex.json takes for `links`, counted without writing it.
size_t linkIndexSize(const LinkList& links);

/// Writes `out`/linkIndex.json and then, when `toIndex`, `out`/contentIndex.json,
/// each by replacing the whole file; returns the first error met. The folder
/// is never created. The texts are built on up to `threads` threads.
/// `groups` is what addGroups has found of `links` so far (possibly nothing).
/// With `room`, linkIndex.json gets the room reserved in it.
Error write(const LinkList& links, LinkGroups groups, const std::vector<ContentRecord>& content, bool toIndex,
            const std::string& out, size_t threads = 1, IndexRoom* room = nullptr);
Error write(const std::optional<std::vector<Link>>& links, const ContentIndex& contentIndex, bool toIndex,
            const std::string& out, size_t threads = 1);
