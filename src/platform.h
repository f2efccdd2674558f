// The file system and the clock: the only place the core meets the OS.
//
// Error messages read like "lstat notes: no such file or directory": the
// operation, the path, then the system's reason in lower case.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.h"

namespace platform {

struct FileStatus {
  bool isDir = false;      // a directory (for lstat: not a symbolic link to one)
  bool isSymlink = false;  // only ever set by lstatPath
  bool isRegular = false;  // a plain file (for stat: also a symbolic link to one)
  int64_t mtimeSec = 0;
  int32_t mtimeNsec = 0;
};

struct DirEntry {
  std::string name;
  bool isDir = false;      // a directory itself, not a symbolic link to one
  bool isSymlink = false;
  bool isRegular = false;  // a plain file, whose read never waits for a writer
};

/// Status of `path` without following a final symbolic link ("lstat PATH: ...").
Result<FileStatus> lstatPath(const std::string& path);
/// Status of `path`, following symbolic links ("stat PATH: ...").
Result<FileStatus> statPath(const std::string& path);
/// The entries of a folder, "." and ".." left out, in no particular order
/// ("open PATH: ..." or "readdirent PATH: ...").
Result<std::vector<DirEntry>> readDir(const std::string& path);
/// The whole file as bytes ("open PATH: ..." or "read PATH: ...").
Result<std::string> readFile(const std::string& path);
/// The same into `out`, whose room is kept for the next file. When `status`
/// is given, it receives the status of the very file read (symbolic links
/// followed), or stays empty if the system gave none.
Error readFileInto(const std::string& path, std::string& out, std::optional<FileStatus>* status = nullptr);

/// An open folder whose files can be opened by name, which spares the
/// system the walk down the folder's path for each of them.
class Folder {
 public:
  /// The folder at `path`, or null when it cannot be opened (its files are
  /// then opened by their paths).
  static std::unique_ptr<Folder> open(const std::string& path);
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();
  /// The descriptor the folder is open on.
  int fd() const { return fd_; }

 private:
  explicit Folder(int fd) : fd_(fd) {}
  int fd_;
};

/// How many files the process may have open at once (its soft limit), or
/// SIZE_MAX when the system sets none.
size_t openFileLimit();
/// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they are
/// not, so that no file the process opens later takes one of them: with
/// standard output closed, the progress lines would go into that file.
void keepStandardDescriptors();
/// Makes a write past the limit on file size (ulimit -f) fail with "file
/// too large", as a full disk does, instead of killing the process without
/// a word and leaving the run's end unreported.
void failWritesPastFileSizeLimit();
/// How many descriptors the process has open now (3 where the system does
/// not tell).
size_t openDescriptors();
/// The bytes of address space the process may map (its soft limit), or
/// SIZE_MAX when the system sets none.
size_t addressSpaceLimit();
/// The bytes of address space the process has mapped now (0 where the
/// system does not tell).
size_t mappedBytes();
/// The bytes of data (writable memory of its own: heaps, thread stacks) the
/// process may have (its soft limit), or SIZE_MAX when the system sets none.
size_t dataLimit();
/// The bytes of data the process has now (0 where the system does not tell).
size_t dataBytes();
/// Whether the system counts writable memory against a limit as soon as it
/// is mapped, written or not (strict overcommit accounting).
bool strictOvercommit();
/// The bytes free for this user on the file system that holds `folder`;
/// SIZE_MAX where the system does not tell.
size_t freeBytes(const std::string& folder);
/// The bytes of address space a new thread's stack takes.
size_t threadStackBytes();

/// Asks the system to back the main heap with huge pages where it offers
/// them on request (transparent huge pages in "madvise" mode). A run keeps
/// most of what it allocates to the end, so pages of 4 KiB cost it a page
/// fault each and, once written, a miss of the processor's cache of address
/// translations on nearly every link it looks up again. Made at the start of
/// the program, where the heap begins at the system's break; advise() covers
/// the part of the heap grown since the last call. Only the heap that grows
/// by the break is covered, so the C library should take big blocks from it.
///
/// adviseThreadHeap() does the same, once, for the heap of the thread that
/// calls it, when it has one of its own: the C library keeps such a heap in
/// a region of 64 MiB aligned to its size, which the thread's first block
/// lies in. A thread that shares the main heap leaves it alone.
class HugeHeap {
 public:
  HugeHeap();
  void advise();
  void adviseThreadHeap() const;

