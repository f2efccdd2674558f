#include "write.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include "json.h"
#include "paths.h"
#include "platform.h"
#include "threads.h"

void appendEntry(LinkBlock& b, std::string_view target, std::string_view text) {
  LinkBlock::Entry e;
  e.target = b.bytes.size();
  json::appendString(b.bytes, target);
  e.text = b.bytes.size();
  json::appendString(b.bytes, text);
  e.key = b.bytes.size();
  // Most keys need no escaping; only those that do are kept a second time.
  const size_t litLen = e.text - e.target;
  if (litLen != target.size() + 2 || std::memcmp(b.bytes.data() + e.target + 1, target.data(), target.size()) != 0) {
    b.bytes.append(target);
  }
  b.entries.push_back(e);
}

void appendLink(LinkList& list, std::string_view source, std::string_view target, std::string_view text) {
  if (list.blocks.empty() || list.blocks.back().source != source ||
      list.blocks.back().entries.size() >= UINT32_MAX) {
    LinkBlock& b = list.blocks.emplace_back();
    b.source.assign(source);
    json::appendString(b.sourceJson, source);
  }
  appendEntry(list.blocks.back(), target, text);
  ++list.count;
  list.null = false;
}

void stageBlock(LinkBlock& staged, std::string_view source) {
  staged.source.assign(source);
  staged.sourceJson.clear();
  json::appendString(staged.sourceJson, source);
  staged.bytes.clear();
  staged.entries.clear();
}

void appendStaged(LinkList& list, LinkBlock& staged) {
  if (staged.entries.empty()) return;
  list.count += staged.entries.size();
  list.null = false;
  LinkBlock& b = list.blocks.emplace_back();
  constexpr size_t kCopyAtMost = size_t{1} << 20;
  if (staged.bytes.size() > kCopyAtMost) {
    // The links of an exceptional note: the staged room goes with them
    // rather than stay with the thread for the rest of the run.
    staged.bytes.shrink_to_fit();
    staged.entries.shrink_to_fit();
    b = std::move(staged);
    staged = LinkBlock{};
    return;
  }
  // Copies are made at their exact sizes: the block is kept for the rest of
  // the run, while the staged one keeps its room for the next note.
  b.source = staged.source;
  b.sourceJson = staged.sourceJson;
  b.bytes = staged.bytes;
  b.entries = staged.entries;
}

void appendList(LinkList& to, LinkList&& from) {
  if (!from.null) to.null = false;
  to.count += from.count;
  for (LinkBlock& b : from.blocks) to.blocks.push_back(std::move(b));
  from.blocks.clear();
  from.count = 0;
}

LinkList toLinkList(const std::optional<std::vector<Link>>& links) {
  LinkList list;
  if (!links) return list;
  list.null = false;
  for (const Link& l : *links) appendLink(list, l.Source, l.Target, l.Text);
  return list;
}

ContentRecord contentRecord(std::string key, std::string_view title, std::string_view body,
                            const Timestamp& lastModified, const std::vector<std::string>* tags,
                            std::string& scratch) {
  ContentRecord r;
  Result<std::string> time = json::formatTime(lastModified);
  if (time.err) {
    r.err = time.err;
    r.key = std::move(key);
    return r;
  }
  // The text is made in `scratch`, whose room outlasts the record, and then
  // copied once into a string of its exact size: escapes make the text longer
  // than its parts by an amount known only at the end, and a string grown in
  // place would be copied as it doubles and again as it gives back the rest.
  std::string& out = scratch;
  out.clear();
  out.reserve(key.size() + title.size() + body.size() + body.size() / 8 + time.value.size() + 96);
  json::appendString(out, key);
  out.append(": {\n    \"title\": ");
  json::appendString(out, title);
  out.append(",\n    \"content\": ");
  json::appendString(out, body);
  out.append(",\n    \"lastmodified\": ");
  json::appendString(out, time.value);
  out.append(",\n    \"tags\": ");
  if (tags == nullptr) {
    out.append("null");
  } else if (tags->empty()) {
    out.append("[]");
  } else {
    out.append("[");
    for (size_t t = 0; t < tags->size(); ++t) {
      out.append(t == 0 ? "\n      " : ",\n      ");
      json::appendString(out, (*tags)[t]);
    }
    out.append("\n    ]");
  }
  out.append("\n  }");
  r.json = std::string(out);
  r.key = std::move(key);
  return r;
}

ContentRecord contentRecord(std::string key, const Content& c) {
  std::string scratch;
  return contentRecord(std::move(key), c.Title, c.Content, c.LastModified, c.Tags ? &*c.Tags : nullptr, scratch);
}

KeyTable::KeyTable() : slots_(1024) {}

