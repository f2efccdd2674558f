#include "parse.h"

#include "util.h"

std::string displayPath(std::string_view dir, std::string_view pathPrefix) {
  return trim(dir, pathPrefix, ".md");
}

Error parse(const md::Markdown& m, std::string_view text, const std::string& source, ParseScratch& s,
            std::vector<Link>& out) {
  s.anchors.clear();
  // Block by block: a huge note never holds the inline nodes of all its
  // paragraphs at once.
  Error err = m.parseEach(text, s.doc, [&](md::NodeId leaf) { return md::readAnchors(m, s.doc, leaf, s.anchors); });
  if (err) return err;
  out.reserve(out.size() + s.anchors.size());
  for (md::Anchor& a : s.anchors) {
    out.push_back(Link{source, processTarget(a.href), std::move(a.text)});
  }
  return {};
}
