// Scanners for link syntax shared by the block phase (definitions) and the
// inline phase (links).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace md {

/// Scans a link label at s[pos] == '['. Returns the index just past the
/// closing ']' and sets `label` to the text between the brackets, or returns
/// std::string_view::npos (more than 999 characters, an unescaped '[' inside,
/// no closing bracket, or only white space).
size_t scanLinkLabel(std::string_view s, size_t pos, std::string_view& label);

/// Scans a link destination at s[pos] (either "<...>" or a bare destination
/// with balanced parentheses, nested at most 32 deep). Returns the index just
/// past it and sets `dest` to it as written without angle brackets, or npos.
size_t scanLinkDestination(std::string_view s, size_t pos, std::string_view& dest);

/// Scans a link title at s[pos] ("...", '...' or (...)). Returns the index just
/// past it and sets `title` to the text inside the delimiters, or npos.
size_t scanLinkTitle(std::string_view s, size_t pos, std::string_view& title);

/// The key under which a label is looked up: Unicode case folded, runs of
/// white space collapsed to one space, trimmed.
std::string normalizeLabel(std::string_view label);

}  // namespace md
