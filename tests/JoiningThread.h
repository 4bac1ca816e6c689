// A thread that is asked to stop and joined when it goes out of scope.
//
// A failed ASSERT_* returns from the test body at once; a plain std::thread
// still joinable at that point calls std::terminate and takes the whole run
// (every later test of a shuffled run) with it. The body may take the stop
// flag, which is set before the join, so a loop that runs until told to stop
// ends on every path.
#pragma once

#include <atomic>
#include <thread>
#include <type_traits>
#include <utility>

namespace testsupport {

class JoiningThread {
 public:
  template <class Body>
  explicit JoiningThread(Body&& body) : m_thread(Start(std::forward<Body>(body))) {}
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;
  ~JoiningThread() {
    RequestStop();
    Join();
  }

  void RequestStop() { m_bStop = true; }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  template <class Body>
  std::thread Start(Body&& body) {
    if constexpr (std::is_invocable_v<Body&, const std::atomic<bool>&>) {
      return std::thread([this, b = std::forward<Body>(body)]() mutable { b(m_bStop); });
    } else {
      return std::thread(std::forward<Body>(body));
    }
  }

  std::atomic<bool> m_bStop{false};  // declared first: set up before the thread starts
  std::thread m_thread;
};

}  // namespace testsupport