// Eight bytes at a time, each word mixed in by a multiply and a shift.
uint64_t KeyTable::quickHash(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = s.size() * kMul;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (i < s.size()) {
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

uint32_t KeyTable::find(std::string_view key, uint64_t ref) {
  const uint64_t h = hash(key);
  const uint32_t tag = static_cast<uint32_t>(h);
  const size_t mask = slots_.size() - 1;
  size_t run = 0;
  for (size_t i = static_cast<size_t>(h >> 32) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.group == 0) {
      refs_.push_back(ref);
      hashes_.push_back(h);
      starts_.push_back(bytes_.size());
      bytes_.append(key);
      s = Slot{static_cast<uint32_t>(refs_.size()), tag};
      if (refs_.size() * 2 > slots_.size()) rebuild(slots_.size() * 2);
      return static_cast<uint32_t>(refs_.size() - 1);
    }
    if (s.tag == tag && this->key(s.group - 1) == key) return s.group - 1;
    if (++run == kLongRun && !keyed_) {
      goKeyed();
      return find(key, ref);  // once: a keyed table never goes back
    }
  }
}

void KeyTable::rebuild(size_t slots) {
  std::vector<Slot> bigger(slots);
  const size_t mask = bigger.size() - 1;
  for (uint32_t g = 0; g < refs_.size(); ++g) {
    size_t i = static_cast<size_t>(hashes_[g] >> 32) & mask;
    while (bigger[i].group != 0) i = (i + 1) & mask;
    bigger[i] = Slot{g + 1, static_cast<uint32_t>(hashes_[g])};
  }
  slots_.swap(bigger);
}

void KeyTable::goKeyed() {
  keyed_ = true;
  key_ = processHashKey();
  for (uint32_t g = 0; g < refs_.size(); ++g) hashes_[g] = hash(key(g));
  rebuild(slots_.size());
}

namespace {

// A key's reference: its block, and its link in the block (kSourceKey for
// the block's source key).
constexpr uint32_t kSourceKey = UINT32_MAX;
uint64_t keyRef(uint32_t block, uint32_t entry) { return uint64_t{block} << 32 | entry; }

std::string_view keyAt(const LinkList& list, uint64_t ref) {
  const LinkBlock& b = list.blocks[ref >> 32];
  const uint32_t e = static_cast<uint32_t>(ref);
  return e == kSourceKey ? std::string_view(b.source) : b.targetKey(e);
}

// Sorts `v` on up to `threads` threads: slices sorted side by side, then
// merged pairwise, level by level.
template <class T, class Less>
void sortOn(std::vector<T>& v, size_t threads, Less less) {
  if (std::is_sorted(v.begin(), v.end(), less)) return;
  size_t parts = 1;
  while (parts * 2 <= std::min<size_t>(threads, 16)) parts *= 2;
  if (parts < 2 || v.size() < 32768) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  std::vector<size_t> cut(parts + 1);
  for (size_t p = 0; p <= parts; ++p) cut[p] = v.size() * p / parts;
  auto onThreads = [](size_t n, auto fn) {
    std::vector<std::thread> ts;
    ts.reserve(n);
    std::vector<size_t> here = {0};  // the parts this thread does
    for (size_t i = 1; i < n; ++i) {
      std::thread t = startThread([&fn, i] { fn(i); });
      if (t.joinable()) {
        ts.push_back(std::move(t));
      } else {
        here.push_back(i);
      }
    }
    for (size_t i : here) fn(i);
    for (std::thread& t : ts) t.join();
  };
  onThreads(parts, [&](size_t p) { std::sort(v.begin() + cut[p], v.begin() + cut[p + 1], less); });
  for (size_t width = 1; width < parts; width *= 2) {
    onThreads(parts / (2 * width), [&](size_t i) {
      const size_t lo = 2 * width * i;
      std::inplace_merge(v.begin() + cut[lo], v.begin() + cut[lo + width], v.begin() + cut[lo + 2 * width], less);
    });
  }
}

// Orders the groups of `table` by the bytes of their keys, and places the
// members, which forEach hands out as place(i, member) for the i-th of
// `groupOf`, by counting: no group holds a list of its own.
template <class Member, class ForEach>
void finishGroups(const LinkList& list, const KeyTable& table, const std::vector<uint32_t>& groupOf,
                  ForEach forEach, size_t threads, std::vector<Index::Group>& groups, std::vector<Member>& members) {
  std::vector<std::string_view> keys(table.size());
  for (uint32_t g = 0; g < keys.size(); ++g) keys[g] = table.key(g);
  // Each key's first sixteen bytes, read as two big-endian numbers, settle
  // most comparisons without looking at the key itself.
  struct SortKey {
    uint64_t head0, head1;
    uint32_t group;
  };
  auto bigEndianAt = [](std::string_view k, size_t from) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
      v = v << 8 | (from + i < k.size() ? static_cast<unsigned char>(k[from + i]) : 0u);
    }
    return v;
  };
  std::vector<SortKey> sortKeys(keys.size());
  for (uint32_t g = 0; g < keys.size(); ++g) sortKeys[g] = {bigEndianAt(keys[g], 0), bigEndianAt(keys[g], 8), g};
  auto before = [&](const SortKey& a, const SortKey& b) {
    if (a.head0 != b.head0) return a.head0 < b.head0;
    if (a.head1 != b.head1) return a.head1 < b.head1;
    return keys[a.group] < keys[b.group];
  };
  sortOn(sortKeys, threads, before);
  std::vector<uint32_t> order(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) order[k] = sortKeys[k].group;
  std::vector<uint32_t> next(keys.size(), 0);
  for (uint32_t g : groupOf) ++next[g];
  groups.resize(keys.size());
  uint32_t at = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const uint32_t g = order[k];
    groups[k] = Index::Group{keyAt(list, table.ref(g)), at, next[g]};
    at += next[g];
    next[g] = groups[k].first;
  }
  members.resize(groupOf.size());
  forEach([&](size_t i, const Member& m) { members[next[groupOf[i]]++] = m; });
}

}  // namespace

