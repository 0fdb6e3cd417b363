// printf with %@ for the system log; see LogFormat.h.
#include "platform/LogFormat.h"

#include <sys/types.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace corvane::platform {

namespace {
// The form the system log gives %p, null included.
std::string hexPointer(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return buf;
}
}  // namespace

std::string formatLogLine(const char* format, va_list ap, DescribeObject describe) {
  std::string out;
  char buf[512];
  for (const char* p = format; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    std::string spec = "%";
    while (*p && std::strchr("-+ #0'", *p)) spec += *p++;
    auto number = [&](std::string& dst) {
      if (*p == '*') {
        dst += std::to_string(va_arg(ap, int));
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') dst += *p++;
      }
    };
    number(spec);
    if (*p == '.') {
      spec += *p++;
      number(spec);
    }
    std::string length;
    while (*p && std::strchr("hlzjtLq", *p)) length += *p++;
    char conv = *p;
    if (!conv) {
      out += start;  // a lone '%' at the end is printed as written
      break;
    }
    ++p;
    std::string full = spec + length + conv;
    auto emit = [&](auto value) {
      int n = std::snprintf(buf, sizeof buf, full.c_str(), value);
      if (n < 0) return;
      if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, n);
      } else {
        std::string big(n + 1, '\0');
        std::snprintf(big.data(), big.size(), full.c_str(), value);
        out.append(big.data(), n);
      }
    };
    auto emitText = [&](const std::string& text) {
      if (spec == "%") {
        out += text;  // keeps any NUL a string value carries
        return;
      }
      full = spec + "s";
      emit(text.c_str());
    };
    switch (conv) {
      case 'd':
      case 'i':
        if (length == "hh") emit(static_cast<signed char>(va_arg(ap, int)));
        else if (length == "h") emit(static_cast<short>(va_arg(ap, int)));
        else if (length == "l") emit(va_arg(ap, long));
        else if (length == "ll" || length == "q") {
          full = spec + "ll" + conv;
          emit(va_arg(ap, long long));
        } else if (length == "z") emit(va_arg(ap, ssize_t));
        else if (length == "j") emit(va_arg(ap, intmax_t));
        else if (length == "t") emit(va_arg(ap, ptrdiff_t));
        else {
          full = spec + conv;
          emit(va_arg(ap, int));
        }
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        if (length == "hh") emit(static_cast<unsigned char>(va_arg(ap, unsigned)));
        else if (length == "h") emit(static_cast<unsigned short>(va_arg(ap, unsigned)));
        else if (length == "l") emit(va_arg(ap, unsigned long));
        else if (length == "ll" || length == "q") {
          full = spec + "ll" + conv;
          emit(va_arg(ap, unsigned long long));
        } else if (length == "z") emit(va_arg(ap, size_t));
        else if (length == "j") emit(va_arg(ap, uintmax_t));
        else if (length == "t") emit(static_cast<size_t>(va_arg(ap, ptrdiff_t)));
        else {
          full = spec + conv;
          emit(va_arg(ap, unsigned));
        }
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == "L") emit(va_arg(ap, long double));
        else {
          full = spec + conv;
          emit(va_arg(ap, double));
        }
        break;
      case 'c':
        if (length == "l") emit(static_cast<wint_t>(va_arg(ap, wint_t)));
        else {
          full = spec + conv;
          emit(va_arg(ap, int));
        }
        break;
      case 's':
        if (length == "l") {
          const wchar_t* w = va_arg(ap, const wchar_t*);
          if (w) emit(w);
          else emitText("(null)");
        } else {
          const char* s = va_arg(ap, const char*);
          emitText(s ? s : "(null)");
        }
        break;
      case 'p': {
        void* ptr = va_arg(ap, void*);
        emitText(hexPointer(ptr));
        break;
      }
      case '@': {
        const void* obj = va_arg(ap, const void*);
        emitText(describe(obj));
        break;
      }
      case 'n':
        (void)va_arg(ap, void*);  // writes nothing back: a log line has no business doing so
        break;
      default:
        out.append(start, p);  // unknown conversion: printed as written
        break;
    }
  }
  return out;
}

}  // namespace corvane::platform
