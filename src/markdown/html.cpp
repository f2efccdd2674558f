// The HTML renderer: one enter/exit walk over the tree, writing the markup of
// the CommonMark reference rendering (block tags on their own lines, tight
// list items without paragraphs, HTML rather than XHTML apart from the
// self-closing void tags).
#include "markdown/html.h"

#include <string_view>

#include "markdown/escape.h"

namespace md {
namespace {

// Writer handed to extension renderers. Inside an image description only
// character data survives, because the description becomes an attribute.
class HtmlWriter final : public Writer {
 public:
  // `plain` is held by reference because the renderer flips it during the walk, and each call here
  // has to see the current value.
  HtmlWriter(std::string& out, const bool& plain) : out_(out), plain_(plain) {}

  // With `escapeHref` false the bytes go into the attribute as given, so the caller must have
  // escaped them already.
  void anchorOpen(std::string_view href, bool escapeHref) override {
    if (plain_) return;
    out_ += "<a href=\"";
    if (escapeHref) {
      appendEscapedHtml(href, out_);
    } else {
      out_ += href;
    }
    out_ += "\">";
  }
  void anchorClose() override {
    if (!plain_) out_ += "</a>";
  }
  // Written in plain mode too; quotes are escaped, so the text cannot end the attribute it may
  // stand in.
  void text(std::string_view s) override { appendEscapedHtml(s, out_); }
  void markup(std::string_view s) override {
    if (!plain_) out_ += s;
  }

 private:
  std::string& out_;
  const bool& plain_;
};

class Renderer {
 public:
  // `writer_` is bound to this object's own `plain_`, so a copied Renderer would have a writer
  // that follows the flag of the original.
  Renderer(const Markdown& m, const Doc& doc, std::string& out)
      : m_(m), doc_(doc), out_(out), base_(out.size()), writer_(out, plain_) {}

  Error run() {
    WalkEvent ev;
    for (Walker w(doc_, 0); w.next(ev);) {
      const Node& n = doc_.nodes[ev.node];
      // Inside an image description everything but Custom nodes bypasses node(). A nested image
      // therefore never replaces `plainRoot_`, and only the exit of the outermost image closes the
      // tag.
      if (plain_ && n.kind != Kind::Custom) {
        if (!ev.entering && ev.node == plainRoot_) {
          closeImage(n);
        } else {
          plainNode(n, ev.entering);
        }
        continue;
      }
      if (n.kind == Kind::Custom) {
        const NodeRenderFunc* fn = m_.renderFunc(n.custom);
        // Without a renderer the node itself writes nothing, but the walk still goes on to its
        // children.
        if (fn == nullptr || !*fn) continue;
        RenderStatus st = (*fn)(writer_, doc_, ev.node, ev.entering);
        if (st.err) return st.err;
        // Stop counts as success: the output ends here, and tags still open stay unclosed.
        if (st.status == WalkStatus::Stop) return Error{};
        if (st.status == WalkStatus::SkipChildren && ev.entering) w.skipChildren();
        continue;
      }
      node(ev.node, n, ev.entering);
    }
    return Error{};
  }

 private:
  // A line feed unless the output is at the start of a line already.
  void cr() {
    // Comparing with `base_` keeps the first block from adding a line feed after text the caller
    // already had in `out`; it also keeps back() off an empty string.
    if (out_.size() > base_ && out_.back() != '\n') out_ += '\n';
  }

  // Tightness is stored on the list, two levels above the paragraph. A paragraph in a block quote
  // inside a tight item has the quote as its parent, so it keeps its tags.
  bool inTightList(const Node& para) const {
    if (para.parent == kNone) return false;
    const Node& item = doc_.nodes[para.parent];
    if (item.kind != Kind::Item || item.parent == kNone) return false;
    const Node& list = doc_.nodes[item.parent];
    return list.kind == Kind::List && (list.flags & kTight) != 0;
  }

  // Autolinks are only percent-escaped, so backslashes and references in them are not resolved. A
  // refused destination leaves `scratch_` empty, and the attribute with it. HTML escaping comes
  // last because percent-escaping keeps the ampersand: a?b&c is written as a?b&amp;c.
  void destination(const Node& n) {
    std::string_view raw = doc_.str(n.a);
    scratch_.clear();
    if (n.flags & kAutolink) {
      appendEscapedDestination(raw, scratch_);
    } else if (m_.options.keepUnsafeDestinations || !isUnsafeDestination(raw)) {
      appendPreparedDestination(raw, scratch_);
    }
    appendEscapedHtml(scratch_, out_);
  }

  // Starts with the quote that closes the preceding attribute and leaves its own value open. The
  // quote written by the caller then ends whichever attribute came last, with or without a title.
  void title(const Node& n) {
    if (!(n.flags & kHasTitle)) return;
    scratch_.clear();
    appendUnescaped(doc_.str(n.b), scratch_);
    if (scratch_.empty()) return;
    out_ += "\" title=\"";
    appendEscapedHtml(scratch_, out_);
  }

  void rawHtml(std::string_view s) {
    if (m_.options.unsafeHtml) {
      out_ += s;
    } else {
      out_ += "<!-- raw HTML omitted -->";
    }
  }

