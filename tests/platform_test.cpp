#include "platform.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <future>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "testutil.h"

namespace {

std::string makeTempDir() {
  char tmpl[] = "/tmp/noteindex-platform-XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? d : "";
}

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int countEntries(const std::string& dir) {
  auto r = platform::readDir(dir);
  return static_cast<int>(r.value.size());
}

TEST(Platform, ErrorsNameOperationPathAndReason) {
  auto r = platform::lstatPath("/nonexistent-noteindex/notes");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message, "lstat /nonexistent-noteindex/notes: no such file or directory");
  auto f = platform::readFile("/nonexistent-noteindex/a.md");
  EXPECT_EQ(f.err.message, "open /nonexistent-noteindex/a.md: no such file or directory");
  auto d = platform::readFile("/tmp");
  EXPECT_EQ(d.err.message, "read /tmp: is a directory");
}

TEST(Platform, ReadDirAndFile) {
  std::string dir = makeTempDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", (dir + "/link").c_str()), 0);
  std::ofstream(dir + "/a.md") << "hello";
  auto r = platform::readDir(dir);
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.value.size(), 3u);
  for (auto& e : r.value) {
    if (e.name == "sub") {
      EXPECT_TRUE(e.isDir);
    }
    if (e.name == "link") {
      EXPECT_TRUE(e.isSymlink);
      EXPECT_FALSE(e.isDir);
    }
    if (e.name == "a.md") {
      EXPECT_FALSE(e.isDir);
    }
  }
  EXPECT_EQ(platform::readFile(dir + "/a.md").value, "hello");
  EXPECT_TRUE(platform::lstatPath(dir + "/link").value.isSymlink);
  EXPECT_TRUE(platform::statPath(dir + "/link").value.isDir);
  std::system(("rm -rf " + dir).c_str());
}

