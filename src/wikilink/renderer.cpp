/*
 * Renders wiki-link nodes as anchors during a document walk. The registered callback forwards to
 * Render, which on entering gets a destination from the resolver and opens the anchor. The node id
 * pushed on hasDest_ is what tells the leaving call that there is an anchor to close.
 */
#include "wikilink/renderer.h"

#include <string>

#include "flags.h"
#include "markdown/escape.h"

namespace wikilink {

namespace {

// The name of a node's kind, for the error about a node this renderer does
// not know.
std::string kindName(const md::Node& n) {
  // Indexed by the numeric value of md::Kind, so the order must follow that enum; a value past the
  // end gives "unknown".
  static constexpr const char* kNames[] = {
      "Document", "BlockQuote", "List", "Item", "CodeBlock", "HtmlBlock", "Paragraph", "Heading",
      "ThematicBreak", "Text", "SoftBreak", "LineBreak", "Code", "HtmlInline", "Emph", "Strong",
      "Link", "Image", "Custom"};
  size_t k = static_cast<size_t>(n.kind);
  std::string name = k < sizeof kNames / sizeof kNames[0] ? kNames[k] : "unknown";
  if (n.kind == md::Kind::Custom) name += " #" + std::to_string(n.custom);
  return name;
}

}  // namespace

void Renderer::registerFuncs(md::RendererRegistry& reg) {
  // The callback captures this, so the renderer must outlive its use by the registry.
  reg.registerFunc(kind_, [this](md::Writer& w, const md::Doc& doc, md::NodeId node, bool entering) {
    return Render(w, doc, node, entering);
  });
}

md::RenderStatus Renderer::Render(md::Writer& w, const md::Doc& source, md::NodeId node,
                                  bool entering) {
  std::call_once(init_, [this] {
    hasDest_.clear();
    if (!Resolver) Resolver = std::make_shared<DefaultResolver>();
  });

  md::RenderStatus st;
  const md::Node& n = source.nodes[node];
  if (n.kind != md::Kind::Custom || n.custom != kind_) {
    st.status = md::WalkStatus::Stop;
    st.err = Error::make("wikilink: unexpected node of type " + kindName(n));
    return st;
  }
  if (!entering) {
    for (size_t i = hasDest_.size(); i-- > 0;) {
      if (hasDest_[i] == node) {
        hasDest_.erase(hasDest_.begin() + static_cast<std::ptrdiff_t>(i));
        w.anchorClose();
        break;
      }
    }
    return st;
  }
  Node wl = nodeAt(source, node);
  Result<std::string> dest = Resolver->ResolveWikilink(wl);
  if (dest.err) {
    st.status = md::WalkStatus::Stop;
    st.err = Error::wrap("resolve " + quote(wl.Target) + ": " + dest.err.message, dest.err);
    return st;
  }
  // With nothing pushed, the leaving call finds no entry and closes no anchor.
  if (dest.value.empty()) return st;
  hasDest_.push_back(node);
  // The destination is appended, so without the clear it would follow the previous link's.
  href_.clear();
  md::appendPreparedDestination(dest.value, href_);
  w.anchorOpen(href_, false);
  return st;
}

}  // namespace wikilink
