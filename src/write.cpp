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

// The text of one index file, in a buffer reserved once for its known bound.
class Out {
 public:
  Out(std::string& s, size_t bound) : s_(s) { s_.reserve(s_.size() + bound); }
  void put(std::string_view v) { s_.append(v); }
  void put(char c) { s_.push_back(c); }
  void spaces(size_t n) { s_.append(n, ' '); }

 private:
  std::string& s_;
};

// The three texts of one link, escaped once for the three places the link
// is written.
struct EscapedLink {
  std::string_view source, target, text;
};

// Upper bound of the bytes of one link object beyond its escaped texts.
constexpr size_t kLinkFrame = 4 * 12 + 40;

// One link object whose braces stand at `indent` and whose members one level
// deeper.
void putLink(Out& o, const EscapedLink& e, size_t indent) {
  o.spaces(indent);
  o.put("{\n");
  o.spaces(indent + 2);
  o.put("\"source\": ");
  o.put(e.source);
  o.put(",\n");
  o.spaces(indent + 2);
  o.put("\"target\": ");
  o.put(e.target);
  o.put(",\n");
  o.spaces(indent + 2);
  o.put("\"text\": ");
  o.put(e.text);
  o.put('\n');
  o.spaces(indent);
  o.put('}');
}

// A map of groups as the value of a member at depth 2: keys at six spaces,
// their links at eight. `bySource` picks which escaped text is the key.
void putGroups(Out& o, const std::map<std::string_view, std::vector<uint32_t>>& groups,
               const std::vector<EscapedLink>& links, bool bySource) {
  if (groups.empty()) {
    o.put("{}");
    return;
  }
  o.put("{\n");
  bool firstGroup = true;
  for (const auto& [key, members] : groups) {
    if (!firstGroup) o.put(",\n");
    firstGroup = false;
    const EscapedLink& k = links[members.front()];
    o.spaces(6);
    o.put(bySource ? k.source : k.target);
    o.put(": [\n");
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) o.put(",\n");
      putLink(o, links[members[i]], 8);
    }
    o.put('\n');
    o.spaces(6);
    o.put(']');
  }
  o.put('\n');
  o.spaces(4);
  o.put('}');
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

Index index(const std::vector<Link>& links) {
  Index idx;
  idx.Links = groupBy(links, true);
  idx.Backlinks = groupBy(links, false);
  return idx;
}

std::string linkIndexJson(const std::optional<std::vector<Link>>& links, size_t threads) {
  static const std::vector<Link> kNone;
  const std::vector<Link>& list = links ? *links : kNone;
  const Index idx = index(list);

  // Each link's texts are escaped once, in chunks on several threads, then
  // copied into the three places the link is written.
  const size_t chunks = std::max<size_t>(1, std::min<size_t>(threads, list.size() / 1024 + 1));
  std::vector<std::string> buffers(chunks);
  std::vector<EscapedLink> escaped(list.size());
  forChunks(list.size(), chunks, [&](size_t c, size_t b, size_t e) {
    std::string& buf = buffers[c];
    size_t bytes = 0;
    for (size_t i = b; i < e; ++i) bytes += list[i].Source.size() + list[i].Target.size() + list[i].Text.size();
    buf.reserve(bytes + bytes / 4 + 6 * (e - b) + 16);
    std::vector<size_t> ends;
    ends.reserve(3 * (e - b));
    for (size_t i = b; i < e; ++i) {
      json::appendString(buf, list[i].Source);
      ends.push_back(buf.size());
      json::appendString(buf, list[i].Target);
      ends.push_back(buf.size());
      json::appendString(buf, list[i].Text);
      ends.push_back(buf.size());
    }
    // Views are taken only once the buffer has stopped growing.
    size_t at = 0;
    for (size_t i = b, k = 0; i < e; ++i, k += 3) {
      std::string_view v(buf);
      escaped[i] = {v.substr(at, ends[k] - at), v.substr(ends[k], ends[k + 1] - ends[k]),
                    v.substr(ends[k + 1], ends[k + 2] - ends[k + 1])};
      at = ends[k + 2];
    }
  });

  size_t bound = 128;
  for (const EscapedLink& e : escaped) {
    bound += 3 * (e.source.size() + e.target.size() + e.text.size() + kLinkFrame) + e.source.size() +
             e.target.size() + 32;
  }
  std::string text;
  {
    Out o(text, bound);
    o.put("{\n  \"index\": {\n    \"links\": ");
    putGroups(o, idx.Links, escaped, true);
    o.put(",\n    \"backlinks\": ");
    putGroups(o, idx.Backlinks, escaped, false);
    o.put("\n  },\n  \"links\": ");
    if (!links) {
      o.put("null");
    } else if (list.empty()) {
      o.put("[]");
    } else {
      o.put("[\n");
      for (size_t i = 0; i < escaped.size(); ++i) {
        if (i > 0) o.put(",\n");
        putLink(o, escaped[i], 4);
      }
      o.put("\n  ]");
    }
    o.put("\n}");
  }
  return text;
}

Result<std::string> contentIndexJson(const ContentIndex& contentIndex, size_t threads) {
  std::vector<const ContentIndex::value_type*> records;
  records.reserve(contentIndex.size());
  for (const auto& kv : contentIndex) records.push_back(&kv);

  // Each record's members are escaped in chunks on several threads, each
  // chunk into a buffer of its own; the records are then copied in key order.
  const size_t chunks = std::max<size_t>(1, std::min<size_t>(threads, records.size() / 64 + 1));
  struct Chunk {
    std::string text;
    Error err;
  };
  std::vector<Chunk> parts(chunks);
  forChunks(records.size(), chunks, [&](size_t c, size_t b, size_t e) {
    size_t bytes = 0;
    for (size_t i = b; i < e; ++i) {
      const Content& r = records[i]->second;
      bytes += records[i]->first.size() + r.Title.size() + r.Content.size() + 160;
    }
    std::string& out = parts[c].text;
    out.reserve(bytes + bytes / 8);
    for (size_t i = b; i < e; ++i) {
      const auto& [key, r] = *records[i];
      Result<std::string> time = json::formatTime(r.LastModified);
      if (time.err) {
        parts[c].err = time.err;
        return;
      }
      out.append(i == 0 ? "\n  " : ",\n  ");
      json::appendString(out, key);
      out.append(": {\n    \"title\": ");
      json::appendString(out, r.Title);
      out.append(",\n    \"content\": ");
      json::appendString(out, r.Content);
      out.append(",\n    \"lastmodified\": ");
      json::appendString(out, time.value);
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
  });
  for (const Chunk& p : parts) {
    if (p.err) return {{}, p.err};
  }
  if (records.empty()) return {"{}", {}};
  size_t size = 4;
  for (const Chunk& p : parts) size += p.text.size();
  std::string text;
  text.reserve(size);
  text.push_back('{');
  for (const Chunk& p : parts) text.append(p.text);
  text.append("\n}");
  return {std::move(text), {}};
}

Error write(const std::optional<std::vector<Link>>& links, const ContentIndex& contentIndex,
            bool toIndex, const std::string& out, size_t threads) {
  if (Error e = platform::writeFileAtomic(joinPath(out, "linkIndex.json"), linkIndexJson(links, threads))) {
    return e;
  }
  if (!toIndex) return {};
  Result<std::string> content = contentIndexJson(contentIndex, threads);
  if (content.err) return content.err;
  return platform::writeFileAtomic(joinPath(out, "contentIndex.json"), content.value);
}
