#include "walk.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "front/front.h"
#include "parse.h"
#include "paths.h"
#include "platform.h"
#include "threads.h"
#include "util.h"
#include "write.h"

std::string formatDuration(int64_t ms) {
  if (ms == 0) return "0s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string s;
  int64_t h = ms / 3'600'000;
  int64_t m = ms / 60'000 % 60;
  int64_t sec = ms / 1000 % 60;
  int64_t frac = ms % 1000;
  if (h > 0) s += std::to_string(h) + "h";
  if (h > 0 || m > 0) s += std::to_string(m) + "m";
  s += std::to_string(sec);
  if (frac != 0) {
    char buf[5];
    buf[0] = '.';
    buf[1] = static_cast<char>('0' + frac / 100);
    buf[2] = static_cast<char>('0' + frac / 10 % 10);
    buf[3] = static_cast<char>('0' + frac % 10);
    int len = 4;
    while (buf[len - 1] == '0') --len;
    s.append(buf, static_cast<size_t>(len));
  }
  s += "s";
  return s;
}

int64_t roundToMillis(int64_t nanos) { return (nanos + 500'000) / 1'000'000; }

std::string rootName(std::string_view root) {
  if (root.empty()) return ".";
  size_t end = root.size();
  while (end > 0 && root[end - 1] == '/') --end;
  if (end == 0) return "/";
  size_t start = root.rfind('/', end - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  return std::string(root.substr(start, end - start));
}

namespace {

// The extension of a name: from its last "." to the end, or empty.
std::string_view extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// A folder held open while entries of it are still to be read, or null.
using HeldFolder = std::shared_ptr<const platform::Folder>;

// One entry of the walk still to be visited.
struct Visit {
  std::string path;
  std::string name;
  bool isDir = false;
  bool isSymlink = false;
  HeldFolder folder;   // the folder the entry is in
  bool clean = false;  // the path is already in clean form (all but the root's)
  bool isRegular = false;
};

// What the walk meets, in walk order: a line to print for an ignored entry,
// a note to convert, or the error that ends the walk.
struct Item {
  enum Kind { Ignored, Note, Failure } kind = Note;
  std::string path;
  std::string name;
  Error err;
  HeldFolder folder;  // the folder the note is in, to open it by name
  bool plain = false;  // a plain file by its folder's entry: its read never waits for a writer
  platform::OpenNote opened;  // the note's file, when asking ahead opened it
};

// Produces the walk's items one at a time: pre-order, children in byte order
// of their names, symbolic links never entered. An explicit stack keeps deep
// folder trees off the call stack.
class EntryWalker {
 public:
  EntryWalker(const std::string& root, std::string_view ext, const IgnoreSet& ignore)
      : ext_(ext), ignore_(ignore) {
    // Folders are held open only with room to spare under the limit on open
    // files, and never more than a few dozen at once.
    maxFolders_ = heldFolders(platform::openFileLimit());
    Result<platform::FileStatus> st = platform::lstatPath(root);
    if (st.err) {
      pendingErr_ = st.err;
      return;
    }
    stack_.push_back(
        Visit{root, rootName(root), st.value.isDir && !st.value.isSymlink, st.value.isSymlink, nullptr, false});
  }

  bool next(Item& it) {
    if (failed_) return false;
    if (pendingErr_) return fail(it, pendingErr_);
    while (!stack_.empty()) {
      Visit v = std::move(stack_.back());
      stack_.pop_back();
      if (ignore_.count(v.path) != 0) {
        // An ignored folder is left out whole: its notes stay private.
        it = Item{Item::Ignored, std::move(v.path), std::move(v.name), {}, nullptr, false, {}};
        return true;
      }
      if (v.isDir) {
        Result<std::vector<platform::DirEntry>> d = platform::readDir(v.path);
        if (d.err) return fail(it, d.err);
        std::vector<platform::DirEntry>& es = d.value;
        // Names compare as unsigned bytes, so the order does not depend on the locale.
        std::sort(es.begin(), es.end(),
                  [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
        // Only a folder with notes of its own is worth a descriptor.
        const bool hasNotes = std::any_of(es.begin(), es.end(), [&](const platform::DirEntry& e) {
          return !e.isDir && extensionOf(e.name) == ext_;
        });
        // The notes are opened by their cleaned paths, so the root is held
        // by its cleaned path too: in "lk/..", with lk a link, ".." cancels
        // "lk" as text, where the system would go up from where lk leads.
        HeldFolder folder = hasNotes ? holdFolder(v.clean ? v.path : joinPath(v.path, ".")) : nullptr;
        for (size_t i = es.size(); i-- > 0;) {
          stack_.push_back(Visit{childPath(v, es[i].name), std::move(es[i].name), es[i].isDir, es[i].isSymlink,
                                 folder, true, es[i].isRegular});
        }
        continue;
      }
      if (extensionOf(v.name) != ext_) continue;
      if (v.isSymlink) {
        // A link is judged by what it points to: a folder is no note. A
        // dangling link stays a note, whose read then reports the fault.
        Result<platform::FileStatus> t = platform::statPath(v.path);
        if (!t.err && t.value.isDir) continue;
      }
      it = Item{Item::Note, std::move(v.path), std::move(v.name), {}, std::move(v.folder), v.isRegular, {}};
      return true;
    }
    return false;
  }

 private:
  // The path of the entry `name` of the folder `v`. A folder's entry is one
  // name, never "." or "..", so below a clean path it only needs a "/";
  // the root, as it was given, goes through the whole clean-up.
  static std::string childPath(const Visit& v, const std::string& name) {
    if (!v.clean) return joinPath(v.path, name);
    std::string p;
    p.reserve(v.path.size() + 1 + name.size());
    p.append(v.path);
    p.push_back('/');
    p.append(name);
    return p;
  }

  // The folder at `path` held open for its notes, when the cap allows;
  // null otherwise.
  HeldFolder holdFolder(const std::string& path) {
    if (live_->load(std::memory_order_relaxed) >= maxFolders_) return nullptr;
    std::unique_ptr<platform::Folder> f = platform::Folder::open(path);
    if (!f) return nullptr;
    live_->fetch_add(1, std::memory_order_relaxed);
    return HeldFolder(f.release(), [live = live_](const platform::Folder* p) {
      live->fetch_sub(1, std::memory_order_relaxed);
      delete p;
    });
  }

  bool fail(Item& it, const Error& err) {
    failed_ = true;
    it = Item{Item::Failure, {}, {}, err, nullptr, false, {}};
    return true;
  }

  std::string_view ext_;
  const IgnoreSet& ignore_;
  size_t maxFolders_ = 0;
  // Folders held open now; their handles count themselves out wherever the
  // last reference goes.
  std::shared_ptr<std::atomic<size_t>> live_ = std::make_shared<std::atomic<size_t>>(0);
  std::vector<Visit> stack_;
  Error pendingErr_;
  bool failed_ = false;
};

// Whether `kept` files, opened ahead of their reads, may stay open beside
// what a run of `threads` threads holds anyway: the descriptors the run
// holds besides its notes, and a note per thread. Twice their number must
// be free under the limit, so that a run that inherits many open
// descriptors keeps none rather than run out.
bool roomToKeep(size_t kept, size_t threads) {
  const size_t limit = platform::openFileLimit();
  if (limit == SIZE_MAX) return true;
  const size_t busy = descriptorsBesideNotes(limit) + threads;
  return limit > busy && limit - busy >= 2 * kept;
}

// The walk's items, with the notes a little way ahead asked of the system
// once a read has found a note not in memory: each read would otherwise
// wait for the disk in turn, while the disk serves many requests at once
// (20,000 notes, all read from the disk, took about 3 s on one thread, and
// about 2 s asked for ahead; 1.5 s from memory). Only regular files
// are asked for: opening one changes nothing, where opening a pipe or a
// device may. Asking for a note already in memory costs a few system calls,
// and one that must come from the disk spares a wait of a hundred times as
// much, so the asking goes on while at least one note ahead in 32 comes
// from the disk, and stops when fewer do, until a read waits again.
class ReadAhead {
 public:
  // With `keep`, the files opened to ask for them are kept for their
  // reads, which then need not open them again (3 microseconds each here).
  ReadAhead(EntryWalker& walker, bool keep) : walker_(walker), keep_(keep) {}

  bool next(Item& it) {
    while (credit_ > 0 && ahead_.size() < kDepth) {
      Item later;
      if (!walker_.next(later)) break;
      if (later.kind == Item::Note && later.plain) {
        if (platform::hintRead(later.folder.get(), later.name, later.path, keep_ ? &later.opened : nullptr)) {
          credit_ = std::min(credit_ + kColdCredit, kMostCredit);
        } else {
          --credit_;
        }
      }
      ahead_.push_back(std::move(later));
    }
    if (ahead_.empty()) return walker_.next(it);
    it = std::move(ahead_.front());
    ahead_.pop_front();
    return true;
  }
  /// A read waited for its note: the notes ahead are asked for.
  void start() { credit_ = std::max(credit_, kDepth); }

  // Enough requests in flight for the disk to serve them side by side
  // (16 and 256 did as well as 64).
  static constexpr size_t kDepth = 64;

 private:
  // What a note found on the disk adds to the notes that may be asked for
  // (each found in memory takes one), and the most that may add up.
  static constexpr size_t kColdCredit = 32;
  static constexpr size_t kMostCredit = 16 * kDepth;
  EntryWalker& walker_;
  bool keep_;
  std::deque<Item> ahead_;
  size_t credit_ = 0;  // notes that may still be asked for
};

// Everything one note gives, computed off the printing thread; printed and
// collected strictly in walk order.
struct NoteOutcome {
  Error readErr;  // the note could not be read: nothing is printed for it
  std::string display;
  Error convErr;  // the conversion failed after the "[Parsing note]" text
  NoteLinks links;
  bool draft = false;
  bool hasContent = false;
  ContentRecord record;
  Error statErr;
  // readErr or convErr is a want of memory, which the note may not meet
  // while other notes are converted beside it.
  bool outOfMemory = false;
  // The note is no plain file (a pipe, say): left unopened for the walker
  // to read in its turn.
  bool inTurn = false;
};

// Makes a used outcome ready for the next note, keeping what room its
// buffers have.
void resetOutcome(NoteOutcome& o) {
  o.readErr = {};
  o.display.clear();
  o.convErr = {};
  o.links.found = 0;
  o.links.kept = LinkList{};
  o.draft = false;
  o.hasContent = false;
  o.record = ContentRecord{};
  o.statErr = {};
  o.outOfMemory = false;
  o.inTurn = false;
}

struct NoteContext {
  const std::string& root;
  bool index;
  const front::Matter& matter;
};

void convertNote(Item& it, const NoteContext& nc, const md::Markdown& m, ParseScratch& scratch,
                 NoteOutcome& o, const platform::GiveUp* giveUp, platform::ReadWatch* watch) {
  std::optional<platform::FileStatus> status;
  if (Error e = platform::readFileInto(it.folder.get(), it.name, it.path, scratch.text, nc.index ? &status : nullptr,
                                       giveUp, watch, &it.opened)) {
    o.readErr = e;
    o.outOfMemory = watch != nullptr && watch->noRoom;
    return;
  }
  const std::string& text = scratch.text;
  o.display = displayPath(it.path, nc.root);
  std::string source = processSource(o.display);
  o.convErr = parseKept(m, text, source, scratch, o.links);
  if (o.convErr || !nc.index) return;

  // The content record reuses the bytes just converted: each note is read once.
  front::NoteFront nf = front::readNoteFront(nc.matter, text);
  if (nf.draft) {
    o.draft = true;
    return;
  }
  // The modification time is that of the very file read, taken when it was
  // opened; only when the system gave no status then is the path asked.
  if (!status) {
    Result<platform::FileStatus> st = platform::statPath(it.path);
    if (st.err) {
      o.statErr = st.err;
      return;
    }
    status = st.value;
  }
  o.hasContent = true;
  const Timestamp lastModified{status->mtimeSec, status->mtimeNsec, platform::localUtcOffset(status->mtimeSec)};
  // Rendered here, on the worker, from the body as it lies in the note's
  // text: the record is kept as the text it is written as, and the note's
  // text goes once this returns.
  o.record = contentRecord(std::move(source), nf.title, nf.body, lastModified, nullptr, scratch.record);
}

// Reads and converts one note. A worker keeps its buffers from note to note,
// but not the room of an exceptionally large one for the rest of the run.
// (The room of the tree stays: a note full of brackets takes a hundred times
// its size in tree, and growing that again for the next such note costs more
// than converting it; 8 notes of 4.5 MB took 8.7 s on one thread with the
// tree's room given back after each, 3.4 s with it kept.)
void processNote(Item& it, const NoteContext& nc, const md::Markdown& m, ParseScratch& scratch,
                 NoteOutcome& o, platform::ReadWatch& watch, const platform::GiveUp* giveUp = nullptr) {
  // A note whose conversion needs more memory than there is fails like a
  // note that cannot be read: in walk order, after the notes before it, on
  // any thread. (Its read reports the same of a note too large to hold.)
  try {
    convertNote(it, nc, m, scratch, o, giveUp, &watch);
  } catch (const std::bad_alloc&) {
    resetOutcome(o);
    o.display = displayPath(it.path, nc.root);
    o.convErr = Error::make("parse " + it.path + ": cannot allocate memory");
    o.outOfMemory = true;
  }
  constexpr size_t kKeepAtMost = size_t{64} << 20;
  if (scratch.text.capacity() > kKeepAtMost) std::string().swap(scratch.text);
  if (scratch.record.capacity() > kKeepAtMost) std::string().swap(scratch.record);
}

// Groups the links of the collected blocks on a thread of its own, a few
// dozen blocks behind the collecting thread, which sets the pace of the walk
// when many threads convert notes. The grouping thread reads only blocks
// handed to it, through the address they had then; before the list's blocks
// move (the list outgrows its room), the collector waits until they are all
// grouped. The thread starts with the first blocks handed over, so a small
// vault is grouped at the end, on the collecting thread.
class Grouper {
 public:
  Grouper(LinkList& list, LinkGroups& groups) : list_(list), groups_(groups) { list_.blocks.reserve(kBatch); }
  Grouper(const Grouper&) = delete;
  Grouper& operator=(const Grouper&) = delete;
  ~Grouper() { finish(); }

  /// Moves the blocks of `from` onto the end of the list.
  void append(LinkList&& from) {
    if (thread_.joinable() && list_.blocks.size() + from.blocks.size() > list_.blocks.capacity()) {
      std::unique_lock<std::mutex> lk(mu_);
      handOff();
      caughtUp_.wait(lk, [&] { return grouped_ == handed_; });
    }
    appendList(list_, std::move(from));
    if (list_.blocks.size() - handed_ >= kBatch && !refused_) {
      if (!thread_.joinable()) {
        thread_ = startThread([this] { run(); });
        // Without the thread, everything is grouped at the end, here.
        refused_ = !thread_.joinable();
        if (refused_) return;
      }
      std::lock_guard<std::mutex> lk(mu_);
      handOff();
    }
  }

  /// Groups what is left and ends the thread; the groups are then complete.
  void finish() {
    if (finished_) return;
    finished_ = true;
    if (!thread_.joinable()) {
      addGroups(groups_, list_);
      return;
    }
    {
      std::lock_guard<std::mutex> lk(mu_);
      handOff();
      stop_ = true;
    }
    more_.notify_one();
    thread_.join();
  }

 private:
  static constexpr size_t kBatch = 32;

  // Called with mu_ held.
  void handOff() {
    if (list_.blocks.size() == handed_) return;
    base_ = list_.blocks.data();
    handed_ = list_.blocks.size();
    if (waiting_) more_.notify_one();
  }

  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (grouped_ == handed_) {
        if (stop_) return;
        waiting_ = true;
        more_.wait(lk, [&] { return stop_ || grouped_ != handed_; });
        waiting_ = false;
        continue;
      }
      const LinkBlock* base = base_;
      const size_t count = handed_;
      lk.unlock();
      addGroups(groups_, base, count);
      lk.lock();
      grouped_ = count;
      caughtUp_.notify_one();
    }
  }

  LinkList& list_;
  LinkGroups& groups_;
  std::mutex mu_;
  std::condition_variable more_;      // blocks were handed over, or the walk is over
  std::condition_variable caughtUp_;  // the grouping reached what was handed over
  const LinkBlock* base_ = nullptr;   // where the handed blocks are
  size_t handed_ = 0;                 // blocks handed over
  size_t grouped_ = 0;                // blocks grouped
  bool waiting_ = false;
  bool stop_ = false;
  bool finished_ = false;
  bool refused_ = false;  // the system gave no thread for the grouping
  std::thread thread_;
};

// Prints one note's lines and collects its results. Returns false when the
// note ends the run (res.err is then set). With a grouper, the links are
// grouped on its thread; without, here.
bool collectNote(const Item& it, NoteOutcome& o, WalkResult& res, Progress& out, Grouper* grouper,
                 IndexRoom* room) {
  if (o.readErr) {
    res.err = o.readErr;
    return false;
  }
  out.write("[Parsing note] ");
  out.write(o.display);
  out.write(" => ");
  if (o.convErr) {
    res.err = o.convErr;
    return false;
  }
  char count[24];
  const int len = std::snprintf(count, sizeof count, "%zu", o.links.found);
  out.write("found: ");
  out.write(std::string_view(count, static_cast<size_t>(len)));
  out.write(" links\n");
  // The filter has kept or dropped each link on its own as the note was
  // converted: the links it drops are never held for the rest of the run.
  res.linkCount += o.links.found;
  res.removed += o.links.found - o.links.kept.count;
  if (room) room->addNote(o.links.kept);
  // Grouping as the links arrive leaves less to do once the walk is over.
  if (grouper) {
    grouper->append(std::move(o.links.kept));
  } else {
    appendList(res.links, std::move(o.links.kept));
    addGroups(res.groups, res.links);
  }
  if (o.draft) {
    out.write("[Ignored] " + it.name + "\n");
    ++res.nPrivate;
  }
  if (o.statErr) {
    res.err = o.statErr;
    return false;
  }
  if (o.hasContent) res.content.push_back(std::move(o.record));
  out.maybeFlush();
  return true;
}

// Handles a non-note item; returns false when it ends the run.
bool collectOther(const Item& it, WalkResult& res, Progress& out) {
  if (it.kind == Item::Failure) {
    res.err = it.err;
    return false;
  }
  out.write("[Ignored] " + it.name + "\n");
  ++res.nPrivate;
  return true;
}

void walkSerial(EntryWalker& walker, const NoteContext& nc, const md::Markdown& m, WalkResult& res,
                Progress& out, platform::HugeHeap* heap) {
  ParseScratch scratch;
  ReadAhead ahead(walker, roomToKeep(ReadAhead::kDepth, 1));
  platform::ReadWatch watch;
  Item it;
  while (ahead.next(it)) {
    if (it.kind != Item::Note) {
      if (!collectOther(it, res, out)) return;
      continue;
    }
    if (heap) heap->advise();
    NoteOutcome o;
    processNote(it, nc, m, scratch, o, watch);
    if (watch.waited) {
      watch.waited = false;
      ahead.start();
    }
    if (!collectNote(it, o, res, out, nullptr, nullptr)) return;
  }
}

// Workers whose heaps get huge pages, at most. Each such heap grows by 2 MiB
// at a time, so a run holds up to that much more a heap: 20,000 notes on
// all 15 processors peaked at 122-130 MB with seven heaps advised, against
// 113-118 MB with none. Without a cap the peak would grow with the number
// of processors.
constexpr size_t kHugeWorkers = 7;

// The most notes a worker takes at once. Taking one at a time, and saying
// each is done under the lock, 200,000 notes of two lines took 0.80-0.89 s on
// eight processors and 1.00-1.08 s on fifteen; taking up to eight, and saying
// each is done without the lock, 0.71-0.74 and 0.81-1.02 s.
constexpr size_t kBatch = 8;

// Notes are read and converted by workers, while this thread walks, prints
// and collects in walk order. Items in flight sit in a ring of reusable
// slots, so memory is proportional to the work under way, not to the vault,
// and a note costs this thread no allocation for its slot.
void walkParallel(EntryWalker& walker, const NoteContext& nc, const std::vector<const md::Markdown*>& converters,
                  WalkResult& res, Progress& out, IndexRoom* room, const platform::HugeHeap* heap) {
  struct Slot {
    Item item;
    NoteOutcome outcome;
    // Set by whoever converted the item, once its outcome is complete; read
    // by this thread without the lock where it need not wait.
    std::atomic<bool> done{false};
  };
  // The window is wide enough that a slow note at its head seldom leaves
  // the workers without notes: only its head is collected, so the workers
  // wait once everything after the head is done. Four times wider than
  // before, 20,000 notes took 0.47 s instead of 0.54 s on 4 processors and
  // 0.33 s instead of 0.35 s on 8, at the same peak memory: what a done note
  // holds is what the run keeps of it anyway.
  const size_t window = converters.size() * 32;
  std::vector<Slot> ring(window);
  // Items are numbered in walk order; item k lives in ring[k % window].
  // [head, tail) are in flight; `queued` holds the numbers of the notes no
  // thread has taken yet, in walk order.
  size_t head = 0;
  size_t tail = 0;
  std::deque<size_t> queued;

  std::mutex mu;
  std::condition_variable workCv;  // a note was queued, or the walk is over
  std::condition_variable doneCv;  // the item the walker waits for is done
  bool stop = false;
  // Wake-ups cost system calls, so each side signals only when needed: a
  // worker is woken when more notes wait than there are workers awake to
  // take them, and the walker only when it waits for the item just done.
  // The walker sets `awaited` under the lock before it looks at the item's
  // `done` and waits; a worker sets `done` before it looks at `awaited`, so
  // one of the two always sees the other's store.
  size_t idle = 0;
  std::atomic<size_t> awaited{SIZE_MAX};
  // A note that ran out of memory beside others is converted again once it
  // is the next to collect, alone, when it is a plain file or a link to one
  // (a pipe read again would not give its bytes again); a note read in its
  // turn (a pipe) is read alone from the start. The workers take no note
  // while `paused`, the walker waits until none is `busy` converting one,
  // and then gives back all the room their scratch holds (a waiting worker
  // does not touch its scratch). A one-thread run would have converted the
  // note with nothing else in memory but the results.
  bool paused = false;
  size_t busy = 0;
  std::vector<ParseScratch*> scratches;  // the workers'
  // The number of the earliest item known to end the run. The one-thread run
  // never reads a note after it (at most it has asked the system for a few
  // regular files ahead), so no note after it is read from then on, and a
  // read of one that waits (a pipe) gives up rather than hold the abort;
  // what such a note gave is never collected.
  std::atomic<size_t> failedAt{SIZE_MAX};
  // A link, or an entry whose kind its folder did not tell, is read again
  // only when it leads to a plain file.
  auto retriesAlone = [](const Slot& slot) {
    if (!slot.outcome.outOfMemory) return false;
    if (slot.item.plain) return true;
    Result<platform::FileStatus> st = platform::statPath(slot.item.path);
    return !st.err && st.value.isRegular;
  };
  auto failsAt = [&failedAt](size_t k) {
    size_t seen = failedAt.load(std::memory_order_relaxed);
    while (k < seen && !failedAt.compare_exchange_weak(seen, k, std::memory_order_release)) {
    }
  };
  // Set once a worker's read has found a note not in memory.
  std::atomic<bool> waited{false};
  // An entry that is neither a plain file by its folder's entry nor by what
  // it leads to (a pipe, a device) is not even opened ahead of its turn: what
  // a pipe gives depends on when it is opened and read, and its writer goes
  // on once a reader has it open. Two entries may lead to the one pipe, and
  // one writer may feed several pipes in turn. The walker reads it in its
  // turn, as a one-thread run does.
  auto readsInTurn = [](const Item& it) {
    if (it.plain) return false;
    Result<platform::FileStatus> st = platform::statPath(it.path);
    return !st.err && !st.value.isRegular && !st.value.isDir;
  };
  auto convert = [&](size_t k, const md::Markdown& m, ParseScratch& scratch, platform::ReadWatch& watch) {
    Slot& slot = ring[k % window];
    if (failedAt.load(std::memory_order_acquire) <= k) return;
    if (readsInTurn(slot.item)) {
      slot.outcome.inTurn = true;
      return;
    }
    const platform::GiveUp giveUp{&failedAt, k};
    processNote(slot.item, nc, m, scratch, slot.outcome, watch, &giveUp);
    if (watch.waited) {
      watch.waited = false;
      waited.store(true, std::memory_order_relaxed);
    }
    const NoteOutcome& o = slot.outcome;
    if ((o.readErr || o.convErr || o.statErr) && !retriesAlone(slot)) failsAt(k);
  };

  std::vector<std::thread> workers;
  workers.reserve(converters.size() - 1);
  // Workers start as notes arrive, so a vault of one note runs on one thread.
  // When the system gives no more threads, the notes no worker takes are
  // converted on this one.
  bool refused = false;
  auto startWorker = [&](const md::Markdown* m) {
    const bool huge = heap != nullptr && workers.size() < kHugeWorkers;
    std::thread t = startThread([&, m, huge] {
      if (huge) heap->adviseThreadHeap();
      ParseScratch scratch;
      platform::ReadWatch watch;
      {
        std::lock_guard<std::mutex> lk(mu);
        scratches.push_back(&scratch);
      }
      // A worker takes several notes at once when many wait, so that tiny
      // notes do not cost more in taking the lock than in converting them.
      size_t batch[kBatch];
      size_t taken = 0;
      std::unique_lock<std::mutex> lk(mu);
      for (;;) {
        if (taken > 0) {
          --busy;
          if (paused && busy == 0) doneCv.notify_one();
          taken = 0;
        }
        if ((queued.empty() || paused) && !stop) {
          ++idle;
          workCv.wait(lk, [&] { return stop || (!queued.empty() && !paused); });
          --idle;
        }
        if (queued.empty()) return;
        // A share of what waits, so that each worker still finds notes.
        const size_t share = std::clamp<size_t>(queued.size() / (2 * converters.size()), 1, kBatch);
        while (taken < share) {
          batch[taken++] = queued.front();
          queued.pop_front();
        }
        ++busy;
        lk.unlock();
        for (size_t i = 0; i < taken; ++i) {
          const size_t k = batch[i];
          convert(k, *m, scratch, watch);
          ring[k % window].done.store(true);
          if (awaited.load() == k) {
            // Taking the lock orders the wake-up after the walker's wait.
            { std::lock_guard<std::mutex> wl(mu); }
            doneCv.notify_one();
          }
        }
        lk.lock();
      }
    });
    if (t.joinable()) {
      workers.push_back(std::move(t));
    } else {
      refused = true;
    }
  };

  bool walking = true;
  bool ok = true;
  size_t notes = 0;
  ParseScratch inlineScratch;
  platform::ReadWatch inlineWatch;
  // A note kept open waits in the read-ahead, then in the window.
  ReadAhead ahead(walker, roomToKeep(ReadAhead::kDepth + window, converters.size()));
  // With six notes or more read at once, the disk is as busy as asking
  // ahead would make it, and the asking only holds up this thread, which
  // sets the pace: 20,000 notes from the disk took 0.71 s asked for ahead
  // against 0.56 s on eight processors (seven reading), where on six (five
  // reading) they took 0.58 against 0.63 s, and on two 1.03 against 1.47 s.
  const bool askAhead = converters.size() < 6;
  Grouper grouper(res.links, res.groups);
  while (ok) {
    if (askAhead && waited.load(std::memory_order_relaxed) && waited.exchange(false, std::memory_order_relaxed)) {
      ahead.start();
    }
    while (walking && tail - head < window) {
      Slot& slot = ring[tail % window];
      if (!ahead.next(slot.item)) {
        walking = false;
        break;
      }
      const size_t k = tail++;
      if (slot.item.kind != Item::Note) {
        if (slot.item.kind == Item::Failure) failsAt(k);
        slot.done.store(true, std::memory_order_relaxed);
        continue;
      }
      // The first note starts no thread: a vault of one note is converted
      // here, on this thread, as a one-thread run would. This thread keeps
      // the first converter; each worker gets one of the others.
      if (++notes >= 2 && !refused && workers.size() + 1 < converters.size()) {
        startWorker(converters[workers.size() + 1]);
      }
      // Notes are queued one at a time: queued several at once, they woke
      // as many workers, which each took one and slept again, and 200,000
      // empty notes took 1.1-1.3 s on 15 processors instead of 0.7-0.8.
      bool wake;
      {
        std::lock_guard<std::mutex> lk(mu);
        queued.push_back(k);
        wake = idle > 0 && queued.size() > workers.size() - idle;
      }
      if (wake) workCv.notify_one();
    }
    if (head == tail) break;
    const size_t k = head++;
    Slot& slot = ring[k % window];
    bool retried = false;
    if (!slot.done.load(std::memory_order_acquire) || slot.outcome.inTurn || retriesAlone(slot)) {
      std::unique_lock<std::mutex> lk(mu);
      // Rather than wait idle for the next item, this thread converts notes
      // no worker has taken yet, earliest first (the next item itself, when
      // it is one of them). Only this thread queues notes, so once the queue
      // is empty here it stays empty while it waits. A later note that may
      // be slow to read (a link to anything) is left to a worker: while this
      // thread waited in its read, the notes before it, done, would wait
      // unprinted. (A pipe is read here only in its turn.)
      while (!slot.done && !queued.empty() && (queued.front() == k || ring[queued.front() % window].item.plain)) {
        const size_t j = queued.front();
        queued.pop_front();
        lk.unlock();
        convert(j, *converters[0], inlineScratch, inlineWatch);
        ring[j % window].done.store(true, std::memory_order_relaxed);
        lk.lock();
      }
      if (!slot.done.load()) {
        awaited.store(k);
        doneCv.wait(lk, [&] { return slot.done.load(); });
        awaited.store(SIZE_MAX, std::memory_order_relaxed);
      }
      // A note read in its turn is read alone as well: a pipe cannot be read
      // a second time, should it need more memory than is left beside the
      // others.
      const bool inTurn = slot.outcome.inTurn;
      if (inTurn || retriesAlone(slot)) {
        // The note is opened now, in its turn, as a one-thread run would open
        // it right after the note before; only its read waits for the
        // workers. Opened after the wait, a pipe whose writer sends once the
        // notes before it show, and then goes, was found empty.
        if (inTurn) platform::openAhead(slot.item.folder.get(), slot.item.name, slot.item.path, &slot.item.opened);
        paused = true;
        doneCv.wait(lk, [&] { return busy == 0; });
        // Each is moved out and freed: a string assigned an empty one keeps
        // the room it had, which is what the note needs.
        for (ParseScratch* s : scratches) {
          ParseScratch gone = std::move(*s);
        }
        lk.unlock();
        NoteOutcome first = std::move(slot.outcome);
        resetOutcome(slot.outcome);
        processNote(slot.item, nc, *converters[0], inlineScratch, slot.outcome, inlineWatch);
        // Where the first try read the note and this one cannot, the
        // one-thread run, with more memory free than the first try had,
        // reads it too: the first try's error is then the one it meets.
        if (!inTurn && slot.outcome.readErr && slot.outcome.outOfMemory && !first.readErr) {
          slot.outcome = std::move(first);
        }
        const NoteOutcome& o = slot.outcome;
        if (o.readErr || o.convErr || o.statErr) failsAt(k);
        lk.lock();
        paused = false;
        retried = true;
      }
    }
    if (retried) workCv.notify_all();
    if (slot.item.kind == Item::Note) {
      ok = collectNote(slot.item, slot.outcome, res, out, &grouper, room);
    } else {
      ok = collectOther(slot.item, res, out);
    }
    // The slot is used again for a later item; its buffers keep their room.
    slot.done.store(false, std::memory_order_relaxed);
    resetOutcome(slot.outcome);
  }
  {
    std::lock_guard<std::mutex> lk(mu);
    stop = true;
    queued.clear();  // an abort leaves queued notes unread
  }
  workCv.notify_all();
  for (std::thread& t : workers) t.join();
  grouper.finish();
}

}  // namespace

size_t heldFolders(size_t limit) { return limit >= 1024 ? 64 : 0; }

size_t descriptorsBesideNotes(size_t limit) {
  constexpr size_t kRestOfRun = 8;
  return platform::openDescriptors() + heldFolders(limit) + kRestOfRun;
}

WalkResult walk(const std::string& root, std::string_view ext, bool index, const IgnoreSet& ignorePaths,
                const std::vector<const md::Markdown*>& converters, Progress& out, IndexRoom* room,
                platform::HugeHeap* heap) {
  out.write("Scraping " + root + "\n");
  WalkResult res;
  front::Matter matter = front::NewMatter();
  matter.Handle("---", front::YAMLHandler);
  int64_t start = platform::monotonicNanos();

  EntryWalker walker(root, ext, ignorePaths);
  NoteContext nc{root, index, matter};
  if (converters.size() <= 1) {
    walkSerial(walker, nc, *converters.front(), res, out, heap);
  } else {
    walkParallel(walker, nc, converters, res, out, room, heap);
  }
  if (res.err) {
    out.flush();
    return res;
  }

  int64_t ms = roundToMillis(platform::monotonicNanos() - start);
  out.write("[DONE] in " + formatDuration(ms) + "\n");
  out.write("Ignored " + std::to_string(res.nPrivate) + " private files \n");
  out.write("Parsed " + std::to_string(res.linkCount) + " total links \n");
  return res;
}
