// The HTML renderer.
#pragma once
#include <string>

#include "markdown/markdown.h"

namespace md {

/// Appends the HTML of `doc` to `out`. Fails only when an extension's node
/// renderer reports an error; `out` then holds the HTML written before it.
Error renderHtml(const Markdown& m, const Doc& doc, std::string& out);

}  // namespace md
