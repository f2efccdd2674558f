// The anchor reader: the anchors that an HTML5 reader would find in the
// rendered HTML of a document, without building or parsing any HTML.
#pragma once
#include <string>
#include <vector>

#include "markdown/markdown.h"

namespace md {

struct Anchor {
  std::string href;  // the href attribute as an HTML5 reader reads it back
  std::string text;  // character data below the anchor, trimmed of White_Space
};

/// The anchors of the documents read since the last clear(), in order. The
/// list keeps the anchors it held before a clear() and fills them again, so
/// their strings keep their room: a thread that reads note after note into
/// one list stops allocating once the list has grown to its largest note.
class AnchorList {
 public:
  /// Empties the list; the anchors' storage stays for the next document.
  void clear() { used_ = 0; }
  /// The number of anchors in the list.
  size_t size() const { return used_; }
  /// True when the list holds no anchor.
  bool empty() const { return used_ == 0; }
  /// The anchor at `i`, below size().
  Anchor& operator[](size_t i) { return slots_[i]; }
  const Anchor& operator[](size_t i) const { return slots_[i]; }
  /// The anchors in order.
  Anchor* begin() { return slots_.data(); }
  Anchor* end() { return slots_.data() + used_; }
  const Anchor* begin() const { return slots_.data(); }
  const Anchor* end() const { return slots_.data() + used_; }
  /// Adds an anchor with empty href and text at the end and returns it.
  Anchor& push() {
    if (used_ == slots_.size()) {
      ++used_;
      return slots_.emplace_back();
    }
    Anchor& a = slots_[used_++];
    a.href.clear();
    a.text.clear();
    return a;
  }
  /// The last anchor, on a list that is not empty.
  Anchor& back() { return slots_[used_ - 1]; }
  /// Drops the last anchor, on a list that is not empty.
  void pop() { --used_; }

 private:
  std::vector<Anchor> slots_;
  size_t used_ = 0;  // slots_[0, used_) are in the list
};

/// Appends the anchors of `doc`, in document order, to `out`. Fails only when
/// an extension's node renderer reports an error; `out` then holds the anchors
/// completed before it.
Error readAnchors(const Markdown& m, const Doc& doc, AnchorList& out);

/// The same for the subtree under `root` alone (a leaf block, say): anchors
/// never reach across blocks, so reading a document block by block finds the
/// anchors that reading it whole finds.
Error readAnchors(const Markdown& m, const Doc& doc, NodeId root, AnchorList& out);

/// The same as the first form, for callers that keep the anchors themselves.
Error readAnchors(const Markdown& m, const Doc& doc, std::vector<Anchor>& out);

}  // namespace md
