// Block phase: one pass over the lines of a note.
//
// Takes the note's bytes; gives the block tree in a Doc (Paragraph and Heading
// nodes hold their raw inline content in `a`) and the note's link reference
// definitions in the ParseContext. No recursion: open containers are a stack.
#pragma once
#include <string_view>

#include "markdown/markdown.h"

namespace md {

/// Parses the blocks of `src` into `doc`, which holds only its root node.
void parseBlocks(std::string_view src, Doc& doc, ParseContext& ctx);

}  // namespace md
