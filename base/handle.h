// One move-only owner for every kind of handle a port hands out. The port that
// opened a handle closes it, also on error paths.
#pragma once
#include <cstdint>
#include <utility>

namespace zorva {

using RawHandle = uintptr_t;

template <class Port, RawHandle Invalid, void (Port::*Close)(RawHandle)>
class ScopedHandle {
 public:
  ScopedHandle() = default;
  ScopedHandle(Port* port, RawHandle h) : port_(port), h_(h) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& o) noexcept : port_(o.port_), h_(o.release()) {}
  ScopedHandle& operator=(ScopedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      port_ = o.port_;
      h_ = o.release();
    }
    return *this;
  }
  ~ScopedHandle() { reset(); }

  bool valid() const { return h_ != Invalid; }
  RawHandle get() const { return h_; }
  RawHandle release() { return std::exchange(h_, Invalid); }
  void reset() {
    if (h_ != Invalid && port_) (port_->*Close)(h_);
    h_ = Invalid;
  }

 private:
  Port* port_ = nullptr;
  RawHandle h_ = Invalid;
};

}  // namespace zorva
