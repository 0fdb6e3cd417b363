// libFuzzer entry point on the scenario driver: the input bytes are decoded
// into steps (17 bytes each) and played; a failed invariant aborts, so
// libFuzzer keeps the input. Switches come from CORVANE_FUZZ_SWITCHES, a
// comma-separated list of names (or "all").
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Driver.h"
#include "Scenario.h"
#include "Switches.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* list = std::getenv("CORVANE_FUZZ_SWITCHES")) {
    std::stringstream names(list);
    for (std::string name; std::getline(names, name, ',');)
      if (!name.empty() && !corvane::fuzz::setSwitch(name, true)) {
        std::fprintf(stderr, "CORVANE_FUZZ_SWITCHES: unknown switch %s\n", name.c_str());
        std::exit(2);
      }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Outcome outcome = corvane::fuzz::runScenario(corvane::fuzz::decode(data, size));
  if (!outcome.ok) {
    std::fprintf(stderr, "invariant %s: %s\n", outcome.invariant.c_str(), outcome.detail.c_str());
    std::abort();
  }
  return 0;
}