 private:
  uintptr_t advised_;  // the heap below this address has been advised
};
/// The processors' worth of time that the process's control groups give it
/// (the tightest CPU quota of its groups and the groups above them, rounded
/// up), or SIZE_MAX where none is set or the system does not tell.
size_t cpuQuotaProcessors();
/// The same from the texts of /proc/self/mountinfo and /proc/self/cgroup;
/// the quotas are read from the files under the mount points they name.
size_t cpuQuotaProcessors(std::string_view mountinfo, std::string_view cgroups);

/// Tells a read that waits for its bytes (a pipe whose writer takes its
/// time) when its text is no longer wanted: reads are numbered, and once
/// `*wantedBelow` is at or below a read's number, that read gives up.
struct GiveUp {
  const std::atomic<size_t>* wantedBelow = nullptr;
  size_t number = 0;
  bool now() const { return wantedBelow != nullptr && wantedBelow->load(std::memory_order_acquire) <= number; }
};

/// What reads found of the system's memory of files, for a walk that asks
/// for notes ahead of their turn once they come from the disk.
struct ReadWatch {
  bool ask = true;      // the file system can tell whether a read would wait
  bool waited = false;  // a regular file's bytes were not in memory yet
  bool noRoom = false;  // the last read failed for want of memory for the bytes
};

/// A note's file opened ahead of its read (by hintRead), so that the read
/// does not open it a second time; closed when dropped unread.
class OpenNote {
 public:
  OpenNote() = default;
  OpenNote(const OpenNote&) = delete;
  OpenNote& operator=(const OpenNote&) = delete;
  OpenNote(OpenNote&& o) noexcept : fd_(o.release()) {}
  OpenNote& operator=(OpenNote&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = o.release();
    }
    return *this;
  }
  ~OpenNote() { close(); }
  bool isOpen() const { return fd_ >= 0; }

 private:
  friend bool hintRead(const Folder*, const std::string&, const std::string&, OpenNote*);
  friend bool openAhead(const Folder*, const std::string&, const std::string&, OpenNote*);
  friend Error readFileInto(const Folder*, const std::string&, const std::string&, std::string&,
                            std::optional<FileStatus>*, const GiveUp*, ReadWatch*, OpenNote*);
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close();
  int fd_ = -1;
};

/// readFileInto for the file `name` in `folder`, whose path is `path` (errors
/// name it). Without a folder, the file is opened by its path. A read that
/// waits gives up, with an error, as `giveUp` says. With `watch`, a regular
/// file whose bytes must come from the disk sets watch->waited, and a read
/// that finds no memory for the bytes sets watch->noRoom. A file that
/// `opened` holds is read from there, and `opened` is left empty.
Error readFileInto(const Folder* folder, const std::string& name, const std::string& path, std::string& out,
                   std::optional<FileStatus>* status = nullptr, const GiveUp* giveUp = nullptr,
                   ReadWatch* watch = nullptr, OpenNote* opened = nullptr);

/// Asks the system to start reading the regular file `name` in `folder`
/// (or at `path`, without a folder) into memory, unless its first bytes are
/// there already, and returns at once, so that its read later finds the
/// bytes there. True when it asked. Nothing else is touched: the caller
/// names only regular files, and a hint that fails is dropped. With `keep`,
/// the file opened for the hint is kept there for its read.
bool hintRead(const Folder* folder, const std::string& name, const std::string& path, OpenNote* keep = nullptr);

/// Opens the file `name` in `folder` (or at `path`, without a folder) as its
/// read would, without reading, and keeps it in `keep` for that read. False
/// when it cannot be opened; the read then says why.
bool openAhead(const Folder* folder, const std::string& name, const std::string& path, OpenNote* keep);

/// Files that commits replaced, let go beside the rest of the work. A file
/// system gives back the space of a replaced file when its last reference
/// goes, and some (ext4 mounted with online discard) wait for the disk
/// there: a tenth of a second and more for an index of a few hundred
/// megabytes. Where a helper process can take the last reference, the run
/// ends without waiting for it; otherwise a thread does, and dropping this
/// waits until every file is let go.
class ReplacedFiles {
 public:
  ReplacedFiles() = default;
  ReplacedFiles(const ReplacedFiles&) = delete;
  ReplacedFiles& operator=(const ReplacedFiles&) = delete;
  ~ReplacedFiles();
  /// Closes `fd`, the last reference to a replaced file, in a helper
  /// process that only settle() waits for, or else on a thread joined here.
  void release(int fd);
  /// Whether a file let go may still hold its room on the disk.
  bool pending() const { return !helpers_.empty() || !closers_.empty(); }
  /// Waits until every file let go so far is closed and its room is free.
  void settle();

