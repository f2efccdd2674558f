// The Markdown converter: CommonMark 0.31.2 with an extension API.
//
// Takes a note's bytes; gives a Doc (the syntax tree), and from it either HTML
// (html.h) or the anchors an HTML5 reader would find in that HTML (anchors.h).
// Parsing never fails; rendering fails only when an extension's node renderer
// reports an error.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "hash.h"
#include "markdown/node.h"

namespace md {

/// A link reference definition: destination and title as written in the note
/// (destination without angle brackets; nothing resolved yet).
struct RefDef {
  std::string dest;
  std::string title;
  bool hasTitle = false;
};

/// The definitions of one note by normalised label (normalizeLabel in
/// scan.h); the first definition of a label wins. The labels are kept in the
/// order they came, and found through a table of their indices by open
/// addressing, each beside part of its keyed hash: a note of a million
/// definitions then costs a few cache misses per definition and per use,
/// where chains of separately allocated nodes cost many more.
class RefMap {
  // Entries live in chunks of 1,024 that never move once full, so a large
  // table grows without copying its entries or holding twice their room.
  // Only the last chunk is ever less than full.
  static constexpr size_t kChunkBits = 10;

 public:
  /// Adds `def` under `label` unless the label is defined already; returns
  /// whether it was added.
  bool add(std::string label, RefDef def);
  /// The definition of `label`, or null.
  const RefDef* find(std::string_view label) const;
  size_t size() const { return chunks_.empty() ? 0 : ((chunks_.size() - 1) << kChunkBits) + chunks_.back().size(); }
  bool empty() const { return chunks_.empty(); }

 private:
  struct Entry {
    std::string label;
    RefDef def;
    uint64_t hash;  // kept, so that growing the table hashes nothing again
  };
  Entry& entry(size_t e) { return chunks_[e >> kChunkBits][e & ((size_t{1} << kChunkBits) - 1)]; }
  const Entry& entry(size_t e) const { return chunks_[e >> kChunkBits][e & ((size_t{1} << kChunkBits) - 1)]; }
  struct Slot {
    uint32_t check = 0;  // the hash's upper half, to skip most labels unread
    uint32_t entry = 0;  // the entry's number + 1; 0 for a free slot
  };
  // The slot that holds `label` (hash `h`), or the free slot where it would go.
  size_t probe(std::string_view label, uint64_t h) const;
  void grow();

  HashKey key_ = processHashKey();
  std::vector<std::vector<Entry>> chunks_;
  std::vector<Slot> slots_;  // a power of two, at most half full
};

/// State of one conversion, created afresh for every note. Extensions may
/// read it while parsing inlines.
struct ParseContext {
  /// Definitions of this note.
  RefMap refs;
  /// Bytes that reference expansion may still add to the tree; keeps a note
  /// that uses a long definition many times linear in its size.
  uint64_t refBudget = 0;
  /// Whether link titles are kept in the tree. The anchor reader never reads
  /// them, so a parse for anchors alone neither copies nor counts a
  /// definition's title at each use, and a long title cannot use up the
  /// budget and leave later references unresolved.
  bool titles = true;

  /// A search an extension remembers for the rest of the conversion, so that
  /// scanning ahead from many start positions on one line stays linear: a
  /// scan over the text ending at `end` went from `from` to `stop` and found
  /// what it looked for at `found` (null: nothing before `stop`).
  struct SearchMemo {
    const char* from = nullptr;
    const char* stop = nullptr;
    const char* end = nullptr;
    const char* found = nullptr;
  };
  /// Room for two such searches at once.
  std::array<SearchMemo, 2> memo;
};

/// What an extension's inline parser sees at its trigger character.
struct InlineInput {
  std::string_view text;  // the whole inline content of the current block (in doc.text,
                          // never in doc.extra: adding to doc.extra keeps it valid)
  size_t pos;             // index of the trigger character in `text`
  Doc& doc;               // where new nodes and bytes go
  ParseContext& ctx;
};

/// An inline syntax of an extension, tried at its trigger characters in the
/// order of its priority among the built-in constructs.
class InlineParser {
 public:
  virtual ~InlineParser() = default;
  /// The characters at which parse() is tried.
  virtual std::string_view trigger() const = 0;
  /// Tries the syntax at in.text[in.pos]. On a match, creates the node (not
  /// yet attached: parent kNone, see Doc::append) with its children, sets
  /// `consumed` to the number of bytes it covers, and returns its id;
  /// otherwise returns kNone and the next construct is tried.
  virtual NodeId parse(InlineInput& in, size_t& consumed) = 0;
};

/// Output of a node renderer. The HTML writer writes markup; the anchor
/// reader records anchors and their text without building any HTML.
class Writer {
 public:
  virtual ~Writer() = default;
  /// `<a href="...">`. With escapeHref the href is HTML-escaped on output;
  /// without, it is written as it is (and an HTML5 reader will decode any
  /// character references in it).
  virtual void anchorOpen(std::string_view href, bool escapeHref) = 0;
  /// `</a>`.
  virtual void anchorClose() = 0;
  /// Character data, HTML-escaped on output.
  virtual void text(std::string_view s) = 0;
  /// Markup that holds neither text nor anchors, written as it is.
  virtual void markup(std::string_view s) = 0;
};

enum class WalkStatus { Continue, SkipChildren, Stop };

struct RenderStatus {
  WalkStatus status = WalkStatus::Continue;
  Error err;
};

/// Renders one node, once on entering it and once on leaving it.
using NodeRenderFunc =
    std::function<RenderStatus(Writer& w, const Doc& doc, NodeId node, bool entering)>;

/// Where a NodeRenderer registers its functions, by custom kind id.
class RendererRegistry {
 public:
  virtual ~RendererRegistry() = default;
  virtual void registerFunc(uint16_t kind, NodeRenderFunc fn) = 0;
};

class NodeRenderer {
 public:
  virtual ~NodeRenderer() = default;
  virtual void registerFuncs(RendererRegistry& reg) = 0;
};

/// Options that exist for conformance testing only; the tool uses defaults.
struct Options {
  bool unsafeHtml = false;            // pass raw HTML through instead of "<!-- raw HTML omitted -->"
  bool keepUnsafeDestinations = false;  // do not blank javascript:, vbscript:, file:, data: hrefs
};

/// Priorities of the built-in inline constructs (lower is tried first).
enum : int {
  kPriorityCodeSpan = 100,
  kPriorityLink = 200,      // "[", "!", "]"
  kPriorityAutolink = 300,
  kPriorityRawHtml = 400,
  kPriorityEmphasis = 500,
};

/// The converter. Built once and then used for any number of conversions;
/// parse() is const and may run on several threads at once, each with its
/// own Doc.
class Markdown {
 public:
  /// A converter with the built-in constructs only.
  Markdown();
  Markdown(const Markdown&) = delete;
  Markdown& operator=(const Markdown&) = delete;