void addGroups(LinkGroups& groups, const LinkList& list) { addGroups(groups, list.blocks.data(), list.blocks.size()); }

void addGroups(LinkGroups& groups, const LinkBlock* blocks, size_t count) {
  for (uint32_t b = static_cast<uint32_t>(groups.blocks); b < count; ++b) {
    const LinkBlock& block = blocks[b];
    groups.sourceOf.push_back(groups.sources.find(block.source, keyRef(b, kSourceKey)));
    for (uint32_t e = 0; e < block.entries.size(); ++e) {
      groups.targetOf.push_back(groups.targets.find(block.targetKey(e), keyRef(b, e)));
    }
  }
  groups.blocks = count;
}

Index index(const LinkList& links, LinkGroups groups, size_t threads) {
  addGroups(groups, links);
  Index idx;
  // The threads go to the grouping with more keys to sort; sorting is most
  // of what is left to do here.
  const bool parallel = threads > 1 && links.count >= 4096;
  const bool moreSources = groups.sources.size() >= groups.targets.size();
  const size_t sourceThreads = parallel ? (moreSources ? threads - 1 : 1) : 1;
  const size_t targetThreads = parallel ? (moreSources ? 1 : threads - 1) : 1;
  auto sources = [&] {
    finishGroups<uint32_t>(
        links, groups.sources, groups.sourceOf,
        [&](auto place) {
          for (uint32_t b = 0; b < links.blocks.size(); ++b) place(b, b);
        },
        sourceThreads, idx.Links, idx.sourceMembers);
  };
  auto targets = [&] {
    finishGroups<Index::LinkAt>(
        links, groups.targets, groups.targetOf,
        [&](auto place) {
          size_t i = 0;
          for (uint32_t b = 0; b < links.blocks.size(); ++b) {
            const LinkBlock& block = links.blocks[b];
            for (uint32_t e = 0; e < block.entries.size(); ++e) {
              const LinkBlock::Entry& en = block.entries[e];
              Index::LinkAt at{b, e};
              const size_t targetBytes = en.text - en.target, textBytes = en.key - en.text;
              if (en.target <= UINT32_MAX && targetBytes < Index::LinkAt::kUnnoted &&
                  textBytes < Index::LinkAt::kUnnoted) {
                at.at = static_cast<uint32_t>(en.target);
                at.targetBytes = static_cast<uint16_t>(targetBytes);
                at.textBytes = static_cast<uint16_t>(textBytes);
              }
              place(i++, at);
            }
          }
        },
        targetThreads, idx.Backlinks, idx.targetMembers);
  };
  // The two groupings are independent; with a thread to spare they are
  // finished side by side.
  std::thread t;
  if (parallel) t = startThread(targets);
  sources();
  if (t.joinable()) {
    t.join();
  } else {
    targets();
  }
  return idx;
}

Index index(const LinkList& links, size_t threads) { return index(links, LinkGroups{}, threads); }

namespace {

// Where the text of an index file goes: one buffer, reserved once, that is
// handed to the file whenever it fills (or kept whole when there is no file),
// so a large index never has to sit in memory at once.
class Out {
 public:
  static constexpr size_t kFlushAt = 1 << 20;
  static constexpr size_t kDirectAt = 1 << 16;

  Out(std::string& buf, platform::AtomicFile* file) : buf_(buf), file_(file) {
    buf_.reserve(file_ ? kFlushAt + (kFlushAt >> 2) : 4096);
  }
  void put(std::string_view v) {
    if (file_ && v.size() >= kDirectAt) {
      // A large piece goes to the file as it is, without a copy.
      flush();
      if (!err_) err_ = file_->write(v);
      return;
    }
    buf_.append(v);
    if (file_ && buf_.size() >= kFlushAt) flush();
  }
  void put(char c) { buf_.push_back(c); }
  /// Writes out what is held; the first error is kept and later writes skipped.
  void flush() {
    if (!file_ || buf_.empty()) return;
    if (!err_) err_ = file_->write(buf_);
    buf_.clear();
  }
  const Error& err() const { return err_; }

 private:
  std::string& buf_;
  platform::AtomicFile* file_;
  Error err_;
};

// A piece of an index file in the making. Unlike std::string it grows
// without filling the room it adds, so a link object is written with one
// check of the room and plain copies, most of them of a size known here.
class Text {
 public:
  /// Room for `n` more bytes, which the caller fills.
  char* extend(size_t n) {
    if (cap_ - size_ < n) grow(n);
    char* p = data_.get() + size_;
    size_ += n;
    return p;
  }
  void append(std::string_view v) {
    if (!v.empty()) std::memcpy(extend(v.size()), v.data(), v.size());
  }
  std::string_view view() const { return {data_.get(), size_}; }
  void clear() { size_ = 0; }

