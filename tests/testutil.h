// Helpers for tests that run the built program on folders made for them.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

/// A fresh folder under /tmp, removed (with everything in it) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// Writes `content` to path()/rel, creating the folders on the way.
  void write(const std::string& rel, const std::string& content) const;
  void mkdir(const std::string& rel) const;

 private:
  std::string path_;
};

/// The whole file, or "<missing>" when it cannot be read.
std::string readFile(const std::string& path);

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 if the program did not exit normally
};

struct RunOptions {
  std::string tz = "UTC";  // the TZ of the run
  int cpus = 0;            // limit the processors to the first `cpus` allowed (0: no limit)
  bool unprivileged = false;  // as root, run as "nobody" so that permissions apply
  long fileSizeLimit = 0;     // bytes any file written may reach (0: no limit), as a full disk
  bool fileSizeSignalIgnored = true;  // the run starts with SIGXFSZ ignored, as with a full disk in mind
  long processLimit = 0;      // processes and threads the user may have (0: no limit); root is exempt
  unsigned timeoutSeconds = 60;  // the run is killed after this long, so a hang fails the test
  long addressSpaceLimit = 0;     // bytes of memory the run may map (0: no limit)
  long dataLimit = 0;             // bytes of data (heaps, thread stacks) the run may have (0: no limit)
  long openFileLimit = 0;         // descriptors the run may have open (0: no limit)
  int inheritedDescriptors = 0;   // descriptors (on /dev/null) the run starts with open besides 0, 1 and 2
  bool closeStdout = false;       // the run starts with standard output closed
  std::string stdoutPath;         // standard output goes to this file, which a test may read while the run goes on
  // A file system of `smallDiskBytes` (tmpfs) over the folder `smallDisk`
  // (below the working folder), for this run alone; a run that may not mount
  // one ends with status 125 before it starts.
  std::string smallDisk;
  long smallDiskBytes = 0;
  // Files written on it before the run starts: a path (below the working
  // folder) and how many bytes (zeros) it holds.
  std::vector<std::pair<std::string, long>> smallDiskFiles;
};

/// Whether the programs are built with a sanitizer, whose runtime reserves
/// far more address space than any limit on it leaves.
constexpr bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

/// Runs the noteindex binary with `args` in the working folder `cwd`.
RunResult run(const std::vector<std::string>& args, const std::string& cwd, const RunOptions& opt = {});

/// Writes the bytes of every file under `dir` to the disk and drops them
/// from the system's memory, so that a run reads them from the disk again.
/// Returns how many files are no longer in memory: none on a file system
/// that keeps everything there (tmpfs).
size_t dropFromMemory(const std::string& dir);

/// Whether the first bytes of the file at `path` are in the system's memory.
bool firstPageInMemory(const std::string& path);

/// Makes the folder and everything in it readable (and, with `writable`,
/// writable) by every user, for unprivileged runs.
void openUp(const std::string& path, bool writable = false);

/// `out` with the duration of the "[DONE] in ..." line replaced by "<T>", so
/// that runs compare as text.
std::string maskDuration(const std::string& out);

/// The folder of the source tree (for fixtures and examples).
std::string sourceDir();

}  // namespace testutil
