#include "write.h"

#include "json.h"
#include "paths.h"
#include "platform.h"

namespace {

// The three texts of one link, escaped once for the three places the link
// is written: offsets into one shared buffer.
struct EscapedLink {
  size_t source, sourceLen, target, targetLen, text, textLen;
};

void appendSpaces(std::string& out, size_t n) { out.append(n, ' '); }

// One link object whose braces stand at `indent` and whose members one level
// deeper; the layout of the whole file is fixed, so the object is copied
// together from the escaped texts instead of going through a general writer.
void appendLink(std::string& out, const std::string& esc, const EscapedLink& e, size_t indent) {
  appendSpaces(out, indent);
  out.append("{\n");
  appendSpaces(out, indent + 2);
  out.append("\"source\": ");
  out.append(esc, e.source, e.sourceLen);
  out.append(",\n");
  appendSpaces(out, indent + 2);
  out.append("\"target\": ");
  out.append(esc, e.target, e.targetLen);
  out.append(",\n");
  appendSpaces(out, indent + 2);
  out.append("\"text\": ");
  out.append(esc, e.text, e.textLen);
  out.push_back('\n');
  appendSpaces(out, indent);
  out.push_back('}');
}

// A map of groups as the value of a member at depth 2: keys at six spaces,
// their links at eight. `bySource` picks which escaped text is the key.
void appendGroups(std::string& out, const std::map<std::string_view, std::vector<uint32_t>>& groups,
                  const std::string& esc, const std::vector<EscapedLink>& links, bool bySource) {
  if (groups.empty()) {
    out.append("{}");
    return;
  }
  out.append("{\n");
  bool firstGroup = true;
  for (const auto& [key, members] : groups) {
    if (!firstGroup) out.append(",\n");
    firstGroup = false;
    const EscapedLink& k = links[members.front()];
    appendSpaces(out, 6);
    if (bySource) {
      out.append(esc, k.source, k.sourceLen);
    } else {
      out.append(esc, k.target, k.targetLen);
    }
    out.append(": [\n");
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out.append(",\n");
      appendLink(out, esc, links[members[i]], 8);
    }
    out.push_back('\n');
    appendSpaces(out, 6);
    out.push_back(']');
  }
  out.push_back('\n');
  appendSpaces(out, 4);
  out.push_back('}');
}

}  // namespace

Index index(const std::vector<Link>& links) {
  Index idx;
  for (uint32_t i = 0; i < links.size(); ++i) {
    idx.Backlinks[links[i].Target].push_back(i);
    idx.Links[links[i].Source].push_back(i);
  }
  return idx;
}

std::string linkIndexJson(const std::optional<std::vector<Link>>& links) {
  static const std::vector<Link> kNone;
  const std::vector<Link>& list = links ? *links : kNone;
  const Index idx = index(list);

  std::string esc;
  size_t textBytes = 0;
  for (const Link& l : list) textBytes += l.Source.size() + l.Target.size() + l.Text.size();
  esc.reserve(textBytes + textBytes / 8 + 6 * list.size());
  std::vector<EscapedLink> escaped;
  escaped.reserve(list.size());
  for (const Link& l : list) {
    EscapedLink e;
    e.source = esc.size();
    json::appendString(esc, l.Source);
    e.sourceLen = esc.size() - e.source;
    e.target = esc.size();
    json::appendString(esc, l.Target);
    e.targetLen = esc.size() - e.target;
    e.text = esc.size();
    json::appendString(esc, l.Text);
    e.textLen = esc.size() - e.text;
    escaped.push_back(e);
  }

  // Every link is written three times (under its source, under its target
  // and in the plain list), each time with its members' names and indentation.
  std::string out;
  out.reserve(3 * (esc.size() + 80 * list.size()) + 2 * esc.size() / 3 + 128);
  out.append("{\n  \"index\": {\n    \"links\": ");
  appendGroups(out, idx.Links, esc, escaped, true);
  out.append(",\n    \"backlinks\": ");
  appendGroups(out, idx.Backlinks, esc, escaped, false);
  out.append("\n  },\n  \"links\": ");
  if (!links) {
    out.append("null");
  } else if (list.empty()) {
    out.append("[]");
  } else {
    out.append("[\n");
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (i > 0) out.append(",\n");
      appendLink(out, esc, escaped[i], 4);
    }
    out.append("\n  ]");
  }
  out.append("\n}");
  return out;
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
