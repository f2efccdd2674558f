/*
 * Turns a node's two spans into views, without checking its kind.
 */
#include "wikilink/ast.h"

namespace wikilink {

Node nodeAt(const md::Doc& doc, md::NodeId id) {
  const md::Node& n = doc.nodes[id];
  return Node{id, doc.str(n.a), doc.str(n.b)};
}

}  // namespace wikilink
