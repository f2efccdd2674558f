#include "write.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include "json.h"
#include "paths.h"
#include "platform.h"

void appendLink(LinkList& list, std::string_view source, std::string_view target, std::string_view text) {
  if (list.blocks.empty() || list.blocks.back().source != source ||
      list.blocks.back().entries.size() >= UINT32_MAX) {
    LinkBlock& b = list.blocks.emplace_back();
    b.source.assign(source);
    json::appendString(b.sourceJson, source);
  }
  LinkBlock& b = list.blocks.back();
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
  ++list.count;
  list.null = false;
}

void trimRoom(LinkList& list) {
  for (LinkBlock& b : list.blocks) {
    if (b.bytes.capacity() > b.bytes.size() + b.bytes.size() / 8) b.bytes.shrink_to_fit();
    if (b.entries.capacity() > b.entries.size() + b.entries.size() / 8) b.entries.shrink_to_fit();
  }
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

ContentRecord contentRecord(std::string key, const Content& c) {
  ContentRecord r;
  Result<std::string> time = json::formatTime(c.LastModified);
  if (time.err) {
    r.err = time.err;
    r.key = std::move(key);
    return r;
  }
  std::string& out = r.json;
  out.reserve(key.size() + c.Title.size() + c.Content.size() + time.value.size() + 96);
  json::appendString(out, key);
  out.append(": {\n    \"title\": ");
  json::appendString(out, c.Title);
  out.append(",\n    \"content\": ");
  json::appendString(out, c.Content);
  out.append(",\n    \"lastmodified\": ");
  json::appendString(out, time.value);
  out.append(",\n    \"tags\": ");
  if (!c.Tags) {
    out.append("null");
  } else if (c.Tags->empty()) {
    out.append("[]");
  } else {
    out.append("[");
    for (size_t t = 0; t < c.Tags->size(); ++t) {
      out.append(t == 0 ? "\n      " : ",\n      ");
      json::appendString(out, (*c.Tags)[t]);
    }
    out.append("\n    ]");
  }
  out.append("\n  }");
  // Escapes may have grown the text past what was reserved; the record is
  // kept until the file is written, so it gives back what it does not use.
  if (out.capacity() > out.size() + out.size() / 8) out.shrink_to_fit();
  r.key = std::move(key);
  return r;
}

namespace {

// Finds the group of each key, numbering new keys in order of first
// appearance: open addressing over a power-of-two table of group numbers,
// each beside the low half of its key's hash.
class KeyTable {
 public:
  KeyTable() : slots_(1024) {}

  uint32_t find(std::string_view key) {
    const uint64_t h = hash(key);
    const uint32_t tag = static_cast<uint32_t>(h);
    for (size_t i = static_cast<size_t>(h >> 32) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.group == 0) {
        keys_.push_back(key);
        tags_.push_back(tag);
        s = Slot{static_cast<uint32_t>(keys_.size()), tag};
        if (keys_.size() * 2 > slots_.size()) grow();
        return static_cast<uint32_t>(keys_.size() - 1);
      }
      if (s.tag == tag && keys_[s.group - 1] == key) return s.group - 1;
    }
  }
  const std::vector<std::string_view>& keys() const { return keys_; }

 private:
  struct Slot {
    uint32_t group = 0;  // group number plus one; 0 is an empty slot
    uint32_t tag = 0;
  };

  // Eight bytes at a time, each word mixed in by a multiply and a shift.
  static uint64_t hash(std::string_view s) {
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

  // Doubles the table; the hashes are recomputed from the keys, which only
  // happens a logarithmic number of times.
  void grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    for (uint32_t g = 0; g < keys_.size(); ++g) {
      const uint64_t h = hash(keys_[g]);
      size_t i = static_cast<size_t>(h >> 32) & (bigger.size() - 1);
      while (bigger[i].group != 0) i = (i + 1) & (bigger.size() - 1);
      bigger[i] = Slot{g + 1, tags_[g]};
    }
    slots_.swap(bigger);
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> keys_;
  std::vector<uint32_t> tags_;
};

// Groups the `n` items that forEach(visit) hands out as visit(key, member):
// groups in byte order of their keys, each member list in the items' order.
// One pass finds the groups, a sort orders their keys, a second pass places
// the members, so no group holds a list of its own.
template <class Member, class ForEach>
void groupBy(size_t n, ForEach forEach, std::vector<Index::Group>& groups, std::vector<Member>& members) {
  KeyTable table;
  std::vector<uint32_t> groupOf;
  groupOf.reserve(n);
  forEach([&](std::string_view key, const Member&) { groupOf.push_back(table.find(key)); });
  const std::vector<std::string_view>& keys = table.keys();
  std::vector<uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  std::vector<uint32_t> next(keys.size(), 0);
  for (uint32_t g : groupOf) ++next[g];
  groups.resize(keys.size());
  uint32_t at = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const uint32_t g = order[k];
    groups[k] = Index::Group{keys[g], at, next[g]};
    at += next[g];
    next[g] = groups[k].first;
  }
  members.resize(n);
  size_t i = 0;
  forEach([&](std::string_view, const Member& m) { members[next[groupOf[i++]]++] = m; });
}

void groupSources(const LinkList& links, Index& idx) {
  groupBy<uint32_t>(
      links.blocks.size(),
      [&](auto visit) {
        for (uint32_t b = 0; b < links.blocks.size(); ++b) visit(links.blocks[b].source, b);
      },
      idx.Links, idx.sourceMembers);
}

void groupTargets(const LinkList& links, Index& idx) {
  groupBy<Index::LinkAt>(
      links.count,
      [&](auto visit) {
        for (uint32_t b = 0; b < links.blocks.size(); ++b) {
          const LinkBlock& block = links.blocks[b];
          for (uint32_t e = 0; e < block.entries.size(); ++e) visit(block.targetKey(e), Index::LinkAt{b, e});
        }
      },
      idx.Backlinks, idx.targetMembers);
}

}  // namespace

