// noteindex: indexes a folder of Markdown notes into linkIndex.json and,
// with -index, contentIndex.json.
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "flags.h"
#include "ignore.h"
#include "markdown/markdown.h"
#include "platform.h"
#include "progress.h"
#include "util.h"
#include "walk.h"
#include "wikilink/extender.h"
#include "write.h"

namespace {

// The processors this process may run on, so that `taskset -c 0` gives a
// one-thread run; and no more than its control groups give it time for (a
// container limited to two processors' worth on a machine of many): more
// threads than that would only take turns, each turn at the cost of the
// thread that sets the pace.
size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  if (n <= 1) return 1;
  return std::min(static_cast<size_t>(n), platform::cpuQuotaProcessors());
}

// The part of the memory left under a limit on address space (ulimit -v)
// or on data (ulimit -d, which counts the threads' stacks) that the threads'
// own memory may take: a quarter, the rest being for the notes and the
// index, as on one thread. SIZE_MAX without a limit.
size_t threadsShare() {
  size_t share = SIZE_MAX;
  const size_t space = platform::addressSpaceLimit();
  if (space != SIZE_MAX) {
    const size_t mapped = platform::mappedBytes();
    share = space > mapped ? (space - mapped) / 4 : 0;
  }
  const size_t data = platform::dataLimit();
  if (data != SIZE_MAX) {
    const size_t used = platform::dataBytes();
    share = std::min(share, data > used ? (data - used) / 4 : 0);
  }
  return share;
}

// The address space the C library reserves whole for a heap of a thread's
// own (64-bit systems).
constexpr size_t kHeapBytes = size_t{64} << 20;

// The room a new heap is made writable with at once. The C library makes a
// thread's heap writable a page at a time as it grows, one system call each
// (13,600 for 20,000 notes on eight processors), and each call holds up the
// page faults of every thread. Only memory written takes pages, so the room
// costs nothing but address space where nothing counts writable memory
// before it is written: not under a limit on address space or data, nor
// where the system accounts for every writable mapping (strict overcommit).
// There heaps grow as they would.
constexpr size_t kHeapRoomBytes = size_t{16} << 20;

// The threads of the run: one a processor, but under limits that a run on
// many threads would reach before a one-thread run does, only as many as
// the limits leave room for. A run on more would fail where a one-thread
// run succeeds.
//
// Open files (ulimit -n): each converting thread holds one note open at a
// time; besides them there are the descriptors open already, the folders the
// walk holds and the one it lists, the room for the link index, and the two
// index files (made side by side) with the files they replace.
//
// Address space and data (ulimit -v, ulimit -d): each thread takes its stack
// from the threads' share (their heaps are bounded in main). A run on n
// threads has up to n + 1 threads of its own beside the first: n - 1 that
// convert notes, one that groups the links and one that reserves room for
// the index as the walk goes, then as many that render and write the files.
// Counted as n - 1, a 2 MB note under ulimit -v 55000 ran out of memory on
// two processors where one processor indexed it.
size_t runThreads(size_t share) {
  size_t threads = usableProcessors();
  const size_t files = platform::openFileLimit();
  if (files != SIZE_MAX) {
    const size_t held = descriptorsBesideNotes(files);
    threads = std::min(threads, files > held ? files - held : 0);
  }
  if (share != SIZE_MAX) {
    const size_t stacks = share / platform::threadStackBytes();
    threads = std::min(threads, stacks > 1 ? stacks - 1 : 1);
  }
  return std::max<size_t>(1, threads);
}

// The one way a run ends on a fatal error: progress printed so far stays
// printed, then the message and the step that failed, exit status 2.
[[noreturn]] void abortRun(Progress& out, const Error& err, const char* step) {
  out.flush();
  std::string msg = "panic: " + err.message + "\n\nnoteindex stopped while " + step + "\n";
  std::fwrite(msg.data(), 1, msg.size(), stderr);
  std::fflush(stderr);
  _exit(2);
}

// Six processors or more: the walk leaves one of them to the threads that
// group the links and reserve room for the index while it runs (together
// about 0.8 of a processor on eight). With every processor converting as
// well, ten threads shared eight, and 20,000 notes took 0.49 s against 0.45
// on eight processors; on four, one converter fewer cost more than it
// spared (0.69 against 0.64 s).
size_t convertingThreads(size_t threads) { return threads >= 6 ? threads - 1 : threads; }

