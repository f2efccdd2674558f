#include "parse.h"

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
  for (const md::Anchor& a : s.anchors) {
    // Each link is decided on its own, so the dropped ones are never stored.
    std::string target = processTarget(a.href);
    if (keepsTarget(target)) appendLink(out.kept, source, target, a.text);
  }
  // The blocks are kept for the rest of the run, so they give back the
  // room they grew into here, on the converting thread.
  trimRoom(out.kept);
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
