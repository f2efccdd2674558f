// The anchor reader: the anchors that an HTML5 reader would find in the
// rendered HTML of a document, without building or parsing any HTML.
#pragma once
#include <string>
#include <vector>

#include "markdown/markdown.h"

namespace md {

struct Anchor {
  std::string href;  // the href attribute as an HTML5 reader reads it back
  std::string text;  // character data below the anchor, trimmed of White_Space
};

/// Appends the anchors of `doc`, in document order, to `out`. Fails only when
/// an extension's node renderer reports an error; `out` then holds the anchors
/// completed before it.
Error readAnchors(const Markdown& m, const Doc& doc, std::vector<Anchor>& out);

/// The same for the subtree under `root` alone (a leaf block, say): anchors
/// never reach across blocks, so reading a document block by block finds the
/// anchors that reading it whole finds.
Error readAnchors(const Markdown& m, const Doc& doc, NodeId root, std::vector<Anchor>& out);

}  // namespace md
