// Renders wiki-link nodes as anchors whose destination comes from a Resolver.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "markdown/markdown.h"
#include "wikilink/resolver.h"

namespace wikilink {

class Renderer final : public md::NodeRenderer {
 public:
  /// `kind` is the id registered for "WikiLink"; a null resolver means
  /// DefaultResolver, chosen at the first use.
  Renderer(uint16_t kind, std::shared_ptr<const wikilink::Resolver> resolver)
      : kind_(kind), Resolver(std::move(resolver)) {}

  void registerFuncs(md::RendererRegistry& reg) override;

  /// Entering: asks the resolver for the destination and, when it is not
  /// empty, opens an anchor with it (prepared, not HTML-escaped). Leaving:
  /// closes the anchor if this node opened one. A resolver error becomes
  /// "resolve %q: %w" and stops the rendering.
  md::RenderStatus Render(md::Writer& w, const md::Doc& source, md::NodeId node, bool entering);

 private:
  uint16_t kind_;
  std::shared_ptr<const wikilink::Resolver> Resolver;
  std::once_flag init_;
  // Nodes whose anchor has been opened and not yet closed. The renderer
  // handles one document at a time, so node ids are unambiguous here; the
  // walk leaves nodes in the reverse order it enters them, so the set is
  // kept as a stack and searched from its top.
  std::vector<md::NodeId> hasDest_;
  // The prepared destination of the anchor being opened, reused from link
  // to link; the writer copies what it keeps.
  std::string href_;
};

}  // namespace wikilink
