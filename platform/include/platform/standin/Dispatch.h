// libdispatch declarations for systems without it: the function-pointer form
// of dispatch_after on the main queue, which is all the native code uses.
// The shapes are the SDK's in C++: queues are a hierarchy of opaque object
// types (the main queue converts to a plain queue, not the other way round),
// and the functions cannot throw, so they are noexcept.
// scripts/compare-declarations.js checks that name by name against the SDK.
#pragma once

#ifndef __cplusplus
#error "The platform stand-in declarations are C++ declarations"
#endif

#include <stdint.h>

extern "C" {

// ---- Objects and queues ----------------------------------------------------

// Never constructed, copied or destroyed by C++ code: only pointers to these
// types exist, and they are compatible along the hierarchy.
typedef struct dispatch_object_s {
 private:
  dispatch_object_s();
  ~dispatch_object_s();
  dispatch_object_s(const dispatch_object_s&);
  void operator=(const dispatch_object_s&);
}* dispatch_object_t;

typedef struct dispatch_queue_s : public dispatch_object_s {}* dispatch_queue_t;
typedef struct dispatch_queue_serial_s : public dispatch_queue_s {}* dispatch_queue_serial_t;
typedef struct dispatch_queue_main_s : public dispatch_queue_serial_s {}* dispatch_queue_main_t;

typedef void (*dispatch_function_t)(void* context);

dispatch_queue_main_t dispatch_get_main_queue(void) noexcept;

// ---- Time ------------------------------------------------------------------

typedef uint64_t dispatch_time_t;

#define DISPATCH_TIME_NOW (0ull)
#define NSEC_PER_MSEC 1000000ull

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) noexcept;

// ---- Deferred work ---------------------------------------------------------

void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context, dispatch_function_t work) noexcept;

}  // extern "C"
