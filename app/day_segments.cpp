/*
 * Stores one day's bytes as a file of its own and reads them back, refusing a file whose length or
 * CRC-32 differs from what its DaySegment says. A writer takes each segment through Create, the
 * write and Close, and fills the DaySegment only once all three have worked. Until KeepAll, every
 * file it made stays listed in written_ and is deleted by the destructor, so a failed run leaves
 * none of them named. Readers either copy the bytes into a string or map them and hand pages back
 * as they go. Cleaning the folder relies on the process id that begins each name.
 */
#include "app/day_segments.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "app/file_util.h"

namespace {

const char kSuffix[] = ".seg";
// A segment is written in pieces of about this many bytes.
constexpr size_t kDrainBytes = 1 << 20;

using file_util::Crc32;
using file_util::ErrnoText;

// The process id a segment's name starts with ("PID-..."), or 0.
pid_t WriterOf(const std::string& name) {
  // At most ten digits are read, so the sum cannot overflow. "4242-17-0.seg" gives 4242. With
  // eleven digits the loop stops on a digit instead of '-', and the result is 0.
  long long pid = 0;
  size_t i = 0;
  for (; i < name.size() && i < 10 && name[i] >= '0' && name[i] <= '9'; ++i)
    pid = pid * 10 + (name[i] - '0');
  if (i == 0 || i >= name.size() || name[i] != '-' || pid <= 0 || pid > 0x7fffffff) return 0;
  return static_cast<pid_t>(pid);
}

// Repeats ::write, at most 1 MiB a call, until all bytes are out, since a call may take fewer than
// asked. On false, errno says why; a write of zero bytes sets none, so EIO is put there.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 1u << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens the segment file at `path` for reading; -1, with *error set, when
// it cannot be opened or is not a file of the segment's length.
int OpenSegment(const std::string& path, const DaySegment& segment, std::string* error) {
  // O_NOFOLLOW makes the open fail when the segment's name is itself a symbolic link.
  file_util::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    *error = path + ": cannot open a day of the state: " + ErrnoText(errno);
    return -1;
  }
  struct stat st;
  // With the length checked here, the callers can size a buffer or a mapping from segment.length.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != segment.length) {
    *error = path + ": corrupt (a day of the state has the wrong length)";
    return -1;
  }
  return fd.Release();
}

}  // namespace

