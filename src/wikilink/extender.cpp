/*
 * Ties a parser and a renderer to one shared node kind.
 */
#include "wikilink/extender.h"

#include "wikilink/ast.h"
#include "wikilink/parser.h"
#include "wikilink/renderer.h"

namespace wikilink {

void Extender::Extend(md::Markdown& m) {
  // Must come first, since both constructors below take it.
  uint16_t kind = m.registerKind(kKindName);
  m.addInlineParser(std::make_unique<Parser>(kind), 199);
  m.addNodeRenderer(std::make_unique<Renderer>(kind, Resolver), 199);
}

}  // namespace wikilink
