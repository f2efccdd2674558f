// The syntax tree of one converted note: an arena of nodes addressed by index.
//
// Takes nothing; gives the shapes that the block phase, the inline phase, the
// HTML renderer and the anchor reader share. One Doc is reused note after note
// (clear() keeps the capacity), so a run allocates only while notes grow.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace md {

/// Index of a node in Doc::nodes; kNone means "no node".
using NodeId = uint32_t;
constexpr NodeId kNone = UINT32_MAX;

enum class Kind : uint8_t {
  // Blocks.
  Document,
  BlockQuote,
  List,           // flags: kOrdered, kTight; n: start number; delim in `delim`
  Item,
  CodeBlock,      // a: literal text (each line ends with "\n"); b: info string as written; flags: kFenced
  HtmlBlock,      // a: the block's lines as written, each ending with "\n"
  Paragraph,      // a: raw inline content (before inline parsing)
  Heading,        // n: level 1-6; a: raw inline content
  ThematicBreak,
  // Inlines.
  Text,           // a: literal text, escapes and references already resolved
  SoftBreak,
  LineBreak,
  Code,           // a: code span content, normalised
  HtmlInline,     // a: the raw HTML as written
  Emph,
  Strong,
  Link,           // a: destination as written (no angle brackets, nothing resolved); b: title as written; flags: kAutolink, kEmailAutolink
  Image,          // same fields as Link
  Custom,         // an extension's node; `custom` holds its registered kind id
};

/// Bytes of a Doc: `off` into Doc::text, or into Doc::extra when the top bit
/// of `off` is set (see Doc::str).
struct Span {
  uint64_t off = 0;
  uint64_t len = 0;
};

enum : uint32_t {
  kOrdered = 1u << 0,        // List
  kTight = 1u << 1,          // List
  kFenced = 1u << 2,         // CodeBlock
  kAutolink = 1u << 3,       // Link: written as <...>; `a` is the href text before escaping
  kEmailAutolink = 1u << 4,  // Link: e-mail autolink; `a` already holds "mailto:" + address
  kHasTitle = 1u << 5,       // Link, Image: a title was given (it may be empty)
};

struct Node {
  Kind kind = Kind::Document;
  char delim = 0;          // List: '-', '+', '*' (bullet) or '.', ')' (ordered)
  uint16_t custom = 0;     // Kind::Custom: the id returned by Markdown::registerKind
  uint32_t flags = 0;
  int32_t n = 0;           // Heading level, List start number
  NodeId parent = kNone, first = kNone, last = kNone, next = kNone;
  Span a, b;               // meaning depends on the kind (see Kind)
};

/// One parsed document. nodes[0] is the Kind::Document root.
struct Doc {
  static constexpr uint64_t kExtraBit = 1ull << 63;

  std::string text;         // written by the block phase; read-only afterwards
  std::string extra;        // written by the inline phase and extensions
  std::vector<Node> nodes;

  void clear() {
    text.clear();
    extra.clear();
    nodes.clear();
    nodes.push_back(Node{});
  }

  std::string_view str(Span s) const {
    if (s.off & kExtraBit) return std::string_view(extra).substr(s.off & ~kExtraBit, s.len);
    return std::string_view(text).substr(s.off, s.len);
  }

  /// Copies `bytes` into `extra` and returns their span. Never hold a
  /// string_view into `extra` across a call of this.
  Span putExtra(std::string_view bytes) {
    Span s{extra.size() | kExtraBit, bytes.size()};
    extra.append(bytes);
    return s;
  }

  /// Appends a node of `kind` as the last child of `parent`; returns its id.
  NodeId append(NodeId parent, Kind kind) {
    NodeId id = static_cast<NodeId>(nodes.size());
    Node nd;
    nd.kind = kind;
    nd.parent = parent;
    nodes.push_back(nd);
    if (parent != kNone) {
      Node& p = nodes[parent];
      if (p.last == kNone) {
        p.first = id;
      } else {
        nodes[p.last].next = id;
      }
      p.last = id;
    }
    return id;
  }
};

/// One step of a depth-first walk: a node entered or left.
struct WalkEvent {
  NodeId node;
  bool entering;
};

/// Iterates a subtree in document order without recursion: every node is
/// entered, then (after its children) left. Usage:
///   for (Walker w(doc, root); w.next(ev);) { ... }
/// skipChildren() right after an entering event leaves the node at once.
class Walker {
 public:
  Walker(const Doc& doc, NodeId root) : doc_(doc), root_(root), cur_(root), entering_(true) {}

  bool next(WalkEvent& ev) {
    if (done_) return false;
    if (started_) advance();
    started_ = true;
    if (done_) return false;
    ev = WalkEvent{cur_, entering_};
    return true;
  }
  void skipChildren() { skip_ = true; }

 private:
  void advance() {
    const Node& n = doc_.nodes[cur_];
    if (entering_ && !skip_ && n.first != kNone) {
      cur_ = n.first;
      entering_ = true;
      return;
    }
    skip_ = false;
    if (entering_) {  // a leaf, or children skipped: leave it now
      entering_ = false;
      return;
    }
    if (cur_ == root_) {
      done_ = true;
      return;
    }
    if (n.next != kNone) {
      cur_ = n.next;
      entering_ = true;
    } else {
      cur_ = n.parent;
      entering_ = false;
    }
  }

  const Doc& doc_;
  NodeId root_;
  NodeId cur_;
  bool entering_;
  bool started_ = false;
  bool skip_ = false;
  bool done_ = false;
};

}  // namespace md
