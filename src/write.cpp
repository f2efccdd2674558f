#include "write.h"

#include <algorithm>
#include <cstring>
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

// Writes items 0 to n-1 in order, each rendered by render(i, buffer) with its
// own leading separator. Items are rendered in rounds, a slice per thread
// into a buffer of its own, and the buffers written in order: the text is
// the same on any number of threads. weight(i) estimates an item's size in
// kilobytes, so that a round, and with it memory, stays bounded.
template <class Weight, class Fn>
void emitInRounds(Out& o, size_t n, size_t threads, Weight weight, Fn render) {
  const size_t chunks = std::max<size_t>(1, threads);
  const size_t budget = 1024 * chunks;  // about a megabyte per thread
  std::vector<std::string> parts(chunks);
  std::vector<size_t> cuts(chunks + 1);
  for (size_t start = 0; start < n;) {
    // The round ends when its weight reaches the budget; its items are cut
    // into slices of about equal weight, one per thread.
    size_t end = start;
    size_t total = 0;
    for (; end < n && total < budget; ++end) total += weight(end);
    cuts[0] = start;
    size_t c = 1;
    size_t acc = 0;
    for (size_t i = start; i < end && c < chunks; ++i) {
      acc += weight(i);
      while (c < chunks && acc * chunks >= total * c) cuts[c++] = i + 1;
    }
    while (c <= chunks) cuts[c++] = end;
    for (std::string& p : parts) p.clear();
    auto slice = [&](size_t k) {
      for (size_t i = cuts[k]; i < cuts[k + 1]; ++i) render(i, parts[k]);
    };
    if (chunks == 1 || end - start < 2 * chunks) {
      for (size_t k = 0; k < chunks; ++k) slice(k);
    } else {
      std::vector<std::thread> ts;
      ts.reserve(chunks - 1);
      for (size_t k = 1; k < chunks; ++k) ts.emplace_back(slice, k);
      slice(0);
      for (std::thread& t : ts) t.join();
    }
    for (const std::string& p : parts) o.put(p);
    start = end;
  }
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

void emitLinkIndex(const LinkList& links, size_t threads, Out& o) {
  const Index idx = index(links, threads);
  const std::vector<LinkBlock>& blocks = links.blocks;

  o.put("{\n  \"index\": {\n    \"links\": ");
  if (idx.Links.empty()) {
    o.put("{}");
  } else {
    o.put("{\n");
    std::vector<size_t> weights(idx.Links.size());
    for (size_t g = 0; g < idx.Links.size(); ++g) {
      size_t n = 0;
      for (uint32_t m = 0; m < idx.Links[g].count; ++m) n += blocks[idx.sourceMembers[idx.Links[g].first + m]].entries.size();
      weights[g] = n / 4 + 1;
    }
    emitInRounds(o, idx.Links.size(), threads, [&](size_t g) { return weights[g]; }, [&](size_t g, std::string& out) {
      const Index::Group& grp = idx.Links[g];
      openGroup(out, g, blocks[idx.sourceMembers[grp.first]].sourceJson);
      bool first = true;
      for (uint32_t m = 0; m < grp.count; ++m) {
        const LinkBlock& b = blocks[idx.sourceMembers[grp.first + m]];
        for (size_t e = 0; e < b.entries.size(); ++e) {
          if (!first) out.append(",\n");
          first = false;
          putLink(out, b, e, kInGroup);
        }
      }
      out.append("\n      ]");
    });
    o.put("\n    }");
  }
  o.put(",\n    \"backlinks\": ");
  if (idx.Backlinks.empty()) {
    o.put("{}");
  } else {
    o.put("{\n");
    auto weight = [&](size_t g) { return size_t{idx.Backlinks[g].count} / 4 + 1; };
    emitInRounds(o, idx.Backlinks.size(), threads, weight, [&](size_t g, std::string& out) {
      const Index::Group& grp = idx.Backlinks[g];
      const Index::LinkAt head = idx.targetMembers[grp.first];
      openGroup(out, g, blocks[head.block].targetJson(head.entry));
      for (uint32_t m = 0; m < grp.count; ++m) {
        if (m > 0) out.append(",\n");
        const Index::LinkAt at = idx.targetMembers[grp.first + m];
        putLink(out, blocks[at.block], at.entry, kInGroup);
      }
      out.append("\n      ]");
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
    auto weight = [&](size_t b) { return blocks[b].entries.size() / 4 + 1; };
    emitInRounds(o, blocks.size(), threads, weight, [&](size_t b, std::string& out) {
      for (size_t e = 0; e < blocks[b].entries.size(); ++e) {
        if (b > 0 || e > 0) out.append(",\n");
        putLink(out, blocks[b], e, kInList);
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
  auto weight = [&](size_t i) { return records[i]->json.size() / 1024 + 1; };
  emitInRounds(o, records.size(), threads, weight, [&](size_t i, std::string& out) {
    out.append(i == 0 ? "\n  " : ",\n  ");
    out.append(records[i]->json);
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

Error write(const LinkList& links, const std::vector<ContentRecord>& content, bool toIndex, const std::string& out,
            size_t threads) {
  // The content records are put in order while the link index is written.
  std::vector<const ContentRecord*> records;
  std::thread sorter;
  if (toIndex) {
    if (threads > 1) {
      sorter = std::thread([&] { records = latestByKey(content); });
    } else {
      records = latestByKey(content);
    }
  }
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{sorter};

  std::string buf;
  {
    platform::AtomicFile f;
    if (Error e = f.open(joinPath(out, "linkIndex.json"))) return e;
    Out o(buf, &f);
    emitLinkIndex(links, threads, o);
    if (o.err()) return o.err();
    if (Error e = f.commit()) return e;
  }
  if (!toIndex) return {};
  if (sorter.joinable()) sorter.join();
  buf.clear();
  // A time that cannot be written fails before any text is written, and the
  // temporary file goes with `f`: the old contentIndex.json stays as it was.
  platform::AtomicFile f;
  if (Error e = f.open(joinPath(out, "contentIndex.json"))) return e;
  Out o(buf, &f);
  if (Error e = emitContentIndex(records, threads, o)) return e;
  if (o.err()) return o.err();
  return f.commit();
}

Error write(const std::optional<std::vector<Link>>& links, const ContentIndex& contentIndex, bool toIndex,
            const std::string& out, size_t threads) {
  return write(toLinkList(links), toIndex ? toRecords(contentIndex) : std::vector<ContentRecord>{}, toIndex, out,
               threads);
}
