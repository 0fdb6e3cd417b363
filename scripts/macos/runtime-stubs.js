// The text stubs (.tbd) of the C library and the C++ runtime, for SDKs that
// ship none of their own (a trimmed SDK). They are kept here as text and
// written into the check's work directory when it runs, so the repository
// holds no file that could pass for part of an SDK. Each lists by name what
// the module takes from that library, so those symbols bind to it as in a
// build on a Mac instead of being looked up in whatever the host has loaded.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const STUBS = {
  'libSystem.tbd': `--- !tapi-tbd
# The C library symbols the module takes from libSystem, for SDKs that ship
# no libSystem stub of their own (a trimmed SDK). Written here by name, from
# what the module uses: the C library, libdispatch, blocks, unwinding and the
# stack protector, all of which libSystem.B.dylib re-exports. With it they
# bind to libSystem like the frameworks' symbols bind to their frameworks,
# instead of being looked up in whatever the host has loaded. The check fails
# on any symbol of the module that is found neither here nor in the SDK: add
# a name only after confirming libSystem exports it on macOS 10.15 and later.
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '/usr/lib/libSystem.B.dylib'
current-version: 1
compatibility-version: 1
exports:
  - targets:         [ x86_64-macos, arm64-macos ]
    symbols:         [
      # the dynamic linker's lazy binding helper
      dyld_stub_binder,
      # C library
      _bzero, ___bzero, _getenv, _getpid, _llround, _memchr, _memcmp, _memcpy, _memmove,
      _snprintf, _strcmp, _strlen,
      # C++ static destructors and the stack protector (libsystem_c)
      ___cxa_atexit, ___stack_chk_fail, ___stack_chk_guard,
      # unwinding (libunwind)
      __Unwind_Resume,
      # blocks and libdispatch
      __NSConcreteGlobalBlock, __NSConcreteStackBlock,
      __dispatch_main_q, _dispatch_after, _dispatch_after_f, _dispatch_time ]
...
`,
  'libc++.tbd': `--- !tapi-tbd
# The C++ runtime symbols the module takes from libc++ (which re-exports
# libc++abi), for SDKs that ship no libc++ stub of their own (a trimmed SDK).
# Written here by name, from what the module uses, so they bind to
# /usr/lib/libc++.1.dylib as in a build on a Mac. The check fails on any
# symbol of the module found neither here nor in the SDK: add a name only
# after confirming the system libc++ exports it on macOS 10.15 and later.
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '/usr/lib/libc++.1.dylib'
current-version: 1
compatibility-version: 1
exports:
  - targets:         [ x86_64-macos, arm64-macos ]
    symbols:         [
      # operator new and delete
      __Znwm, __Znam, __ZdlPv, __ZdaPv,
      # exceptions and static initialisation (libc++abi)
      ___cxa_allocate_exception, ___cxa_free_exception, ___cxa_throw, ___cxa_begin_catch,
      ___cxa_end_catch, ___cxa_guard_acquire, ___cxa_guard_release, ___cxa_guard_abort,
      ___gxx_personality_v0, __ZSt9terminatev,
      # run-time type information (libc++abi)
      __ZTVN10__cxxabiv117__class_type_infoE, __ZTVN10__cxxabiv120__si_class_type_infoE,
      __ZTVN10__cxxabiv121__vmi_class_type_infoE,
      # standard exceptions
      __ZNKSt9exception4whatEv, __ZNSt9exceptionD2Ev, __ZTISt9exception,
      __ZNSt11logic_errorC2EPKc, __ZNSt12length_errorD1Ev, __ZTISt12length_error, __ZTVSt12length_error,
      __ZNSt20bad_array_new_lengthC1Ev, __ZNSt20bad_array_new_lengthD1Ev, __ZTISt20bad_array_new_length,
      # std::string, std::to_string
      __ZNSt3__112basic_stringIcNS_11char_traitsIcEENS_9allocatorIcEEE6appendEPKcm,
      __ZNSt3__112basic_stringIcNS_11char_traitsIcEENS_9allocatorIcEEE6appendEmc,
      __ZNSt3__112basic_stringIcNS_11char_traitsIcEENS_9allocatorIcEEE7reserveEm,
      __ZNSt3__112basic_stringIcNS_11char_traitsIcEENS_9allocatorIcEEE9push_backEc,
      __ZNSt3__112basic_stringIcNS_11char_traitsIcEENS_9allocatorIcEEED1Ev,
      __ZNSt3__112basic_stringIcNS_11char_traitsIcEENS_9allocatorIcEEEaSERKS5_, 
      __ZNSt3__19to_stringEi,
      # std::shared_ptr and std::weak_ptr
      __ZNKSt3__119__shared_weak_count13__get_deleterERKSt9type_info,
      __ZNSt3__119__shared_weak_count14__release_weakEv, __ZNSt3__119__shared_weak_count4lockEv,
      __ZNSt3__119__shared_weak_countD2Ev, __ZTINSt3__119__shared_weak_countE,
      # std::mutex
      __ZNSt3__15mutex4lockEv, __ZNSt3__15mutex6unlockEv, __ZNSt3__15mutexD1Ev,
      # std::recursive_mutex (libc++'s mutex.cpp, in every system libc++)
      __ZNSt3__115recursive_mutex4lockEv, __ZNSt3__115recursive_mutex6unlockEv,
      __ZNSt3__115recursive_mutexC1Ev ]
...
`,
};

// Writes every stub into dir; returns dir.
function writeRuntimeStubs(dir) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, text] of Object.entries(STUBS)) fs.writeFileSync(path.join(dir, name), text);
  return dir;
}

module.exports = { STUBS, writeRuntimeStubs };