 private:
  void grow(size_t n) {
    const size_t cap = std::max(size_ + n, cap_ + cap_ / 2 + 4096);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    cap_ = cap;
  }
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, cap_ = 0;
};

// Copies `v` to `p` and returns the end of the copy.
inline char* put(char* p, std::string_view v) {
  std::memcpy(p, v.data(), v.size());
  return p + v.size();
}

// Writes items 0 to n-1 in order; render(begin, end, buffer) appends the
// text of a run of items. weight(i) estimates an item's size in bytes.
//
// With threads to spare, the items are cut into pieces of about equal
// weight; workers render pieces in the order they take them, each into a
// slot of a ring of its own, while this thread writes finished slots in
// order. Rendering and writing overlap, the ring bounds memory, and the text
// is the same on any number of threads.
template <class Weight, class Fn>
void emitInOrder(Out& o, size_t n, size_t threads, Weight weight, Fn render) {
  constexpr size_t kPieceWeight = 256 * 1024;
  std::vector<size_t> cuts{0};
  size_t acc = 0;
  for (size_t i = 0; i < n; ++i) {
    acc += weight(i);
    if (acc >= kPieceWeight) {
      cuts.push_back(i + 1);
      acc = 0;
    }
  }
  if (cuts.back() != n) cuts.push_back(n);
  const size_t pieces = cuts.size() - 1;

  auto onThisThread = [&] {
    Text part;
    for (size_t k = 0; k < pieces; ++k) {
      render(cuts[k], cuts[k + 1], part);
      o.put(part.view());
      part.clear();
      if (o.err()) return;
    }
  };
  if (threads <= 1 || pieces < 2) {
    onThisThread();
    return;
  }

  const size_t nWorkers = std::min(threads - 1, pieces);
  const size_t window = 4 * nWorkers;
  std::vector<Text> slots(window);
  std::vector<char> done(window, 0);
  std::mutex mu;
  std::condition_variable readyCv;  // the piece this thread waits for is done
  std::condition_variable roomCv;   // a slot was written and is free again
  size_t claimed = 0;               // pieces taken by workers
  size_t written = 0;               // pieces written, whose slots are free
  size_t awaited = SIZE_MAX;
  size_t waitingForRoom = 0;
  bool stop = false;

  std::vector<std::thread> workers;
  workers.reserve(nWorkers);
  for (size_t w = 0; w < nWorkers; ++w) {
    std::thread t = startThread([&] {
      for (;;) {
        size_t k;
        {
          std::unique_lock<std::mutex> lk(mu);
          auto canTake = [&] { return stop || claimed >= pieces || claimed < written + window; };
          if (!canTake()) {
            ++waitingForRoom;
            roomCv.wait(lk, canTake);
            --waitingForRoom;
          }
          if (stop || claimed >= pieces) return;
          k = claimed++;
        }
        Text& text = slots[k % window];
        render(cuts[k], cuts[k + 1], text);
        bool wake;
        {
          std::lock_guard<std::mutex> lk(mu);
          done[k % window] = 1;
          wake = awaited == k;
        }
        if (wake) readyCv.notify_one();
      }
    });
    if (!t.joinable()) break;
    workers.push_back(std::move(t));
  }
  // With no worker at all (the system gave no thread), this thread renders
  // the pieces itself.
  if (workers.empty()) {
    onThisThread();
    return;
  }
  for (size_t k = 0; k < pieces; ++k) {
    {
      std::unique_lock<std::mutex> lk(mu);
      if (!done[k % window]) {
        awaited = k;
        readyCv.wait(lk, [&] { return done[k % window] != 0; });
        awaited = SIZE_MAX;
      }
    }
    Text& text = slots[k % window];
    o.put(text.view());
    text.clear();
    bool wake;
    {
      std::lock_guard<std::mutex> lk(mu);
      done[k % window] = 0;
      written = k + 1;
      // A failed write ends the work: nothing more would reach the file.
      if (o.err()) stop = true;
      // Workers render faster than this thread writes, so they mostly wait
      // for room; a waiting worker is woken once half the ring is free, and
      // goes on until the ring is full again. Woken for every free slot,
      // each would render one piece a wake-up, and the wake-ups (a call
      // into the system each, on this thread, the one that sets the pace)
      // cost about as much as the writing.
      const size_t freeSlots = written + window - claimed;
      wake = waitingForRoom > 0 && (freeSlots >= window / 2 || claimed + freeSlots >= pieces);
    }
    if (stop) {
      roomCv.notify_all();
    } else if (wake) {
      roomCv.notify_one();
    }
    if (stop) break;
  }
  for (std::thread& t : workers) t.join();
}

// The fixed text around one link object, for the two depths it is written
// at, with the separator that goes before every object but a list's first.
struct LinkLayout {
  std::string_view open, target, text, close;
};
constexpr std::string_view kComma = ",\n";
constexpr LinkLayout kInList{"    {\n      \"source\": ", ",\n      \"target\": ", ",\n      \"text\": ", "\n    }"};
constexpr LinkLayout kInGroup{"        {\n          \"source\": ", ",\n          \"target\": ",
                              ",\n          \"text\": ", "\n        }"};

// The fixed text of linkIndex.json around its three sections, and around the
// groups of the first two, written by emitLinkIndex and counted by
// linkIndexBytes.
constexpr std::string_view kFileOpen = "{\n  \"index\": {\n    \"links\": ";
constexpr std::string_view kBacklinksKey = ",\n    \"backlinks\": ";
constexpr std::string_view kListKey = "\n  },\n  \"links\": ";
constexpr std::string_view kFileClose = "\n}";
constexpr std::string_view kNoGroups = "{}", kGroupsOpen = "{\n", kGroupsClose = "\n    }";
constexpr std::string_view kGroupIndent = "      ", kGroupOpen = ": [\n", kGroupClose = "\n      ]";
constexpr std::string_view kNullList = "null", kEmptyList = "[]", kListOpen = "[\n", kListClose = "\n  ]";

// One link object from its three literals, after a comma unless it is the
// first of its list.
template <const LinkLayout& L>
void putLink(Text& out, bool first, std::string_view source, std::string_view target, std::string_view text) {
  constexpr size_t fixed = L.open.size() + L.target.size() + L.text.size() + L.close.size();
  const size_t sep = first ? 0 : kComma.size();
  char* p = out.extend(sep + fixed + source.size() + target.size() + text.size());
  if (!first) p = put(p, kComma);
  p = put(p, L.open);
  p = put(p, source);
  p = put(p, L.target);
  p = put(p, target);
  p = put(p, L.text);
  p = put(p, text);
  put(p, L.close);
}

template <const LinkLayout& L>
void putLink(Text& out, bool first, const LinkBlock& b, size_t e) {
  putLink<L>(out, first, b.sourceJson, b.targetJson(e), b.textJson(e));
}

// A group's key and its opening bracket, at six spaces.
void openGroup(Text& out, size_t g, std::string_view keyJson) {
  const size_t sep = g > 0 ? kComma.size() : 0;
  char* p = out.extend(sep + kGroupIndent.size() + keyJson.size() + kGroupOpen.size());
  if (g > 0) p = put(p, kComma);
  p = put(p, kGroupIndent);
  p = put(p, keyJson);
  put(p, kGroupOpen);
}

// About the bytes a block's links take in the file.
size_t blockWeight(const LinkBlock& b) {
  return b.bytes.size() + b.entries.size() * (b.sourceJson.size() + 80);
}

// The group that holds member `m`: the last whose first member is at or before it.
size_t groupAt(const std::vector<Index::Group>& groups, size_t m) {
  auto it = std::upper_bound(groups.begin(), groups.end(), m,
                             [](size_t v, const Index::Group& g) { return v < g.first; });
  return static_cast<size_t>(it - groups.begin()) - 1;
}

void emitLinkIndex(const LinkList& links, const Index& idx, size_t threads, Out& o) {
  const std::vector<LinkBlock>& blocks = links.blocks;

  // The groups are written member by member, so that a key with a great many
  // links is cut into pieces like any other run of text.
  o.put(kFileOpen);
  if (idx.Links.empty()) {
    o.put(kNoGroups);
  } else {
    o.put(kGroupsOpen);
    auto weight = [&](size_t m) { return blockWeight(blocks[idx.sourceMembers[m]]); };
    emitInOrder(o, idx.sourceMembers.size(), threads, weight, [&](size_t begin, size_t end, Text& out) {
      size_t g = groupAt(idx.Links, begin);
      for (size_t m = begin; m < end; ++m) {
        while (m >= idx.Links[g].first + idx.Links[g].count) ++g;
        const LinkBlock& b = blocks[idx.sourceMembers[m]];
        const bool first = m == idx.Links[g].first;
        if (first) openGroup(out, g, b.sourceJson);
        for (size_t e = 0; e < b.entries.size(); ++e) putLink<kInGroup>(out, first && e == 0, b, e);
        if (m + 1 == idx.Links[g].first + idx.Links[g].count) out.append(kGroupClose);
      }
    });
    o.put(kGroupsClose);
  }
  o.put(kBacklinksKey);
  if (idx.Backlinks.empty()) {
    o.put(kNoGroups);
  } else {
    o.put(kGroupsOpen);
    // The source literals' lengths side by side: the weights are summed in
    // target order, which would reach the blocks themselves at random.
    std::vector<uint32_t> sourceBytes(blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
      sourceBytes[b] = static_cast<uint32_t>(std::min<size_t>(blocks[b].sourceJson.size(), UINT32_MAX));
    }
    auto weight = [&](size_t m) {
      const Index::LinkAt& at = idx.targetMembers[m];
      const size_t fixed = sourceBytes[at.block] + 80;
      if (at.targetBytes != Index::LinkAt::kUnnoted) return fixed + at.targetBytes + at.textBytes;
      const LinkBlock& b = blocks[at.block];
      return fixed + b.targetJson(at.entry).size() + b.textJson(at.entry).size();
    };
    emitInOrder(o, idx.targetMembers.size(), threads, weight, [&](size_t begin, size_t end, Text& out) {
      const std::vector<Index::LinkAt>& members = idx.targetMembers;
      // Members in target order reach the blocks at random. The blocks of
      // members a little ahead are fetched meanwhile, then their literals.
      constexpr size_t kAhead = 16;
      for (size_t m = begin; m < end && m < begin + kAhead; ++m) __builtin_prefetch(&blocks[members[m].block].bytes);
      size_t g = groupAt(idx.Backlinks, begin);
      for (size_t m = begin; m < end; ++m) {
        if (m + kAhead < end) __builtin_prefetch(&blocks[members[m + kAhead].block].bytes);
        if (m + kAhead / 2 < end) {
          const Index::LinkAt& next = members[m + kAhead / 2];
          const LinkBlock& nb = blocks[next.block];
          __builtin_prefetch(nb.sourceJson.data());
          __builtin_prefetch(nb.bytes.data() + next.at);
        }
        while (m >= idx.Backlinks[g].first + idx.Backlinks[g].count) ++g;
        const Index::LinkAt& at = members[m];
        const LinkBlock& b = blocks[at.block];
        std::string_view target, text;
        if (at.targetBytes != Index::LinkAt::kUnnoted) {
          target = {b.bytes.data() + at.at, at.targetBytes};
          text = {target.data() + target.size(), at.textBytes};
        } else {
          target = b.targetJson(at.entry);
          text = b.textJson(at.entry);
        }
        const bool first = m == idx.Backlinks[g].first;
        if (first) openGroup(out, g, target);
        putLink<kInGroup>(out, first, b.sourceJson, target, text);
        if (m + 1 == idx.Backlinks[g].first + idx.Backlinks[g].count) out.append(kGroupClose);
      }
    });
    o.put(kGroupsClose);
  }
  o.put(kListKey);
  if (links.null) {
    o.put(kNullList);
  } else if (links.count == 0) {
    o.put(kEmptyList);
  } else {
    o.put(kListOpen);
    auto weight = [&](size_t b) { return blockWeight(blocks[b]); };
    emitInOrder(o, blocks.size(), threads, weight, [&](size_t begin, size_t end, Text& out) {
      for (size_t b = begin; b < end; ++b) {
        for (size_t e = 0; e < blocks[b].entries.size(); ++e) putLink<kInList>(out, b == 0 && e == 0, blocks[b], e);
      }
    });
    o.put(kListClose);
  }
  o.put(kFileClose);
  o.flush();
}

// The records in byte order of their keys; of records with one key, the one
// latest in walk order.
std::vector<const ContentRecord*> latestByKey(const std::vector<ContentRecord>& records) {
  std::vector<const ContentRecord*> sorted;
  sorted.reserve(records.size());
  for (const ContentRecord& r : records) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ContentRecord* a, const ContentRecord* b) { return a->key < b->key; });
  size_t kept = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() && sorted[i + 1]->key == sorted[i]->key) continue;
    sorted[kept++] = sorted[i];
  }
  sorted.resize(kept);
  return sorted;
}

