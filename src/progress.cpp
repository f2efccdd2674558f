#include "progress.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform.h"

namespace {
constexpr size_t kFlushBytes = 1 << 16;
constexpr int64_t kFlushNanos = 100'000'000;
}  // namespace

Progress::Progress(int fd) : fd_(fd) {
  buf_.reserve(kFlushBytes * 2);
  outgoing_.reserve(kFlushBytes * 2);
  // The watcher needs next to no stack; a small one keeps it from taking
  // address space that a run under a limit on it needs for its notes.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, 128 * 1024);
    auto body = [](void* self) -> void* {
      static_cast<Progress*>(self)->watch();
      return nullptr;
    };
    // Where the system gives no thread, maybeFlush() keeps the time instead.
    watching_ = pthread_create(&watcher_, &attr, body, this) == 0;
    pthread_attr_destroy(&attr);
  }
}

Progress::~Progress() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  if (watching_) pthread_join(watcher_, nullptr);
  flush();
}

void Progress::write(std::string_view s) {
  bool wake = false, full = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (buf_.empty()) {
      heldSince_ = platform::monotonicNanos();
      wake = true;
    }
    buf_.append(s);
    full = buf_.size() >= kFlushBytes;
  }
  if (full) {
    flush();
  } else if (wake) {
    // The watcher sleeps while nothing is held; from now on it keeps time.
    cv_.notify_one();
  }
}

void Progress::maybeFlush() {
  if (watching_) return;
  bool due;
  {
    std::lock_guard<std::mutex> lk(mu_);
    due = !buf_.empty() && platform::monotonicNanos() - heldSince_ >= kFlushNanos;
  }
  if (due) flush();
}

void Progress::flush() {
  // The text is taken out under the lock and written without it, so that the
  // writing thread never waits for a slow standard output it does not fill.
  std::lock_guard<std::mutex> send(sending_);
  {
    std::lock_guard<std::mutex> lk(mu_);
    buf_.swap(outgoing_);
  }
  const char* p = outgoing_.data();
  size_t left = outgoing_.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Standard output is gone (a closed pipe, where whoever started the
      // run ignores SIGPIPE; otherwise the signal has ended the run, as for
      // any program writing to a closed pipe): progress is not the product,
      // so the run goes on without it.
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  outgoing_.clear();
}

void Progress::watch() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stop_) {
    if (buf_.empty()) {
      cv_.wait(lk);
      continue;
    }
    const int64_t due = heldSince_ + kFlushNanos;
    const int64_t now = platform::monotonicNanos();
    if (now < due) {
      cv_.wait_for(lk, std::chrono::nanoseconds(due - now));
      continue;
    }
    lk.unlock();
    flush();
    lk.lock();
  }
}
