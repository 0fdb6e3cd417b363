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

// One conversion as the format writes it: '%' with its flags, width and
// precision, then the length modifier, then the conversion character.
struct Conversion {
  std::string spec = "%";
  std::string length;
  char conversion = '\0';

  // The directive handed to snprintf: as written, or with the length left out
  // or replaced where the argument is taken as another type.
  std::string asWritten() const { return spec + length + conversion; }
  std::string withoutLength() const { return spec + conversion; }
  std::string withLength(const char* other) const { return spec + other + conversion; }
};

// One line being formatted: the format still to read, the arguments still
// to take and the text so far.
class LineFormatter {
 public:
  LineFormatter(const char* format, va_list* args, DescribeObject describe)
      : _p(format), _args(args), _describe(describe) {}

  std::string run() {
    while (*_p) {
      if (*_p != '%') {
        _out += *_p++;
        continue;
      }
      const char* start = _p++;
      if (*_p == '%') {
        _out += '%';
        ++_p;
        continue;
      }
      Conversion c = readConversion();
      if (!c.conversion) {
        _out += start;  // a lone '%' at the end is printed as written
        break;
      }
      convert(c, start);
    }
    return std::move(_out);
  }

 private:
  // Flags, width, precision and length; a '*' width or precision takes its
  // int argument here, in the order the format names them.
  Conversion readConversion() {
    Conversion c;
    while (*_p && std::strchr("-+ #0'", *_p)) c.spec += *_p++;
    readNumber(c.spec);
    if (*_p == '.') {
      c.spec += *_p++;
      readNumber(c.spec);
    }
    while (*_p && std::strchr("hlzjtLq", *_p)) c.length += *_p++;
    c.conversion = *_p;
    if (c.conversion) ++_p;
    return c;
  }

  void readNumber(std::string& dst) {
    if (*_p == '*') {
      dst += std::to_string(va_arg(*_args, int));
      ++_p;
      return;
    }
    while (*_p >= '0' && *_p <= '9') dst += *_p++;
  }

  void convert(const Conversion& c, const char* start) {
    switch (c.conversion) {
      case 'd':
      case 'i':
        return convertSigned(c);
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        return convertUnsigned(c);
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (c.length == "L") return append(c.asWritten(), va_arg(*_args, long double));
        return append(c.withoutLength(), va_arg(*_args, double));
      case 'c':
        if (c.length == "l") return append(c.asWritten(), static_cast<wint_t>(va_arg(*_args, wint_t)));
        return append(c.withoutLength(), va_arg(*_args, int));
      case 's':
        return convertString(c);
      case 'p':
        return appendText(c, hexPointer(va_arg(*_args, void*)));
      case '@':
        return appendText(c, _describe(va_arg(*_args, const void*)));
      case 'n':
        (void)va_arg(*_args, void*);  // writes nothing back: a log line has no business doing so
        return;
      default:
        _out.append(start, _p);  // unknown conversion: printed as written
        return;
    }
  }

  void convertSigned(const Conversion& c) {
    const std::string& l = c.length;
    if (l == "hh") return append(c.asWritten(), static_cast<signed char>(va_arg(*_args, int)));
    if (l == "h") return append(c.asWritten(), static_cast<short>(va_arg(*_args, int)));
    if (l == "l") return append(c.asWritten(), va_arg(*_args, long));
    if (l == "ll" || l == "q") return append(c.withLength("ll"), va_arg(*_args, long long));
    if (l == "z") return append(c.asWritten(), va_arg(*_args, ssize_t));
    if (l == "j") return append(c.asWritten(), va_arg(*_args, intmax_t));
    if (l == "t") return append(c.asWritten(), va_arg(*_args, ptrdiff_t));
    append(c.withoutLength(), va_arg(*_args, int));
  }

  void convertUnsigned(const Conversion& c) {
    const std::string& l = c.length;
    if (l == "hh") return append(c.asWritten(), static_cast<unsigned char>(va_arg(*_args, unsigned)));
    if (l == "h") return append(c.asWritten(), static_cast<unsigned short>(va_arg(*_args, unsigned)));
    if (l == "l") return append(c.asWritten(), va_arg(*_args, unsigned long));
    if (l == "ll" || l == "q") return append(c.withLength("ll"), va_arg(*_args, unsigned long long));
    if (l == "z") return append(c.asWritten(), va_arg(*_args, size_t));
    if (l == "j") return append(c.asWritten(), va_arg(*_args, uintmax_t));
    if (l == "t") return append(c.asWritten(), static_cast<size_t>(va_arg(*_args, ptrdiff_t)));
    append(c.withoutLength(), va_arg(*_args, unsigned));
  }

  void convertString(const Conversion& c) {
    if (c.length == "l") {
      const wchar_t* w = va_arg(*_args, const wchar_t*);
      if (w) return append(c.asWritten(), w);
      return appendText(c, "(null)");
    }
    const char* s = va_arg(*_args, const char*);
    appendText(c, s ? s : "(null)");
  }

  // Text for %s, %p and %@: copied as it is when nothing pads or cuts it, so
  // a NUL a string value carries is kept; else formatted as %s with the
  // conversion's flags, width and precision.
  void appendText(const Conversion& c, const std::string& text) {
    if (c.spec == "%") {
      _out += text;
      return;
    }
    append(c.spec + "s", text.c_str());
  }

  template <typename T>
  void append(const std::string& directive, T value) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, directive.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
      _out.append(buf, n);
      return;
    }
    std::string big(n + 1, '\0');
    std::snprintf(big.data(), big.size(), directive.c_str(), value);
    _out.append(big.data(), n);
  }

  const char* _p;
  va_list* _args;
  DescribeObject _describe;
  std::string _out;
};

}  // namespace

std::string formatLogLine(const char* format, va_list ap, DescribeObject describe) {
  // A copy the steps can take arguments from through a pointer: a va_list
  // parameter cannot be handed on by address where it is an array type.
  va_list args;
  va_copy(args, ap);
  std::string line = LineFormatter(format, &args, describe).run();
  va_end(args);
  return line;
}

}  // namespace corvane::platform
