#include "app/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/file_util.h"
#include "app/leftovers.h"
#include "host/string.h"
#include "util/coding.h"

namespace {

using file_util::Crc32;
using file_util::ErrnoText;
using file_util::ScopedFd;
using file_util::SplitPath;

// Layout (doc/state-file.md): header, run totals, section count, sections,
// CRC-32 of everything before it.
constexpr char kMagic[8] = {'\x89', 'B', 'R', 'K', 'S', 'T', '\r', '\n'};
// Version 1 has no mark of a piece of a log; a state that holds one is
// written as version 2, whose marks carry where the piece begins.
constexpr uint32_t kFormatVersion = 1;
constexpr uint32_t kRangeFormatVersion = 2;
// Version 3 has the marks of version 2 and adds to each section how it is
// kept by day.
constexpr uint32_t kDaysVersion = 3;
constexpr size_t kHeaderBytes = 8 + 4 + 8;  // magic, version, file length
constexpr size_t kTotalsBytes = 3 * 8 + 8 + 4 + 8 + 4;
constexpr size_t kChecksumBytes = 4;
constexpr size_t kMinFileBytes = kHeaderBytes + kTotalsBytes + 4 + kChecksumBytes;
constexpr size_t kMarkBytes = 4 + 8 + 8 + 8;
constexpr size_t kRangeMarkBytes = kMarkBytes + 8;

size_t MarkBytes(uint32_t version) {
  return version == kFormatVersion ? kMarkBytes : kRangeMarkBytes;
}
// A section's bytes after its length: two name lengths, the plug-in
// version, the data length and the mark count.
constexpr size_t kMinSectionBody = 4 + 4 + 4 + 8 + 4;

// ---- encoding -------------------------------------------------------------

using coding::PutFixed32;
using coding::PutFixed64;

void PutText32(std::string* out, const std::string& text) {
  PutFixed32(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

// ---- decoding -------------------------------------------------------------

// The unsigned little-endian number in the `width` (4 or 8) bytes at p.
uint64_t LittleEndian(const char* p, int width) {
  return width == 4 ? coding::DecodeFixed32(p) : coding::DecodeFixed64(p);
}

// Reads fixed-width fields from a bounded range; any read past its end
// makes every later read fail too.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  size_t Remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }
  size_t Position() const { return pos_; }
  uint64_t FilePosition() const { return 0; }  // not read from a file
  bool ok() const { return ok_; }

  uint64_t Fixed(int width) {
    if (!Take(static_cast<size_t>(width))) return 0;
    const uint64_t v = LittleEndian(bytes_.data() + pos_, width);
    pos_ += static_cast<size_t>(width);
    return v;
  }
  uint32_t U32() { return static_cast<uint32_t>(Fixed(4)); }
  uint64_t U64() { return Fixed(8); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }

  // The next n bytes, or an empty view (and failure) when fewer are left.
  std::string_view Bytes(uint64_t n) {
    if (n > Remaining() || !Take(static_cast<size_t>(n))) {
      ok_ = false;
      return std::string_view();
    }
    std::string_view v = bytes_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return v;
  }
  // The next n bytes into *out; false (failure) when fewer are left.
  bool ReadInto(uint64_t n, std::string* out) {
    const std::string_view v = Bytes(n);
    out->assign(v);
    return ok_;
  }
  // A reader of the next n bytes, which this one passes over; a failed one
  // when fewer are left.
  Reader Sub(uint64_t n) {
    const std::string_view v = Bytes(n);
    Reader sub(v);
    sub.ok_ = ok_;
    return sub;
  }

 private:
  bool Take(size_t n) {
    if (!ok_ || bytes_.size() - pos_ < n) ok_ = false;
    return ok_;
  }

  std::string_view bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Reads an open file front to back, taking the CRC-32 of every byte read:
// reads go forward, and bytes passed over are read for the CRC too.
class FileCursor {
 public:
  explicit FileCursor(int fd) : fd_(fd) {}

  // Reads [at, at + n) into dst; false when the file ends first or a read
  // fails (error() then holds its errno).
  bool Read(uint64_t at, char* dst, size_t n) {
    if (at > crc_end_ && !CrcTo(at)) return false;
    size_t got = 0;
    while (got < n) {
      // In steps that stay in the cache for the checksum.
      const size_t step = std::min<size_t>(n - got, 1u << 20);
      const ssize_t r = ::pread(fd_, dst + got, step, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r < 0) error_ = errno;
        return false;
      }
      const uint64_t from = at + got;  // the new bytes' part the CRC has not had
      if (from + static_cast<uint64_t>(r) > crc_end_) {
        const size_t skip = static_cast<size_t>(crc_end_ > from ? crc_end_ - from : 0);
        crc_ = Crc32(std::string_view(dst + got + skip, static_cast<size_t>(r) - skip), crc_);
        crc_end_ = from + static_cast<uint64_t>(r);
      }
      got += static_cast<size_t>(r);
    }
    return true;
  }
  // Takes the CRC-32 of the file's bytes up to `end`, reading those not
  // read yet; false as Read.
  bool CrcTo(uint64_t end) {
    std::string buf;
    while (crc_end_ < end) {
      buf.resize(static_cast<size_t>(std::min<uint64_t>(end - crc_end_, 1u << 20)));
      if (!Read(crc_end_, &buf[0], buf.size())) return false;
    }
    return true;
  }
  uint32_t crc() const { return crc_; }
  int error() const { return error_; }

 private:
  int fd_;
  uint64_t crc_end_ = 0;  // the CRC covers the bytes before this offset
  uint32_t crc_ = 0;
  int error_ = 0;
};

// A Reader of the bytes [begin, end) of a file, through its cursor.
class FileReader {
 public:
  FileReader(FileCursor* cursor, uint64_t begin, uint64_t end, bool ok = true)
      : cursor_(cursor), pos_(begin), end_(end), ok_(ok) {}

  uint64_t Remaining() const { return ok_ ? end_ - pos_ : 0; }
  uint64_t FilePosition() const { return pos_; }
  bool ok() const { return ok_; }

  uint64_t Fixed(int width) {
    char b[8];
    if (!Take(static_cast<uint64_t>(width), b)) return 0;
    return LittleEndian(b, width);
  }
  uint32_t U32() { return static_cast<uint32_t>(Fixed(4)); }
  uint64_t U64() { return Fixed(8); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }

  bool ReadInto(uint64_t n, std::string* out) {
    if (n > Remaining()) {
      ok_ = false;
      out->clear();
      return false;
    }
    out->resize(static_cast<size_t>(n));
    if (n > 0 && !Take(n, &(*out)[0])) out->clear();
    return ok_;
  }
  FileReader Sub(uint64_t n) {
    if (n > Remaining()) {
      ok_ = false;
      return FileReader(cursor_, pos_, pos_, false);
    }
    FileReader sub(cursor_, pos_, pos_ + n);
    pos_ += n;
    return sub;
  }

 private:
  bool Take(uint64_t n, char* dst) {
    if (!ok_ || end_ - pos_ < n || !cursor_->Read(pos_, dst, static_cast<size_t>(n))) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }

  FileCursor* cursor_;
  uint64_t pos_, end_;
  bool ok_;
};

// The text with bytes other than printable ASCII written as \xNN, so an
// error stays one line whatever a name holds.
std::string Printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : text.substr(0, 200)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (text.size() > 200) out += "...";
  return out;
}

// A section's fields after its marks in version 3: flags, pages key, day
// count; and the least a day takes.
constexpr size_t kDaysFieldsBytes = 4 + 8 + 4;
constexpr size_t kMinDayBytes = 8 + 8 + 4 + 8 + 4;

// Decodes one section body (everything after its length).
template <class R>
bool ParseSection(R& r, uint32_t version, StateSection* out) {
  const size_t mark_bytes = MarkBytes(version);
  r.ReadInto(r.U32(), &out->instance);
  r.ReadInto(r.U32(), &out->plugin);
  out->plugin_version = r.I32();
  const uint64_t data_bytes = r.U64();
  out->data_at = r.FilePosition();
  r.ReadInto(data_bytes, &out->data);
  const uint32_t marks = r.U32();
  if (!r.ok()) return false;
  if (version != kDaysVersion) {
    if (marks != r.Remaining() / mark_bytes || r.Remaining() % mark_bytes != 0) return false;
  } else if (marks > r.Remaining() / mark_bytes) {
    return false;
  }
  out->logs.resize(marks);
  for (LogMark& m : out->logs) {
    m.head_length = r.U32();
    m.head_hash = r.U64();
    if (version != kFormatVersion) m.begin = r.U64();
    m.offset = r.U64();
    m.lines = r.U64();
  }
  if (version == kDaysVersion) {
    const uint32_t flags = r.U32();
    out->by_day = (flags & 1) != 0;
    out->pages_key = r.U64();
    const uint32_t days = r.U32();
    if (!r.ok() || flags > 1 || days > r.Remaining() / kMinDayBytes) return false;
    out->days.resize(days);
    for (DaySegment& d : out->days) {
      d.day = r.I64();
      d.length = r.U64();
      d.crc = r.U32();
      d.pages = r.U64();
      r.ReadInto(r.U32(), &d.file);
    }
  }
  return r.ok() && r.Remaining() == 0;
}

bool KeptByDay(const StateFile& state) {
  for (const StateSection& s : state.sections)
    if (s.by_day || s.pages_key != 0 || !s.days.empty()) return true;
  return false;
}

// ---- saving ---------------------------------------------------------------

// Appends all of bytes to fd, *written counting the bytes of the file so
// far; false with errno set on failure. The hooks can make it stop with
// ENOSPC once the file holds a given number of bytes.
bool WriteAll(int fd, std::string_view bytes, const SaveHooks& hooks, uint64_t* written) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t chunk = std::min<size_t>(bytes.size() - done, 1u << 20);
    if (*written >= hooks.fail_after_bytes) {
      errno = ENOSPC;
      return false;
    }
    chunk = static_cast<size_t>(std::min<uint64_t>(chunk, hooks.fail_after_bytes - *written));
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
    *written += static_cast<uint64_t>(n);
  }
  return true;
}

