#include "platform.h"

#include <dirent.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

#include "threads.h"

extern char end;  // the end of the program's data, where the main heap may begin

namespace platform {

namespace {

Error fsError(const char* op, const std::string& path, int err) {
  return Error::make(std::string(op) + " " + path + ": " + reason(err));
}

FileStatus fromStat(const struct stat& st) {
  FileStatus s;
  s.isDir = S_ISDIR(st.st_mode);
  s.isSymlink = S_ISLNK(st.st_mode);
  s.isRegular = S_ISREG(st.st_mode);
  s.mtimeSec = st.st_mtim.tv_sec;
  s.mtimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return s;
}

// The error of a read that found no memory for the file: the buffer is
// given back whole, as the next read may need far less; `watch`, if any, is
// told.
Error noRoom(const std::string& path, std::string& out, ReadWatch* watch) {
  std::string().swap(out);
  if (watch) watch->noRoom = true;
  return fsError("read", path, ENOMEM);
}

// Closes a descriptor on every path out of a function.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string reason(int err) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  std::string s = msg ? msg : "unknown error";
  // The system's reasons are sentences ("No such file or directory"); in an
  // error message they read as a clause.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Result<FileStatus> lstatPath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {{}, fsError("lstat", path, errno)};
  return {fromStat(st), {}};
}

Result<FileStatus> statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {{}, fsError("stat", path, errno)};
  return {fromStat(st), {}};
}

Result<std::vector<DirEntry>> readDir(const std::string& path) {
  Result<std::vector<DirEntry>> r;
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    r.err = fsError("open", path, errno);
    return r;
  }
  int dfd = ::dirfd(d);
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) r.err = fsError("readdirent", path, errno);
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    DirEntry de;
    de.name = n;
    unsigned char t = e->d_type;
    if (t == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        de.isDir = S_ISDIR(st.st_mode);
        de.isSymlink = S_ISLNK(st.st_mode);
        de.isRegular = S_ISREG(st.st_mode);
      }
    } else {
      de.isDir = t == DT_DIR;
      de.isSymlink = t == DT_LNK;
      de.isRegular = t == DT_REG;
    }
    r.value.push_back(std::move(de));
  }
  ::closedir(d);
  return r;
}

std::unique_ptr<Folder> Folder::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Folder>(new Folder(fd));
}

Folder::~Folder() { ::close(fd_); }

size_t openFileLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

void keepStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as the ones below are open.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) ::close(got);
  }
}

void failWritesPastFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

size_t openDescriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return 3;
  size_t n = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  // The listing's own descriptor is among those counted.
  return n > 0 ? n - 1 : 0;
}

size_t addressSpaceLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

namespace {

// Field `field` (counted from 0) of /proc/self/statm, in bytes: 0 is all
// that is mapped, 5 the data and stack.
size_t statmBytes(int field) {
  FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long pages[6] = {};
  const bool read = std::fscanf(f, "%lu %lu %lu %lu %lu %lu", &pages[0], &pages[1], &pages[2], &pages[3],
                                &pages[4], &pages[5]) == 6;
  std::fclose(f);
  return read ? static_cast<size_t>(pages[field]) * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

size_t mappedBytes() { return statmBytes(0); }

size_t dataLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_DATA, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

size_t dataBytes() { return statmBytes(5); }

bool strictOvercommit() {
  Result<std::string> mode = readFile("/proc/sys/vm/overcommit_memory");
  return !mode.err && mode.value.starts_with("2");
}

HugeHeap::HugeHeap() : advised_(reinterpret_cast<uintptr_t>(::sbrk(0))) {}

void HugeHeap::advise() {
  // Huge pages come in 2 MiB blocks: until the heap has grown by one,
  // there is nothing to gain yet.
  constexpr uintptr_t kPage = 4096, kHuge = uintptr_t{2} << 20;
  const uintptr_t top = reinterpret_cast<uintptr_t>(::sbrk(0));
  if (top < advised_ + kHuge) return;
  const uintptr_t from = advised_ & ~(kPage - 1), to = top & ~(kPage - 1);
  // A system without huge pages refuses; the heap then stays as it is.
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  advised_ = to;
}

void HugeHeap::adviseThreadHeap() const {
  constexpr uintptr_t kRegion = uintptr_t{64} << 20;
  void* probe = std::malloc(1);
  if (probe == nullptr) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  // The main heap lies between the end of the program's data and the break.
  const uintptr_t top = reinterpret_cast<uintptr_t>(::sbrk(0));
  if (at >= reinterpret_cast<uintptr_t>(&end) && at < top) return;
  ::madvise(reinterpret_cast<void*>(at & ~(kRegion - 1)), kRegion, MADV_HUGEPAGE);
}

size_t freeBytes(const std::string& folder) {
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) != 0) return SIZE_MAX;
  const uint64_t unit = fs.f_frsize, blocks = fs.f_bavail;
  if (unit != 0 && blocks > SIZE_MAX / unit) return SIZE_MAX;
  return static_cast<size_t>(blocks * unit);
}

