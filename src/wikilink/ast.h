// The wiki-link node: ‹[[target#fragment|label]]› in the syntax tree.
//
// In the engine's arena it is a Kind::Custom node of the kind registered as
// "WikiLink": `a` holds Target and `b` Fragment as written in the note, and
// its one Text child holds the label (escapes and references resolved).
#pragma once
#include <string_view>

#include "markdown/node.h"

namespace wikilink {

/// The name under which the node kind is registered.
inline constexpr std::string_view kKindName = "WikiLink";

/// A view of one wiki-link node of a Doc.
struct Node {
  md::NodeId id = md::kNone;
  std::string_view Target;    // the page part as written; may be empty
  std::string_view Fragment;  // after the last "#" of the target; may be empty
};

/// The wiki-link node `id` of `doc` (which must be one).
Node nodeAt(const md::Doc& doc, md::NodeId id);

}  // namespace wikilink