// Opens a fresh temporary file for writing. A leftover of the same name can
// only come from an earlier process that had this id, so it is replaced.
int CreateTemp(const std::string& temp, mode_t mode) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(temp.c_str(), flags, mode);
  if (fd < 0 && errno == EEXIST && ::unlink(temp.c_str()) == 0) {
    fd = ::open(temp.c_str(), flags, mode);
  }
  return fd;
}

// Flushes a directory so that a rename in it is on disk. Only a failing
// flush counts: a directory that cannot be opened for reading, or a
// filesystem that cannot flush directories (EINVAL), is no failure.
bool SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace

namespace {

constexpr size_t kEmitStep = 1u << 20;

// Hands the bytes of a state file holding `state` to emit, in pieces (a
// section's data in steps of kEmitStep, not copied), the checksum last.
// Stops at the first piece emit refuses; false then.
bool EmitStateFile(const StateFile& state, const std::function<bool(std::string_view)>& emit) {
  const bool by_day = KeptByDay(state);
  uint32_t version = by_day ? kDaysVersion : kFormatVersion;
  for (const StateSection& s : state.sections) {
    for (const LogMark& m : s.logs) {
      if (m.begin != 0 && !by_day) version = kRangeFormatVersion;
    }
  }
  const size_t mark_bytes = MarkBytes(version);
  // Lengths first: the file's length stands before everything it counts.
  uint64_t length = kHeaderBytes + kTotalsBytes + 4;  // up to the section count
  std::vector<uint64_t> section_lengths;
  for (const StateSection& s : state.sections) {
    uint64_t n = 4 + s.instance.size() + 4 + s.plugin.size() + 4 + 8 + s.data.size() + 4 +
                 s.logs.size() * mark_bytes;
    if (by_day) {
      n += kDaysFieldsBytes;
      for (const DaySegment& d : s.days) n += kMinDayBytes + d.file.size();
    }
    section_lengths.push_back(n);
    length += 8 + n;
  }
  length += kChecksumBytes;

  std::string head(kMagic, sizeof kMagic);
  PutFixed32(&head, version);
  PutFixed64(&head, length);
  const RunTotals& t = state.totals;
  PutFixed64(&head, t.lines);
  PutFixed64(&head, t.records);
  PutFixed64(&head, t.skipped);
  PutFixed64(&head, static_cast<uint64_t>(t.first_seconds));
  PutFixed32(&head, static_cast<uint32_t>(t.first_offset));
  PutFixed64(&head, static_cast<uint64_t>(t.last_seconds));
  PutFixed32(&head, static_cast<uint32_t>(t.last_offset));
  PutFixed32(&head, static_cast<uint32_t>(state.sections.size()));
  uint32_t crc = Crc32(head);
  if (!emit(head)) return false;
  for (size_t i = 0; i < state.sections.size(); ++i) {
    const StateSection& s = state.sections[i];
    std::string before;
    PutFixed64(&before, section_lengths[i]);
    PutText32(&before, s.instance);
    PutText32(&before, s.plugin);
    PutFixed32(&before, static_cast<uint32_t>(s.plugin_version));
    PutFixed64(&before, s.data.size());
    std::string after;
    PutFixed32(&after, static_cast<uint32_t>(s.logs.size()));
    for (const LogMark& m : s.logs) {
      PutFixed32(&after, m.head_length);
      PutFixed64(&after, m.head_hash);
      if (version != kFormatVersion) PutFixed64(&after, m.begin);
      PutFixed64(&after, m.offset);
      PutFixed64(&after, m.lines);
    }
    if (by_day) {
      PutFixed32(&after, s.by_day ? 1 : 0);
      PutFixed64(&after, s.pages_key);
      PutFixed32(&after, static_cast<uint32_t>(s.days.size()));
      for (const DaySegment& d : s.days) {
        PutFixed64(&after, static_cast<uint64_t>(d.day));
        PutFixed64(&after, d.length);
        PutFixed32(&after, d.crc);
        PutFixed64(&after, d.pages);
        PutText32(&after, d.file);
      }
    }
    crc = Crc32(before, crc);
    if (!emit(before)) return false;
    // The data in steps, each summed while it is still in the cache.
    const std::string_view data = s.data;
    for (size_t at = 0; at < data.size(); at += kEmitStep) {
      const std::string_view piece = data.substr(at, kEmitStep);
      crc = Crc32(piece, crc);
      if (!emit(piece)) return false;
    }
    crc = Crc32(after, crc);
    if (!emit(after)) return false;
  }
  std::string checksum;
  PutFixed32(&checksum, crc);
  return emit(checksum);
}

}  // namespace

