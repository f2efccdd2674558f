// Installs the wiki-link syntax and its renderer in a converter.
#pragma once
#include <memory>

#include "markdown/markdown.h"
#include "wikilink/resolver.h"

namespace wikilink {

class Extender final : public md::Extender {
 public:
  /// The resolver for the renderer; unset means DefaultResolver.
  std::shared_ptr<const wikilink::Resolver> Resolver;

  /// Registers the "WikiLink" kind, its parser and its renderer, both at
  /// priority 199: before the standard link syntax at "[".
  void Extend(md::Markdown& m) override;
};

}  // namespace wikilink
