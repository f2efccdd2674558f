// Inline phase: code spans, links, emphasis and the rest, per block.
//
// Takes the Doc of the block phase and the note's definitions; gives every
// Paragraph and Heading its inline children. Linear in the content's size.
#pragma once

#include "markdown/markdown.h"

namespace md {

/// Parses the inline content of every Paragraph and Heading of `doc`.
void parseInlines(const Markdown& m, Doc& doc, ParseContext& ctx);

}  // namespace md