// The first record, in key order, whose time cannot be written. Checked
// before anything is written, so that a failed content index leaves no part
// behind.
Error firstRecordError(const std::vector<const ContentRecord*>& records) {
  for (const ContentRecord* r : records) {
    if (r->err) return r->err;
  }
  return {};
}

// The records' text; every record's time has been found writable.
void emitContentIndex(const std::vector<const ContentRecord*>& records, size_t threads, Out& o) {
  if (records.empty()) {
    o.put("{}");
    o.flush();
    return;
  }
  o.put('{');
  auto weight = [&](size_t i) { return records[i]->json.size() + 4; };
  emitInOrder(o, records.size(), threads, weight, [&](size_t begin, size_t end, Text& out) {
    for (size_t i = begin; i < end; ++i) {
      out.append(i == 0 ? "\n  " : ",\n  ");
      out.append(records[i]->json);
    }
  });
  o.put("\n}");
  o.flush();
}

std::vector<ContentRecord> toRecords(const ContentIndex& contentIndex) {
  std::vector<ContentRecord> records;
  records.reserve(contentIndex.size());
  for (const auto& [key, c] : contentIndex) records.push_back(contentRecord(key, c));
  return records;
}

}  // namespace

std::string linkIndexJson(const LinkList& links, size_t threads) {
  std::string text;
  Out o(text, nullptr);
  emitLinkIndex(links, index(links, threads), threads, o);
  return text;
}

