#pragma once

#include <glib-object.h>

#include <utility>

namespace lumora::host {

// Owns one reference to a GLib object or boxed value and drops it with `Unref`, on every path.
template <typename T, auto Unref>
class GHandle {
 public:
  GHandle() = default;
  // Takes over a reference the caller owns (a *_new result, a transfer-full return).
  explicit GHandle(T* adopted) : ptr_(adopted) {}
  ~GHandle() { reset(); }
  GHandle(GHandle&& other) noexcept : ptr_(other.release()) {}
  GHandle& operator=(GHandle&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = other.release();
    }
    return *this;
  }
  GHandle(const GHandle&) = delete;
  GHandle& operator=(const GHandle&) = delete;

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Hands the reference to the caller.
  T* release() { return std::exchange(ptr_, nullptr); }
  void reset(T* adopted = nullptr) {
    if (ptr_) Unref(ptr_);
    ptr_ = adopted;
  }
  // For out-parameters such as GError**: the handle adopts what is written there.
  T** out() {
    reset();
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

inline void unref_object(gpointer object) { g_object_unref(object); }

template <typename T>
using GObjectPtr = GHandle<T, unref_object>;
using GErrorPtr = GHandle<GError, g_error_free>;

}  // namespace lumora::host
