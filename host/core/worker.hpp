#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumora::host {

// One background thread that runs posted tasks in order. The owner stops it before anything the
// tasks refer to goes away, so no task outlives the host.
class Worker {
 public:
  Worker() = default;
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Queues `task`; the thread starts with the first one. Dropped once stopped.
  void post(std::function<void()> task);
  // Waits for the running task, drops the queued ones and joins. Later posts are dropped.
  void stop();
  // True from the moment stop() has begun.
  bool stopping();

 private:
  void run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace lumora::host
