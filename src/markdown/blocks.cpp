// The block phase: one pass over the lines, with the open blocks on a stack.
//
// Every line first walks the open containers from the outside in, then may
// open new blocks, and finally adds its rest to the innermost open block.
// Only one leaf block is open at a time and it is always the innermost, so
// its content can be appended to the end of Doc::text as lines arrive and
// stays contiguous.
//
// Linear time: a line walks only the containers whose markers or indentation
// it holds, except when its rest is blank; then the open containers above the
// last one that cannot continue across a blank line are known to continue,
// and the line skips them (see `fails_`).
//
// Lists: a blank line leaves `blankPending_` set; the first block that the
// next line opens inside a list item, or a next item, makes that list loose.
// Blank lines inside fenced code and those that only end a block quote do
// not count, nor does the blank rest of a line that opened an empty item; a
// blank line inside a block quote counts only for the lists inside it.
#include "markdown/blocks.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "markdown/scan.h"

namespace md {
namespace {

constexpr size_t npos = std::string_view::npos;

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Case-insensitive prefix test against a lower-case ASCII word.
bool startsWithNoCase(std::string_view s, size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); i++) {
    if (lower(s[pos + i]) != word[i]) return false;
  }
  return true;
}

bool containsNoCase(std::string_view s, std::string_view word) {
  if (word.empty()) return true;
  for (size_t i = 0; i + word.size() <= s.size(); i++) {
    const void* hit = std::memchr(s.data() + i, word[0], s.size() - i - word.size() + 1);
    if (!hit) return false;
    i = static_cast<size_t>(static_cast<const char*>(hit) - s.data());
    if (startsWithNoCase(s, i, word)) return true;
  }
  return false;
}

constexpr std::string_view kBlockTags[] = {
    "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption",
    "center", "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt",
    "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2",
    "h3", "h4", "h5", "h6", "head", "header", "hr", "html", "iframe", "legend", "li",
    "link", "main", "menu", "menuitem", "nav", "noframes", "ol", "optgroup", "option", "p",
    "param", "search", "section", "summary", "table", "tbody", "td", "tfoot", "th",
    "thead", "title", "tr", "track", "ul",
};

bool isBlockTag(std::string_view name) {
  if (name.size() > 10) return false;
  char buf[10];
  for (size_t i = 0; i < name.size(); i++) buf[i] = lower(name[i]);
  std::string_view low(buf, name.size());
  for (std::string_view t : kBlockTags) {
    if (t == low) return true;
  }
  return false;
}


