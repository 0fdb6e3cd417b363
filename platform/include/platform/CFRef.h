// CFRef: the one owner type for Core Foundation references. It holds null or
// exactly one reference and releases it exactly once; reset() nulls the holder
// in the same step as the release, so a member is never left dangling.
#pragma once

#include <utility>

#include "Services.h"

namespace corvane {

template <typename T = CFTypeRef>
class CFRef {
 public:
  CFRef() = default;
  CFRef(std::nullptr_t) {}

  // Takes over a +1 reference (from a Create or Copy call).
  static CFRef adopt(T ref) {
    CFRef r;
    r._ref = ref;
    return r;
  }
  // Takes a reference of its own on a borrowed object.
  static CFRef retain(T ref) { return adopt(ref ? static_cast<T>(CFRetain(ref)) : nullptr); }

  CFRef(const CFRef&) = delete;
  CFRef& operator=(const CFRef&) = delete;
  CFRef(CFRef&& other) noexcept : _ref(std::exchange(other._ref, nullptr)) {}
  CFRef& operator=(CFRef&& other) noexcept {
    if (this != &other) {
      reset();
      _ref = std::exchange(other._ref, nullptr);
    }
    return *this;
  }
  ~CFRef() { reset(); }

  void reset() {
    if (T ref = std::exchange(_ref, nullptr)) CFRelease(ref);
  }

  // Out-parameter for Copy/Create calls: releases what was held, then lets the
  // call write its +1 reference straight into the holder.
  T* InitializeInto() {
    reset();
    return &_ref;
  }
  // The same for calls whose out-parameter is a CFTypeRef*.
  CFTypeRef* InitializeIntoTypeRef() {
    reset();
    return reinterpret_cast<CFTypeRef*>(&_ref);
  }

  // Gives up ownership without releasing.
  T release() { return std::exchange(_ref, nullptr); }

  T get() const { return _ref; }
  explicit operator bool() const { return _ref != nullptr; }

  // The held object as another CF type, borrowed. Check CFGetTypeID first.
  template <typename U>
  U as() const {
    return static_cast<U>(_ref);
  }

 private:
  T _ref = nullptr;
};

}  // namespace corvane
