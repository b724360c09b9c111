// Feeds arbitrary bytes to the state file reader twice: as they are, and
// with the length field and checksum made right, so that the checks behind
// the checksum are reached too. A file that is accepted must encode back to
// the same bytes and its marks must be usable by MatchLog.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/state_file.h"

namespace {

void PutLe(std::string* bytes, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The bytes with offset 12 holding their length and the last 4 bytes
// their CRC-32, as a writer that is wrong only about the contents would
// leave them.
std::string Reseal(std::string_view input) {
  std::string bytes(input);
  if (bytes.size() < 24) return bytes;
  PutLe(&bytes, 12, bytes.size(), 8);
  const uInt body = static_cast<uInt>(bytes.size() - 4);
  PutLe(&bytes, body, crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), body), 4);
  return bytes;
}

void Check(std::string_view bytes) {
  StateFile state;
  std::string error;
  if (!ParseStateFile(bytes, &state, &error)) {
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
    if (!(state == StateFile())) std::abort();
    return;
  }
  if (!error.empty()) std::abort();
  if (EncodeStateFile(state) != bytes) std::abort();
  if (!CheckStateFile(state, &error)) std::abort();
  for (StateSection& s : state.sections) {
    if (FindSection(state, s.instance) != &s) std::abort();
    const std::string_view head = std::string_view(s.data).substr(0, kLogHeadBytes);
    const LogMark* m = MatchLog(s.logs, head);
    if (m && (m->head_length > head.size() ||
              HeadMark(head.substr(0, m->head_length)).head_hash != m->head_hash)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Check(input);
  Check(Reseal(input));
  return 0;
}
