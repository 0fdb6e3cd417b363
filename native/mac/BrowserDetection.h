// Recognising browsers by bundle identifier, and fields inside their web
// content by an ancestor of role "AXWebArea".
#pragma once

#include <string>

#include "platform/Services.h"

namespace corvane {

bool isBrowserBundleId(const std::string& bundleId);
bool hasWebAreaAncestor(AXUIElementRef element);
// Ancestors walked at most before hasWebAreaAncestor answers false.
constexpr int kMaxAncestorDepth = 256;

}  // namespace corvane
