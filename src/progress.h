// Progress lines on standard output, buffered.
//
// Text is held back only briefly: it is flushed when the buffer fills, once
// it has waited 100 ms (a watching thread sees to that even while the run
// waits on a slow read), before anything that may abort, and at the end of
// the run, so a person watching sees a long run move.
#pragma once
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class Progress {
 public:
  /// Writes to file descriptor `fd` (1 for standard output).
  explicit Progress(int fd = 1);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Adds text; one thread writes, in order.
  void write(std::string_view s);
  /// Writes out everything held back.
  void flush();
  /// Flushes if the text held back is 100 ms old, where no watching thread
  /// does it (the system refused one).
  void maybeFlush();

 private:
  void watch();

  int fd_;
  std::mutex sending_;  // held while text goes out, so that flushes keep their order
  std::mutex mu_;       // guards what follows
  std::condition_variable cv_;
  std::string buf_;
  std::string outgoing_;     // the text being written out, swapped with buf_
  int64_t heldSince_ = 0;    // when the oldest text held back was added
  bool stop_ = false;
  pthread_t watcher_{};
  bool watching_ = false;
};