bool isTagNameChar(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-'; }
bool isAttrNameStart(char c) { return isAsciiLetter(c) || c == '_' || c == ':'; }
bool isAttrNameChar(char c) {
  return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '.' || c == ':' || c == '-';
}

size_t skipSpaceTab(std::string_view s, size_t i) {
  while (i < s.size() && isSpaceOrTab(s[i])) i++;
  return i;
}

bool restIsBlank(std::string_view s, size_t i) { return skipSpaceTab(s, i) == s.size(); }

// A complete open or closing tag at s[pos] == '<' followed only by spaces and
// tabs: the start of an HTML block of the seventh kind. `s` is one line.
bool isCompleteTagLine(std::string_view s, size_t pos) {
  size_t n = s.size();
  size_t i = pos + 1;
  bool closing = false;
  if (i < n && s[i] == '/') {
    closing = true;
    i++;
  }
  if (i >= n || !isAsciiLetter(s[i])) return false;
  size_t nameStart = i;
  while (i < n && isTagNameChar(s[i])) i++;
  std::string_view name = s.substr(nameStart, i - nameStart);
  if (closing) {
    i = skipSpaceTab(s, i);
    if (i >= n || s[i] != '>') return false;
    return restIsBlank(s, i + 1);
  }
  // The four names of the first kind never start a block of this kind.
  if (name.size() <= 8) {
    char buf[8];
    for (size_t k = 0; k < name.size(); k++) buf[k] = lower(name[k]);
    std::string_view low(buf, name.size());
    if (low == "pre" || low == "script" || low == "style" || low == "textarea") return false;
  }
  for (;;) {
    size_t ws = skipSpaceTab(s, i);
    if (ws >= n) return false;
    if (s[ws] == '>' || s[ws] == '/') {
      i = ws;
      break;
    }
    if (ws == i || !isAttrNameStart(s[ws])) return false;
    i = ws + 1;
    while (i < n && isAttrNameChar(s[i])) i++;
    size_t eq = skipSpaceTab(s, i);
    if (eq < n && s[eq] == '=') {
      size_t v = skipSpaceTab(s, eq + 1);
      if (v >= n) return false;
      if (s[v] == '"' || s[v] == '\'') {
        size_t close = s.find(s[v], v + 1);
        if (close == npos) return false;
        i = close + 1;
      } else {
        size_t e = v;
        while (e < n && !isSpaceOrTab(s[e]) && s[e] != '"' && s[e] != '\'' && s[e] != '=' &&
               s[e] != '<' && s[e] != '>' && s[e] != '`') {
          e++;
        }
        if (e == v) return false;
        i = e;
      }
    }
  }
  if (s[i] == '/') i++;
  if (i >= n || s[i] != '>') return false;
  return restIsBlank(s, i + 1);
}

// The kind (1-7) of HTML block that `line` starts at line[pos] == '<', or 0.
int htmlBlockStart(std::string_view line, size_t pos, bool canInterruptParagraph) {
  size_t n = line.size();
  size_t i = pos + 1;
  if (i >= n) return 0;
  if (line[i] == '!') {
    if (line.compare(i, 3, "!--") == 0) return 2;
    if (line.compare(i, 8, "![CDATA[") == 0) return 5;
    if (i + 1 < n && isAsciiLetter(line[i + 1])) return 4;
    return 0;
  }
  if (line[i] == '?') return 3;
  for (std::string_view w : {std::string_view("pre"), std::string_view("script"),
                             std::string_view("style"), std::string_view("textarea")}) {
    if (startsWithNoCase(line, i, w)) {
      size_t e = i + w.size();
      if (e == n || isSpaceOrTab(line[e]) || line[e] == '>') return 1;
    }
  }
  size_t k = i;
  if (line[k] == '/') k++;
  size_t nameStart = k;
  while (k < n && isAsciiLetter(line[k])) k++;
  while (k < n && isAsciiDigit(line[k])) k++;  // h1-h6
  if (k > nameStart && isBlockTag(line.substr(nameStart, k - nameStart))) {
    if (k == n || isSpaceOrTab(line[k]) || line[k] == '>' ||
        (line[k] == '/' && k + 1 < n && line[k + 1] == '>')) {
      return 6;
    }
  }
  if (canInterruptParagraph && isCompleteTagLine(line, pos)) return 7;
  return 0;
}

// Whether `line` (the part added to the block) holds the end of an HTML
// block of kinds 1 to 5.
bool htmlBlockEnds(int kind, std::string_view line) {
  switch (kind) {
    case 1:
      return containsNoCase(line, "</script>") || containsNoCase(line, "</pre>") ||
             containsNoCase(line, "</style>") || containsNoCase(line, "</textarea>");
    case 2:
      return line.find("-->") != npos;
    case 3:
      return line.find("?>") != npos;
    case 4:
      return line.find('>') != npos;
    case 5:
      return line.find("]]>") != npos;
    default:
      return false;
  }
}

// One open block on the stack.
struct Open {
  NodeId node = kNone;
  Kind kind = Kind::Document;
  bool fenced = false;      // CodeBlock
  bool loose = false;       // List
  bool fails = false;       // cannot continue across a blank line (see Parser::fails_)
  char fenceChar = 0;       // fenced CodeBlock
  int htmlKind = 0;         // HtmlBlock: 1-7
  int fenceLen = 0;         // fenced CodeBlock
  int fenceIndent = 0;      // fenced CodeBlock
  int contentIndent = 0;    // Item: columns its content is indented by
  uint64_t start = 0;       // leaf: where its content begins in Doc::text
  NodeId prev = kNone;      // Paragraph: the sibling before it, if any
  size_t quote = 0;         // stack index of the innermost block quote at or below it; 0 for none
};

class Parser {
 public:
  Parser(std::string_view src, Doc& doc, ParseContext& ctx) : src_(src), doc_(doc), ctx_(ctx) {}

  void run() {
    doc_.text.reserve(src_.size() + src_.size() / 16 + 64);
    Open root;
    root.node = 0;
    root.kind = Kind::Document;
    stack_.reserve(64);
    fails_.reserve(64);
    items_.reserve(64);
    stack_.push_back(root);
    size_t pos = 0;
    size_t n = src_.size();
    nextLf_ = find(0, '\n');
    nextCr_ = find(0, '\r');
    while (pos < n) {
      size_t end = lineEnd(pos);
      line_ = src_.substr(pos, end - pos);
      processLine();
      if (end < n && src_[end] == '\r' && end + 1 < n && src_[end + 1] == '\n') {
        pos = end + 2;
      } else {
        pos = end + 1;
      }
    }
    while (stack_.size() > 1) closeTop();
  }

 private:
  // ---- lines and columns ----

  // The end of the line starting at `pos`: the next "\n" or "\r". The next
  // position of each byte is remembered, so a note with only one kind of
  // line ending is still searched once.
  size_t lineEnd(size_t pos) {
    if (nextLf_ < pos) nextLf_ = find(pos, '\n');
    if (nextCr_ < pos) nextCr_ = find(pos, '\r');
    return nextLf_ < nextCr_ ? nextLf_ : nextCr_;
  }
  size_t find(size_t pos, char c) {
    const void* p = std::memchr(src_.data() + pos, c, src_.size() - pos);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - src_.data()) : src_.size();
  }

  void findNextNonspace() {
    if (nnValid_) return;
    size_t i = offset_;
    int64_t col = column_;
    while (i < line_.size()) {
      char c = line_[i];
      if (c == ' ') {
        col++;
      } else if (c == '\t') {
        col += 4 - (col % 4);
      } else {
        break;
      }
      i++;
    }
    nnPos_ = i;
    nnCol_ = col;
    nnValid_ = true;
  }
  int64_t indent() {
    findNextNonspace();
    return nnCol_ - column_;
  }
  bool restBlank() {
    findNextNonspace();
    return nnPos_ >= line_.size();
  }
  char charAt(size_t i) const { return i < line_.size() ? line_[i] : '\0'; }

  // Moves forward by `count` columns (a tab may be left partly consumed) or
  // by `count` bytes.
  void advance(int count, bool columns) {
    while (count > 0 && offset_ < line_.size()) {
      if (line_[offset_] == '\t') {
        int toStop = static_cast<int>(4 - (column_ % 4));
        if (columns) {
          partialTab_ = toStop > count;
          int step = toStop < count ? toStop : count;
          column_ += step;
          count -= step;
          if (!partialTab_) offset_++;
        } else {
          partialTab_ = false;
          column_ += toStop;
          offset_++;
          count--;
        }
      } else {
        partialTab_ = false;
        offset_++;
        column_++;
        count--;
      }
    }
    if (nnValid_ && offset_ > nnPos_) nnValid_ = false;
  }
  void advanceToNonspace() {
    findNextNonspace();
    offset_ = nnPos_;
    column_ = nnCol_;
    partialTab_ = false;
  }
  void advanceToEnd() {
    offset_ = line_.size();
    partialTab_ = false;
    nnValid_ = false;
  }

  // ---- text ----

  void appendText(std::string_view s) {
    std::string& t = doc_.text;
    for (;;) {
      const void* z = std::memchr(s.data(), '\0', s.size());
      if (!z) {
        t.append(s);
        return;
      }
      size_t k = static_cast<size_t>(static_cast<const char*>(z) - s.data());
      t.append(s.data(), k);
      t.append("\xEF\xBF\xBD");
      s.remove_prefix(k + 1);
    }
  }
  // The rest of the line as a code or HTML block holds it: the unconsumed
  // part of a partly consumed tab becomes spaces.
  void appendRestOfLine() {
    size_t from = offset_;
    if (partialTab_) {
      int64_t rest = 4 - (column_ % 4);
      doc_.text.append(static_cast<size_t>(rest), ' ');
      from++;
    }
    if (from < line_.size()) appendText(line_.substr(from));
    doc_.text.push_back('\n');
  }

  // ---- the stack ----

  Open& top() { return stack_.back(); }

  static bool canContain(Kind parent, Kind child) {
    switch (parent) {
      case Kind::Document:
      case Kind::BlockQuote:
      case Kind::Item:
        return child != Kind::Item;
      case Kind::List:
        return child == Kind::Item;
      default:
        return false;
    }
  }

  // Which blocks cannot continue across a blank line: block quotes (no
  // marker), paragraphs, empty list items and HTML blocks of kinds 6 and 7.
  bool computeFails(const Open& o) const {
    switch (o.kind) {
      case Kind::BlockQuote:
      case Kind::Paragraph:
        return true;
      case Kind::Item:
        return doc_.nodes[o.node].first == kNone;
      case Kind::HtmlBlock:
        return o.htmlKind >= 6;
      default:
        return false;
    }
  }
  void push(Open o) {
    o.fails = computeFails(o);
    size_t idx = stack_.size();
    o.quote = o.kind == Kind::BlockQuote ? idx : stack_.back().quote;
    if (o.fails) fails_.push_back(idx);
    if (o.kind == Kind::Item) items_.push_back(idx);
    stack_.push_back(o);
  }
  // The top entry's blank-line behaviour changed (an item got or lost its
  // only child).
  void refreshTopFails() {
    size_t idx = stack_.size() - 1;
    bool f = computeFails(top());
    if (f == top().fails) return;
    top().fails = f;
    if (f) {
      fails_.push_back(idx);
    } else if (!fails_.empty() && fails_.back() == idx) {
      fails_.pop_back();
    }
  }

  void closeTop() {
    Open o = top();
    size_t idx = stack_.size() - 1;
    if (!fails_.empty() && fails_.back() == idx) fails_.pop_back();
    if (!items_.empty() && items_.back() == idx) items_.pop_back();
    stack_.pop_back();
    Node& nd = doc_.nodes[o.node];
    switch (o.kind) {
      case Kind::Paragraph:
        finishParagraph(o);
        break;
      case Kind::CodeBlock:
        if (!o.fenced) trimTrailingBlankLines(o.start);
        nd.a = Span{o.start, doc_.text.size() - o.start};
        break;
      case Kind::HtmlBlock:
        nd.a = Span{o.start, doc_.text.size() - o.start};
        break;
      case Kind::List:
        if (!o.loose) nd.flags |= kTight;
        break;
      default:
        break;
    }
    if (top().kind == Kind::Item) refreshTopFails();
  }
  void closeUnmatched() {
    while (stack_.size() > matched_) closeTop();
    matched_ = stack_.size();
  }

  void trimTrailingBlankLines(uint64_t start) {
    std::string& t = doc_.text;
    size_t e = t.size();
    while (e > start) {
      size_t j = e - 1;  // the line's "\n"
      while (j > start && isSpaceOrTab(t[j - 1])) j--;
      if (j == start || t[j - 1] == '\n') {
        e = j;
      } else {
        break;
      }
    }
    t.resize(e);
  }

  // Opens a block of `kind` in the innermost container that can hold it.
  NodeId openBlock(Kind kind) {
    closeUnmatched();
    while (!canContain(top().kind, kind)) closeTop();
    Open& parent = top();
    // A block that starts after a blank line inside a list item, or an item
    // that follows one, makes the list loose.
    if (blankPending_ && !openedThisLine_) {
      const size_t list = parent.kind == Kind::Item ? stack_.size() - 2 : stack_.size() - 1;
      if ((parent.kind == Kind::Item || parent.kind == Kind::List) && list > blankQuote_) stack_[list].loose = true;
    }
    openedThisLine_ = true;
    lastPrev_ = doc_.nodes[parent.node].last;
    NodeId id = doc_.append(parent.node, kind);
    if (parent.kind == Kind::Item) refreshTopFails();
    matched_ = stack_.size();
    return id;
  }

  // ---- paragraphs and definitions ----

  void finishParagraph(const Open& o) {
    std::string& t = doc_.text;
    size_t end = t.size();
    while (end > o.start && isSpaceOrTab(t[end - 1])) end--;
    size_t pos = parseDefinitions(o.start, end);
    if (pos >= end) {
      // Only definitions: the paragraph disappears. It is the last node,
      // since a leaf is closed before anything else is added.
      unlinkLast(doc_.nodes[o.node].parent, o.prev);
      if (o.node + 1 == doc_.nodes.size()) doc_.nodes.pop_back();
      return;
    }
    doc_.nodes[o.node].a = Span{pos, end - pos};
  }
  void unlinkLast(NodeId parentId, NodeId prev) {
    Node& parent = doc_.nodes[parentId];
    if (prev == kNone) {
      parent.first = parent.last = kNone;
    } else {
      doc_.nodes[prev].next = kNone;
      parent.last = prev;
    }
  }

  // Parses link reference definitions off the start of paragraph content
  // t[pos, end); returns where the rest of the paragraph begins.
  size_t parseDefinitions(size_t pos, size_t end) {
    std::string_view s(doc_.text.data(), end);
    while (pos < end && s[pos] == '[') {
      size_t next = parseDefinition(s, pos);
      if (next == npos) break;
      pos = next;
    }
    return pos;
  }
  size_t parseDefinition(std::string_view s, size_t pos) {
    size_t n = s.size();
    std::string_view label, dest, title;
    size_t i = scanLinkLabel(s, pos, label);
    if (i == npos || i >= n || s[i] != ':') return npos;
    i = skipSpaceTab(s, i + 1);
    if (i < n && s[i] == '\n') i = skipSpaceTab(s, i + 1);
    size_t afterDest = scanLinkDestination(s, i, dest);
    if (afterDest == npos) return npos;
    size_t r = skipSpaceTab(s, afterDest);
    bool destEndsLine = r >= n || s[r] == '\n';
    size_t defEnd = npos;
    bool hasTitle = false;
    size_t t = r;
    if (destEndsLine && t < n) t = skipSpaceTab(s, t + 1);
    if ((destEndsLine || r > afterDest) && t < n) {
      size_t u = scanLinkTitle(s, t, title);
      if (u != npos) {
        u = skipSpaceTab(s, u);
        if (u >= n || s[u] == '\n') {
          hasTitle = true;
          defEnd = u >= n ? n : u + 1;
        }
      }
    }
    if (!hasTitle) {
      if (!destEndsLine) return npos;
      defEnd = r >= n ? n : r + 1;
    }
    RefDef def;
    def.dest.assign(dest);
    if (hasTitle) def.title.assign(title);
    def.hasTitle = hasTitle;
    ctx_.refs.add(normalizeLabel(label), std::move(def));
    return defEnd;
  }

  // ---- one line ----

  void processLine() {
    offset_ = 0;
    column_ = 0;
    partialTab_ = false;
    nnValid_ = false;
    openedThisLine_ = false;
    newEmptyItem_ = false;
    tbChar_ = 0;
    matched_ = 1;
    bool consumed = false;

    matchContainers(consumed);
    if (consumed) {
      blankPending_ = false;
      return;
    }
    bool allMatched = matched_ == stack_.size();
    Kind tipKind = top().kind;
    startBlocks(consumed);
    if (consumed) {
      blankPending_ = false;
      return;
    }
    bool blank = restBlank();
    if (!openedThisLine_ && !allMatched && !blank && tipKind == Kind::Paragraph) {
      // Lazy continuation: the paragraph goes on although its containers
      // did not match.
      addParagraphLine();
      blankPending_ = false;
      return;
    }
    closeUnmatched();
    Open& c = top();
    if (c.kind == Kind::CodeBlock || c.kind == Kind::HtmlBlock) {
      lineTextStart_ = doc_.text.size();
      appendRestOfLine();
      if (c.kind == Kind::HtmlBlock && c.htmlKind <= 5 &&
          htmlBlockEnds(c.htmlKind, std::string_view(doc_.text).substr(lineTextStart_))) {
        closeTop();
      }
    } else if (blank) {
      // nothing to add
    } else if (c.kind == Kind::Paragraph) {
      addParagraphLine();
    } else {
      NodeId id = openBlock(Kind::Paragraph);
      Open o;
      o.node = id;
      o.kind = Kind::Paragraph;
      o.start = doc_.text.size();
      o.prev = lastPrev_;
      push(o);
      matched_ = stack_.size();
      addParagraphLine();
    }
    if (blank) {
      const Open& t = top();
      blankPending_ = !(t.kind == Kind::BlockQuote || (t.kind == Kind::CodeBlock && t.fenced) ||
                        (t.kind == Kind::Item && newEmptyItem_));
      // A blank line inside a block quote counts only for the lists inside
      // that quote: seen from a list outside it, the quote ends with a line
      // of its own, not with a blank one.
      blankQuote_ = t.quote;
    } else {
      blankPending_ = false;
    }
  }

  void addParagraphLine() {
    Open& p = top();
    if (doc_.text.size() > p.start) doc_.text.push_back('\n');
    findNextNonspace();
    appendText(line_.substr(nnPos_));
  }

  // Walks the open containers; sets matched_. A closing code fence consumes
  // the whole line.
  void matchContainers(bool& consumed) {
    size_t i = 1;
    for (; i < stack_.size(); i++) {
      if (restBlank() && (fails_.empty() || fails_.back() < i) && !items_.empty() &&
          items_.back() >= i) {
        // Everything from here on continues across a blank rest, and the
        // item among it swallows the white space.
        i = stack_.size();
        advanceToEnd();
        break;
      }
      Open& o = stack_[i];
      bool ok = true;
      switch (o.kind) {
        case Kind::BlockQuote:
          if (indent() <= 3 && charAt(nnPos_) == '>') {
            advanceToNonspace();
            advance(1, false);
            if (isSpaceOrTab(charAt(offset_))) advance(1, true);
          } else {
            ok = false;
          }
          break;
        case Kind::List:
          break;
        case Kind::Item:
          if (restBlank()) {
            if (doc_.nodes[o.node].first == kNone) {
              ok = false;
            } else {
              advanceToNonspace();
            }
          } else if (indent() >= o.contentIndent) {
            advance(o.contentIndent, true);
          } else {
            ok = false;
          }
          break;
        case Kind::CodeBlock:
          if (o.fenced) {
            if (indent() <= 3 && isClosingFence(o)) {
              matched_ = i + 1;
              closeTop();
              consumed = true;
              return;
            }
            for (int k = o.fenceIndent; k > 0 && isSpaceOrTab(charAt(offset_)); k--) {
              advance(1, true);
            }
          } else if (indent() >= 4) {
            advance(4, true);
          } else if (restBlank()) {
            advanceToNonspace();
          } else {
            ok = false;
          }
          break;
        case Kind::HtmlBlock:
          if (o.htmlKind >= 6 && restBlank()) ok = false;
          break;
        case Kind::Paragraph:
          if (restBlank()) ok = false;
          break;
        default:
          ok = false;
          break;
      }
      if (!ok) break;
    }
    matched_ = i;
  }

  bool isClosingFence(const Open& o) {
    size_t i = nnPos_;
    size_t k = i;
    while (k < line_.size() && line_[k] == o.fenceChar) k++;
    if (static_cast<int>(k - i) < o.fenceLen) return false;
    return restIsBlank(line_, k);
  }

  // Tries the starts of new blocks at the current position, innermost
  // containers first.
  void startBlocks(bool& consumed) {
    for (;;) {
      Kind ck = stack_[matched_ - 1].kind;
      if (ck == Kind::CodeBlock || ck == Kind::HtmlBlock) return;
      if (restBlank()) return;
      bool tipIsParagraph = top().kind == Kind::Paragraph;
      bool containerIsParagraph = ck == Kind::Paragraph;
      int64_t ind = indent();
      if (ind >= 4) {
        if (tipIsParagraph) return;
        advance(4, true);
        openCodeBlock();
        return;
      }
      char c = line_[nnPos_];
      if (c == '>') {
        advanceToNonspace();
        advance(1, false);
        if (isSpaceOrTab(charAt(offset_))) advance(1, true);
        Open o;
        o.node = openBlock(Kind::BlockQuote);
        o.kind = Kind::BlockQuote;
        push(o);
        matched_ = stack_.size();
        continue;
      }
      if (c == '#' && tryAtxHeading()) {
        consumed = true;
        return;
      }
      if ((c == '`' || c == '~') && tryFence()) {
        consumed = true;
        return;
      }
      if (c == '<') {
        int kind = htmlBlockStart(line_, nnPos_, !tipIsParagraph);
        if (kind != 0) {
          Open o;
          o.node = openBlock(Kind::HtmlBlock);
          o.kind = Kind::HtmlBlock;
          o.htmlKind = kind;
          o.start = doc_.text.size();
          push(o);
          matched_ = stack_.size();
          return;
        }
      }
      if (containerIsParagraph && (c == '=' || c == '-') && trySetext(c)) {
        consumed = true;
        return;
      }
      if ((c == '*' || c == '-' || c == '_') && isThematicBreak(c)) {
        openBlock(Kind::ThematicBreak);
        consumed = true;
        return;
      }
      if (tryListItem(containerIsParagraph)) continue;
      return;
    }
  }

  void openCodeBlock() {
    Open o;
    o.node = openBlock(Kind::CodeBlock);
    o.kind = Kind::CodeBlock;
    o.start = doc_.text.size();
    push(o);
    matched_ = stack_.size();
  }

  bool tryAtxHeading() {
    size_t i = nnPos_;
    size_t k = i;
    while (k < line_.size() && line_[k] == '#') k++;
    size_t level = k - i;
    if (level > 6 || (k < line_.size() && !isSpaceOrTab(line_[k]))) return false;
    size_t b = skipSpaceTab(line_, k);
    size_t e = line_.size();
    while (e > b && isSpaceOrTab(line_[e - 1])) e--;
    // A closing sequence of '#' counts when white space precedes it, or when
    // it is all there is.
    size_t h = e;
    while (h > b && line_[h - 1] == '#') h--;
    if (h < e && (h == b || isSpaceOrTab(line_[h - 1]))) {
      e = h;
      while (e > b && isSpaceOrTab(line_[e - 1])) e--;
    }
    NodeId id = openBlock(Kind::Heading);
    uint64_t start = doc_.text.size();
    appendText(line_.substr(b, e > b ? e - b : 0));
    Node& nd = doc_.nodes[id];
    nd.n = static_cast<int32_t>(level);
    nd.a = Span{start, doc_.text.size() - start};
    return true;
  }

  bool tryFence() {
    char c = line_[nnPos_];
    size_t k = nnPos_;
    while (k < line_.size() && line_[k] == c) k++;
    size_t len = k - nnPos_;
    if (len < 3) return false;
    size_t b = skipSpaceTab(line_, k);
    size_t e = line_.size();
    while (e > b && isSpaceOrTab(line_[e - 1])) e--;
    std::string_view info = line_.substr(b, e > b ? e - b : 0);
    if (c == '`' && info.find('`') != npos) return false;
    int fenceIndent = static_cast<int>(indent());
    NodeId id = openBlock(Kind::CodeBlock);
    uint64_t infoStart = doc_.text.size();
    appendText(info);
    Node& nd = doc_.nodes[id];
    nd.flags |= kFenced;
    nd.b = Span{infoStart, doc_.text.size() - infoStart};
    Open o;
    o.node = id;
    o.kind = Kind::CodeBlock;
    o.fenced = true;
    o.fenceChar = c;
    o.fenceLen = static_cast<int>(len);
    o.fenceIndent = fenceIndent;
    o.start = doc_.text.size();
    push(o);
    matched_ = stack_.size();
    return true;
  }

  bool trySetext(char c) {
    size_t k = nnPos_;
    while (k < line_.size() && line_[k] == c) k++;
    if (!restIsBlank(line_, k)) return false;
    Open& p = top();
    std::string& t = doc_.text;
    size_t end = t.size();
    while (end > p.start && isSpaceOrTab(t[end - 1])) end--;
    size_t pos = parseDefinitions(p.start, end);
    if (pos >= end) {
      // Only definitions before the underline: no heading; the paragraph
      // ends here and the line is read again as something else.
      t.resize(end);
      p.start = end;
      closeTop();
      matched_ = stack_.size();
      return false;
    }
    Node& nd = doc_.nodes[p.node];
    nd.kind = Kind::Heading;
    nd.n = c == '=' ? 1 : 2;
    nd.a = Span{pos, end - pos};
    t.resize(end);
    stack_.pop_back();  // a heading needs no finishing
    if (!fails_.empty() && fails_.back() == stack_.size()) fails_.pop_back();
    matched_ = stack_.size();
    return true;
  }

  // "- - - x" tries this at every marker, so where the run of `c`, spaces
  // and tabs stops is remembered for the rest of the line.
  bool isThematicBreak(char c) {
    if (tbChar_ != c || nnPos_ < tbFrom_ || nnPos_ > tbStop_) {
      size_t i = nnPos_;
      while (i < line_.size() && (line_[i] == c || isSpaceOrTab(line_[i]))) i++;
      tbChar_ = c;
      tbFrom_ = nnPos_;
      tbStop_ = i;
    }
    if (tbStop_ != line_.size()) return false;
    int count = 0;
    for (size_t i = nnPos_; i < line_.size() && count < 3; i++) {
      if (line_[i] == c) count++;
    }
    return count >= 3;
  }

  bool tryListItem(bool interruptsParagraph) {
    size_t i = nnPos_;
    size_t n = line_.size();
    char c = line_[i];
    bool ordered = false;
    char delim;
    int32_t startNum = 0;
    size_t markerEnd;
    if (c == '-' || c == '+' || c == '*') {
      delim = c;
      markerEnd = i + 1;
    } else if (isAsciiDigit(c)) {
      size_t k = i;
      int64_t v = 0;
      while (k < n && isAsciiDigit(line_[k]) && k - i < 10) {
        v = v * 10 + (line_[k] - '0');
        k++;
      }
      if (k - i > 9 || k >= n || (line_[k] != '.' && line_[k] != ')')) return false;
      ordered = true;
      delim = line_[k];
      startNum = static_cast<int32_t>(v);
      markerEnd = k + 1;
    } else {
      return false;
    }
    if (markerEnd < n && !isSpaceOrTab(line_[markerEnd])) return false;
    bool blankRest = restIsBlank(line_, markerEnd);
    if (interruptsParagraph && (blankRest || (ordered && startNum != 1))) return false;

    int markerIndent = static_cast<int>(indent());
    advanceToNonspace();
    int width = static_cast<int>(markerEnd - i);
    advance(width, false);
    findNextNonspace();
    int64_t spaces = nnCol_ - column_;
    int padding;
    if (blankRest || spaces >= 5) {
      padding = width + 1;
      if (!blankRest) advance(1, true);
    } else {
      padding = width + static_cast<int>(spaces);
      advance(static_cast<int>(spaces), true);
    }

    // The item joins the open list when the list is of the same type.
    closeUnmatched();
    Open& t = top();
    bool sameList = false;
    if (t.kind == Kind::List) {
      const Node& ln = doc_.nodes[t.node];
      sameList = ((ln.flags & kOrdered) != 0) == ordered && ln.delim == delim;
      if (!sameList) closeTop();
    }
    if (!sameList) {
      NodeId lid = openBlock(Kind::List);
      Node& ln = doc_.nodes[lid];
      ln.delim = delim;
      if (ordered) {
        ln.flags |= kOrdered;
        ln.n = startNum;
      }
      Open lo;
      lo.node = lid;
      lo.kind = Kind::List;
      push(lo);
      matched_ = stack_.size();
    }
    Open io;
    io.node = openBlock(Kind::Item);
    io.kind = Kind::Item;
    io.contentIndent = markerIndent + padding;
    push(io);
    matched_ = stack_.size();
    newEmptyItem_ = true;
    return true;
  }

  std::string_view src_;
  Doc& doc_;
  ParseContext& ctx_;
  std::vector<Open> stack_;
  // Stack indices, in increasing order, of the open blocks that cannot
  // continue across a blank line, and of the open list items.
  std::vector<size_t> fails_;
  std::vector<size_t> items_;
  size_t nextLf_ = 0, nextCr_ = 0;

  std::string_view line_;
  size_t offset_ = 0;
  int64_t column_ = 0;  // 64 bits: tabs widen a very long line
  bool partialTab_ = false;
  bool nnValid_ = false;
  size_t nnPos_ = 0;
  int64_t nnCol_ = 0;
  size_t matched_ = 1;          // stack entries that the line continues
  bool openedThisLine_ = false;
  bool newEmptyItem_ = false;   // the line opened a list item
  bool blankPending_ = false;   // the previous line was blank (see processLine)
  size_t blankQuote_ = 0;       // the innermost block quote open at that blank line (Open::quote)
  uint64_t lineTextStart_ = 0;   // where the current line's text begins in Doc::text
  NodeId lastPrev_ = kNone;      // the previous last child of openBlock's parent
  char tbChar_ = 0;              // isThematicBreak's remembered run
  size_t tbFrom_ = 0, tbStop_ = 0;
};

}  // namespace

void parseBlocks(std::string_view src, Doc& doc, ParseContext& ctx) {
  Parser p(src, doc, ctx);
  p.run();
}

}  // namespace md
