// CFRef: the owner of one Core Foundation reference, the ScopedRef holder
// with Core Foundation's counting. Move-only: a second owner is made with
// CFRef::retain, never by a copy that would hide the retain.
#pragma once

#include "ScopedRef.h"
#include "Services.h"

namespace corvane {

template <typename T>
struct CFRefTraits {
  using Ref = T;
  using AnyRef = CFTypeRef;
  static Ref retain(Ref ref) { return static_cast<Ref>(CFRetain(ref)); }
  static void release(Ref ref) { CFRelease(ref); }
  static constexpr bool kCopyRetains = false;
};

template <typename T = CFTypeRef>
using CFRef = ScopedRef<CFRefTraits<T>>;

}  // namespace corvane
