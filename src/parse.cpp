#include "parse.h"

#include <cstdint>

#include "util.h"
#include "write.h"

std::string displayPath(std::string_view dir, std::string_view pathPrefix) {
  return trim(dir, pathPrefix, ".md");
}

namespace {

// Block by block: a huge note never holds the inline nodes of all its
// paragraphs at once.
Error readNote(const md::Markdown& m, std::string_view text, ParseScratch& s) {
  s.anchors.clear();
  return m.parseLinkLeaves(text, s.doc, [&](md::NodeId leaf) { return md::readAnchors(m, s.doc, leaf, s.anchors); });
}

}  // namespace

Error parseKept(const md::Markdown& m, std::string_view text, std::string_view source, ParseScratch& s,
                NoteLinks& out) {
  if (Error err = readNote(m, text, s)) return err;
  out.found += s.anchors.size();
  // The note's links are gathered in a block reused from note to note, and
  // the list gets a copy at its final size.
  stageBlock(s.block, source);
  for (const md::Anchor& a : s.anchors) {
    // Each link is decided on its own, so the dropped ones are never stored.
    processTargetInto(a.href, s.target);
    if (!keepsTarget(s.target)) continue;
    if (s.block.entries.size() >= UINT32_MAX) {
      appendStaged(out.kept, s.block);
      stageBlock(s.block, source);
    }
    appendEntry(s.block, s.target, a.text);
  }
  appendStaged(out.kept, s.block);
  return {};
}

Error parse(const md::Markdown& m, std::string_view text, const std::string& source, ParseScratch& s,
            std::vector<Link>& out) {
  if (Error err = readNote(m, text, s)) return err;
  out.reserve(out.size() + s.anchors.size());
  for (md::Anchor& a : s.anchors) {
    out.push_back(Link{source, processTarget(a.href), std::move(a.text)});
  }
  return {};
}
