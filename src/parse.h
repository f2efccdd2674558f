// Link extraction: one note's text to its Link records.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "link.h"
#include "markdown/anchors.h"
#include "markdown/markdown.h"

/// Buffers reused from note to note by one thread.
struct ParseScratch {
  std::string text;  // the note's bytes
  md::Doc doc;
  md::AnchorList anchors;
  std::string target;  // the key of the link at hand
  LinkBlock block;     // the kept links of the note at hand
  std::string record;  // the content record in the making
};

/// The display path of a note: `dir` less one trailing ".md", then less one
/// leading `pathPrefix`.
std::string displayPath(std::string_view dir, std::string_view pathPrefix);

/// What one note gives the link index: the number of links found, and those
/// the filter keeps, packed.
struct NoteLinks {
  size_t found = 0;
  LinkList kept;
};

/// Converts `text` with `m`, finds one link per anchor as `parse` does, and
/// appends those the filter keeps, in document order, to `out.kept`. Fails
/// only when the conversion reports an error.
Error parseKept(const md::Markdown& m, std::string_view text, std::string_view source, ParseScratch& s,
                NoteLinks& out);

/// Converts `text` with `m` and appends one Link per anchor, in document
/// order, with `source` (the note's source key) as Source. Fails only when
/// the conversion reports an error.
Error parse(const md::Markdown& m, std::string_view text, const std::string& source, ParseScratch& s,
            std::vector<Link>& out);