std::string linkIndexJson(const std::optional<std::vector<Link>>& links, size_t threads) {
  return linkIndexJson(toLinkList(links), threads);
}

Result<std::string> contentIndexJson(const std::vector<ContentRecord>& records, size_t threads) {
  const std::vector<const ContentRecord*> latest = latestByKey(records);
  if (Error e = firstRecordError(latest)) return {{}, e};
  std::string text;
  Out o(text, nullptr);
  emitContentIndex(latest, threads, o);
  return {std::move(text), {}};
}

Result<std::string> contentIndexJson(const ContentIndex& contentIndex, size_t threads) {
  return contentIndexJson(toRecords(contentIndex), threads);
}

namespace {

template <const LinkLayout& L>
constexpr size_t fixedBytes() {
  return L.open.size() + L.target.size() + L.text.size() + L.close.size();
}

// The bytes a block's links take in linkIndex.json at the least: each link
// goes into each of its three sections, with its three literals and the
// fixed text around them; the commas, the group headers and the frame of the
// file come on top. The room reserved is never more than the text needs, so
// none is left to give back at the commit. Giving room back frees blocks,
// which a file system mounted with online discard does only once the disk
// has taken all the writing queued before (a second and more for an index
// of a gigabyte). The room reserved during the walk and the room asked for
// at the write add up the same, so the one never outgrows the other.
size_t indexBytes(const LinkBlock& b) {
  size_t literals = b.bytes.size();
  for (size_t i = 0; i < b.entries.size(); ++i) literals -= b.endOf(i) - b.entries[i].key;  // the keys kept as they are
  constexpr size_t kFixed = 2 * fixedBytes<kInGroup>() + fixedBytes<kInList>();
  return 3 * literals + b.entries.size() * (3 * b.sourceJson.size() + kFixed);
}

}  // namespace

