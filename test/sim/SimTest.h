// Shared fixture of the desktop's own tests: an empty desktop per test, log
// echo off, and every object a test makes released by its end.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

inline std::string text(CFStringRef s) {
  CFIndex n = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string buf(static_cast<size_t>(n), '\0');
  if (!CFStringGetCString(s, buf.data(), n, kCFStringEncodingUTF8)) return "<unreadable>";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

}  // namespace corvane::sim::testing
