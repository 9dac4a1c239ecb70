// The one place the service reads the time. Rules never read it themselves: they take
// `now` from the route that calls them, which reads it here.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumora::service {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now() const = 0;  // Unix seconds
};

class SystemClock final : public Clock {
 public:
  int64_t now() const override;
};

// The system's time moved by an offset that can be set while running. Only the test
// build of the service uses it, to reach the next day without waiting for it.
class MovableClock final : public Clock {
 public:
  int64_t now() const override;
  void set(int64_t unix_seconds);
  void advance(int64_t seconds) { offset_ += seconds; }

 private:
  std::atomic<int64_t> offset_{0};
};

}  // namespace lumora::service
