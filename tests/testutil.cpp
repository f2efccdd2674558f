#include "testutil.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testutil {

namespace {

void makeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
}

std::string drain(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

}  // namespace

TempDir::TempDir() {
  char tmpl[] = "/tmp/noteindex-test-XXXXXX";
  char* d = ::mkdtemp(tmpl);
  if (!d) throw std::runtime_error("mkdtemp failed");
  path_ = d;
}

TempDir::~TempDir() {
  // Tests may take permissions away; give them back so everything goes.
  std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) {
    // Nothing more can be done about a leftover folder in /tmp.
  }
}

void TempDir::write(const std::string& rel, const std::string& content) const {
  std::string p = path_ + "/" + rel;
  makeParents(p);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}

void TempDir::mkdir(const std::string& rel) const {
  std::string p = path_ + "/" + rel + "/";
  makeParents(p);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "<missing>";
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool firstPageInMemory(const std::string& path) {
  // Asked of a mapping, which reads nothing back (a read, even one that
  // would not wait, starts one).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char in = 1;
  void* m = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
  if (m != MAP_FAILED) {
    if (::mincore(m, 1, &in) != 0) in = 1;
    ::munmap(m, 1);
  }
  ::close(fd);
  return (in & 1) != 0;
}

size_t dropFromMemory(const std::string& dir) {
  size_t dropped = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.is_symlink() || e.file_size() == 0) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // Dirty pages stay in memory; written out, they can go.
    (void)::fsync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (!firstPageInMemory(e.path())) ++dropped;
  }
  return dropped;
}

void openUp(const std::string& path, bool writable) {
  std::string cmd = std::string("chmod -R ") + (writable ? "a+rwX" : "a+rX") + " '" + path + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("chmod failed: " + path);
}

RunResult run(const std::vector<std::string>& args, const std::string& cwd, const RunOptions& opt) {
  RunResult r;
  char outTmpl[] = "/tmp/noteindex-out-XXXXXX";
  char errTmpl[] = "/tmp/noteindex-err-XXXXXX";
  int outFd = opt.stdoutPath.empty() ? ::mkstemp(outTmpl)
                                      : ::open(opt.stdoutPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int errFd = ::mkstemp(errTmpl);
  if (opt.stdoutPath.empty()) ::unlink(outTmpl);
  ::unlink(errTmpl);
  std::string bin = NOTEINDEX_BINARY;
  if (opt.unprivileged && ::geteuid() == 0) {
    // The build folder may sit where "nobody" cannot reach (under /root), so
    // the unprivileged run uses a copy in the test's own folder.
    std::string copy = cwd + "/.noteindex-bin";
    std::string cmd = "cp '" + bin + "' '" + copy + "' && chmod 0755 '" + copy + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot copy the binary");
    bin = copy;
  }
  const std::string diskOptions = "size=" + std::to_string(opt.smallDiskBytes);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (opt.closeStdout) {
      ::close(1);
    } else {
      ::dup2(outFd, 1);
    }
    ::dup2(errFd, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (opt.smallDiskBytes > 0) {
      // A mount of its own, seen by this run alone and gone with it.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", opt.smallDisk.c_str(), "tmpfs", 0, diskOptions.c_str()) != 0) {
        ::_exit(125);
      }
      for (const auto& [path, bytes] : opt.smallDiskFiles) {
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) ::mkdir(path.substr(0, slash).c_str(), 0755);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) ::_exit(124);
        static const char chunk[64 * 1024] = {};
        for (long left = bytes; left > 0;) {
          const ssize_t n = ::write(fd, chunk, static_cast<size_t>(std::min<long>(left, long{sizeof chunk})));
          if (n <= 0) ::_exit(124);
          left -= n;
        }
        ::close(fd);
      }
    }
    ::setenv("TZ", opt.tz.c_str(), 1);
    if (opt.cpus > 0) {
      // The first processors of those this test may use: where a control
      // group confines the tests to some, processor 0 may not be one of them.
      cpu_set_t allowed, set;
      CPU_ZERO(&set);
      if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) ::_exit(124);
      for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < opt.cpus; ++c) {
        if (CPU_ISSET(c, &allowed)) {
          CPU_SET(c, &set);
          ++taken;
        }
      }
      if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(124);
    }
    if (opt.fileSizeLimit > 0) {
      // Writing past the limit then fails with EFBIG instead of a signal.
      if (opt.fileSizeSignalIgnored) ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(opt.fileSizeLimit);
      ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (opt.unprivileged && ::geteuid() == 0) {
      const gid_t nogroup = 65534;
      const uid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) ::_exit(126);
    }
    if (opt.processLimit > 0) {
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(opt.processLimit);
      ::setrlimit(RLIMIT_NPROC, &rl);
    }
    if (opt.openFileLimit > 0) {
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(opt.openFileLimit);
      ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    for (int i = 0; i < opt.inheritedDescriptors; ++i) {
      if (::open("/dev/null", O_RDONLY) < 0) ::_exit(123);
    }
    if (opt.addressSpaceLimit > 0) {
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(opt.addressSpaceLimit);
      ::setrlimit(RLIMIT_AS, &rl);
    }
    if (opt.dataLimit > 0) {
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(opt.dataLimit);
      ::setrlimit(RLIMIT_DATA, &rl);
    }
    // The alarm outlives the exec; its signal ends a run that hangs.
    if (opt.timeoutSeconds > 0) ::alarm(opt.timeoutSeconds);
    std::vector<char*> argv;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::lseek(outFd, 0, SEEK_SET);
  ::lseek(errFd, 0, SEEK_SET);
  r.out = drain(outFd);
  r.err = drain(errFd);
  ::close(outFd);
  ::close(errFd);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

namespace {

// True for the duration forms of the "[DONE]" line: "0s", "12ms", or hours,
// minutes and seconds ("1h2m3.5s", "1m0s", "1.25s") with no trailing zero
// in a fraction.
bool isDurationText(std::string_view d) {
  if (d == "0s") return true;
  auto digits = [&](size_t& i) {
    size_t start = i;
    while (i < d.size() && d[i] >= '0' && d[i] <= '9') ++i;
    return i > start;
  };
  size_t i = 0;
  if (!digits(i)) return false;
  if (d.substr(i) == "ms") return d[0] != '0';
  if (i < d.size() && d[i] == 'h') {
    ++i;
    if (!digits(i)) return false;
  }
  if (i < d.size() && d[i] == 'm') {
    ++i;
    if (!digits(i)) return false;
  }
  if (i < d.size() && d[i] == '.') {
    ++i;
    size_t start = i;
    if (!digits(i) || d[i - 1] == '0' || i == start) return false;
  }
  return d.substr(i) == "s";
}

}  // namespace

std::string maskDuration(const std::string& out) {
  const std::string tag = "[DONE] in ";
  size_t at = out.find(tag);
  if (at == std::string::npos) return out;
  size_t start = at + tag.size();
  size_t end = out.find('\n', start);
  if (end == std::string::npos) return out;
  if (!isDurationText(std::string_view(out).substr(start, end - start))) return out;
  return out.substr(0, start) + "<T>" + out.substr(end);
}

std::string sourceDir() { return NOTEINDEX_SOURCE_DIR; }

}  // namespace testutil
