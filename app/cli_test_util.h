// Helpers for the tests that run the `breakout` program itself: where the
// build put it, a scratch directory per test, and running the program with
// an argument vector, optional standard input, a time limit, a limit on the
// size of the files it writes, or a SIGKILL after a given delay. The child's
// exit status, both output streams and, on request, its peak memory are
// returned.
#ifndef BREAKOUT_APP_CLI_TEST_UTIL_H_
#define BREAKOUT_APP_CLI_TEST_UTIL_H_

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace cli_test {

namespace fs = std::filesystem;

// The directory named by an environment variable the test runner sets.
inline std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The build directory; when the variable is not set, the directory of the
// running test program (tests are built into the build root).
inline std::string BuildDir() {
  std::string dir = EnvDir("BREAKOUT_BUILD_DIR");
  if (dir.empty()) {
    std::error_code ec;
    dir = fs::read_symlink("/proc/self/exe", ec).parent_path().string();
  }
  return dir;
}
// The source directory; when the variable is not set, the one the build
// directory was configured from.
inline std::string SourceDir() {
  std::string dir = EnvDir("BREAKOUT_SOURCE_DIR");
  if (!dir.empty()) return dir;
  std::ifstream cache(BuildDir() + "/CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  return dir;
}
inline std::string ProgramPath() { return BuildDir() + "/breakout"; }
inline std::string GenlogPath() { return SourceDir() + "/tools/genlog.py"; }

// A fresh directory, removed with everything in it when it goes.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "breakout_cli") {
    std::string tmpl = (fs::temp_directory_path() / (tag + ".XXXXXX")).string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

inline bool Append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
  return static_cast<bool>(out);
}

// Every entry under `dir` (hidden ones too) with its bytes, "<dir>" for a
// directory; an empty map when `dir` does not exist.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_directory() ? "<dir>" : Slurp(e.path());
  return out;
}

// The names in `dir`, sorted (hidden ones too).
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

struct Command {
  std::vector<std::string> args;  // argv[1..]; argv[0] is the program
  std::string program;            // empty: the breakout program
  std::string cwd;                // empty: the test's own
  std::string stdout_path;        // standard output to this file (not captured)
  std::string stderr_path;        // standard error to this file (not captured)
  bool has_input = false;         // else standard input is /dev/null
  std::string input;
  int timeout_ms = 120000;       // then SIGKILL, timed_out set
  int64_t kill_after_us = -1;    // >= 0: SIGKILL this long after the start
  int64_t file_size_limit = -1;  // >= 0: RLIMIT_FSIZE, SIGXFSZ ignored
  // Measure the program's peak resident memory (Result::max_rss_kb). A
  // child's peak counts what it shared with its parent at the fork, so the
  // program is started from a small launcher process instead of from here.
  bool peak_memory = false;
};

struct Result {
  bool started = false;  // fork and exec worked
  int status = -1;       // exit status, or -1 when killed by a signal
  int signal = 0;        // the signal that ended it, or 0
  bool timed_out = false;
  std::string out, err;
  long max_rss_kb = -1;  // with peak_memory: the program's peak resident set
  double seconds = 0;    // wall time

  bool exited() const { return status >= 0; }
};