 private:
  std::vector<std::thread> closers_;
  std::vector<int> helpers_;  // the helpers' process ids
};

/// A file with no name yet in a folder, where room for a file's text can be
/// reserved before the text is known. Handed to AtomicFile::open, it
/// becomes the temporary file, which gets its name only at the commit; until
/// then nothing of it shows in the folder, and it vanishes with its last
/// descriptor, even when the process is killed.
class DraftFile {
 public:
  /// A draft in `folder`, or null when the file system makes none.
  static std::unique_ptr<DraftFile> create(const std::string& folder);
  DraftFile(const DraftFile&) = delete;
  DraftFile& operator=(const DraftFile&) = delete;
  ~DraftFile();
  /// Extends the room reserved from the start of the file to `bytes`. A
  /// hint only: once the file system cannot, later calls do nothing.
  void reserveTo(size_t bytes);
  size_t reserved() const { return reserved_; }

 private:
  friend class AtomicFile;
  explicit DraftFile(int fd) : fd_(fd) {}
  int fd_;
  size_t reserved_ = 0;
  bool refused_ = false;
};

/// A file replaced whole: the text goes to a temporary file beside it, which
/// commit() renames over the target, so readers see the old text or the new
/// one, never a part. Where the file system makes unnamed files, the
/// temporary file has no name until the commit, so that a process killed
/// while writing leaves nothing either. Dropped before commit(), it leaves
/// nothing behind. A
/// new file gets 0644 less the umask; an existing one keeps its permission
/// bits. Errors name the target ("open PATH: ...", "write PATH: ...").
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();
  /// Opens the temporary file for `path`. With `draft`, a draft in the same
  /// folder, that draft becomes the temporary file with the room reserved
  /// in it (it is then empty); where it cannot, a new file is made.
  Error open(const std::string& path, DraftFile* draft = nullptr);
  Error write(std::string_view data);
  /// Asks the file system for room for about `bytes` more bytes at once,
  /// which makes the writes that fill it cheaper. A hint only: where the file
  /// system cannot, nothing changes, and room the text does not use is given
  /// back at the commit.
  void reserve(size_t bytes);
  /// Puts the text in place. With `later`, the file it replaced is let go
  /// there rather than within the rename.
  Error commit(ReplacedFiles* later = nullptr);
  /// A write that finds the disk full waits for the files `replaced` lets
  /// go, once, and tries again: the room they free is the room the one-step
  /// replace of each file in turn would have had.
  void roomFrom(ReplacedFiles* replaced) { roomFrom_ = replaced; }

 private:
  std::string path_;       // the name the errors give
  std::string target_;     // the file replaced: path_, or where a link there leads
  std::string tmpl_;       // the pattern of the temporary name
  std::string tmp_;        // the temporary name, once the file has one
  bool unnamed_ = false;   // the file has no name yet: it gets one at the commit
  int fd_ = -1;
  int replaced_ = -1;     // holds the file the commit replaces, so that the rename does not free it
  size_t written_ = 0;    // bytes written so far
  size_t handedOff_ = 0;  // bytes whose write-back has been started
  size_t reserved_ = 0;   // the end of the room reserved, when past the text
  bool pushAll_ = false;  // the rename would push all of the text, room or not
  std::thread flusher_;   // starts the write-back of the latest stretch
  ReplacedFiles* roomFrom_ = nullptr;
  // The file may be written but not replaced (its folder may not be
  // written, is append-only, or lets only owners remove it): the text is
  // copied into it at the commit.
  bool copyAtCommit_ = false;
  Error copyInPlace(int from);
};

/// Replaces the file at `path` with `data` so that readers see the old text
/// or the new one, never a part: writes a temporary file in the same folder
/// and renames it over `path`. A new file gets 0644 less the umask; an
/// existing one keeps its permission bits. No temporary file survives a
/// failure. Errors name `path` ("open PATH: ...", "write PATH: ...").
Error writeFileAtomic(const std::string& path, std::string_view data);

/// The system's reason for errno value `err`, in lower case ("permission denied").
std::string reason(int err);

/// A monotonic clock reading in nanoseconds.
int64_t monotonicNanos();
/// 64 bits no one outside the process can guess: from the system's random
/// source, or, where it gives none, from clocks and addresses.
uint64_t unpredictableBits();
/// The local time zone's offset from UTC, in seconds east, at the instant `sec`.
int32_t localUtcOffset(int64_t sec);

}  // namespace platform
