// Recognising browsers and fields inside web content.
#include <array>
#include <string_view>
#include <utility>

#include "mac/Helpers.h"
#include "mac/MacNativeInterface.h"
#include "platform/CFRef.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 9> kBrowserBundleIds = {
    "com.apple.Safari",
    "com.google.Chrome",
    "com.google.Chrome.canary",
    "com.brave.Browser",
    "com.microsoft.edgemac",
    "com.operasoftware.Opera",
    "company.thebrowser.Browser",
    "org.mozilla.firefox",
    "org.mozilla.firefoxdeveloperedition",
};

}  // namespace

bool isBrowserBundleId(const std::string& bundleId) {
  for (std::string_view known : kBrowserBundleIds)
    if (bundleId == known) return true;
  return false;
}

bool MacNativeInterface::isBrowserPid(pid_t pid) const {
  platform::RunningApplication app = platform::RunningApplication::withProcessIdentifier(pid);
  if (!app) return false;
  CFStringRef bundleId = app.bundleIdentifier();
  if (!bundleId) return false;
  return isBrowserBundleId(CFStringToStd(bundleId));
}

bool hasWebAreaAncestor(AXUIElementRef element) {
  if (!element) return false;
  CFRef<AXUIElementRef> held = CFRef<AXUIElementRef>::retain(element);
  // An application may report a cycle of parents; the bound keeps such a
  // tree from holding the main thread forever. No real tree is this deep.
  for (int depth = 0; depth < kMaxAncestorDepth; ++depth) {
    CFRef<AXUIElementRef> parent = copyAttribute<AXUIElementRef>(held.get(), CFSTR("AXParent"));
    if (!parent) return false;
    held = std::move(parent);

    CFRef<CFStringRef> roleValue = copyAttribute<CFStringRef>(held.get(), CFSTR("AXRole"));
    if (!roleValue) return false;
    std::string role = CFStringToStd(roleValue.get());
    if (role.empty()) return false;
    if (role == "AXWebArea") return true;
    if (role == "AXApplication" || role == "AXWindow") return false;
  }
  return false;
}

}  // namespace corvane
