// Threads the tool can do without. Every thread it starts only shares out
// work the calling thread could do itself, so where the system refuses one
// (a limit on processes, say), the work runs there instead and the result is
// the same.
#pragma once
#include <system_error>
#include <thread>
#include <utility>

/// `fn` started on a thread of its own, or a thread that is not joinable
/// when the system refuses one; `fn` has not run then.
template <class Fn>
std::thread startThread(Fn&& fn) {
  try {
    return std::thread(std::forward<Fn>(fn));
  } catch (const std::system_error&) {
    return std::thread();
  }
}
