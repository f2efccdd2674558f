// The wiki-link inline syntax, tried at "[" before the standard link syntax.
#pragma once
#include <cstdint>

#include "markdown/markdown.h"

namespace wikilink {

class Parser final : public md::InlineParser {
 public:
  /// `kind` is the id the converter registered for "WikiLink".
  explicit Parser(uint16_t kind) : kind_(kind) {}
  std::string_view trigger() const override { return "["; }
  /// Matches ‹[[inner]]› within the current line: the first "]]" ends it, the
  /// first "|" splits target from label, the last "#" of the target splits
  /// off the fragment. An empty target or label is no wiki link.
  md::NodeId parse(md::InlineInput& in, size_t& consumed) override;

 private:
  uint16_t kind_;
};

}  // namespace wikilink