namespace detail {

inline void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The child's half: never returns.
[[noreturn]] inline void Child(const Command& c, const std::vector<char*>& argv, int in_fd,
                               int out_fd, int err_fd) {
  setpgid(0, 0);
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (!c.cwd.empty() && chdir(c.cwd.c_str()) != 0) _exit(126);
  if (c.file_size_limit >= 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(c.file_size_limit);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

// Runs argv[1..], then writes its peak resident set as the last line of
// standard error and ends as it ended.
constexpr const char kLauncher[] =
    "import os, signal, sys\n"
    "pid = os.fork()\n"
    "if pid == 0:\n"
    "    os.execv(sys.argv[1], sys.argv[1:])\n"
    "_, status, usage = os.wait4(pid, 0)\n"
    "sys.stderr.write('\\ncli_test max_rss_kb %d\\n' % usage.ru_maxrss)\n"
    "sys.stderr.flush()\n"
    "if os.WIFSIGNALED(status):\n"
    "    signal.signal(os.WTERMSIG(status), signal.SIG_DFL)\n"
    "    os.kill(os.getpid(), os.WTERMSIG(status))\n"
    "sys.exit(os.WEXITSTATUS(status))\n";
constexpr const char kPeakMarker[] = "\ncli_test max_rss_kb ";

}  // namespace detail

// Runs the command to its end (or its kill) and collects what it wrote.
inline Result Run(const Command& c) {
  Result r;
  const std::string program = c.program.empty() ? ProgramPath() : c.program;
  std::vector<std::string> words;
  if (c.peak_memory) {
    words.push_back("/usr/bin/python3");
    words.push_back("-c");
    words.push_back(detail::kLauncher);
  }
  words.push_back(program);
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return r;
  int child_out = out_pipe[1];
  if (!c.stdout_path.empty()) {
    child_out = open(c.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (child_out < 0) return r;
    close(out_pipe[1]);
  }
  if (pipe(err_pipe) != 0) return r;
  int child_err = err_pipe[1];
  if (!c.stderr_path.empty()) {
    child_err = open(c.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (child_err < 0) return r;
    close(err_pipe[1]);
  }
  int child_in = -1;
  if (c.has_input) {
    if (pipe(in_pipe) != 0) return r;
    child_in = in_pipe[0];
  } else {
    child_in = open("/dev/null", O_RDONLY);
  }

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) detail::Child(c, argv, child_in, child_out, child_err);
  r.started = true;
  setpgid(pid, pid);  // its own group, so that a kill reaches what it started too
  close(child_in);
  close(child_out);
  close(child_err);
  int in_fd = c.has_input ? in_pipe[1] : -1;
  if (in_fd >= 0) {
    detail::SetNonBlocking(in_fd);
    if (c.input.empty()) {
      close(in_fd);
      in_fd = -1;
    }
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  size_t written = 0;
  bool killed = false;
  char buf[65536];
  struct sigaction ignore_pipe = {}, old_pipe;
  ignore_pipe.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore_pipe, &old_pipe);

  using Micros = std::chrono::microseconds;
  const int64_t timeout_us = static_cast<int64_t>(c.timeout_ms) * 1000;
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    const int64_t now_us =
        std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start).count();
    int64_t deadline = timeout_us;
    if (!killed && c.kill_after_us >= 0) deadline = std::min(deadline, c.kill_after_us);
    if (!killed && now_us >= deadline) {
      kill(-pid, SIGKILL);
      killed = true;
      if (now_us >= timeout_us) r.timed_out = true;
      continue;
    }
    struct pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    struct timespec wait;
    const int64_t left = killed ? 1000000 : deadline - now_us;
    wait.tv_sec = left / 1000000;
    wait.tv_nsec = (left % 1000000) * 1000;
    if (ppoll(fds, n, &wait, nullptr) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, c.input.data() + written, c.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = c.input.size();
        if (written == c.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == out_fd ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EAGAIN) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGPIPE, &old_pipe, nullptr);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (c.peak_memory) {
    const size_t at = r.err.rfind(detail::kPeakMarker);
    if (at != std::string::npos) {
      r.max_rss_kb = std::atol(r.err.c_str() + at + std::strlen(detail::kPeakMarker));
      r.err.erase(at);
    }
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

// Runs breakout with `args` in `cwd`.
inline Result Breakout(const std::string& cwd, const std::vector<std::string>& args) {
  Command c;
  c.cwd = cwd;
  c.args = args;
  return Run(c);
}

// The lines of `text` (a last line without '\n' too).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

// A readable account of a run, for failure messages.
inline std::string Describe(const Result& r) {
  std::ostringstream s;
  s << "status " << r.status << ", signal " << r.signal << (r.timed_out ? ", timed out" : "")
    << "\n--- stderr ---\n"
    << r.err << "--- stdout (" << r.out.size() << " bytes) ---\n"
    << r.out.substr(0, 2000);
  return s.str();
}

// Where two texts first differ, with a little of each, for failure
// messages about long outputs; empty when they are equal.
inline std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a == b) return std::string();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t from = i < 80 ? 0 : i - 80;
  std::ostringstream s;
  s << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << i
    << "\n--- one ---\n"
    << a.substr(from, 240) << "\n--- other ---\n"
    << b.substr(from, 240);
  return s.str();
}

// Runs genlog.py with `args` (e.g. {"--lines", "1000", "-o", path}).
inline bool Genlog(const std::vector<std::string>& args) {
  Command c;
  c.program = "/usr/bin/python3";
  c.args.push_back(GenlogPath());
  c.args.insert(c.args.end(), args.begin(), args.end());
  Result r = Run(c);
  return r.status == 0;
}

// `bytes` as a gzip file (one member).
inline std::string Gzip(const std::string& bytes) {
  z_stream z = {};
  std::string out(compressBound(static_cast<uLong>(bytes.size())) + 64, '\0');
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `bytes` compressed as one stream of `kind` ("gzip", "bzip2", "xz" or
// "zstd"), as its command-line tool writes it; empty for another kind.
inline std::string Compress(const std::string& kind, const std::string& bytes) {
  if (kind == "gzip") return Gzip(bytes);
  std::string out;
  if (kind == "bzip2") {
    unsigned int size = static_cast<unsigned int>(bytes.size() + bytes.size() / 100 + 600);
    out.resize(size);
    if (BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(bytes.data()),
                                 static_cast<unsigned int>(bytes.size()), 9, 0, 0) != BZ_OK)
      return std::string();
    out.resize(size);
  } else if (kind == "xz") {
    out.resize(lzma_stream_buffer_bound(bytes.size()));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                reinterpret_cast<uint8_t*>(&out[0]), &pos, out.size()) != LZMA_OK)
      return std::string();
    out.resize(pos);
  } else if (kind == "zstd") {
    out.resize(ZSTD_compressBound(bytes.size()));
    const size_t n = ZSTD_compress(&out[0], out.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(n)) return std::string();
    out.resize(n);
  }
  return out;
}

}  // namespace cli_test

#endif  // BREAKOUT_APP_CLI_TEST_UTIL_H_