Index index(const LinkList& links, size_t threads) {
  Index idx;
  // The two groupings are independent; with a thread to spare they are made
  // side by side.
  if (threads > 1 && links.count >= 4096) {
    std::thread t([&] { groupTargets(links, idx); });
    groupSources(links, idx);
    t.join();
  } else {
    groupSources(links, idx);
    groupTargets(links, idx);
  }
  return idx;
}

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

  if (threads <= 1 || pieces < 2) {
    std::string part;
    for (size_t k = 0; k < pieces; ++k) {
      render(cuts[k], cuts[k + 1], part);
      o.put(part);
      part.clear();
      if (o.err()) return;
    }
    return;
  }

  const size_t nWorkers = std::min(threads - 1, pieces);
  const size_t window = 4 * nWorkers;
  std::vector<std::string> slots(window);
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
    workers.emplace_back([&] {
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
        std::string& text = slots[k % window];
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
    std::string& text = slots[k % window];
    o.put(text);
    text.clear();
    bool wake;
    {
      std::lock_guard<std::mutex> lk(mu);
      done[k % window] = 0;
      written = k + 1;
      // A failed write ends the work: nothing more would reach the file.
      if (o.err()) stop = true;
      wake = waitingForRoom > 0 || stop;
    }
    if (wake) roomCv.notify_all();
    if (stop) break;
  }
  for (std::thread& t : workers) t.join();
}

// The fixed text around one link object, for the two depths it is written at.
struct LinkLayout {
  std::string_view open, target, text, close;
};
constexpr LinkLayout kInList{"    {\n      \"source\": ", ",\n      \"target\": ", ",\n      \"text\": ", "\n    }"};
constexpr LinkLayout kInGroup{"        {\n          \"source\": ", ",\n          \"target\": ",
                              ",\n          \"text\": ", "\n        }"};

