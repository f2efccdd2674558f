#include "write.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "json.h"
#include "paths.h"
#include "platform.h"

namespace {

// Runs fn(chunk, begin, end) over [0, n) split into `chunks` ranges, each on
// a thread of its own when there is more than one.
template <class Fn>
void forChunks(size_t n, size_t chunks, Fn fn) {
  if (chunks <= 1 || n < 2 * chunks) {
    fn(size_t{0}, size_t{0}, n);
    return;
  }
  std::vector<std::thread> ts;
  ts.reserve(chunks);
  for (size_t c = 0; c < chunks; ++c) {
    ts.emplace_back([&fn, c, n, chunks] { fn(c, n * c / chunks, n * (c + 1) / chunks); });
  }
  for (std::thread& t : ts) t.join();
}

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

// One link object whose braces stand at `indent` and whose members one level
// deeper. The texts are escaped where they are written, on the rendering
// threads, rather than kept escaped for the whole file.
void putLink(std::string& o, const Link& l, size_t indent) {
  o.append(indent, ' ');
  o.append("{\n");
  o.append(indent + 2, ' ');
  o.append("\"source\": ");
  json::appendString(o, l.Source);
  o.append(",\n");
  o.append(indent + 2, ' ');
  o.append("\"target\": ");
  json::appendString(o, l.Target);
  o.append(",\n");
  o.append(indent + 2, ' ');
  o.append("\"text\": ");
  json::appendString(o, l.Text);
  o.push_back('\n');
  o.append(indent, ' ');
  o.push_back('}');
}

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

// A map of groups as the value of a member at depth 2: keys at six spaces,
// their links at eight. `bySource` picks which text is the key.
void putGroups(Out& o, const std::map<std::string_view, std::vector<uint32_t>>& groups,
               const std::vector<Link>& links, bool bySource, size_t threads) {
  if (groups.empty()) {
    o.put("{}");
    return;
  }
  std::vector<const std::vector<uint32_t>*> members;
  members.reserve(groups.size());
  for (const auto& g : groups) members.push_back(&g.second);
  o.put("{\n");
  auto weight = [&](size_t g) { return members[g]->size() / 4 + 1; };
  emitInRounds(o, members.size(), threads, weight, [&](size_t g, std::string& out) {
    if (g > 0) out.append(",\n");
    const std::vector<uint32_t>& list = *members[g];
    const Link& k = links[list.front()];
    out.append(6, ' ');
    json::appendString(out, bySource ? k.Source : k.Target);
    out.append(": [\n");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out.append(",\n");
      putLink(out, links[list[i]], 8);
    }
    out.push_back('\n');
    out.append(6, ' ');
    out.push_back(']');
  });
  o.put("\n    }");
}

// Groups positions by key: a hash map finds each key's group, and the keys
// are sorted once at the end rather than compared on every insertion.
std::map<std::string_view, std::vector<uint32_t>> groupBy(const std::vector<Link>& links, bool bySource) {
  std::unordered_map<std::string_view, uint32_t> slot;
  slot.reserve(links.size());
  std::vector<std::pair<std::string_view, std::vector<uint32_t>>> groups;
  for (uint32_t i = 0; i < links.size(); ++i) {
    std::string_view key = bySource ? links[i].Source : links[i].Target;
    auto [it, added] = slot.try_emplace(key, static_cast<uint32_t>(groups.size()));
    if (added) groups.emplace_back(key, std::vector<uint32_t>{});
    groups[it->second].second.push_back(i);
  }
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string_view, std::vector<uint32_t>> m;
  for (auto& g : groups) m.emplace_hint(m.end(), g.first, std::move(g.second));
  return m;
}

}  // namespace

namespace {

// The two groupings are independent; with more than one thread to spare
// they are made side by side.
Index indexOn(const std::vector<Link>& links, size_t threads) {
  Index idx;
  if (threads > 1 && links.size() >= 4096) {
    std::thread t([&] { idx.Backlinks = groupBy(links, false); });
    idx.Links = groupBy(links, true);
    t.join();
  } else {
    idx.Links = groupBy(links, true);
    idx.Backlinks = groupBy(links, false);
  }
  return idx;
}

}  // namespace