  Options options;

  /// Registers a custom node kind by name; returns its id for Node::custom.
  uint16_t registerKind(std::string_view name);
  std::string_view kindName(uint16_t id) const;

  void addInlineParser(std::unique_ptr<InlineParser> p, int priority);
  void addNodeRenderer(std::unique_ptr<NodeRenderer> r, int priority);

  /// Parses `src` into `doc` (cleared first). Never fails.
  void parse(std::string_view src, Doc& doc) const;

  /// Parses `src` like parse(), but hands each Paragraph and Heading to
  /// `visit` as soon as its inline content is parsed, and drops that content
  /// again afterwards: memory follows the largest block, not the note.
  /// `doc` ends up with the blocks only. Stops at the first error of `visit`.
  Error parseEach(std::string_view src, Doc& doc, const std::function<Error(NodeId leaf)>& visit) const;

  /// parseEach for a reader of links: a Paragraph or Heading without a byte
  /// at which a link, an autolink or an extension's inline may start cannot
  /// hold an anchor, so it is neither parsed nor visited.
  Error parseLinkLeaves(std::string_view src, Doc& doc, const std::function<Error(NodeId leaf)>& visit) const;

  /// The registered render function for a custom kind, or null.
  const NodeRenderFunc* renderFunc(uint16_t kind) const;

  /// Extension inline parsers for trigger byte c, in priority order, merged
  /// with the built-in constructs: entries with parser == nullptr stand for
  /// the built-in construct of that priority.
  struct InlineEntry {
    int priority;
    InlineParser* parser;  // null: built-in
  };
  const std::vector<InlineEntry>& inlineEntries(unsigned char c) const { return inlineTable_[c]; }

  /// What the inline phase needs to know of one byte, kept beside the table
  /// so that a conversion does not work it out again.
  struct InlineByte {
    bool special = false;       // some construct may start here, or it is a backslash, "&", CR, LF or NUL
    bool hasExtension = false;  // an extension's parser is tried here
    bool linkStart = false;     // a link or an autolink may start here, or an extension's parser is tried
  };
  /// InlineByte for every byte value, indexed by the byte.
  const InlineByte* inlineBytes() const { return inlineBytes_; }
  /// Every byte whose InlineByte::linkStart is set, ascending.
  std::string_view linkStartBytes() const { return linkStartBytes_; }

 private:
  struct RendererSlot {
    int priority;
    NodeRenderFunc fn;
  };
  void rebuildInlineTable();

  std::vector<std::string> kindNames_;
  std::vector<std::unique_ptr<InlineParser>> inlineParsers_;
  std::vector<int> inlineParserPriority_;
  std::vector<std::unique_ptr<NodeRenderer>> nodeRenderers_;
  std::vector<RendererSlot> renderSlots_;  // indexed by custom kind id
  std::vector<InlineEntry> inlineTable_[256];
  InlineByte inlineBytes_[256];
  std::string linkStartBytes_;
  friend class RegistryImpl;
};

/// Something that adds syntax and renderers to a converter.
class Extender {
 public:
  virtual ~Extender() = default;
  virtual void Extend(Markdown& m) = 0;
};

}  // namespace md
