// Small helpers of the code that reads and writes files: an owner of an
// open descriptor, how a path splits, an errno as a message, making a
// directory with those above it, and the CRC-32 that checks stored bytes.
#ifndef BREAKOUT_APP_FILE_UTIL_H_
#define BREAKOUT_APP_FILE_UTIL_H_

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace file_util {

// Owns a file descriptor (or -1) and closes it when it goes.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The text of an errno value, for the end of an error message.
inline std::string ErrnoText(int err) { return std::strerror(err); }

// The directory part of a path ("." when it has none, "/" for a name just
// under the root) and its last part.
inline void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

// Creates `dir` and the directories above it that are missing, appending
// each one made to *made (when not null). False, with one line naming the
// directory, when one cannot be made or is not a directory.
bool MakeDirs(const std::string& dir, std::vector<std::string>* made, std::string* error);

// The CRC-32 of bytes that follow those whose CRC-32 is `crc_before` (0 at
// first), of any length.
uint32_t Crc32(std::string_view bytes, uint32_t crc_before = 0);

}  // namespace file_util

#endif  // BREAKOUT_APP_FILE_UTIL_H_
