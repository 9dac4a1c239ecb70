/*
 * Both clocks build on now_seconds(); the movable one keeps only an atomic offset, so time goes on
 * running after set().
 */
#include "app/clock.hpp"

#include "common/util.hpp"

namespace lumora::service {

int64_t SystemClock::now() const { return now_seconds(); }

int64_t MovableClock::now() const { return now_seconds() + offset_.load(); }

void MovableClock::set(int64_t unix_seconds) { offset_ = unix_seconds - now_seconds(); }

}  // namespace lumora::service
