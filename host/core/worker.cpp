#include "core/worker.hpp"

namespace lumora::host {

void Worker::post(std::function<void()> task) {
  std::lock_guard guard(lock_);
  if (stopped_) return;
  tasks_.push_back(std::move(task));
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_one();
}

void Worker::stop() {
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    tasks_.clear();
  }
  wake_.notify_one();
  // A task may stop its own worker; it cannot join itself, and the thread ends after it.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Worker::stopping() {
  std::lock_guard guard(lock_);
  return stopped_;
}

void Worker::run() {
  std::unique_lock guard(lock_);
  while (true) {
    wake_.wait(guard, [this] { return stopped_ || !tasks_.empty(); });
    if (stopped_) return;
    {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      guard.unlock();
      task();
    }  // its captures are released before the lock is taken again
    guard.lock();
  }
}

}  // namespace lumora::host
