// Shared fixture of the desktop's own tests: an empty desktop per test, log
// echo off, and every object a test makes released by its end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Tests name only the fields that matter with designated initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "corvane/sim/Desktop.h"
#include "platform/AppKit.h"
#include "platform/CFRef.h"
#include "platform/Log.h"
#include "platform/Services.h"

namespace corvane::sim::testing {

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    reset();
    setLogEcho(false);
    _liveAtStart = liveObjectsByType();
  }
  void TearDown() override { EXPECT_EQ(liveObjectsByType(), _liveAtStart) << "objects leaked or over-released"; }

  long atStart(const std::string& type) const {
    auto it = _liveAtStart.find(type);
    return it == _liveAtStart.end() ? 0 : it->second;
  }

  std::map<std::string, long> _liveAtStart;
};

// A desktop test that queues named pieces of work on the main queue
// (dispatch_after_f) and reads back the names in the order they ran.
class QueueTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    running() = &ran;
  }
  void TearDown() override {
    running() = nullptr;
    SimTest::TearDown();
  }
  void after(double ms, const char* name) {
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(ms * NSEC_PER_MSEC)),
                     dispatch_get_main_queue(), const_cast<char*>(name), runNamed);
  }
  // The work function: its context is the name.
  static void runNamed(void* name) { running()->push_back(static_cast<const char*>(name)); }

  std::vector<std::string> ran;

 private:
  static std::vector<std::string>*& running() {
    static std::vector<std::string>* list = nullptr;
    return list;
  }
};

inline std::string text(CFStringRef s) {
  CFIndex n = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string buf(static_cast<size_t>(n), '\0');
  if (!CFStringGetCString(s, buf.data(), n, kCFStringEncodingUTF8)) return "<unreadable>";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

}  // namespace corvane::sim::testing
