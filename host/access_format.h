// AccessFormatPlugin: the access record being handed to the plug-ins. The
// references it returns are valid for one ProcessAccess call.
// Fields: 1 remote host, 2 identity, 3 user, 4 time text, 5 URL, 6 status,
// 7 bytes, 8 referrer, 9 user agent, 10 method, 11 protocol, 12 virtual
// host; a field the log lacks, or any other number, reads as empty.
#ifndef BREAKOUT_HOST_ACCESS_FORMAT_H_
#define BREAKOUT_HOST_ACCESS_FORMAT_H_

#include <cstdint>

#include "host/date.h"
#include "host/string.h"

class AccessFormatPlugin {
 public:
  enum Field {
    kHost = 1,
    kIdentity,
    kUser,
    kTime,
    kURL,
    kStatus,
    kBytes,
    kReferrer,
    kAgent,
    kMethod,
    kProtocol,
    kVirtualHost,
    kFieldCount = kVirtualHost
  };
  virtual ~AccessFormatPlugin() = default;
  virtual const String& GetField(int field_number) const = 0;
  virtual const Date& GetDate() const = 0;
  virtual const String& GetURL() const = 0;
  virtual const String& GetReferrer() const = 0;
  virtual int64_t GetBytes() const = 0;  // field 7 as a number
};

#endif  // BREAKOUT_HOST_ACCESS_FORMAT_H_