void putLink(std::string& out, const LinkBlock& b, size_t e, const LinkLayout& l) {
  const std::string_view target = b.targetJson(e);
  const std::string_view text = b.textJson(e);
  out.reserve(out.size() + l.open.size() + b.sourceJson.size() + l.target.size() + target.size() +
              l.text.size() + text.size() + l.close.size() + 2);
  out.append(l.open);
  out.append(b.sourceJson);
  out.append(l.target);
  out.append(target);
  out.append(l.text);
  out.append(text);
  out.append(l.close);
}

// A group's key and its opening bracket, at six spaces.
void openGroup(std::string& out, size_t g, std::string_view keyJson) {
  if (g > 0) out.append(",\n");
  out.append(6, ' ');
  out.append(keyJson);
  out.append(": [\n");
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

void emitLinkIndex(const LinkList& links, size_t threads, Out& o) {
  const Index idx = index(links, threads);
  const std::vector<LinkBlock>& blocks = links.blocks;

  // The groups are written member by member, so that a key with a great many
  // links is cut into pieces like any other run of text.
  o.put("{\n  \"index\": {\n    \"links\": ");
  if (idx.Links.empty()) {
    o.put("{}");
  } else {
    o.put("{\n");
    auto weight = [&](size_t m) { return blockWeight(blocks[idx.sourceMembers[m]]); };
    emitInOrder(o, idx.sourceMembers.size(), threads, weight, [&](size_t begin, size_t end, std::string& out) {
      size_t g = groupAt(idx.Links, begin);
      for (size_t m = begin; m < end; ++m) {
        while (m >= idx.Links[g].first + idx.Links[g].count) ++g;
        const LinkBlock& b = blocks[idx.sourceMembers[m]];
        const bool first = m == idx.Links[g].first;
        if (first) openGroup(out, g, b.sourceJson);
        for (size_t e = 0; e < b.entries.size(); ++e) {
          if (!first || e > 0) out.append(",\n");
          putLink(out, b, e, kInGroup);
        }
        if (m + 1 == idx.Links[g].first + idx.Links[g].count) out.append("\n      ]");
      }
    });
    o.put("\n    }");
  }
  o.put(",\n    \"backlinks\": ");
  if (idx.Backlinks.empty()) {
    o.put("{}");
  } else {
    o.put("{\n");
    auto weight = [&](size_t m) {
      const Index::LinkAt at = idx.targetMembers[m];
      const LinkBlock& b = blocks[at.block];
      return b.targetJson(at.entry).size() + b.textJson(at.entry).size() + b.sourceJson.size() + 80;
    };
    emitInOrder(o, idx.targetMembers.size(), threads, weight, [&](size_t begin, size_t end, std::string& out) {
      size_t g = groupAt(idx.Backlinks, begin);
      for (size_t m = begin; m < end; ++m) {
        while (m >= idx.Backlinks[g].first + idx.Backlinks[g].count) ++g;
        const Index::LinkAt at = idx.targetMembers[m];
        const LinkBlock& b = blocks[at.block];
        if (m == idx.Backlinks[g].first) {
          openGroup(out, g, b.targetJson(at.entry));
        } else {
          out.append(",\n");
        }
        putLink(out, b, at.entry, kInGroup);
        if (m + 1 == idx.Backlinks[g].first + idx.Backlinks[g].count) out.append("\n      ]");
      }
    });
    o.put("\n    }");
  }
  o.put("\n  },\n  \"links\": ");
  if (links.null) {
    o.put("null");
  } else if (links.count == 0) {
    o.put("[]");
  } else {
    o.put("[\n");
    auto weight = [&](size_t b) { return blockWeight(blocks[b]); };
    emitInOrder(o, blocks.size(), threads, weight, [&](size_t begin, size_t end, std::string& out) {
      for (size_t b = begin; b < end; ++b) {
        for (size_t e = 0; e < blocks[b].entries.size(); ++e) {
          if (b > 0 || e > 0) out.append(",\n");
          putLink(out, blocks[b], e, kInList);
        }
      }
    });
    o.put("\n  ]");
  }
  o.put("\n}");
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

// Fails before writing anything when a record's time cannot be written, so
// that a failed content index leaves no part behind.
Error emitContentIndex(const std::vector<const ContentRecord*>& records, size_t threads, Out& o) {
  for (const ContentRecord* r : records) {
    if (r->err) return r->err;
  }
  if (records.empty()) {
    o.put("{}");
    o.flush();
    return {};
  }
  o.put('{');
  auto weight = [&](size_t i) { return records[i]->json.size() + 4; };
  emitInOrder(o, records.size(), threads, weight, [&](size_t begin, size_t end, std::string& out) {
    for (size_t i = begin; i < end; ++i) {
      out.append(i == 0 ? "\n  " : ",\n  ");
      out.append(records[i]->json);
    }
  });
  o.put("\n}");
  o.flush();
  return {};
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
  emitLinkIndex(links, threads, o);
  return text;
}

std::string linkIndexJson(const std::optional<std::vector<Link>>& links, size_t threads) {
  return linkIndexJson(toLinkList(links), threads);
}

Result<std::string> contentIndexJson(const std::vector<ContentRecord>& records, size_t threads) {
  std::string text;
  Out o(text, nullptr);
  if (Error e = emitContentIndex(latestByKey(records), threads, o)) return {{}, e};
  return {std::move(text), {}};
}

Result<std::string> contentIndexJson(const ContentIndex& contentIndex, size_t threads) {
  return contentIndexJson(toRecords(contentIndex), threads);
}

namespace {

Error writeLinkIndex(const LinkList& links, const std::string& out, size_t threads) {
  std::string buf;
  platform::AtomicFile f;
  if (Error e = f.open(joinPath(out, "linkIndex.json"))) return e;
  Out o(buf, &f);
  emitLinkIndex(links, threads, o);
  if (o.err()) return o.err();
  return f.commit();
}

// Writes contentIndex.json's text into `f`, opened here; the caller commits.
// A time that cannot be written fails before any text is written, and the
// temporary file goes with `f`: the old contentIndex.json stays as it was.
Error prepareContentIndex(const std::vector<ContentRecord>& content, const std::string& out, size_t threads,
                          platform::AtomicFile& f) {
  const std::vector<const ContentRecord*> records = latestByKey(content);
  if (Error e = f.open(joinPath(out, "contentIndex.json"))) return e;
  std::string buf;
  Out o(buf, &f);
  if (Error e = emitContentIndex(records, threads, o)) return e;
  return o.err();
}

}  // namespace

Error write(const LinkList& links, const std::vector<ContentRecord>& content, bool toIndex, const std::string& out,
            size_t threads) {
  if (!toIndex) return writeLinkIndex(links, out, threads);
  platform::AtomicFile contentFile;
  if (threads <= 1) {
    if (Error e = writeLinkIndex(links, out, threads)) return e;
    if (Error e = prepareContentIndex(content, out, threads, contentFile)) return e;
    return contentFile.commit();
  }
  // The content index is prepared in a temporary file of its own while the
  // link index is written, but put in place only after it: a failure at
  // linkIndex.json still leaves contentIndex.json as it was, and the errors
  // are reported in the order of the files.
  Error contentErr;
  std::thread contentThread([&] { contentErr = prepareContentIndex(content, out, 1, contentFile); });
  Error linkErr = writeLinkIndex(links, out, threads);
  contentThread.join();
  if (linkErr) return linkErr;
  if (contentErr) return contentErr;
  return contentFile.commit();
}

Error write(const std::optional<std::vector<Link>>& links, const ContentIndex& contentIndex, bool toIndex,
            const std::string& out, size_t threads) {
  return write(toLinkList(links), toIndex ? toRecords(contentIndex) : std::vector<ContentRecord>{}, toIndex, out,
               threads);
}
