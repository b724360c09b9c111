// Fuzzes LogReader with any bytes as a log file: compressed streams of every
// kind (damaged, cut short, joined), binary and text. Whatever the bytes, it
// opens or refuses with a message naming the file, returns lines no longer
// than its limit, and its offsets only grow.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("log", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  LogReader reader;
  std::string error;
  if (!reader.Open(path, &error)) {
    if (error.rfind(path + ": ", 0) != 0) abort();
    return 0;
  }
  std::string_view line;
  bool too_long = false;
  uint64_t last = 0;
  while (reader.Next(&line, &too_long)) {
    if (line.size() > LogReader::kMaxLineLength || reader.offset() < last) abort();
    last = reader.offset();
    if (last > (uint64_t{64} << 20)) return 0;  // a few bytes can stand for gigabytes
  }
  if (!reader.error().empty() && reader.error().rfind(path + ": ", 0) != 0) abort();
  return 0;
}