size_t linkIndexEstimate(const LinkList& links) {
  size_t estimate = 0;
  for (const LinkBlock& b : links.blocks) estimate += indexBytes(b);
  return estimate;
}

namespace {

// The bytes of linkIndex.json exactly, from the estimate of its links: what
// the estimate leaves out is the frame of the file, the group headers and
// the commas between objects, all known once the links are grouped. Room
// reserved for all of the text leaves nothing for the file system to place
// at the commit; ext4 would otherwise push the whole file towards the disk
// when it replaces the old index (a tenth of a second for 180 MB).
// The bytes of a section of `count` groups: its brackets, each group's frame,
// the commas between groups, and groupBytes(g), the key of group g with the
// commas between its links.
template <class GroupBytes>
size_t groupsBytes(size_t count, GroupBytes groupBytes) {
  if (count == 0) return kNoGroups.size();
  const size_t frame = kGroupIndent.size() + kGroupOpen.size() + kGroupClose.size();
  size_t bytes = kGroupsOpen.size() + kGroupsClose.size() + kComma.size() * (count - 1) + frame * count;
  for (size_t g = 0; g < count; ++g) bytes += groupBytes(g);
  return bytes;
}

size_t linkIndexBytes(const LinkList& links, const Index& idx, size_t estimate) {
  const std::vector<LinkBlock>& blocks = links.blocks;
  size_t bytes = estimate + kFileOpen.size() + kBacklinksKey.size() + kListKey.size() + kFileClose.size();
  // Every link but the first of its group (of its list, in the last
  // section) comes after a comma.
  bytes += groupsBytes(idx.Links.size(), [&](size_t g) {
    const Index::Group& group = idx.Links[g];
    const LinkBlock& first = blocks[idx.sourceMembers[group.first]];
    size_t count = 0;
    for (uint32_t m = group.first; m < group.first + group.count; ++m) count += blocks[idx.sourceMembers[m]].entries.size();
    return first.sourceJson.size() + kComma.size() * (count - (first.entries.empty() ? 0 : 1));
  });
  bytes += groupsBytes(idx.Backlinks.size(), [&](size_t g) {
    const Index::Group& group = idx.Backlinks[g];
    const Index::LinkAt& at = idx.targetMembers[group.first];
    const size_t key =
        at.targetBytes != Index::LinkAt::kUnnoted ? at.targetBytes : blocks[at.block].targetJson(at.entry).size();
    return key + kComma.size() * (group.count - 1);
  });
  if (links.null) {
    bytes += kNullList.size();
  } else if (links.count == 0) {
    bytes += kEmptyList.size();
  } else {
    bytes += kListOpen.size() + kListClose.size();
    bytes += kComma.size() * (links.count - (blocks.front().entries.empty() ? 0 : 1));
  }
  return bytes;
}

}  // namespace

size_t linkIndexSize(const LinkList& links) {
  return linkIndexBytes(links, index(links), linkIndexEstimate(links));
}

namespace {

// The folder that holds the index files, as their paths name it: the output
// folder joined and cleaned like them, so "lk/.." is the folder lk sits in,
// wherever the link lk leads. Asked of the system as typed, "lk/.." would be
// the folder above the one lk leads to, perhaps on another file system.
std::string indexFolder(const std::string& out) { return joinPath(out, "."); }

// The reserving thread is woken once the room wanted has grown by this much:
// often enough to keep ahead of the walk, seldom enough to cost it nothing.
constexpr size_t kRoomStep = size_t{8} << 20;

}  // namespace

IndexRoom::IndexRoom(const std::string& out) : file_(platform::DraftFile::create(indexFolder(out))) {}

IndexRoom::~IndexRoom() { finish(); }

void IndexRoom::addNote(const LinkList& kept) {
  for (const LinkBlock& b : kept.blocks) bytes_ += indexBytes(b);
  if (!file_) return;
  if (bytes_ < handed_ + kRoomStep) return;
  handed_ = bytes_;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stop_) return;
    wanted_ = bytes_;
  }
  // The thread starts with the first step, so a small vault starts none;
  // without one, nothing is reserved until the write.
  if (!thread_.joinable()) {
    if (refused_) return;
    thread_ = startThread([this] { run(); });
    refused_ = !thread_.joinable();
    if (refused_) return;
  }
  cv_.notify_one();
}

