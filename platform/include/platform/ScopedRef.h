// ScopedRef: the one owner type for counted references, Core Foundation
// (CFRef, CFRef.h) and Objective-C (ObjcRef, AppKit.h) alike. It holds null or
// exactly one reference and gives it up exactly once; reset() nulls the holder
// in the same step as the release, so a member is never left dangling.
//
// What differs between the two kinds lives in a traits type:
//   using Ref = ...;              // the reference type held
//   using AnyRef = ...;           // the kind's generic reference (CFTypeRef, id)
//   static Ref retain(Ref);       // a new reference on a non-null object
//   static void release(Ref);     // gives one up
//   static constexpr bool kCopyRetains;  // whether copying the holder retains
// A CF reference is only ever copied by an explicit retain(); an Objective-C
// one copies like a strong pointer under ARC.
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>

namespace corvane {

template <typename Traits>
class ScopedRef {
 public:
  using Ref = typename Traits::Ref;
  using AnyRef = typename Traits::AnyRef;

  ScopedRef() = default;
  ScopedRef(std::nullptr_t) {}

  // Takes over a reference the caller owns (+1: from a Create or Copy call).
  static ScopedRef adopt(Ref ref) {
    ScopedRef r;
    r._ref = ref;
    return r;
  }
  // Takes a reference of its own on a borrowed object.
  static ScopedRef retain(Ref ref) { return adopt(retained(ref)); }

  ScopedRef(const ScopedRef& other)
    requires Traits::kCopyRetains
      : _ref(retained(other._ref)) {}
  ScopedRef& operator=(const ScopedRef& other)
    requires Traits::kCopyRetains
  {
    // Retained before the old one goes, so assigning a holder to itself (or
    // to one that holds the same object) keeps the object alive.
    Ref kept = retained(other._ref);
    reset();
    _ref = kept;
    return *this;
  }
  ScopedRef(ScopedRef&& other) noexcept : _ref(std::exchange(other._ref, nullptr)) {}
  ScopedRef& operator=(ScopedRef&& other) noexcept {
    if (this != &other) {
      reset();
      _ref = std::exchange(other._ref, nullptr);
    }
    return *this;
  }
  ~ScopedRef() { reset(); }

  void reset() {
    if (Ref ref = std::exchange(_ref, nullptr)) Traits::release(ref);
  }

  // Out-parameter for Copy/Create calls, which write their +1 reference
  // straight into the holder. The holder must be empty: whatever it held
  // would be overwritten by the call, so handing a full one is a fault at the
  // call site. A build without assertions still releases it rather than leak.
  Ref* InitializeInto() {
    assert(!_ref && "InitializeInto() on a holder that still holds a reference");
    reset();
    return &_ref;
  }
  // The same for calls whose out-parameter is the kind's generic reference.
  AnyRef* InitializeIntoTypeRef() { return reinterpret_cast<AnyRef*>(InitializeInto()); }

  // Gives up ownership without releasing: the caller now owns the reference.
  [[nodiscard]] Ref release() { return std::exchange(_ref, nullptr); }

  Ref get() const { return _ref; }
  explicit operator bool() const { return _ref != nullptr; }

  // The held object as another type of the same kind, borrowed. Check its
  // type first.
  template <typename U>
  U as() const {
    return static_cast<U>(_ref);
  }

 private:
  static Ref retained(Ref ref) { return ref ? Traits::retain(ref) : nullptr; }

  Ref _ref = nullptr;
};

}  // namespace corvane