  void codeBlock(const Node& n) {
    cr();
    out_ += "<pre><code";
    std::string_view info = doc_.str(n.b);
    if (!info.empty()) {
      scratch_.clear();
      appendUnescaped(info, scratch_);
      // The language is the first word after references are resolved, so "a&#32;b" becomes "a b"
      // and gives language-a. An info string of blanks alone gives no class.
      size_t start = scratch_.find_first_not_of(" \t");
      if (start != std::string::npos) {
        size_t end = scratch_.find_first_of(" \t\n", start);
        if (end == std::string::npos) end = scratch_.size();
        out_ += " class=\"language-";
        appendEscapedHtml(std::string_view(scratch_).substr(start, end - start), out_);
        out_ += '"';
      }
    }
    out_ += '>';
    appendEscapedHtml(doc_.str(n.a), out_);
    out_ += "</code></pre>";
    cr();
  }

  void node(NodeId id, const Node& n, bool entering) {
    switch (n.kind) {
      case Kind::Document:
        break;
      case Kind::BlockQuote:
        cr();
        out_ += entering ? "<blockquote>" : "</blockquote>";
        cr();
        break;
      case Kind::List: {
        bool ordered = (n.flags & kOrdered) != 0;
        cr();
        if (!entering) {
          out_ += ordered ? "</ol>" : "</ul>";
        } else if (!ordered) {
          // Only a number other than 1 is written out: a list from 3, or from 0, gets a start
          // attribute.
          out_ += "<ul>";
        } else if (n.n != 1) {
          out_ += "<ol start=\"";
          out_ += std::to_string(n.n);
          out_ += "\">";
        } else {
          out_ += "<ol>";
        }
        cr();
        break;
      }
      case Kind::Item:
        // No line feed follows the opening tag, so the text of a tight item stays on its line; a
        // block inside breaks the line through its own cr().
        if (entering) {
          cr();
          out_ += "<li>";
        } else {
          out_ += "</li>";
          cr();
        }
        break;
      case Kind::Paragraph:
        // Skipped on entry and exit alike, so the tags stay paired.
        if (inTightList(n)) break;
        if (entering) {
          cr();
          out_ += "<p>";
        } else {
          out_ += "</p>";
          cr();
        }
        break;
      case Kind::Heading: {
        // A level outside 1 to 6 falls back to 1, which keeps it a single digit.
        char level = static_cast<char>('0' + (n.n >= 1 && n.n <= 6 ? n.n : 1));
        if (entering) {
          cr();
          out_ += "<h";
          out_ += level;
          out_ += '>';
        } else {
          out_ += "</h";
          out_ += level;
          out_ += '>';
          cr();
        }
        break;
      }
      case Kind::CodeBlock:
        if (entering) codeBlock(n);
        break;
      case Kind::HtmlBlock:
        if (entering) {
          cr();
          rawHtml(doc_.str(n.a));
          cr();
        }
        break;
      case Kind::ThematicBreak:
        if (entering) {
          cr();
          out_ += "<hr />";
          cr();
        }
        break;
      case Kind::Text:
        if (entering) appendEscapedHtml(doc_.str(n.a), out_);
        break;
      case Kind::SoftBreak:
        if (entering) out_ += '\n';
        break;
      case Kind::LineBreak:
        if (entering) out_ += "<br />\n";
        break;
      case Kind::Code:
        if (entering) {
          out_ += "<code>";
          appendEscapedHtml(doc_.str(n.a), out_);
          out_ += "</code>";
        }
        break;
      case Kind::HtmlInline:
        if (entering) rawHtml(doc_.str(n.a));
        break;
      case Kind::Emph:
        out_ += entering ? "<em>" : "</em>";
        break;
      case Kind::Strong:
        out_ += entering ? "<strong>" : "</strong>";
        break;
      case Kind::Link:
        if (entering) {
          out_ += "<a href=\"";
          destination(n);
          title(n);
          out_ += "\">";
        } else {
          out_ += "</a>";
        }
        break;
      case Kind::Image:
        // The alt value is left open here: the children fill it in plain mode, and closeImage()
        // finishes the tag on exit.
        if (entering) {
          out_ += "<img src=\"";
          destination(n);
          out_ += "\" alt=\"";
          plain_ = true;
          plainRoot_ = id;
        }
        break;
      case Kind::Custom:
        break;
    }
  }

  // Inside an image description: the plain text of the children.
  void plainNode(const Node& n, bool entering) {
    // Containers write nothing, but the walk still visits their children, so emphasized words
    // reach the description without their tags.
    if (!entering) return;
    switch (n.kind) {
      case Kind::Text:
      case Kind::Code:
        appendEscapedHtml(doc_.str(n.a), out_);
        break;
      case Kind::SoftBreak:
      case Kind::LineBreak:
        out_ += '\n';
        break;
      case Kind::HtmlInline:
        // Escaped here, unlike in rawHtml(), because it lands in an attribute; when raw HTML is
        // off, no placeholder is written.
        if (m_.options.unsafeHtml) appendEscapedHtml(doc_.str(n.a), out_);
        break;
      default:
        break;
    }
  }

  void closeImage(const Node& n) {
    plain_ = false;
    plainRoot_ = kNone;
    title(n);
    out_ += "\" />";
  }

  const Markdown& m_;
  const Doc& doc_;
  std::string& out_;
  size_t base_;
  bool plain_ = false;
  NodeId plainRoot_ = kNone;
  HtmlWriter writer_;
  // Shared buffer, cleared before each use; its content must be written out before another helper
  // needs it.
  std::string scratch_;
};

}  // namespace

// Appends to `out`; after an error, what was written so far remains. The reserve is only an
// estimate: 4000 bytes of text ask for 5064 more.
Error renderHtml(const Markdown& m, const Doc& doc, std::string& out) {
  if (doc.nodes.empty()) return Error{};
  out.reserve(out.size() + doc.text.size() + doc.text.size() / 4 + 64);
  Renderer r(m, doc, out);
  return r.run();
}

}  // namespace md