std::string EncodeStateFile(const StateFile& state) {
  std::string out;
  EmitStateFile(state, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

namespace {

// Checks what the first bytes of a file of `size` bytes say before the
// checksum: magic, version (into *version) and length. `first` holds the
// first min(size, kHeaderBytes) bytes.
bool CheckHeader(std::string_view first, uint64_t size, uint32_t* version_out, std::string* error) {
  const std::string_view magic(kMagic, sizeof kMagic);
  if (first.size() < magic.size()) {
    *error = magic.substr(0, first.size()) == first ? "corrupt (truncated)"
                                                    : "not a breakout state file";
    return false;
  }
  if (first.substr(0, magic.size()) != magic) {
    *error = "not a breakout state file";
    return false;
  }
  Reader header(first.substr(magic.size()));
  const uint32_t version = header.U32();
  if (!header.ok()) {
    *error = "corrupt (truncated)";
    return false;
  }
  if (version != kFormatVersion && version != kRangeFormatVersion && version != kDaysVersion) {
    *error = "unsupported state file version " + std::to_string(version);
    return false;
  }
  *version_out = version;
  const uint64_t length = header.U64();
  if (!header.ok() || length > size) {
    *error = "corrupt (truncated)";
    return false;
  }
  if (length < kMinFileBytes || length != size) {
    *error = "corrupt (length mismatch)";
    return false;
  }
  return true;
}

// Decodes what lies between the header and the checksum, read by r.
template <class R>
bool ParseBody(R& r, uint32_t version, StateFile* out, std::string* error) {
  // The checksum holds, so what follows fails only for a file that was
  // written wrongly or on purpose; it is still checked field by field.
  StateFile state;
  RunTotals& t = state.totals;
  t.lines = r.U64();
  t.records = r.U64();
  t.skipped = r.U64();
  t.first_seconds = r.I64();
  t.first_offset = r.I32();
  t.last_seconds = r.I64();
  t.last_offset = r.I32();
  const uint32_t count = r.U32();
  // Every section takes at least its length and kMinSectionBody bytes.
  if (count > r.Remaining() / (8 + kMinSectionBody)) {
    *error = "corrupt (bad section count)";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    R section = r.Sub(r.U64());
    state.sections.emplace_back();
    if (!r.ok() || !ParseSection(section, version, &state.sections.back())) {
      *error = "corrupt (bad section " + std::to_string(i + 1) + ")";
      return false;
    }
  }
  if (r.Remaining() != 0) {
    *error = "corrupt (bytes after the last section)";
    return false;
  }
  // One encoding for every state: version 2 only where a mark needs it.
  bool has_piece = false;
  for (const StateSection& s : state.sections) {
    for (const LogMark& m : s.logs) has_piece |= m.begin != 0;
  }
  if (version == kDaysVersion) {
    if (!KeptByDay(state)) {
      *error = "corrupt (version 3 without days)";
      return false;
    }
  } else if (has_piece != (version == kRangeFormatVersion)) {
    *error = has_piece ? "corrupt (a log piece in a version 1 file)"
                       : "corrupt (version 2 without a log piece)";
    return false;
  }
  std::string why;
  if (!CheckStateFile(state, &why)) {
    *error = "corrupt (" + why + ")";
    return false;
  }
  *out = std::move(state);
  return true;
}

}  // namespace

bool ParseStateFile(std::string_view bytes, StateFile* out, std::string* error) {
  uint32_t version = 0;
  if (!CheckHeader(bytes.substr(0, kHeaderBytes), bytes.size(), &version, error)) return false;
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumBytes);
  Reader tail(bytes.substr(body.size()));
  if (tail.U32() != Crc32(body)) {
    *error = "corrupt (checksum mismatch)";
    return false;
  }
  Reader r(body.substr(kHeaderBytes));
  return ParseBody(r, version, out, error);
}

bool CheckStateFile(const StateFile& state, std::string* error) {
  if (state.sections.size() > UINT32_MAX) {
    *error = "too many sections";
    return false;
  }
  std::unordered_set<std::string_view> names;
  names.reserve(state.sections.size());
  for (const StateSection& s : state.sections) {
    if (!names.insert(s.instance).second) {
      *error = "instance \"" + Printable(s.instance) + "\" appears twice";
      return false;
    }
    if (s.instance.size() > UINT32_MAX || s.plugin.size() > UINT32_MAX ||
        s.logs.size() > UINT32_MAX) {
      *error = "instance \"" + Printable(s.instance) + "\" is too large to save";
      return false;
    }
    for (const LogMark& m : s.logs) {
      if (m.head_length > kLogHeadBytes) {
        *error = "instance \"" + Printable(s.instance) + "\" has a log head of " +
                 std::to_string(m.head_length) + " bytes (at most " +
                 std::to_string(kLogHeadBytes) + ")";
        return false;
      }
      if (m.begin > m.offset) {
        *error =
            "instance \"" + Printable(s.instance) + "\" has a log piece that ends before it begins";
        return false;
      }
    }
    for (size_t i = 0; i < s.days.size(); ++i) {
      if (!IsSegmentName(s.days[i].file)) {
        *error = "instance \"" + Printable(s.instance) + "\" has a day in a file named \"" +
                 Printable(s.days[i].file) + "\"";
        return false;
      }
      if (i > 0 && s.days[i].day <= s.days[i - 1].day) {
        *error = "instance \"" + Printable(s.instance) + "\" has its days out of order";
        return false;
      }
    }
  }
  return true;
}

Status LoadStateFile(const std::string& path, StateFile* out, bool* existed) {
  const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      *out = StateFile();
      *existed = false;
      return Status::Ok();
    }
    *existed = true;
    return Status::Io(path + ": cannot open: " + ErrnoText(errno));
  }
  *existed = true;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Status::Io(path + ": cannot read: " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return Status::Io(path + ": not a regular file");
  if (st.st_size == 0) {
    // Made with touch, to set the file's mode before the first save.
    *out = StateFile();
    return Status::Ok();
  }
  // Read front to back, each section's data straight into its place: the
  // file is not held whole beside what it decodes to. The checks are those
  // of ParseStateFile, and so are the messages: where the checksum fails,
  // that is the message, whatever else is wrong.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  FileCursor cursor(fd.get());
  std::string first(static_cast<size_t>(std::min<uint64_t>(size, kHeaderBytes)), '\0');
  std::string why;
  StateFile state;
  uint32_t version = 0;
  bool ok = first.empty() || cursor.Read(0, &first[0], first.size());
  if (ok && CheckHeader(first, size, &version, &why)) {
    FileReader r(&cursor, kHeaderBytes, size - kChecksumBytes);
    const bool parsed = ParseBody(r, version, &state, &why);
    ok = cursor.CrcTo(size - kChecksumBytes);
    const uint32_t crc = cursor.crc();
    char tail[kChecksumBytes];
    ok = ok && cursor.Read(size - kChecksumBytes, tail, sizeof tail);
    if (ok) {
      if (Reader(std::string_view(tail, sizeof tail)).U32() != crc) {
        why = "corrupt (checksum mismatch)";
      } else if (parsed) {
        *out = std::move(state);
        return Status::Ok();
      }
    }
  }
  if (!ok) {
    // The file ended before its length said, so it changed while it was
    // read; or a read failed.
    const int err = cursor.error();
    if (err != 0) return Status::Io(path + ": cannot read: " + ErrnoText(err));
    return Status::Corrupt(path + ": corrupt (truncated)");
  }
  return Status::Corrupt(path + ": " + why);
}

