// The converter: registries of extensions and the two parsing phases in order.
#include "markdown/markdown.h"

#include "markdown/blocks.h"
#include "markdown/inlines.h"

namespace md {

// Takes a NodeRenderer's functions for one addNodeRenderer call; for a kind
// that already has a function, the one of lower priority value stays.
class RegistryImpl : public RendererRegistry {
 public:
  RegistryImpl(Markdown& m, int priority) : m_(m), priority_(priority) {}
  void registerFunc(uint16_t kind, NodeRenderFunc fn) override {
    auto& slots = m_.renderSlots_;
    if (slots.size() <= kind) slots.resize(size_t(kind) + 1, Markdown::RendererSlot{0, nullptr});
    Markdown::RendererSlot& s = slots[kind];
    if (!s.fn || priority_ < s.priority) {
      s.priority = priority_;
      s.fn = std::move(fn);
    }
  }

 private:
  Markdown& m_;
  int priority_;
};

size_t RefMap::probe(std::string_view label, uint64_t h) const {
  const size_t mask = slots_.size() - 1;
  const auto check = static_cast<uint32_t>(h >> 32);
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.entry == 0 || (s.check == check && entry(s.entry - 1).label == label)) return i;
  }
}

void RefMap::grow() {
  slots_.assign(slots_.empty() ? 16 : 2 * slots_.size(), Slot{});
  const size_t mask = slots_.size() - 1;
  for (size_t e = 0, n = size(); e < n; ++e) {
    const uint64_t h = entry(e).hash;
    size_t i = h & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(e + 1)};
  }
}

bool RefMap::add(std::string label, RefDef def) {
  // Kept at most half full, so that a free slot ends every search soon.
  const size_t n = size();
  if (2 * (n + 1) > slots_.size()) grow();
  const uint64_t h = keyedHash(key_, label);
  const size_t i = probe(label, h);
  if (slots_[i].entry != 0) return false;
  // Numbers are 32 bits wide; the memory of that many definitions runs out
  // long before, but a table that is full takes no more.
  if (n >= UINT32_MAX - 1) return false;
  constexpr size_t kChunk = size_t{1} << kChunkBits;
  if (chunks_.empty() || chunks_.back().size() == kChunk) {
    chunks_.emplace_back();
    // The first chunk grows as a vector does, by doublings that end at a
    // chunk's size: most notes define a few labels or none.
    if (chunks_.size() > 1) chunks_.back().reserve(kChunk);
  }
  chunks_.back().push_back(Entry{std::move(label), std::move(def), h});
  slots_[i] = Slot{static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(n + 1)};
  return true;
}

const RefDef* RefMap::find(std::string_view label) const {
  if (chunks_.empty()) return nullptr;
  const Slot& s = slots_[probe(label, keyedHash(key_, label))];
  return s.entry == 0 ? nullptr : &entry(s.entry - 1).def;
}

Markdown::Markdown() { rebuildInlineTable(); }

uint16_t Markdown::registerKind(std::string_view name) {
  for (size_t i = 0; i < kindNames_.size(); ++i) {
    if (kindNames_[i] == name) return static_cast<uint16_t>(i);
  }
  kindNames_.emplace_back(name);
  return static_cast<uint16_t>(kindNames_.size() - 1);
}

std::string_view Markdown::kindName(uint16_t id) const {
  if (id >= kindNames_.size()) return {};
  return kindNames_[id];
}

void Markdown::addInlineParser(std::unique_ptr<InlineParser> p, int priority) {
  inlineParsers_.push_back(std::move(p));
  inlineParserPriority_.push_back(priority);
  rebuildInlineTable();
}

void Markdown::addNodeRenderer(std::unique_ptr<NodeRenderer> r, int priority) {
  RegistryImpl reg(*this, priority);
  r->registerFuncs(reg);
  nodeRenderers_.push_back(std::move(r));
}

const NodeRenderFunc* Markdown::renderFunc(uint16_t kind) const {
  if (kind >= renderSlots_.size() || !renderSlots_[kind].fn) return nullptr;
  return &renderSlots_[kind].fn;
}

void Markdown::rebuildInlineTable() {
  linkStartBytes_.clear();
  for (auto& entries : inlineTable_) entries.clear();
  auto builtin = [this](unsigned char c, int priority) {
    inlineTable_[c].push_back(InlineEntry{priority, nullptr});
  };
  builtin('`', kPriorityCodeSpan);
  builtin('[', kPriorityLink);
  builtin('!', kPriorityLink);
  builtin(']', kPriorityLink);
  builtin('<', kPriorityAutolink);
  builtin('<', kPriorityRawHtml);
  builtin('*', kPriorityEmphasis);
  builtin('_', kPriorityEmphasis);
  // Parsers go after every entry of equal or lower priority value, so equal
  // priorities keep the order of registration (built-in constructs first).
  for (size_t i = 0; i < inlineParsers_.size(); ++i) {
    InlineParser* p = inlineParsers_[i].get();
    int prio = inlineParserPriority_[i];
    for (char ch : p->trigger()) {
      auto& entries = inlineTable_[static_cast<unsigned char>(ch)];
      bool seen = false;
      for (const InlineEntry& e : entries) seen = seen || e.parser == p;
      if (seen) continue;  // a trigger string may name a character twice
      auto at = entries.begin();
      while (at != entries.end() && at->priority <= prio) ++at;
      entries.insert(at, InlineEntry{prio, p});
    }
  }
  for (int c = 0; c < 256; ++c) {
    InlineByte& b = inlineBytes_[c];
    b.special = !inlineTable_[c].empty();
    b.hasExtension = false;
    for (const InlineEntry& e : inlineTable_[c]) b.hasExtension = b.hasExtension || e.parser != nullptr;
    b.linkStart = b.hasExtension || c == '[' || c == '<';
    if (b.linkStart) linkStartBytes_.push_back(static_cast<char>(c));
  }
  for (unsigned char c : {'\\', '&', '\n', '\r', '\0'}) inlineBytes_[c].special = true;
}

void Markdown::parse(std::string_view src, Doc& doc) const {
  doc.clear();
  ParseContext ctx;
  // Room for expansions well beyond any honest note, but bounded by its size.
  ctx.refBudget = (uint64_t{16} << 20) + 10 * uint64_t{src.size()};
  parseBlocks(src, doc, ctx);
  parseInlines(*this, doc, ctx);
}

namespace {

Error parseBlocksThenEach(const Markdown& m, std::string_view src, Doc& doc,
                          const std::function<Error(NodeId leaf)>& visit, bool linkLeavesOnly) {
  doc.clear();
  ParseContext ctx;
  ctx.refBudget = (uint64_t{16} << 20) + 10 * uint64_t{src.size()};
  ctx.titles = !linkLeavesOnly;
  parseBlocks(src, doc, ctx);
  return parseInlinesEach(m, doc, ctx, visit, linkLeavesOnly);
}

}  // namespace

Error Markdown::parseEach(std::string_view src, Doc& doc, const std::function<Error(NodeId leaf)>& visit) const {
  return parseBlocksThenEach(*this, src, doc, visit, false);
}

Error Markdown::parseLinkLeaves(std::string_view src, Doc& doc, const std::function<Error(NodeId leaf)>& visit) const {
  return parseBlocksThenEach(*this, src, doc, visit, true);
}

}  // namespace md