size_t threadStackBytes() {
  // The stack the C library gives a new thread: by the limit on the stack,
  // and where there is none, a size of its own (2 MB here; the 32 MB once
  // assumed left a run under ulimit -v 400000 -s unlimited on one thread).
  pthread_attr_t attr;
  size_t size = 0;
  if (::pthread_getattr_default_np(&attr) == 0) {
    if (::pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
    ::pthread_attr_destroy(&attr);
  }
  if (size > 0) return size;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return size_t{32} << 20;
  return static_cast<size_t>(rl.rlim_cur);
}

namespace {

std::vector<std::string_view> splitOn(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(sep, from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

// A path of mountinfo, whose spaces, tabs, newlines and backslashes are
// written as three octal digits after a backslash.
std::string unescapeMountPath(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool parseCount(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<uint64_t>(ch - '0');
  }
  return true;
}

std::string_view trimLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// The processors' worth of a quota of `quota` per `period`, rounded up.
size_t quotaProcessors(uint64_t quota, uint64_t period) {
  if (period == 0) return SIZE_MAX;
  return static_cast<size_t>(std::max<uint64_t>(1, (quota + period - 1) / period));
}

// The quota set on the one group at `dir`: cpu.max ("max PERIOD" or "QUOTA
// PERIOD") under the unified hierarchy, cpu.cfs_quota_us (-1 for none) and
// cpu.cfs_period_us under the older one.
size_t groupQuota(const std::string& dir, bool unified) {
  uint64_t quota = 0, period = 0;
  if (unified) {
    Result<std::string> max = readFile(dir + "/cpu.max");
    if (max.err) return SIZE_MAX;
    const std::vector<std::string_view> f = splitOn(trimLine(max.value), ' ');
    if (f.size() != 2 || !parseCount(f[0], quota) || !parseCount(f[1], period)) return SIZE_MAX;
  } else {
    Result<std::string> q = readFile(dir + "/cpu.cfs_quota_us");
    Result<std::string> p = readFile(dir + "/cpu.cfs_period_us");
    if (q.err || p.err || !parseCount(trimLine(q.value), quota) || !parseCount(trimLine(p.value), period)) {
      return SIZE_MAX;
    }
  }
  return quotaProcessors(quota, period);
}

}  // namespace

size_t cpuQuotaProcessors(std::string_view mountinfo, std::string_view cgroups) {
  struct Mount {
    std::string root, point;
    bool unified;
  };
  std::vector<Mount> mounts;
  for (std::string_view line : splitOn(mountinfo, '\n')) {
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> before = splitOn(line.substr(0, dash), ' ');
    const std::vector<std::string_view> after = splitOn(line.substr(dash + 3), ' ');
    if (before.size() < 5 || after.size() < 3) continue;
    bool unified = after[0] == "cgroup2";
    bool cpu = false;
    if (after[0] == "cgroup") {
      for (std::string_view opt : splitOn(after[2], ',')) cpu = cpu || opt == "cpu";
    }
    if (unified || cpu) mounts.push_back({unescapeMountPath(before[3]), unescapeMountPath(before[4]), unified});
  }
  size_t best = SIZE_MAX;
  for (std::string_view line : splitOn(cgroups, '\n')) {
    // "ID:CONTROLLERS:PATH"; the unified hierarchy has ID 0 and no controllers.
    const size_t a = line.find(':');
    const size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
    const std::string_view path = line.substr(b + 1);
    const bool unified = id == "0" && controllers.empty();
    bool cpu = false;
    for (std::string_view c : splitOn(controllers, ',')) cpu = cpu || c == "cpu";
    if (!unified && !cpu) continue;
    // A group outside the process's group namespace shows as a path that
    // climbs out of it ("/../.."); its files are not in the mount.
    if ((std::string(path) + "/").find("/../") != std::string::npos) continue;
    for (const Mount& m : mounts) {
      if (m.unified != unified || path.empty() || path[0] != '/') continue;
      // The group's path within the mount: the mount shows the hierarchy
      // from its root on, which the group's path must lie under.
      std::string_view rel = path;
      if (m.root != "/") {
        if (rel.substr(0, m.root.size()) != m.root || (rel.size() > m.root.size() && rel[m.root.size()] != '/')) {
          continue;
        }
        rel.remove_prefix(m.root.size());
      }
      std::string dir = m.point;
      while (!dir.empty() && dir.back() == '/') dir.pop_back();
      const size_t top = dir.size();
      dir.append(rel);
      while (dir.size() > top && dir.back() == '/') dir.pop_back();
      // The group's own quota and those of the groups above it, up to the
      // mount's root: each bounds the time of all the groups under it.
      for (;;) {
        best = std::min(best, groupQuota(dir.empty() ? "/" : dir, unified));
        if (dir.size() <= top) break;
        dir.resize(std::max(top, dir.rfind('/')));
      }
    }
  }
  return best;
}

size_t cpuQuotaProcessors() {
  Result<std::string> mountinfo = readFile("/proc/self/mountinfo");
  Result<std::string> cgroups = readFile("/proc/self/cgroup");
  if (mountinfo.err || cgroups.err) return SIZE_MAX;
  return cpuQuotaProcessors(mountinfo.value, cgroups.value);
}

Error readFileInto(const std::string& path, std::string& out, std::optional<FileStatus>* status) {
  return readFileInto(nullptr, std::string(), path, out, status);
}

namespace {

// Opens a note for reading. A name is opened within its folder only when it
// is one plain name and the path is one the system would take as well, so
// that a run gives the same result whether or not a folder is held: the
// path is the way to anything else.
//
// The open does not wait: a named pipe that no one writes to would hold the
// run at its open for good. Read without a writer, it ends at once, as an
// empty file; with one, the first read that would wait makes the
// descriptor wait from then on, and the pipe is read to its end. On files
// and folders the flag changes nothing, but for files that wait for their
// bytes, which then fail to read.
int openNote(const Folder* folder, const std::string& name, const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (folder != nullptr && !name.empty() && path.size() < PATH_MAX && name.find('/') == std::string::npos &&
      name.find('\0') == std::string::npos) {
    return ::openat(folder->fd(), name.c_str(), kFlags);
  }
  return ::open(path.c_str(), kFlags);
}

// The first read of a regular file, which tells `watch` when the bytes were
// not in memory: it asks first not to wait (the same one call when they are
// there), and reads as usual after a refusal. Any other failure of the
// asking (a file system that cannot tell) ends the asking; the usual read
// then says what is wrong, if anything.
ssize_t firstRead(int fd, char* dst, size_t room, ReadWatch& watch) {
  if (watch.ask) {
    struct iovec v{dst, room};
    const ssize_t n = ::preadv2(fd, &v, 1, -1, RWF_NOWAIT);
    if (n >= 0) return n;
    if (errno == EAGAIN) {
      watch.waited = true;
    } else if (errno != EINTR) {
      watch.ask = false;
    }
  }
  return ::read(fd, dst, room);
}

}  // namespace

void OpenNote::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool hintRead(const Folder* folder, const std::string& name, const std::string& path, OpenNote* keep) {
  Fd f;
  f.fd = openNote(folder, name, path);
  if (f.fd < 0) return false;
  // One byte read without waiting tells whether the file is in memory; a
  // file system that cannot tell is not asked.
  char byte;
  struct iovec v{&byte, 1};
  const bool asked = ::preadv2(f.fd, &v, 1, 0, RWF_NOWAIT) < 0 && errno == EAGAIN &&
                     ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_WILLNEED) == 0;
  if (keep) {
    keep->close();
    keep->fd_ = f.fd;
    f.fd = -1;
  }
  return asked;
}

bool openAhead(const Folder* folder, const std::string& name, const std::string& path, OpenNote* keep) {
  const int fd = openNote(folder, name, path);
  if (fd < 0) return false;
  keep->close();
  keep->fd_ = fd;
  return true;
}

Error readFileInto(const Folder* folder, const std::string& name, const std::string& path, std::string& out,
                   std::optional<FileStatus>* status, const GiveUp* giveUp, ReadWatch* watch, OpenNote* opened) {
  if (status) status->reset();
  if (watch) watch->noRoom = false;
  Fd f;
  f.fd = opened != nullptr && opened->isOpen() ? opened->release() : openNote(folder, name, path);
  if (f.fd < 0) {
    out.clear();
    return fsError("open", path, errno);
  }
  // Read the size the file reports, then on until end of file: the file may
  // have grown since (or report no size at all, like a pipe).
  struct stat st;
  size_t want = 0;
  bool sized = false;
  bool pipe = false;
  if (::fstat(f.fd, &st) == 0) {
    // A device has no end to read to (/dev/zero, a disk) or waits for input
    // (a terminal); it is no note, whatever its name.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      out.clear();
      return Error::make("read " + path + ": is a device");
    }
    if (status) *status = fromStat(st);
    sized = S_ISREG(st.st_mode);
    pipe = S_ISFIFO(st.st_mode);
    if (sized && st.st_size > 0) want = static_cast<size_t>(st.st_size);
  }
  // The buffer's room is reused from file to file: what it held is simply
  // overwritten, and only bytes beyond its old length are filled first. One
  // byte more than the file's size is asked for, so that a file that has not
  // grown is read to its end in one call.
  //
  // A file may say it is larger than all the memory there is (a sparse one
  // of a terabyte, say): that is an error of this read, not the end of the
  // program.
  try {
    out.resize(want + 1);
  } catch (const std::bad_alloc&) {
    return noRoom(path, out, watch);
  } catch (const std::length_error&) {
    return noRoom(path, out, watch);
  }
  size_t got = 0;
  for (;;) {
    // Once the buffer is full, a small probe looks for more before it grows.
    char probe[4096];
    const bool full = got == out.size();
    char* dst = full ? probe : out.data() + got;
    size_t room = full ? sizeof probe : out.size() - got;
    ssize_t n = watch != nullptr && sized && got == 0 && !full ? firstRead(f.fd, dst, room, *watch)
                                                                : ::read(f.fd, dst, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only a pipe is waited for; any other file that would wait for its
      // bytes (a kernel log, say) is an error of this read. The wait looks
      // up now and then, so that a read no longer wanted does not hold the
      // run until the writer sends or goes.
      if (errno == EAGAIN && pipe) {
        if (giveUp == nullptr) {
          const int fl = ::fcntl(f.fd, F_GETFL);
          if (fl >= 0 && (fl & O_NONBLOCK) && ::fcntl(f.fd, F_SETFL, fl & ~O_NONBLOCK) == 0) continue;
        } else {
          constexpr int kLookUpMillis = 50;
          struct pollfd p{f.fd, POLLIN, 0};
          while (!giveUp->now()) {
            const int ready = ::poll(&p, 1, kLookUpMillis);
            if (ready > 0 || (ready < 0 && errno != EINTR)) break;
          }
          if (!giveUp->now()) continue;
          errno = EINTR;
        }
      }
      int err = errno;
      out.clear();
      return fsError("read", path, err);
    }
    if (n == 0) break;
    if (sized && !full && got == 0 && static_cast<size_t>(n) == want) {
      got = want;
      break;
    }
    if (full) {
      out.resize(got);
      try {
        out.append(probe, static_cast<size_t>(n));
      } catch (const std::bad_alloc&) {
        return noRoom(path, out, watch);
      }
      out.resize(out.capacity());
    }
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return {};
}

Result<std::string> readFile(const std::string& path) {
  Result<std::string> r;
  r.err = readFileInto(path, r.value);
  return r;
}

namespace {

// Hands the last reference to a replaced file to a short-lived process, so
// that the file is freed when that process ends rather than in this one.
// Freeing a large file takes its time (a tenth of a second for 180 MB on a
// disk that discards freed blocks at once), and a thread of this process
// would hold the run's end until it was done; a process of its own is not
// waited for, unless its room on the disk is needed. The process is the
// system's "cat", reading a pipe that this process closes once it has let
// go of its own descriptor, so that the helper's is always the last. It gets
// the file, the pipe and nothing else of this process: not its output
// (whoever reads that sees its end when the run ends), nor its environment.
// Gives the helper's process id, or -1 when no helper could be started.
pid_t letGoElsewhere(int fd) {
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return -1;
  // The descriptors are renumbered in the helper; any of them among the
  // standard three (closed in this process) would be overwritten there.
  bool ok = fd > 2 && gate[0] > 2 && gate[1] > 2;
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  if (ok && posix_spawn_file_actions_init(&actions) == 0) {
    ok = posix_spawn_file_actions_adddup2(&actions, gate[0], 0) == 0 &&
         posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
         posix_spawn_file_actions_addclose(&actions, 2) == 0 &&
         posix_spawn_file_actions_adddup2(&actions, fd, 3) == 0 &&
         posix_spawn_file_actions_addclosefrom_np(&actions, 4) == 0;
    if (ok) {
      char name[] = "cat";
      char* argv[] = {name, nullptr};
      char* envp[] = {nullptr};
      ok = posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, envp) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
  } else {
    ok = false;
  }
  ::close(gate[0]);
  if (ok) ::close(fd);
  ::close(gate[1]);
  return ok ? pid : -1;
}

}  // namespace

ReplacedFiles::~ReplacedFiles() {
  for (std::thread& t : closers_) t.join();
}

void ReplacedFiles::release(int fd) {
  if (const pid_t pid = letGoElsewhere(fd); pid > 0) {
    helpers_.push_back(pid);
    return;
  }
  std::thread t = startThread([fd] { ::close(fd); });
  if (t.joinable()) {
    closers_.push_back(std::move(t));
  } else {
    ::close(fd);
  }
}

void ReplacedFiles::settle() {
  // A helper has closed its file once it has ended.
  for (const int pid : helpers_) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  helpers_.clear();
  for (std::thread& t : closers_) t.join();
  closers_.clear();
}

AtomicFile::~AtomicFile() {
  if (flusher_.joinable()) flusher_.join();
  if (fd_ >= 0) ::close(fd_);
  if (replaced_ >= 0) ::close(replaced_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

std::unique_ptr<DraftFile> DraftFile::create(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return std::unique_ptr<DraftFile>(new DraftFile(fd));
}

DraftFile::~DraftFile() {
  if (fd_ >= 0) ::close(fd_);
}

void DraftFile::reserveTo(size_t bytes) {
  if (fd_ < 0 || refused_ || bytes <= reserved_) return;
  const off_t from = static_cast<off_t>(reserved_);
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, static_cast<off_t>(bytes - reserved_)) != 0) {
    // No room, or no way to reserve it: the writes will find out for themselves.
    refused_ = true;
    return;
  }
  reserved_ = bytes;
}

namespace {

// The process's own path to its descriptor `fd`, through which an unnamed
// file is given a name.
std::string selfPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives the unnamed file `fd` a free name made from `tmpl` (ending in
// "XXXXXX"), which it then holds. False when it cannot, with errno telling
// why. The link itself finds out whether a name is taken, so naming takes no
// descriptor: under a tight limit on open files, the commit still succeeds.
bool nameDraft(int fd, std::string& tmpl) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string self = selfPath(fd);
  const size_t at = tmpl.size() - 6;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = tmpl;
    uint64_t bits = unpredictableBits();
    for (size_t i = at; i < name.size(); ++i, bits /= 62) name[i] = kLetters[bits % 62];
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      tmpl = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Whether an unnamed file can be given a name later: that goes through the
// process's own view of its descriptors, which a system may not show.
bool canName(int fd) { return ::access(selfPath(fd).c_str(), F_OK) == 0; }

// The folder part of `path`: what comes before its last "/", or "." for a
// bare name.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the link `link` (whose status is `st`) may be followed: not when
// it sits in a folder anyone may write in that lets only owners remove files
// (such as /tmp) and belongs to someone other than this process and the
// folder's owner. Anyone could have put it there to turn the write to a file
// of their choosing. The system refuses to follow such links for the same
// reason (where it is set to), and the write fails as it would there.
bool mayFollow(const std::string& link, const struct stat& st) {
  struct stat folder;
  if (::stat(folderOf(link).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || st.st_uid == ::geteuid() || st.st_uid == folder.st_uid;
}

// The real path of the folder `folder` (relative to the folder `from`, when
// it is relative), found by the system itself, so that its own checks on
// the links on the way apply; empty, with errno telling why, when there is
// none.
std::string realFolder(const std::string& from, const std::string& folder) {
  const int base = ::open(from.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return {};
  const int fd = ::openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ::close(base);
  if (fd < 0) return {};
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(selfPath(fd).c_str(), buf, sizeof buf);
  ::close(fd);
  if (n <= 0 || static_cast<size_t>(n) == sizeof buf) {
    errno = ENAMETOOLONG;
    return {};
  }
  return std::string(buf, static_cast<size_t>(n));
}

// Where a name for an index file leads: `path` itself (empty) when it is no
// symbolic link or leads to anything but a plain file or a name not yet
// taken (a device such as /dev/null, a folder, a loop), which the caller
// handles at `path` itself; else the end of its chain of links, the file the
// text is meant for. `err` is set where opening the name through its links
// would fail: a link that may not be followed, a link to "x/", a folder on
// the way that is missing.
struct LinkEnd {
  std::string path;
  int err = 0;
};

LinkEnd linkEnd(const std::string& path) {
  std::string at = path;
  char to[PATH_MAX];
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return {hops > 0 && errno == ENOENT ? at : std::string()};
    if (!S_ISLNK(st.st_mode)) return {hops > 0 && S_ISREG(st.st_mode) ? at : std::string()};
    if (!mayFollow(at, st)) return {{}, EACCES};
    const ssize_t n = ::readlink(at.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<size_t>(n) == sizeof to) return {};
    const std::string link(to, static_cast<size_t>(n));
    // A link to "x/" names a folder, whatever is there.
    if (link.back() == '/') return {{}, EISDIR};
    // The folder goes by its real path, so that a chain of long links does
    // not add up to a path the system refuses.
    const std::string folder = realFolder(folderOf(at), link.find('/') == std::string::npos ? "." : folderOf(link));
    if (folder.empty()) return {{}, errno};
    at = folder + (folder == "/" ? "" : "/") + link.substr(link.rfind('/') + 1);
  }
  return {};
}

// The flags the file system keeps for the folder `folder` (FS_APPEND_FL and
// the like), or none when it keeps none.
int folderFlags(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  ::close(fd);
  return flags;
}

// Whether this process may put another file in the place of the existing
// file `file` (status `st`): not in a folder marked append-only or
// immutable, nor for someone else's file in a sticky folder, which only
// owners may remove from (root aside).
bool replaceable(const std::string& file, const struct stat& st) {
  const std::string folder = folderOf(file);
  struct stat fs;
  if (::stat(folder.c_str(), &fs) != 0) return true;  // the replace finds out
  const uid_t me = ::geteuid();
  if ((fs.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && fs.st_uid != me) return false;
  return (folderFlags(folder) & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

}  // namespace

Error AtomicFile::open(const std::string& path, DraftFile* draft) {
  path_ = path;
  // A link to the index file stays a link: the file it leads to is the one
  // replaced, beside itself.
  LinkEnd end = linkEnd(path);
  if (end.err) return fsError("open", path, end.err);
  target_ = std::move(end.path);
  const bool throughLink = !target_.empty();
  if (!throughLink) target_ = path;
  struct stat st;
  bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fsError("open", path, EISDIR);
  if (!exists && errno != ENOENT) return fsError("open", path, errno);
  if (exists && ::access(target_.c_str(), W_OK) != 0) return fsError("open", path, errno);

  // The temporary file lives beside the target so that rename() replaces it
  // in one step on the same file system. Where the system can, it has no
  // name until the commit: a run killed while it writes leaves nothing in
  // the folder, not even part of an index.
  tmpl_ = target_ + ".tmp-XXXXXX";
  // A file the run may write but not replace (its folder may not be
  // written, is append-only, or lets only owners remove it) is written in
  // place at the commit, from a copy without a name beside it or, where its
  // folder takes none, in the folder for temporary files: the copy leaves
  // nothing behind in any case.
  auto openCopy = [&](const char* folder) {
    fd_ = ::open(folder, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    copyAtCommit_ = fd_ >= 0;
    return copyAtCommit_;
  };
  // A folder marked append-only takes a new file but lets no name go, so a
  // file not there yet is made at the commit, from the copy, as well.
  const bool inPlace = exists ? S_ISREG(st.st_mode) && !replaceable(target_, st)
                              : (folderFlags(folderOf(target_)) & FS_APPEND_FL) != 0;
  if (inPlace && (openCopy(folderOf(target_).c_str()) || openCopy(P_tmpdir))) return {};
  // The draft lies in the output folder, so it serves only the file there.
  if (draft != nullptr && !throughLink && draft->fd_ >= 0 && canName(draft->fd_)) {
    fd_ = draft->fd_;
    draft->fd_ = -1;
    reserved_ = draft->reserved_;
    unnamed_ = true;
  } else {
    const int fd = ::open(folderOf(target_).c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0 && canName(fd)) {
      fd_ = fd;
      unnamed_ = true;
    } else {
      if (fd >= 0) ::close(fd);
      std::string tmp = tmpl_;
      fd_ = ::mkostemp(tmp.data(), O_CLOEXEC);
      if (fd_ >= 0) {
        tmp_ = std::move(tmp);
      } else if ((errno == EACCES || errno == EPERM) && exists && S_ISREG(st.st_mode)) {
        // A folder the run may not write in, holding a file it may write.
        const int err = errno;
        if (!openCopy(P_tmpdir)) return fsError("open", path, err);
        return {};
      } else {
        // A missing folder names the index file, as opening it would have.
        return fsError("open", path, errno);
      }
    }
  }

  // A file in place keeps its permissions. A link to anything else (a
  // device such as /dev/null, readable and writable by all) lends none: the
  // new file is made as if nothing were there.
  mode_t mode;
  if (exists && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0644 & ~mask;
  }
  if (::fchmod(fd_, mode) != 0) return fsError("open", path, errno);
  // btrfs pushes a file that replaces another towards the disk at the
  // rename, however its room was reserved (see write()).
  struct statfs fs;
  pushAll_ = exists && ::fstatfs(fd_, &fs) == 0 && fs.f_type == BTRFS_SUPER_MAGIC;
  // A reference to the file now in place (the entry itself, not where a
  // link leads), so that the rename over it does not free it; commit()
  // says where that happens. Without one, the rename frees it as usual.
  if (exists) replaced_ = ::open(target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  return {};
}

Error AtomicFile::write(std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == ENOSPC || errno == EDQUOT) && roomFrom_ && roomFrom_->pending()) {
        roomFrom_->settle();
        continue;
      }
      return fsError("write", path_, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
    written_ += static_cast<size_t>(n);
  }
  // Replacing a file by renaming makes ext4 push the new file's data towards
  // the disk before the rename returns when some of it has no place on the
  // disk yet, and btrfs always; for an index of hundreds of megabytes that
  // wait came last in the run. On ext4, text within the room reserved has
  // its place, so nothing is pushed for it, and the system writes it back in
  // its own time. Past the room (where none could be reserved), and on
  // btrfs, the write-back of what is written is started on the way, on a
  // thread of its own, and the rename finds little left to do. Nothing
  // waits for the disk here.
  constexpr size_t kStretch = size_t{32} << 20;
  if ((pushAll_ || written_ > reserved_) && written_ - handedOff_ >= kStretch) {
    if (flusher_.joinable()) flusher_.join();
    const off_t from = static_cast<off_t>(handedOff_);
    const off_t len = static_cast<off_t>(written_ - handedOff_);
    const int fd = fd_;
    auto flush = [fd, from, len] { ::sync_file_range(fd, from, len, SYNC_FILE_RANGE_WRITE); };
    flusher_ = startThread(flush);
    if (!flusher_.joinable()) flush();
    handedOff_ = written_;
  }
  return {};
}

void AtomicFile::reserve(size_t bytes) {
  // Room reserved already (in a draft) is not asked for again.
  const size_t from = std::max(written_, reserved_);
  const size_t to = written_ + bytes;
  if (fd_ < 0 || to <= from) return;
  // The file's size stays that of its text; the room lies beyond it until
  // the writes reach it.
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0) {
    reserved_ = to;
  }
}

Error AtomicFile::commit(ReplacedFiles* later) {
  if (flusher_.joinable()) flusher_.join();
  // Room reserved past the text goes back: cutting a file at its own size
  // frees what lies beyond it.
  if (reserved_ > written_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
    return fsError("write", path_, errno);
  }
  if (copyAtCommit_) {
    Error e = copyInPlace(fd_);
    const int fd = fd_;
    fd_ = -1;
    ::close(fd);
    return e;
  }
  if (unnamed_) {
    std::string name = tmpl_;
    if (!nameDraft(fd_, name)) return fsError("write", path_, errno);
    tmp_ = std::move(name);
    unnamed_ = false;
  }
  // The file's time is the moment it is put in place, not that of its last
  // write: the text of a later file may be finished first (the content index
  // is written beside the link index), and the times must still show the
  // files in the order they were committed.
  if (::futimens(fd_, nullptr) != 0) return fsError("write", path_, errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fsError("close", path_, errno);
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    // A file that may be written but not replaced: someone else's, in a
    // shared folder that lets only owners remove files (sticky, as /tmp).
    struct stat st;
    if ((err != EPERM && err != EACCES) || replaced_ < 0 || ::stat(target_.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || ::access(target_.c_str(), W_OK) != 0) {
      return fsError("rename", path_, err);
    }
    const int from = ::open(tmp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return fsError("rename", path_, err);
    Error e = copyInPlace(from);
    ::close(from);
    if (e) return e;
    ::unlink(tmp_.c_str());
    // The file stays where it was: nothing is freed.
    ::close(replaced_);
    replaced_ = -1;
  }
  tmp_.clear();
  if (replaced_ >= 0) {
    if (later) {
      later->release(replaced_);
    } else {
      ::close(replaced_);
    }
    replaced_ = -1;
  }
  return {};
}

Error AtomicFile::copyInPlace(int from) {
  // target_ is no link: where a link was not to be followed, the run has
  // stopped before.
  const int to = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (to < 0) return fsError("open", path_, errno);
  // The room for the new text is taken before the old text is touched, so
  // that a disk too full for it leaves the file as it was.
  Error e;
  if (::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(written_)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    e = fsError("write", path_, errno);
  }
  off_t at = 0;
  while (!e && static_cast<size_t>(at) < written_) {
    const ssize_t n = ::sendfile(to, from, &at, written_ - static_cast<size_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) e = fsError("write", path_, n < 0 ? errno : EIO);
  }
  // What is left of a longer old text goes.
  if (!e && ::ftruncate(to, static_cast<off_t>(written_)) != 0) e = fsError("write", path_, errno);
  if (::close(to) != 0 && !e) e = fsError("close", path_, errno);
  return e;
}

Error writeFileAtomic(const std::string& path, std::string_view data) {
  AtomicFile f;
  if (Error e = f.open(path)) return e;
  if (Error e = f.write(data)) return e;
  return f.commit();
}

int64_t monotonicNanos() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t unpredictableBits() {
  uint64_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v;
  // Early in boot the pool may not be ready; the clocks and the addresses
  // the system chose for this process still differ from run to run.
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  v = static_cast<uint64_t>(ts.tv_sec) * 1000000007u ^ static_cast<uint64_t>(ts.tv_nsec);
  v ^= static_cast<uint64_t>(monotonicNanos()) << 17;
  v ^= reinterpret_cast<uintptr_t>(&ts) ^ reinterpret_cast<uintptr_t>(&unpredictableBits) << 7;
  v ^= static_cast<uint64_t>(::getpid()) << 40;
  return v;
}

int32_t localUtcOffset(int64_t sec) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm;
  if (!::localtime_r(&t, &tm)) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

}  // namespace platform
