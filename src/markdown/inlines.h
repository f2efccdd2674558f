// Inline phase: code spans, links, emphasis and the rest, per block.
//
// Takes the Doc of the block phase and the note's definitions; gives every
// Paragraph and Heading its inline children. Linear in the content's size.
#pragma once

#include <functional>

#include "markdown/markdown.h"

namespace md {

/// Parses the inline content of every Paragraph and Heading of `doc`.
void parseInlines(const Markdown& m, Doc& doc, ParseContext& ctx);

/// The same, one leaf block at a time: after a leaf's inline content is
/// parsed, visit(leaf) runs; then that content is dropped again (nodes and
/// bytes), so the tree never holds more than one block's inlines. Stops at
/// the first error that `visit` returns. With `linkLeavesOnly`, a leaf with
/// no byte at which a link, an autolink or an extension's inline may start
/// (Markdown::InlineByte::linkStart) is neither parsed nor visited.
Error parseInlinesEach(const Markdown& m, Doc& doc, ParseContext& ctx, const std::function<Error(NodeId)>& visit,
                       bool linkLeavesOnly = false);

}  // namespace md
