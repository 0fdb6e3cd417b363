// logLine on macOS: the line is formatted here (see LogFormat.h) and reaches
// the system log as one Unicode string, so UTF-8 text (em dashes, application
// names in any script) arrives intact. This is the module's only caller of
// NSLog: a C string handed to NSLog's format would be read in the system's
// legacy encoding, or taken for an object.
#import <Foundation/Foundation.h>

#include <cstdarg>
#include <string>

#include "platform/Log.h"
#include "platform/LogFormat.h"
#include "platform/Utf8.h"

namespace {

// %@ prints what NSLog would: the object's description, "(null)" for nil.
std::string describeObject(const void* object) {
  if (!object) return "(null)";
  @autoreleasepool {
    NSString* text = [(id)object description];
    const char* utf8 = [text UTF8String];
    return utf8 ? utf8 : "(null)";
  }
}

}  // namespace

void corvane::platform::logLine(const char* format, ...) {
  if (!format) return;
  va_list ap;
  va_start(ap, format);
  std::string line = formatLogLine(format, ap, describeObject);
  va_end(ap);
  // Bytes read from other applications need not be UTF-8; one bad byte must
  // not cost the whole line.
  line = repairUtf8(line);
  @autoreleasepool {
    NSString* text = [[[NSString alloc] initWithBytes:line.data() length:line.size() encoding:NSUTF8StringEncoding]
        autorelease];
    NSLog(@"%@", text);
  }
}
