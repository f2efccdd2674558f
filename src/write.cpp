#include "write.h"

#include "json.h"
#include "paths.h"
#include "platform.h"

namespace {

// Room for one link object at the deepest indentation, beside its texts.
constexpr size_t kLinkOverhead = 96;

size_t linkSize(const Link& l) {
  return l.Source.size() + l.Target.size() + l.Text.size() + kLinkOverhead;
}

void writeLink(json::Writer& w, const Link& l) {
  w.beginObject();
  w.key("source");
  w.string(l.Source);
  w.key("target");
  w.string(l.Target);
  w.key("text");
  w.string(l.Text);
  w.endObject();
}

void writeGroups(json::Writer& w, const std::map<std::string, std::vector<Link>>& groups) {
  w.beginObject();
  for (const auto& [key, list] : groups) {
    w.key(key);
    w.beginArray();
    for (const Link& l : list) writeLink(w, l);
    w.endArray();
  }
  w.endObject();
}

}  // namespace

Index index(const std::vector<Link>& links) {
  Index idx;
  for (const Link& l : links) {
    idx.Backlinks[l.Target].push_back(l);
    idx.Links[l.Source].push_back(l);
  }
  return idx;
}

std::string linkIndexJson(const std::optional<std::vector<Link>>& links) {
  static const std::vector<Link> kNone;
  const std::vector<Link>& list = links ? *links : kNone;
  const Index idx = index(list);

  // Every link is written three times: under its source, under its target
  // and in the plain list.
  size_t size = 128;
  for (const Link& l : list) size += 3 * linkSize(l);
  json::Writer w(size);
  w.beginObject();
  w.key("index");
  w.beginObject();
  w.key("links");
  writeGroups(w, idx.Links);
  w.key("backlinks");
  writeGroups(w, idx.Backlinks);
  w.endObject();
  w.key("links");
  if (links) {
    w.beginArray();
    for (const Link& l : *links) writeLink(w, l);
    w.endArray();
  } else {
    w.null();
  }
  w.endObject();
  return w.take();
}

Result<std::string> contentIndexJson(const ContentIndex& contentIndex) {
  size_t size = 16;
  for (const auto& [key, c] : contentIndex) {
    size += 2 * key.size() + c.Title.size() + c.Content.size() + 128;
  }
  json::Writer w(size);
  w.beginObject();
  for (const auto& [key, c] : contentIndex) {
    Result<std::string> time = json::formatTime(c.LastModified);
    if (time.err) return {{}, time.err};
    w.key(key);
    w.beginObject();
    w.key("title");
    w.string(c.Title);
    w.key("content");
    w.string(c.Content);
    w.key("lastmodified");
    w.string(time.value);
    w.key("tags");
    if (c.Tags) {
      w.beginArray();
      for (const std::string& t : *c.Tags) w.string(t);
      w.endArray();
    } else {
      w.null();
    }
    w.endObject();
  }
  w.endObject();
  return {w.take(), {}};
}

Error write(const std::optional<std::vector<Link>>& links, const ContentIndex& contentIndex,
            bool toIndex, const std::string& out) {
  if (Error e = platform::writeFileAtomic(joinPath(out, "linkIndex.json"), linkIndexJson(links))) {
    return e;
  }
  if (!toIndex) return {};
  Result<std::string> content = contentIndexJson(contentIndex);
  if (content.err) return content.err;
  return platform::writeFileAtomic(joinPath(out, "contentIndex.json"), content.value);
}