Status ReadSectionData(const std::string& path, const StateSection& section, uint64_t length,
                       uint32_t crc, std::string* out) {
  const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Status::Io(path + ": cannot open: " + ErrnoText(errno));
  if (section.data_at == 0 || length > SIZE_MAX)
    return Status::Corrupt(path + ": changed while read");
  out->resize(static_cast<size_t>(length));
  size_t done = 0;
  while (done < out->size()) {
    const ssize_t n =
        ::pread(fd.get(), &(*out)[done], std::min<size_t>(out->size() - done, 1u << 20),
                static_cast<off_t>(section.data_at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Io(path + ": cannot read: " + ErrnoText(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != out->size() || Crc32(*out) != crc) {
    out->clear();
    return Status::Corrupt(path + ": changed while this run read it");
  }
  return Status::Ok();
}

bool SaveStateFile(const std::string& path, const StateFile& state, std::string* error,
                   const SaveHooks* hooks) {
  const SaveHooks no_hooks;
  const SaveHooks& h = hooks ? *hooks : no_hooks;
  std::string why;
  if (!CheckStateFile(state, &why)) {
    *error = path + ": cannot save: " + why;
    return false;
  }

  // A symbolic link stays one: the file it points to is replaced.
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved) {
      target = resolved;
      std::free(resolved);
    }
  }
  std::string dir, base;
  SplitPath(target, &dir, &base);
  const std::string temp =
      (dir == "/" ? "" : dir) + "/." + base + ".tmp." + std::to_string(::getpid());
  RemoveLeftovers(dir, "." + base + ".tmp.");  // of runs killed while saving

  // A new file gets 0666 less the umask; a replaced one keeps its bits.
  const bool replacing = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const int fd = CreateTemp(temp, 0666);
  if (fd < 0) {
    *error = path + ": cannot create " + temp + ": " + ErrnoText(errno);
    return false;
  }
  // Written piece by piece: the sections' data is not copied once more.
  uint64_t written = 0;
  auto write_piece = [fd, &h, &written](std::string_view piece) {
    return WriteAll(fd, piece, h, &written);
  };
  const char* step = nullptr;
  if (replacing && ::fchmod(fd, st.st_mode & 07777) != 0) {
    step = "cannot set permissions";
  } else if (!EmitStateFile(state, write_piece)) {
    step = "cannot write";
  } else if (h.fail_sync) {
    errno = EIO;
    step = "cannot flush to disk";
  } else if (::fsync(fd) != 0) {
    step = "cannot flush to disk";
  }
  int err = errno;
  if (::close(fd) != 0 && step == nullptr) {
    step = "cannot write";
    err = errno;
  }
  if (step == nullptr && ::rename(temp.c_str(), target.c_str()) != 0) {
    step = "cannot replace";
    err = errno;
  }
  if (step != nullptr) {
    ::unlink(temp.c_str());
    *error = path + ": " + step + ": " + ErrnoText(err);
    return false;
  }
  if (!SyncDirectory(dir)) {
    *error = path + ": written, but its directory cannot be flushed to disk: " + ErrnoText(errno);
    return false;
  }
  return true;
}

bool IsSegmentName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

bool StateFileWritable(const std::string& path, std::string* error) {
  // The file that a save replaces: a symbolic link's target.
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  std::string dir, base;
  SplitPath(target, &dir, &base);
  struct stat dir_st;
  if (::stat(dir.c_str(), &dir_st) != 0) {
    *error = path + ": cannot save there: " + dir + ": " + ErrnoText(errno);
    return false;
  }
  if (!S_ISDIR(dir_st.st_mode)) {
    *error = path + ": cannot save there: " + dir + " is not a directory";
    return false;
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
    return false;
  }
  // In a directory that keeps others' files (the sticky bit), only the
  // file's or the directory's owner may replace it.
  const uid_t me = ::geteuid();
  if (exists && (dir_st.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me &&
      dir_st.st_uid != me) {
    *error = path + ": cannot be replaced: another user's file in a sticky directory";
    return false;
  }
  // Whether a file can be made beside it is told best by making one: the
  // temporary file of the save, removed at once.
  const std::string temp =
      (dir == "/" ? "" : dir) + "/." + base + ".tmp." + std::to_string(::getpid());
  const int fd = CreateTemp(temp, 0600);
  if (fd < 0) {
    *error = path + ": cannot save there: cannot create a file in " + dir + ": " + ErrnoText(errno);
    return false;
  }
  ::close(fd);
  ::unlink(temp.c_str());
  return true;
}

StateSection* FindSection(StateFile& state, std::string_view instance) {
  for (StateSection& s : state.sections) {
    if (s.instance == instance) return &s;
  }
  return nullptr;
}

const StateSection* FindSection(const StateFile& state, std::string_view instance) {
  for (const StateSection& s : state.sections) {
    if (s.instance == instance) return &s;
  }
  return nullptr;
}

LogMark HeadMark(std::string_view log_start) {
  const std::string_view head = log_start.substr(0, kLogHeadBytes);
  LogMark mark;
  mark.head_length = static_cast<uint32_t>(head.size());
  mark.head_hash = String::HashBytes(head);
  return mark;
}

const LogMark* MatchLog(const std::vector<LogMark>& marks, std::string_view current_head) {
  const std::string_view head = current_head.substr(0, kLogHeadBytes);
  const LogMark* best = nullptr;
  for (const LogMark& m : marks) {
    if (m.head_length > head.size()) continue;
    if (best && m.head_length <= best->head_length) continue;
    if (String::HashBytes(head.substr(0, m.head_length)) == m.head_hash) best = &m;
  }
  return best;
}

bool MarkMatches(const LogMark& mark, std::string_view current_head) {
  const std::string_view head = current_head.substr(0, kLogHeadBytes);
  return mark.head_length <= head.size() &&
         String::HashBytes(head.substr(0, mark.head_length)) == mark.head_hash;
}

LogMark* MatchLog(std::vector<LogMark>& marks, std::string_view current_head) {
  const std::vector<LogMark>& view = marks;
  return const_cast<LogMark*>(MatchLog(view, current_head));
}
