// Progress lines on standard output, buffered.
//
// Text is held back only briefly: it is flushed when the buffer fills, when
// 100 ms have passed since the last flush, before anything that may abort,
// and at the end of the run, so a person watching sees a long run move.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class Progress {
 public:
  /// Writes to file descriptor `fd` (1 for standard output).
  explicit Progress(int fd = 1);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void write(std::string_view s);
  /// Writes out everything held back.
  void flush();
  /// Flushes if the buffer is large or the last flush is 100 ms old.
  void maybeFlush();

 private:
  int fd_;
  std::string buf_;
  int64_t lastFlush_;
};