Index index(const std::vector<Link>& links) { return indexOn(links, 1); }

namespace {

void emitLinkIndex(const std::optional<std::vector<Link>>& links, size_t threads, Out& o) {
  static const std::vector<Link> kNone;
  const std::vector<Link>& list = links ? *links : kNone;
  const Index idx = indexOn(list, threads);

  o.put("{\n  \"index\": {\n    \"links\": ");
  putGroups(o, idx.Links, list, true, threads);
  o.put(",\n    \"backlinks\": ");
  putGroups(o, idx.Backlinks, list, false, threads);
  o.put("\n  },\n  \"links\": ");
  if (!links) {
    o.put("null");
  } else if (list.empty()) {
    o.put("[]");
  } else {
    o.put("[\n");
    auto weight = [](size_t) { return size_t{1}; };
    emitInRounds(o, list.size(), threads, weight, [&](size_t i, std::string& out) {
      if (i > 0) out.append(",\n");
      putLink(out, list[i], 4);
    });
    o.put("\n  ]");
  }
  o.put("\n}");
  o.flush();
}

void appendRecord(std::string& out, bool first, const std::string& key, const Content& r,
                  const std::string& time) {
  out.append(first ? "\n  " : ",\n  ");
  json::appendString(out, key);
  out.append(": {\n    \"title\": ");
  json::appendString(out, r.Title);
  out.append(",\n    \"content\": ");
  json::appendString(out, r.Content);
  out.append(",\n    \"lastmodified\": ");
  json::appendString(out, time);
  out.append(",\n    \"tags\": ");
  if (!r.Tags) {
    out.append("null");
  } else if (r.Tags->empty()) {
    out.append("[]");
  } else {
    out.append("[");
    for (size_t t = 0; t < r.Tags->size(); ++t) {
      out.append(t == 0 ? "\n      " : ",\n      ");
      json::appendString(out, (*r.Tags)[t]);
    }
    out.append("\n    ]");
  }
  out.append("\n  }");
}

// Fails before writing anything when a record's time cannot be written, so
// that a failed content index leaves no part behind.
Error emitContentIndex(const ContentIndex& contentIndex, size_t threads, Out& o) {
  std::vector<const ContentIndex::value_type*> records;
  std::vector<std::string> times;
  records.reserve(contentIndex.size());
  times.reserve(contentIndex.size());
  for (const auto& kv : contentIndex) {
    Result<std::string> time = json::formatTime(kv.second.LastModified);
    if (time.err) return time.err;
    records.push_back(&kv);
    times.push_back(std::move(time.value));
  }
  if (records.empty()) {
    o.put("{}");
    o.flush();
    return {};
  }
  o.put('{');
  auto weight = [&](size_t i) { return records[i]->second.Content.size() / 1024 + 1; };
  emitInRounds(o, records.size(), threads, weight, [&](size_t i, std::string& out) {
    appendRecord(out, i == 0, records[i]->first, records[i]->second, times[i]);
  });
  o.put("\n}");
  o.flush();
  return {};
}

}  // namespace

std::string linkIndexJson(const std::optional<std::vector<Link>>& links, size_t threads) {
  std::string text;
  Out o(text, nullptr);
  emitLinkIndex(links, threads, o);
  return text;
}

Result<std::string> contentIndexJson(const ContentIndex& contentIndex, size_t threads) {
  std::string text;
  Out o(text, nullptr);
  if (Error e = emitContentIndex(contentIndex, threads, o)) return {{}, e};
  return {std::move(text), {}};
}

Error write(const std::optional<std::vector<Link>>& links, const ContentIndex& contentIndex,
            bool toIndex, const std::string& out, size_t threads) {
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
  buf.clear();
  // A time that cannot be written fails before any text is written, and the
  // temporary file goes with `f`: the old contentIndex.json stays as it was.
  platform::AtomicFile f;
  if (Error e = f.open(joinPath(out, "contentIndex.json"))) return e;
  Out o(buf, &f);
  if (Error e = emitContentIndex(contentIndex, threads, o)) return e;
  if (o.err()) return o.err();
  return f.commit();
}
