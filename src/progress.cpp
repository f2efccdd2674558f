#include "progress.h"

#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace {
constexpr size_t kFlushBytes = 1 << 16;
constexpr int64_t kFlushNanos = 100'000'000;
}  // namespace

Progress::Progress(int fd) : fd_(fd), lastFlush_(platform::monotonicNanos()) {
  buf_.reserve(kFlushBytes * 2);
}

Progress::~Progress() { flush(); }

void Progress::write(std::string_view s) {
  buf_.append(s);
  if (buf_.size() >= kFlushBytes) flush();
}

void Progress::maybeFlush() {
  if (buf_.empty()) return;
  if (buf_.size() >= kFlushBytes || platform::monotonicNanos() - lastFlush_ >= kFlushNanos) flush();
}

void Progress::flush() {
  const char* p = buf_.data();
  size_t left = buf_.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Standard output is gone (a closed pipe): progress is not the
      // product, so the run goes on without it.
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  buf_.clear();
  lastFlush_ = platform::monotonicNanos();
}