// Where memory runs out beyond what a step reports itself (a note larger
// than memory is one it does), the run ends like any abort, exit status 2,
// rather than dying of an uncaught exception with a core dump. Nothing has
// been put in place: the index files have no name until they are complete.
// Progress held back in memory is lost; there is no memory left to be sure
// of writing it. Every other end of this kind stays what it was.
[[noreturn]] void onUncaught() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      // Several threads may run out at once; one says so and ends the run,
      // the others wait for the end.
      static std::atomic_flag told = ATOMIC_FLAG_INIT;
      if (told.test_and_set()) {
        for (;;) ::pause();
      }
      constexpr char kMsg[] = "panic: cannot allocate memory\n\nnoteindex stopped: the system gave it no more memory\n";
      (void)!::write(2, kMsg, sizeof kMsg - 1);
      _exit(2);
    } catch (...) {
    }
  }
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  platform::HugeHeap heap;
  platform::keepStandardDescriptors();
  platform::failWritesPastFileSizeLimit();
  std::set_terminate(onUncaught);
  // Each thread that allocates gets a heap of its own from the C library,
  // which reserves it whole. Under a limit on address space, so many heaps
  // would fail a run on many threads long before the one-thread run; there
  // the threads get only as many heaps as their share holds, and share them.
  const size_t share = threadsShare();
  if (share != SIZE_MAX) mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<size_t>(share / kHeapBytes, 1, 1024)));
  // The converters are built before the command line is read: one per thread
  // that may convert notes, each with the wiki-link extension.
  const size_t threads = runThreads(share);
  const bool roomy = share == SIZE_MAX && !platform::strictOvercommit();
  if (threads > 1 && roomy) {
    mallopt(M_TOP_PAD, static_cast<int>(kHeapRoomBytes));
  }
  // On one thread all of the run's memory is the main heap, which can then
  // be given huge pages: 20,000 notes took 0.98 s against 1.12 s, with about
  // 1,100 page faults instead of 23,000. For the advice to reach it, big blocks
  // come from the heap as well (the C library would map them apart), the
  // heap grows by 64 MiB at a time, so that whole huge pages fit in what it
  // adds, and what is freed stays in it rather than go back to the system
  // and come again as small pages.
  // On several threads the first few workers' own heaps get them (see
  // walkParallel): on eight processors 25,000 page faults became 8,800, and
  // 20,000 notes took 0.32 s against 0.34 s (medians of 20 runs).
  const bool hugeHeap = threads == 1 && roomy;
  if (hugeHeap) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  std::vector<std::unique_ptr<md::Markdown>> converters;
  std::vector<const md::Markdown*> convPtrs;
  const size_t converting = convertingThreads(threads);
  for (size_t i = 0; i < converting; ++i) {
    auto m = std::make_unique<md::Markdown>();
    wikilink::Extender ext;
    ext.Extend(*m);
    convPtrs.push_back(m.get());
    converters.push_back(std::move(m));
  }

  ParsedFlags fr = parseFlags(argc, argv);
  if (fr.action != FlagsAction::Run) {
    std::string text = fr.action == FlagsAction::Fail ? fr.message + "\n" : std::string();
    text += usage(argc > 0 ? argv[0] : "noteindex");
    std::fwrite(text.data(), 1, text.size(), stderr);
    return fr.action == FlagsAction::Help ? 0 : 2;
  }
  const Options& opt = fr.options;

  IgnoreSet ignoreBlobs = getIgnoredFiles(opt.root);

  // With processors to spare, room for the link index is reserved while the
  // walk runs; an abort drops it with the process, as the file has no name
  // until it is written. On two processors the reserving thread slowed the
  // walk by more than it spared the writing (0.90 against 1.0 s for 20,000
  // notes on tmpfs), so it needs four.
  std::unique_ptr<IndexRoom> room;
  if (threads >= 4) room = std::make_unique<IndexRoom>(opt.output);

  Progress out(1);
  WalkResult w = walk(opt.input, ".md", opt.index, ignoreBlobs, convPtrs, out, room.get(), roomy ? &heap : nullptr);
  if (w.err) abortRun(out, w.err, "walking the notes under the input folder");

  // The walk has filtered each note's links as it went: what it kept is the
  // filtered list, null when nothing was kept.
  out.write("Removed " + std::to_string(w.removed) + " external and non-markdown links\n");
  out.flush();

  if (hugeHeap) heap.advise();
  Error err = write(w.links, std::move(w.groups), w.content, opt.index, opt.output, threads, room.get());
  if (err) abortRun(out, err, "writing the index files to the output folder");
  out.flush();
  // Everything is written; handing the memory of a large vault back piece by
  // piece would only make the person wait longer.
  std::fflush(stdout);
  _exit(0);
}