std::string SegmentDir(const std::string& state_path) {
  std::string target = state_path;
  struct stat st;
  // Only a link is resolved: if "/a/s" points to "/b/t", the folder is "/b/t.d". A link whose
  // target is missing cannot be resolved and keeps its own path.
  if (::lstat(state_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = ::realpath(state_path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  return target + ".d";
}

SegmentWriter::SegmentWriter(std::string dir, bool scratch)
    : dir_(std::move(dir)), scratch_(scratch) {}

SegmentWriter::~SegmentWriter() {
  for (const std::string& file : written_) ::unlink((dir_ + "/" + file).c_str());
  // A folder this writer made and nothing was kept in goes too (rmdir
  // leaves one that holds anything).
  if (created_) ::rmdir(dir_.c_str());
}

int SegmentWriter::Create(std::string* name, std::string* error) {
  if (!made_) {
    if (::mkdir(dir_.c_str(), scratch_ ? 0700 : 0777) == 0) {
      // Remembered so that the destructor removes only a folder made here. One that was already
      // there is accepted, except for a scratch writer, which must have a folder of its own.
      created_ = true;
    } else if (scratch_ || errno != EEXIST) {
      *error = dir_ + ": cannot create the folder of the state's days: " + ErrnoText(errno);
      return -1;
    }
    made_ = true;
  }
  // Named by this process and a clock reading, so that no name a saved
  // state holds is ever made again, even by a later process of this id.
  const uint64_t stamp =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
  int fd = -1;
  // O_EXCL refuses a name that exists rather than overwriting it. Each further try takes the next
  // number from next_, and any error but EEXIST ends the loop at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    *name = std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
            std::to_string(next_++) + kSuffix;
    fd = ::open((dir_ + "/" + *name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = dir_ + "/" + *name + ": cannot create: " + ErrnoText(errno);
    return -1;
  }
  // Listed before any byte is written, so that a segment that fails halfway is removed as well.
  written_.push_back(*name);
  return fd;
}

// Closes fd whatever happened before, and reports the first step that failed. write_error counts
// only when `wrote` is false.
bool SegmentWriter::Close(int fd, const std::string& name, bool wrote, int write_error,
                          std::string* error) {
  const char* step = nullptr;
  int err = write_error;
  if (!wrote) {
    step = "cannot write";
  } else if (!scratch_ && ::fsync(fd) != 0) {  // a scratch segment need not outlive the run
    step = "cannot flush to disk";
    err = errno;
  }
  // ::close comes first in the condition so that it runs even after an earlier failure.
  if (::close(fd) != 0 && step == nullptr) {
    step = "cannot write";
    err = errno;
  }
  if (step != nullptr) *error = dir_ + "/" + name + ": " + step + ": " + ErrnoText(err);
  return step == nullptr;
}

bool SegmentWriter::Write(int64_t day, std::string_view bytes, DaySegment* out,
                          std::string* error) {
  std::string name;
  const int fd = Create(&name, error);
  if (fd < 0) return false;
  const bool wrote = WriteAll(fd, bytes);
  if (!Close(fd, name, wrote, errno, error)) return false;
  out->day = day;
  out->file = name;
  out->length = bytes.size();
  out->crc = Crc32(bytes);
  return true;
}

bool SegmentWriter::WriteStream(int64_t day, const std::function<void(Serialize&)>& fill,
                                DaySegment* out, std::string* error,
                                const std::atomic<bool>* stop) {
  std::string name;
  const int fd = Create(&name, error);
  if (fd < 0) return false;
  uint64_t length = 0;
  uLong crc = 0;
  int write_error = 0;
  Serialize stream;
  stream.DrainTo(
      [&](std::string_view piece) {
        // Looked at once per piece, so a stop takes effect at the next piece handed over, not in
        // the middle of one.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
          write_error = ECANCELED;
          return false;
        }
        if (!WriteAll(fd, piece)) {
          // Saved now, because calls made before Close reports it may change errno.
          write_error = errno;
          return false;
        }
        // Carrying crc from piece to piece gives the same value as one pass over the whole
        // segment.
        crc = crc32(crc, reinterpret_cast<const unsigned char*>(piece.data()),
                    static_cast<uInt>(piece.size()));
        length += piece.size();
        return true;
      },
      kDrainBytes);
  fill(stream);
  const bool wrote = stream.FinishDrain();
  if (!Close(fd, name, wrote, write_error, error)) return false;
  out->day = day;
  out->file = name;
  out->length = length;
  out->crc = static_cast<uint32_t>(crc);
  return true;
}

bool SegmentWriter::Sync(std::string* error) {
  if (!made_) return true;
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  // Some file systems cannot flush a folder and answer EINVAL; that is not counted as a failure.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  const int err = errno;
  ::close(fd);
  if (!ok) *error = dir_ + ": cannot flush to disk: " + ErrnoText(err);
  return ok;
}

void SegmentWriter::KeepAll() {
  // The destructor and Drop touch only names in this list, so emptying it is what keeps the files.
  written_.clear();
  if (!scratch_) created_ = false;
}

// A name that is not in the list, such as one already kept, is left alone.
void SegmentWriter::Drop(const std::string& file) {
  for (size_t i = 0; i < written_.size(); ++i) {
    if (written_[i] != file) continue;
    ::unlink((dir_ + "/" + file).c_str());
    written_.erase(written_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

bool ReadSegment(const std::string& dir, const DaySegment& segment, std::string* bytes,
                 std::string* error) {
  const std::string path = dir + "/" + segment.file;
  const file_util::ScopedFd fd(OpenSegment(path, segment, error));
  if (fd.get() < 0) return false;
  bytes->resize(static_cast<size_t>(segment.length));
  size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n =
        ::pread(fd.get(), &(*bytes)[got], bytes->size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // The length matched at opening, so a read of zero bytes here means the file has been cut
    // short since. On false, *bytes may hold part of the data.
    if (n <= 0) {
      const int err = n < 0 ? errno : 0;
      *error =
          path + (err ? ": cannot read: " + ErrnoText(err) : std::string(": corrupt (truncated)"));
      return false;
    }
    got += static_cast<size_t>(n);
  }
  if (Crc32(*bytes) != segment.crc) {
    *error = path + ": corrupt (checksum mismatch)";
    return false;
  }
  return true;
}

MappedSegment::~MappedSegment() {
  if (size_ > 0) ::munmap(const_cast<char*>(data_), size_);
}

bool MappedSegment::Open(const std::string& dir, const DaySegment& segment, std::string* error) {
  const std::string path = dir + "/" + segment.file;
  const file_util::ScopedFd fd(OpenSegment(path, segment, error));
  if (fd.get() < 0) return false;
  // mmap refuses a length of zero, so an empty segment stays unmapped and only its checksum is
  // compared.
  if (segment.length > 0) {
    void* map = ::mmap(nullptr, static_cast<size_t>(segment.length), PROT_READ, MAP_PRIVATE,
                       fd.get(), 0);
    if (map == MAP_FAILED) {
      *error = path + ": cannot read: " + ErrnoText(errno);
      return false;
    }
    // Set before the checksum is tested, so that the destructor unmaps the file on a mismatch too.
    // The mapping outlives fd, which closes on return.
    data_ = static_cast<const char*>(map);
    size_ = static_cast<size_t>(segment.length);
    ::madvise(map, size_, MADV_SEQUENTIAL);
  }
  // The checksum a piece at a time, each let go of once summed.
  constexpr size_t kPiece = size_t{4} << 20;
  uint32_t crc = 0;
  // A segment of 10 MiB is summed as 4, 4 and 2 MiB, with Done called at 4, 8 and 10, so the whole
  // file is not kept in memory for the check.
  for (size_t at = 0; at < size_; at += kPiece) {
    crc = Crc32(bytes().substr(at, kPiece), crc);
    Done(std::min(size_, at + kPiece));
  }
  if (crc != segment.crc) {
    *error = path + ": corrupt (checksum mismatch)";
    return false;
  }
  return true;
}

void MappedSegment::Done(size_t offset) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounded down, because the page holding `offset` may still be read: with pages of 4096 bytes,
  // 10000 gives 8192. At the end of the data the last, partly filled page goes too.
  const size_t end = offset >= size_ ? size_ : offset / page * page;
  // Open leaves done_ at size_ after its checksum pass, so a reader's first smaller offset lands
  // here. Dropped pages are not lost: touching them again reads them back from the file.
  if (end < done_) done_ = 0;  // read again from the start
  if (end <= done_) return;
  ::madvise(const_cast<char*>(data_) + done_, end - done_, MADV_DONTNEED);
  done_ = end;
}

// To be called once `state` is the saved one: this process's own segments are not spared, so a new
// one that `state` does not name is deleted.
void RemoveUnusedSegments(const std::string& dir, const StateFile& state) {
  std::unordered_set<std::string> used;
  for (const StateSection& s : state.sections)
    for (const DaySegment& d : s.days) used.insert(d.file);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  // Names are gathered first and unlinked after the loop, so the folder does not change while it
  // is being listed.
  std::vector<std::string> unused;
  const size_t suffix = std::strlen(kSuffix);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSuffix) != 0) continue;
    if (!IsSegmentName(name) || used.count(name) != 0) continue;
    const pid_t pid = WriterOf(name);
    // Signal 0 sends nothing and only tests whether the process exists. An error other than ESRCH,
    // such as EPERM, still means that it may, and its file stays.
    if (pid != 0 && pid != ::getpid() && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
    unused.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : unused) ::unlink((dir + "/" + name).c_str());
}
