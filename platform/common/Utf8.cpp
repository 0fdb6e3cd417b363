// UTF-8 well-formedness and repair; see Utf8.h.
#include "platform/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace corvane::platform {

namespace {

// Length of the well-formed character at p, or of the maximal ill-formed
// subpart there as a negative number.
int characterAt(const unsigned char* p, const unsigned char* end) {
  unsigned char c = *p;
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;        // no overlong forms
    else if (c == 0xED) hi = 0x9F;   // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;        // no overlong forms
    else if (c == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    return -1;
  }
  int len = 1;
  for (int i = 0; i < need; ++i) {
    if (p + len >= end) return -len;
    unsigned char next = p[len];
    if (next < (i == 0 ? lo : 0x80) || next > (i == 0 ? hi : 0xBF)) return -len;
    ++len;
  }
  return len;
}

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    int n = characterAt(p, end);
    if (n < 0) return false;
    p += n;
  }
  return true;
}

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* end = p + bytes.size();
  while (p < end) {
    int n = characterAt(p, end);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      p += n;
    } else {
      out += "\xEF\xBF\xBD";
      p += -n;
    }
  }
  return out;
}

}  // namespace corvane::platform
