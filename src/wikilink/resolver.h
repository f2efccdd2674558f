// Resolvers turn a wiki link into the destination of its anchor.
#pragma once
#include <string>

#include "error.h"
#include "wikilink/ast.h"

namespace wikilink {

/// Gives the destination for a wiki link; an empty one means no anchor.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual Result<std::string> ResolveWikilink(const Node& node) const = 0;
};

/// Target + ".html" (when there is a target), then "#" + Fragment (when
/// there is a fragment). Never fails.
class DefaultResolver final : public Resolver {
 public:
  Result<std::string> ResolveWikilink(const Node& node) const override;
};

}  // namespace wikilink
