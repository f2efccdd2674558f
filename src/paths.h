// Lexical path handling: nothing here touches the file system.
#pragma once
#include <string>
#include <string_view>

/// Cleans a "/"-separated path lexically: runs of "/" become one, "."
/// elements go, ".." removes the element before it unless that is also ".."
/// (kept at the start of a relative path, dropped right after a leading "/"),
/// no trailing "/" except for "/" itself, and an empty result becomes ".".
std::string cleanPath(std::string_view p);

/// `dir` and `name` joined with "/" and cleaned; an empty `dir` adds nothing.
std::string joinPath(std::string_view dir, std::string_view name);