TEST(Platform, AtomicWriteKeepsModeAndLeavesNoTemporary) {
  std::string dir = makeTempDir();
  std::string p = dir + "/linkIndex.json";
  mode_t old = umask(022);
  ASSERT_FALSE(platform::writeFileAtomic(p, "first, longer text"));
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(chmod(p.c_str(), 0600), 0);
  ASSERT_FALSE(platform::writeFileAtomic(p, "second"));
  EXPECT_EQ(slurp(p), "second");
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(countEntries(dir), 1);
  // A link to a device is replaced by a file of the usual permissions, not
  // those of the device (rw for all).
  const std::string devLink = dir + "/contentIndex.json";
  ASSERT_EQ(symlink("/dev/null", devLink.c_str()), 0);
  ASSERT_FALSE(platform::writeFileAtomic(devLink, "text"));
  ASSERT_EQ(lstat(devLink.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(slurp(devLink), "text");
  ASSERT_EQ(unlink(devLink.c_str()), 0);
  umask(old);

  Error e = platform::writeFileAtomic(dir + "/missing/linkIndex.json", "x");
  EXPECT_EQ(e.message, "open " + dir + "/missing/linkIndex.json: no such file or directory");
  ASSERT_EQ(mkdir((dir + "/folder.json").c_str(), 0755), 0);
  e = platform::writeFileAtomic(dir + "/folder.json", "x");
  EXPECT_EQ(e.message, "open " + dir + "/folder.json: is a directory");
  EXPECT_EQ(countEntries(dir), 2);
  std::system(("rm -rf " + dir).c_str());
}

// Links whose texts, put together, are longer than any path the system
// takes (each one is not) are followed as the system follows them.
TEST(Platform, AtomicWriteFollowsLongLinks) {
  const std::string dir = makeTempDir();
  ASSERT_EQ(mkdir((dir + "/d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/out").c_str(), 0755), 0);
  std::ofstream(dir + "/d/f") << "old";
  std::string dots;
  for (int i = 0; i < 1100; ++i) dots += "./";
  ASSERT_EQ(symlink((dots + "f").c_str(), (dir + "/d/l1").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/d/" + dots + "l1").c_str(), (dir + "/out/linkIndex.json").c_str()), 0);
  ASSERT_EQ(symlink(((dots + dots).substr(0, 4080) + "../d/f").c_str(), (dir + "/out/contentIndex.json").c_str()), 0);
  for (const char* name : {"/out/linkIndex.json", "/out/contentIndex.json"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(platform::writeFileAtomic(dir + name, name));
    EXPECT_EQ(slurp(dir + "/d/f"), name);
    struct stat st;
    ASSERT_EQ(lstat((dir + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(countEntries(dir + "/d"), 2);
  // A link that names a folder, or leads into one that is missing, fails as
  // opening it would, and stays.
  ASSERT_EQ(symlink("missing/", (dir + "/out/slash.json").c_str()), 0);
  ASSERT_EQ(symlink("../missing/x.json", (dir + "/out/gone.json").c_str()), 0);
  EXPECT_EQ(platform::writeFileAtomic(dir + "/out/slash.json", "x").message,
            "open " + dir + "/out/slash.json: is a directory");
  EXPECT_EQ(platform::writeFileAtomic(dir + "/out/gone.json", "x").message,
            "open " + dir + "/out/gone.json: no such file or directory");
  EXPECT_EQ(countEntries(dir + "/out"), 4);
  std::system(("rm -rf " + dir).c_str());
}

// A link to an index file leads the write to the file it names, unless
// someone else could have planted it: another user's link in a folder that
// anyone may write in and only owners remove from (as /tmp). Such a link
// stops the write, anywhere in a chain, as the system stops an open there.
TEST(Platform, AtomicWriteFollowsOnlyLinksNobodyElsePlanted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const std::string dir = makeTempDir();
  const std::string shared = dir + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir((dir + "/out").c_str(), 0755), 0);
  for (const char* name : {"/victim", "/own"}) {
    std::ofstream(dir + name) << "precious";
  }
  auto plant = [&](const std::string& to, const std::string& link, uid_t owner) {
    ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
  };
  plant("../victim", shared + "/linkIndex.json", 65534);
  plant(dir + "/made", shared + "/contentIndex.json", 65534);
  plant("../shared/linkIndex.json", dir + "/out/linkIndex.json", 0);
  plant("../own", shared + "/own.json", 0);
  struct stat st;
  for (const std::string& link :
       {shared + "/linkIndex.json", shared + "/contentIndex.json", dir + "/out/linkIndex.json"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(platform::writeFileAtomic(link, "index").message, "open " + link + ": permission denied");
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(slurp(dir + "/victim"), "precious");
  EXPECT_NE(access((dir + "/made").c_str(), F_OK), 0);
  // A link of this process's own user is followed there.
  ASSERT_FALSE(platform::writeFileAtomic(shared + "/own.json", "index"));
  ASSERT_EQ(lstat((shared + "/own.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(dir + "/own"), "index");
  EXPECT_EQ(countEntries(shared), 3);
  std::system(("rm -rf " + dir).c_str());
}

// Someone else's file in a sticky folder is written in place, as it cannot
// be replaced; on a disk too full for the new text the old one stays whole.
// In a child of its own, on a small disk mounted for it alone, as nobody.
TEST(Platform, WriteInPlaceKeepsTheOldTextOnAFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
  const std::string dir = makeTempDir();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Each check has its own exit status, for the test to tell which failed.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
      ::_exit(125);
    }
    const std::string out = dir + "/out", file = out + "/linkIndex.json";
    if (::mkdir(out.c_str(), 0755) != 0 || ::chmod(out.c_str(), 01777) != 0) ::_exit(124);
    auto fill = [](const std::string& path, size_t bytes, mode_t mode) {
      std::ofstream(path) << std::string(bytes, 'x');
      return ::chmod(path.c_str(), mode) == 0;
    };
    if (!fill(file, 20000, 0666) || !fill(dir + "/fill", 600000, 0644)) ::_exit(124);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    // Room for the new text once, not beside a copy of it.
    Error e = platform::writeFileAtomic(file, std::string(300000, 'n'));
    if (e.message != "write " + file + ": no space left on device") ::_exit(1);
    if (slurp(file) != std::string(20000, 'x')) ::_exit(2);
    // With room, the text goes in place: the file stays root's.
    e = platform::writeFileAtomic(file, std::string(100000, 'n'));
    if (e) ::_exit(3);
    struct stat st;
    if (slurp(file) != std::string(100000, 'n') || ::stat(file.c_str(), &st) != 0 || st.st_uid != 0) ::_exit(4);
    // A shorter text leaves nothing of the longer one.
    if (platform::writeFileAtomic(file, "short") || slurp(file) != "short") ::_exit(5);
    if (countEntries(out) != 1) ::_exit(6);
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "no small disk could be mounted";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::system(("rm -rf " + dir).c_str());
}

int openDescriptors() { return countEntries("/proc/self/fd"); }

// A replaced file is held until the commit hands it over, and let go with
// the ReplacedFiles it went to; on every path the descriptors come back.
TEST(Platform, ReplacedFileIsLetGoLater) {
  std::string dir = makeTempDir();
  std::string p = dir + "/linkIndex.json";
  ASSERT_FALSE(platform::writeFileAtomic(p, "old"));
  const int before = openDescriptors();
  // A reader that has the old file open keeps reading the old text.
  std::ifstream reader(p, std::ios::binary);
  {
    platform::ReplacedFiles later;
    platform::AtomicFile f;
    ASSERT_FALSE(f.open(p));
    ASSERT_FALSE(f.write("new"));
    ASSERT_FALSE(f.commit(&later));
    EXPECT_EQ(slurp(p), "new");
  }
  std::string old;
  std::getline(reader, old);
  EXPECT_EQ(old, "old");
  reader.close();
  EXPECT_EQ(openDescriptors(), before);
  {
    // Dropped without a commit: the old file stays, nothing stays open.
    platform::AtomicFile f;
    ASSERT_FALSE(f.open(p));
    ASSERT_FALSE(f.write("never"));
  }
  EXPECT_EQ(slurp(p), "new");
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(countEntries(dir), 1);
  std::system(("rm -rf " + dir).c_str());
}

// The last close of a replaced file can take long (a disk that discards
// freed blocks at once takes a tenth of a second for 180 MB), and the run
// must not wait for it. A socket that lingers in its close until its peer
// has read all it sent stands in for such a file: its peer reads only once
// the ReplacedFiles is gone, or after a wait far longer than handing the
// close over takes, should the ReplacedFiles wait for the close.
TEST(Platform, ReplacedFilesDoNotWaitForTheLastClose) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const int sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sender, 0);
  ASSERT_EQ(::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(sender, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(listener);
    ::close(sender);
    GTEST_SKIP() << "no loopback network here";
  }
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  ::close(listener);

  // Fill what the connection holds, so that the close has to wait for reads.
  std::vector<char> chunk(4096, 'x');
  size_t sent = 0;
  for (;;) {
    const ssize_t n = ::send(sender, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n < 0) break;
    sent += static_cast<size_t>(n);
  }
  ASSERT_GT(sent, 0u);
  const linger lingerFor{1, 60};
  ASSERT_EQ(::setsockopt(sender, SOL_SOCKET, SO_LINGER, &lingerFor, sizeof lingerFor), 0);

  std::promise<void> gone;
  std::future<void> goneSeen = gone.get_future();
  bool readAfterGone = false;
  size_t received = 0;
  ssize_t last = -1;
  std::thread reader([&] {
    readAfterGone = goneSeen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    std::vector<char> buf(65536);
    for (;;) {
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) break;
      last = ::read(peer, buf.data(), buf.size());
      if (last <= 0) break;
      received += static_cast<size_t>(last);
    }
  });
  {
    platform::ReplacedFiles later;
    later.release(sender);
  }
  gone.set_value();
  reader.join();
  ::close(peer);
  EXPECT_TRUE(readAfterGone);
  // The close was made all the same, and made well: all the data, then the end.
  EXPECT_EQ(received, sent);
  EXPECT_EQ(last, 0);
}

// A file whose text was finished first but committed second still shows the
// later time: readers that go by the times see the files in commit order.
TEST(Platform, CommitOrderIsTheOrderOfTheTimes) {
  std::string dir = makeTempDir();
  platform::AtomicFile first, second;
  ASSERT_FALSE(first.open(dir + "/linkIndex.json"));
  ASSERT_FALSE(second.open(dir + "/contentIndex.json"));
  ASSERT_FALSE(second.write("finished early"));
  // Longer than the file system's clock step.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_FALSE(first.write("finished late"));
  ASSERT_FALSE(first.commit());
  ASSERT_FALSE(second.commit());
  struct stat a, b;
  ASSERT_EQ(::stat((dir + "/linkIndex.json").c_str(), &a), 0);
  ASSERT_EQ(::stat((dir + "/contentIndex.json").c_str(), &b), 0);
  const auto nanos = [](const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  EXPECT_LE(nanos(a.st_mtim), nanos(b.st_mtim));
  EXPECT_EQ(slurp(dir + "/contentIndex.json"), "finished early");
  std::system(("rm -rf " + dir).c_str());
}

// Room reserved ahead of the text is given back at the commit, whether the
// text fell short of it or went past it; the text is what was written.
TEST(Platform, ReservedRoomIsGivenBack) {
  std::string dir = makeTempDir();
  std::string p = dir + "/linkIndex.json";
  // Whether this file system reserves room at all: if not, only the text is checked.
  bool reserves = false;
  {
    const std::string probe = dir + "/probe";
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    reserves = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
  }
  auto allocated = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
  };
  constexpr size_t kRoom = size_t{8} << 20;
  const std::string longText(kRoom + 100000, 'x');
  for (const std::string& text : {std::string("short text"), longText}) {
    platform::AtomicFile f;
    ASSERT_FALSE(f.open(p));
    f.reserve(kRoom);
    ASSERT_FALSE(f.write(text));
    if (reserves) {
      // The temporary file, named or not, through this process's descriptor
      // for it.
      std::string tmp;
      for (const platform::DirEntry& e : platform::readDir("/proc/self/fd").value) {
        char target[4096];
        const std::string fdPath = "/proc/self/fd/" + e.name;
        const ssize_t n = readlink(fdPath.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<size_t>(n));
        if (t.rfind(dir + "/", 0) == 0 && t != p) tmp = fdPath;
      }
      ASSERT_FALSE(tmp.empty());
      EXPECT_GE(allocated(tmp), static_cast<long long>(kRoom)) << "reserved before the commit";
    }
    ASSERT_FALSE(f.commit());
    EXPECT_EQ(slurp(p), text);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), text.size());
    // Nothing past the text stays allocated (a block or two of slack).
    EXPECT_LT(allocated(p), static_cast<long long>(text.size()) + 65536) << text.size();
  }
  {
    // Dropped without a commit: no temporary file, reserved or not.
    platform::AtomicFile f;
    ASSERT_FALSE(f.open(p));
    f.reserve(kRoom);
  }
  EXPECT_EQ(countEntries(dir), 1);
  std::system(("rm -rf " + dir).c_str());
}

// Runs `work` in a child process that then dies of SIGKILL, as a process
// killed in the middle of its work would; true when it did.
template <class Work>
bool killedAfter(Work work) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    work();
    raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

// A draft shows nowhere in its folder, not even when the process that made
// it is killed; given to AtomicFile::open, it becomes the temporary file and
// its room is given back at the commit.
TEST(Platform, DraftFileBecomesTheTemporaryFile) {
  std::string dir = makeTempDir();
  std::unique_ptr<platform::DraftFile> draft = platform::DraftFile::create(dir);
  if (!draft) {
    std::system(("rm -rf " + dir).c_str());
    GTEST_SKIP() << "no unnamed files on this file system";
  }
  draft->reserveTo(size_t{4} << 20);
  EXPECT_EQ(countEntries(dir), 0);
  const std::string p = dir + "/linkIndex.json";
  platform::AtomicFile f;
  ASSERT_FALSE(f.open(p, draft.get()));
  EXPECT_EQ(countEntries(dir), 0);  // no name until the commit
  ASSERT_FALSE(f.write("the text"));
  ASSERT_FALSE(f.commit());
  EXPECT_EQ(slurp(p), "the text");
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 65536);
  draft.reset();  // it no longer holds the file
  EXPECT_EQ(slurp(p), "the text");
  EXPECT_EQ(countEntries(dir), 1);

  // A failed open leaves the draft to its owner, and the error is the one
  // without a draft.
  draft = platform::DraftFile::create(dir);
  ASSERT_TRUE(draft);
  ASSERT_EQ(mkdir((dir + "/folder.json").c_str(), 0755), 0);
  platform::AtomicFile g;
  EXPECT_EQ(g.open(dir + "/folder.json", draft.get()).message, "open " + dir + "/folder.json: is a directory");
  draft.reset();
  EXPECT_EQ(countEntries(dir), 2);

  EXPECT_TRUE(killedAfter([&] {
    std::unique_ptr<platform::DraftFile> d = platform::DraftFile::create(dir);
    if (d) d->reserveTo(size_t{1} << 20);
  }));
  EXPECT_EQ(countEntries(dir), 2);
  std::system(("rm -rf " + dir).c_str());
}

// Where the file system makes unnamed files, the text being written shows
// nowhere in the folder until the commit, so a process killed while writing
// leaves neither a temporary file nor part of an index; the file it was to
// replace stays as it was.
TEST(Platform, KilledWhileWritingLeavesNothing) {
  std::string dir = makeTempDir();
  if (!platform::DraftFile::create(dir)) {
    std::system(("rm -rf " + dir).c_str());
    GTEST_SKIP() << "no unnamed files on this file system";
  }
  const std::string p = dir + "/linkIndex.json";
  {
    platform::AtomicFile f;
    ASSERT_FALSE(f.open(p));
    ASSERT_FALSE(f.write("new file"));
    EXPECT_EQ(countEntries(dir), 0);
    ASSERT_FALSE(f.commit());
  }
  EXPECT_EQ(slurp(p), "new file");
  EXPECT_EQ(countEntries(dir), 1);

  EXPECT_TRUE(killedAfter([&] {
    platform::AtomicFile f;
    if (f.open(p) || f.write(std::string(size_t{1} << 20, 'x'))) _exit(1);
  }));
  EXPECT_EQ(countEntries(dir), 1);
  EXPECT_EQ(slurp(p), "new file");
  std::system(("rm -rf " + dir).c_str());
}

TEST(Platform, ReasonIsLowerCase) {
  EXPECT_EQ(platform::reason(EACCES), "permission denied");
  EXPECT_EQ(platform::reason(ENOENT), "no such file or directory");
}

}  // namespace

namespace {

// Files that report no size (as in /proc) are read to their end all the same.
TEST(Platform, ReadsFilesThatReportNoSize) {
  auto r = platform::readFile("/proc/self/maps");
  ASSERT_FALSE(r.err) << r.err.message;
  EXPECT_GT(r.value.size(), 4096u);
  EXPECT_EQ(r.value.back(), '\n');
  EXPECT_EQ(r.value.find('\0'), std::string::npos);
}

}  // namespace

namespace {

// One buffer serves file after file: each read gives exactly that file's
// bytes, whatever the buffer held, and the status of the file read.
TEST(Platform, ReadIntoReusedBuffer) {
  std::string dir = makeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string big(100000, 'b');
  std::ofstream(dir + "/big.md") << big;
  std::ofstream(dir + "/small.md") << "small";
  std::ofstream(dir + "/empty.md");
  ASSERT_EQ(symlink("small.md", (dir + "/link.md").c_str()), 0);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/small.md").c_str(), times, 0), 0);

  std::string buf;
  std::optional<platform::FileStatus> st;
  ASSERT_FALSE(platform::readFileInto(dir + "/big.md", buf, &st));
  EXPECT_EQ(buf, big);
  ASSERT_TRUE(st.has_value());
  ASSERT_FALSE(platform::readFileInto(dir + "/link.md", buf, &st));
  EXPECT_EQ(buf, "small");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->mtimeSec, 1234567890);
  EXPECT_EQ(st->mtimeNsec, 500);
  ASSERT_FALSE(platform::readFileInto(dir + "/empty.md", buf, &st));
  EXPECT_EQ(buf, "");
  Error e = platform::readFileInto(dir + "/missing.md", buf, &st);
  EXPECT_EQ(e.message, "open " + dir + "/missing.md: no such file or directory");
  EXPECT_FALSE(st.has_value());
  ASSERT_FALSE(platform::readFileInto("/proc/self/maps", buf, nullptr));
  EXPECT_GT(buf.size(), 4096u);
  EXPECT_EQ(buf.find('\0'), std::string::npos);
  std::system(("rm -rf " + dir).c_str());
}

// A note opened by its name within its folder reads as it does by its path,
// errors still name the path, and anything but one plain name goes by the
// path. The folder is the one opened, even once its path leads elsewhere.
TEST(Platform, ReadFileWithinItsFolder) {
  std::string dir = makeTempDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
  std::ofstream(dir + "/a/note.md") << "in a";
  ASSERT_EQ(symlink("note.md", (dir + "/a/link.md").c_str()), 0);
  std::unique_ptr<platform::Folder> folder = platform::Folder::open(dir + "/a");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(platform::Folder::open(dir + "/a/note.md"), nullptr);

  std::string buf;
  std::optional<platform::FileStatus> st;
  ASSERT_FALSE(platform::readFileInto(folder.get(), "note.md", dir + "/a/note.md", buf, &st));
  EXPECT_EQ(buf, "in a");
  EXPECT_TRUE(st.has_value());
  ASSERT_FALSE(platform::readFileInto(folder.get(), "link.md", dir + "/a/link.md", buf, nullptr));
  EXPECT_EQ(buf, "in a");
  Error e = platform::readFileInto(folder.get(), "gone.md", dir + "/a/gone.md", buf, &st);
  EXPECT_EQ(e.message, "open " + dir + "/a/gone.md: no such file or directory");
  EXPECT_FALSE(st.has_value());

  // The folder moves away and another takes its path.
  ASSERT_EQ(rename((dir + "/a").c_str(), (dir + "/b").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
  std::ofstream(dir + "/a/note.md") << "new a";
  ASSERT_FALSE(platform::readFileInto(folder.get(), "note.md", dir + "/a/note.md", buf, nullptr));
  EXPECT_EQ(buf, "in a");
  // A name with a slash, an empty name or no folder: the path is read.
  for (const std::string& name : {std::string("x/note.md"), std::string()}) {
    ASSERT_FALSE(platform::readFileInto(folder.get(), name, dir + "/a/note.md", buf, nullptr));
    EXPECT_EQ(buf, "new a");
  }
  ASSERT_FALSE(platform::readFileInto(nullptr, "note.md", dir + "/a/note.md", buf, nullptr));
  EXPECT_EQ(buf, "new a");
  // A path too long for the system fails as it would without the folder.
  const std::string longPath = dir + "/a/" + std::string(5000, 'x') + "/note.md";
  e = platform::readFileInto(folder.get(), "note.md", longPath, buf, nullptr);
  EXPECT_EQ(e.message, "open " + longPath + ": file name too long");
  std::system(("rm -rf " + dir).c_str());
}


// A read that is watched gives the same bytes and tells whether they had to
// come from the disk. A hint asks for a file only when it is not in memory,
// and the file then comes.
TEST(Platform, WatchedReadsAndHints) {
  std::string dir = makeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string big(100000, 'w');
  std::ofstream(dir + "/big.md") << big;
  std::ofstream(dir + "/small.md") << "small";
  std::string buf;
  platform::ReadWatch watch;
  for (const char* name : {"big.md", "small.md"}) {
    ASSERT_FALSE(platform::readFileInto(nullptr, "", dir + "/" + name, buf, nullptr, nullptr, &watch));
    EXPECT_EQ(buf, name[0] == 'b' ? big : "small");
    EXPECT_FALSE(watch.waited) << name;
    EXPECT_FALSE(platform::hintRead(nullptr, "", dir + "/" + name)) << name;
  }
  EXPECT_FALSE(platform::hintRead(nullptr, "", dir + "/missing.md"));
  // A file that reports no size is read to its end, on a file system that
  // may not tell whether a read would wait.
  platform::ReadWatch procWatch;
  ASSERT_FALSE(platform::readFileInto(nullptr, "", "/proc/self/maps", buf, nullptr, nullptr, &procWatch));
  EXPECT_GT(buf.size(), 4096u);
  EXPECT_EQ(buf.find('\0'), std::string::npos);
  EXPECT_FALSE(procWatch.waited);

  if (testutil::dropFromMemory(dir) < 2) {
    std::system(("rm -rf " + dir).c_str());
    GTEST_SKIP() << "files stay in memory here";
  }
  std::unique_ptr<platform::Folder> folder = platform::Folder::open(dir);
  ASSERT_NE(folder, nullptr);
  // A read that may not wait still starts the disk, and a disk that answers
  // at once (one the host keeps in its own memory) can be done before the
  // read looks again: then the bytes are there, and the read rightly says
  // it did not wait. So the files are dropped and tried again a few times;
  // a watch that never tells, or a hint never given or never followed,
  // fails every time.
  bool waited = false, hinted = false, came = false;
  for (int attempt = 0; attempt < 5 && !(waited && came); ++attempt) {
    if (attempt > 0 && testutil::dropFromMemory(dir) < 2) continue;
    if (!waited) {
      ASSERT_FALSE(platform::readFileInto(nullptr, "", dir + "/big.md", buf, nullptr, nullptr, &watch));
      EXPECT_EQ(buf, big);
      waited = watch.waited;
      watch.waited = false;
    }
    if (came) continue;
    hinted = platform::hintRead(folder.get(), "small.md", dir + "/small.md");
    // The file comes after the hint, before any later drop.
    for (int i = 0; hinted && i < 500 && !came; ++i) {
      came = testutil::firstPageInMemory(dir + "/small.md");
      if (!came) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(waited);
  EXPECT_TRUE(hinted);
  EXPECT_TRUE(came);
  std::system(("rm -rf " + dir).c_str());
}

// A file kept open by its hint is read from that descriptor, once: the read
// finds the bytes even after the file's name is gone, and a second read opens
// by the name again. A hint that cannot open its file keeps nothing.
TEST(Platform, HintKeepsTheFileForItsRead) {
  std::string dir = makeTempDir();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/note.md") << "kept";
  std::unique_ptr<platform::Folder> folder = platform::Folder::open(dir);
  ASSERT_NE(folder, nullptr);
  platform::OpenNote kept;
  platform::hintRead(folder.get(), "note.md", dir + "/note.md", &kept);
  ASSERT_TRUE(kept.isOpen());
  ASSERT_EQ(::unlink((dir + "/note.md").c_str()), 0);
  std::string buf;
  std::optional<platform::FileStatus> st;
  ASSERT_FALSE(platform::readFileInto(folder.get(), "note.md", dir + "/note.md", buf, &st, nullptr, nullptr, &kept));
  EXPECT_EQ(buf, "kept");
  EXPECT_TRUE(st.has_value());
  EXPECT_FALSE(kept.isOpen());
  Error e = platform::readFileInto(folder.get(), "note.md", dir + "/note.md", buf, nullptr, nullptr, nullptr, &kept);
  EXPECT_EQ(e.message, "open " + dir + "/note.md: no such file or directory");

  platform::OpenNote none;
  EXPECT_FALSE(platform::hintRead(folder.get(), "missing.md", dir + "/missing.md", &none));
  EXPECT_FALSE(none.isOpen());
  std::system(("rm -rf " + dir).c_str());
}

// The read of `path` into `buf` on a thread of its own, given `seconds` to
// finish: a read that hangs fails the test instead of holding it. The thread
// is let go then, and ends with the test program.
std::optional<Error> readWithin(int seconds, const std::string& path, std::string& buf) {
  auto done = std::make_shared<std::promise<std::pair<Error, std::string>>>();
  std::future<std::pair<Error, std::string>> result = done->get_future();
  std::thread([done, path] {
    std::string got;
    Error e = platform::readFileInto(path, got, nullptr);
    done->set_value({e, got});
  }).detach();
  if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return std::nullopt;
  auto [e, got] = result.get();
  buf = got;
  return e;
}

// A named pipe is read without waiting for a writer: with none it reads as
// empty, and what a writer sends is read to the end, however slowly it comes.
// A device is refused, not read (/dev/zero would never end; the end-to-end
// tests try that one).
TEST(Platform, ReadPipesAndDevices) {
  std::string dir = makeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string pipe = dir + "/pipe.md";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  std::string buf = "left over";
  std::optional<Error> e = readWithin(10, pipe, buf);
  ASSERT_TRUE(e.has_value()) << "reading a pipe with no writer hangs";
  EXPECT_FALSE(*e) << e->message;
  EXPECT_EQ(buf, "");

  // The writer holds the pipe open for writing before the read starts, and
  // sends its second part only once the read has had to wait for it.
  const int w = open(pipe.c_str(), O_RDWR);
  ASSERT_GE(w, 0);
  ASSERT_EQ(write(w, "first [a](b.md) ", 16), 16);
  std::thread writer([w] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(w, "second", 6), 6);
    close(w);
  });
  e = readWithin(10, pipe, buf);
  writer.join();
  ASSERT_TRUE(e.has_value()) << "reading a pipe with a writer hangs";
  EXPECT_FALSE(*e) << e->message;
  EXPECT_EQ(buf, "first [a](b.md) second");

  ASSERT_EQ(symlink("/dev/null", (dir + "/null.md").c_str()), 0);
  Error refused = platform::readFileInto(dir + "/null.md", buf, nullptr);
  EXPECT_EQ(refused.message, "read " + dir + "/null.md: is a device");
  EXPECT_EQ(buf, "");
  std::system(("rm -rf " + dir).c_str());
}

// The flags /proc/self/smaps gives the mapping that holds `addr` ("rd wr mr
// mw me ac sd", "hg" where huge pages were asked for); empty when none does.
std::string mappingFlags(const void* addr) {
  const auto at = reinterpret_cast<uintptr_t>(addr);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
      inside = at >= from && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

// A worker's heap asks for huge pages once the thread advises it; the rest of
// the process's memory does not.
TEST(Platform, ThreadHeapAsksForHugePages) {
  if (testutil::sanitized()) GTEST_SKIP() << "a sanitizer's allocator keeps no heap a thread";
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no huge pages";
  const platform::HugeHeap heap;
  std::string before, after;
  std::thread([&] {
    std::unique_ptr<char[]> block(new char[1000]);
    before = mappingFlags(block.get());
    heap.adviseThreadHeap();
    after = mappingFlags(block.get());
  }).join();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(before.find(" hg "), std::string::npos) << before;
  EXPECT_NE(after.find(" hg "), std::string::npos) << after;
  // The main thread's blocks come from the main heap, which is left as it is.
  std::unique_ptr<char[]> mine(new char[1000]);
  const std::string mainBefore = mappingFlags(mine.get());
  heap.adviseThreadHeap();
  EXPECT_EQ(mappingFlags(mine.get()), mainBefore);
}

// The CPU quota of the process's control groups, read from a tree of group
// files made here and named by texts in the form of /proc/self/mountinfo and
// /proc/self/cgroup.
TEST(Platform, CpuQuotaOfTheControlGroups) {
  struct File {
    const char* path;  // under the scratch folder
    const char* text;
  };
  const struct {
    const char* name;
    std::vector<File> files;
    const char* mountinfo;  // "@" stands for the scratch folder
    const char* cgroups;
    size_t want;
  } cases[] = {
      {"no quota", {{"u/a/cpu.max", "max 100000\n"}},
       "30 1 0:26 / @/u rw - cgroup2 cgroup2 rw\n", "0::/a\n", SIZE_MAX},
      {"own quota, rounded up", {{"u/a/cpu.max", "250000 100000\n"}},
       "30 1 0:26 / @/u rw - cgroup2 cgroup2 rw\n", "0::/a\n", 3},
      {"less than one processor gives one", {{"u/a/cpu.max", "20000 100000\n"}},
       "30 1 0:26 / @/u rw - cgroup2 cgroup2 rw\n", "0::/a\n", 1},
      {"a group above is tighter", {{"u/a/cpu.max", "200000 100000\n"}, {"u/a/b/c/cpu.max", "max 100000\n"}},
       "30 1 0:26 / @/u rw shared:1 - cgroup2 cgroup2 rw,nsdelegate\n", "0::/a/b/c\n", 2},
      {"the namespace's root group", {{"u/cpu.max", "400000 100000\n"}},
       "30 1 0:26 / @/u/ rw - cgroup2 cgroup2 rw\n", "0::/\n", 4},
      {"older hierarchy, mounted from a group of its own",
       {{"c/x/cpu.cfs_quota_us", "150000\n"}, {"c/x/cpu.cfs_period_us", "100000\n"},
        {"c/cpu.cfs_quota_us", "-1\n"}, {"c/cpu.cfs_period_us", "100000\n"}},
       "40 1 0:30 /docker @/c rw - cgroup cgroup rw,cpu,cpuacct\n", "5:cpuacct,cpu:/docker/x\n", 2},
      {"older hierarchy, group outside the mount's root",
       {{"c/x/cpu.cfs_quota_us", "150000\n"}, {"c/x/cpu.cfs_period_us", "100000\n"}},
       "40 1 0:30 /docker @/c rw - cgroup cgroup rw,cpu\n", "5:cpu:/dockerx/x\n", SIZE_MAX},
      {"older hierarchy without the cpu controller",
       {{"c/x/cpu.cfs_quota_us", "150000\n"}, {"c/x/cpu.cfs_period_us", "100000\n"}},
       "40 1 0:30 / @/c rw - cgroup cgroup rw,cpuacct\n", "5:cpuacct:/x\n", SIZE_MAX},
      {"both hierarchies, the tighter wins",
       {{"u/a/cpu.max", "600000 100000\n"}, {"c/a/cpu.cfs_quota_us", "300000\n"},
        {"c/a/cpu.cfs_period_us", "100000\n"}},
       "30 1 0:26 / @/u rw - cgroup2 cgroup2 rw\n40 1 0:30 / @/c rw - cgroup cgroup rw,cpu\n",
       "5:cpu:/a\n0::/a\n", 3},
      {"a mount point with a space", {{"m u/a/cpu.max", "100000 50000\n"}},
       "30 1 0:26 / @/m\\040u rw - cgroup2 cgroup2 rw\n", "0::/a\n", 2},
      {"a group outside the namespace", {{"u/cpu.max", "100000 100000\n"}, {"x/cpu.max", "100000 100000\n"}},
       "30 1 0:26 / @/u rw - cgroup2 cgroup2 rw\n", "0::/../x\n", SIZE_MAX},
      {"unreadable texts are no quota",
       {{"u/a/cpu.max", "lots 100000\n"}, {"u/cpu.max", "100000 0\n"}},
       "30 1 0:26 / @/u rw - cgroup2 cgroup2 rw\nnot a mount line\n", "0::/a\nbroken\n", SIZE_MAX},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const File& f : c.files) {
      const std::filesystem::path p = dir.path + "/" + f.path;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p) << f.text;
    }
    std::string mountinfo = c.mountinfo;
    for (size_t at; (at = mountinfo.find('@')) != std::string::npos;) mountinfo.replace(at, 1, dir.path);
    EXPECT_EQ(platform::cpuQuotaProcessors(mountinfo, c.cgroups), c.want) << c.name;
  }
  // The process's own groups give a number or none, never zero.
  EXPECT_GE(platform::cpuQuotaProcessors(), 1u);
}

}  // namespace