void IndexRoom::run() {
  size_t reserved = 0;
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || wanted_ != reserved; });
    if (stop_) return;
    reserved = wanted_;
    lk.unlock();
    file_->reserveTo(reserved);
    lk.lock();
  }
}

void IndexRoom::finish() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

namespace {

// `estimate` is linkIndexEstimate(links).
Error writeLinkIndex(const LinkList& links, LinkGroups groups, size_t estimate, const std::string& out, size_t threads,
                     platform::ReplacedFiles& replaced, platform::DraftFile* draft) {
  std::string buf;
  platform::AtomicFile f;
  if (Error e = f.open(joinPath(out, "linkIndex.json"), draft)) return e;
  const Index idx = index(links, std::move(groups), threads);
  f.reserve(linkIndexBytes(links, idx, estimate));
  Out o(buf, &f);
  emitLinkIndex(links, idx, threads, o);
  if (o.err()) return o.err();
  return f.commit(&replaced);
}

// Writes contentIndex.json's text into `f`, opened here; the caller commits.
// A time that cannot be written fails before the file is opened: the old
// contentIndex.json stays as it was.
Error prepareContentIndex(const std::vector<ContentRecord>& content, const std::string& out, size_t threads,
                          platform::AtomicFile& f) {
  const std::vector<const ContentRecord*> records = latestByKey(content);
  // The text is settled before the file is touched: a time that cannot be
  // written is the error, whatever the file's own state.
  if (Error e = firstRecordError(records)) return e;
  if (Error e = f.open(joinPath(out, "contentIndex.json"))) return e;
  // The exact size of the text: "{", each record after "\n  " or ",\n  ",
  // then "\n}". Room past the text would have to be given back (see
  // indexBytes).
  size_t size = 0;
  if (!records.empty()) {
    size = 2 + 4 * records.size();
    for (const ContentRecord* r : records) size += r->json.size();
  }
  f.reserve(size);
  std::string buf;
  Out o(buf, &f);
  emitContentIndex(records, threads, o);
  return o.err();
}

// Written side by side, the two files need room for both at once, where
// written one after the other they need room for the first and then for the
// second, the first one's old text going at its commit. On a disk too full to
// be sure of room for both, they are written one after the other, so that a
// full disk fails at the same file as a one-thread run. The room asked for is
// twice what the two texts take at least (the link index's lower bound
// covers two thirds of its text); room reserved for the link index during
// the walk is no longer free, so a little more is asked than is needed.
bool roomForBoth(size_t linkEstimate, const std::vector<ContentRecord>& content, const std::string& out) {
  size_t contentBytes = 2;
  for (const ContentRecord& r : content) contentBytes += r.json.size() + 4;
  const size_t need = 2 * (linkEstimate + contentBytes);
  return platform::freeBytes(indexFolder(out)) >= need;
}

}  // namespace

Error write(const LinkList& links, LinkGroups groups, const std::vector<ContentRecord>& content, bool toIndex,
            const std::string& out, size_t threads, IndexRoom* room) {
  platform::DraftFile* linkDraft = nullptr;
  if (room) {
    room->finish();
    linkDraft = room->file_.get();
  }
  // The old index files are let go beside the rest of the work, and waited
  // for only at the end.
  platform::ReplacedFiles replaced;
  // The room has summed the estimate as the walk went.
  const size_t linkEstimate = room ? room->bytes_ : linkIndexEstimate(links);
  if (!toIndex) return writeLinkIndex(links, std::move(groups), linkEstimate, out, threads, replaced, linkDraft);
  platform::AtomicFile contentFile;
  if (threads <= 1 || !roomForBoth(linkEstimate, content, out)) {
    if (Error e = writeLinkIndex(links, std::move(groups), linkEstimate, out, threads, replaced, linkDraft)) return e;
    // The old link index may still be on its way out.
    contentFile.roomFrom(&replaced);
    if (Error e = prepareContentIndex(content, out, threads, contentFile)) return e;
    return contentFile.commit(&replaced);
  }
  // The content index is prepared in a temporary file of its own while the
  // link index is written, but put in place only after it: a failure at
  // linkIndex.json still leaves contentIndex.json as it was, and the errors
  // are reported in the order of the files.
  Error contentErr;
  std::thread contentThread = startThread([&] { contentErr = prepareContentIndex(content, out, 1, contentFile); });
  Error linkErr = writeLinkIndex(links, std::move(groups), linkEstimate, out, threads, replaced, linkDraft);
  if (contentThread.joinable()) {
    contentThread.join();
  } else if (!linkErr) {
    contentErr = prepareContentIndex(content, out, threads, contentFile);
  }
  if (linkErr) return linkErr;
  if (contentErr) return contentErr;
  return contentFile.commit(&replaced);
}

Error write(const std::optional<std::vector<Link>>& links, const ContentIndex& contentIndex, bool toIndex,
            const std::string& out, size_t threads) {
  return write(toLinkList(links), LinkGroups{}, toIndex ? toRecords(contentIndex) : std::vector<ContentRecord>{},
               toIndex, out, threads);
}
