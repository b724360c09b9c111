// Status: what a step of a run came to: ok, or a failure of one kind with
// one line that names the file or option at fault. The kinds: usage (the
// command line, a config file's text, a setting's value), input/output (a
// file that is missing or cannot be read or written) and corrupt (a file
// that was read but cannot be used: a damaged or foreign state, a log of
// which no line matches the format). The kind decides the exit status, in
// one place (ExitStatusOf): usage exits 2, input/output and corrupt 1.
#ifndef BREAKOUT_APP_STATUS_H_
#define BREAKOUT_APP_STATUS_H_

#include <string>
#include <utility>

class Status {
 public:
  enum Kind { kOk, kUsage, kIo, kCorrupt };

  Status() = default;  // ok
  static Status Ok() { return Status(); }
  static Status Usage(std::string message) { return Status(kUsage, std::move(message)); }
  static Status Io(std::string message) { return Status(kIo, std::move(message)); }
  static Status Corrupt(std::string message) { return Status(kCorrupt, std::move(message)); }

  bool ok() const { return kind_ == kOk; }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = kOk;
  std::string message_;
};

enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// The exit status of a run that ends with `status`.
inline int ExitStatusOf(const Status& status) {
  switch (status.kind()) {
    case Status::kOk:
      return kExitOk;
    case Status::kUsage:
      return kExitUsage;
    case Status::kIo:
    case Status::kCorrupt:
      return kExitFailure;
  }
  return kExitFailure;
}

// For callers that want only the text: true when ok, else false with the
// message in *error.
inline bool Succeeded(const Status& status, std::string* error) {
  if (!status.ok()) *error = status.message();
  return status.ok();
}

#endif  // BREAKOUT_APP_STATUS_H_
