/*
 * Exercises LogReader end to end: each test writes bytes to a file in a scratch directory, or
 * feeds them through a pipe, and checks what comes back through Open, SkipTo and Next. The
 * fixture's ReadFile opens a path and passes the reader to ReadAll, which collects lines, numbers,
 * offsets and the final error into a Read for comparison. Tests that need the reader itself, for
 * head(), SkipTo or the byte counters, open their own LogReader and may still finish with ReadAll.
 * Compressed input comes from the local Gzip or from cli_test, and cut or damaged streams are
 * spliced together from its output.
 */
#include "app/log_reader.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/cli_test_util.h"

namespace {

// One gzip member holding `text`.
std::string Gzip(const std::string& text) {
  // Zero initialisation leaves zlib's allocator hooks null, which makes deflateInit2 use its
  // default ones. Adding 16 to MAX_WBITS asks for a gzip header and trailer instead of the zlib
  // wrapper.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size for compressing the whole text in one call, so the
  // single Z_FINISH below must reach Z_STREAM_END. The string is then cut to the bytes really
  // produced.
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What a reader gave: each line, "<too long>" for a skipped one, and the
// line number and offset after each.
struct Read {
  std::vector<std::string> lines;
  // Both run parallel to `lines`: entry i holds the reader's state right after line i was
  // returned.
  std::vector<uint64_t> numbers, offsets;
  std::string error;
};

// Drains the reader from wherever it stands, so it also serves after head() or SkipTo. Next
// returns false both at the end of input and on a failed read, which is why error() is picked up
// after the loop.
Read ReadAll(LogReader* r) {
  Read out;
  std::string_view line;
  bool too_long = false;
  while (r->Next(&line, &too_long)) {
    // The view dies with the next call to Next, so the text is copied here.
    out.lines.push_back(too_long ? "<too long>" : std::string(line));
    out.numbers.push_back(r->line_number());
    out.offsets.push_back(r->offset());
  }
  out.error = r->error();
  return out;
}

// GoogleTest builds a new fixture object for each test, so each test gets its own directory and
// file names may repeat between tests.
class LogReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "log_reader_XXXXXX";
    // mkdtemp overwrites the six X's in place, so `tmpl` holds the real directory name afterwards.
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader can open it. Writing an existing name replaces its content, and several
    // loops here rely on that.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  Read ReadFile(const std::string& path) {
    LogReader r;
    std::string error;
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // Read; a failed Open is recorded and the reading goes on.
    EXPECT_TRUE(r.Open(path, &error)) << error;
    return ReadAll(&r);
  }

  std::string dir_;
};

using Lines = std::vector<std::string>;

// Repeats 0 to 9 up to n characters, so a byte lost or doubled at a buffer seam shows up as a
// break in the sequence.
std::string Digits(size_t n) {
  std::string s(n, '0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('0' + i % 10);
  return s;
}

// At most one '\r' is taken off, and only at the end of a line: "x\ry\r\r\n" yields "x\ry\r". The
// last line loses its '\r' even when no '\n' follows.
TEST_F(LogReaderTest, LineEndings) {
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"a\nb\n", {"a", "b"}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"last\r", {"last"}},
      {"x\ry\r\r\nz\n", {"x\ry\r", "z"}},
      {"", {}},
      // The end of input is found only after the look-ahead for head().
      {"ab\n" + Digits(LogReader::kHeadSize), {"ab", Digits(LogReader::kHeadSize)}},
  };
  for (const Case& c : cases) {
    Read got = ReadFile(Write("log", c.bytes));
    EXPECT_EQ(got.lines, c.lines) << c.bytes;
    EXPECT_EQ(got.error, "");
    // Empty input yields no lines, and back() on an empty vector is undefined. Otherwise the last
    // offset has to cover the stripped line endings too.
    if (!got.offsets.empty()) {
      EXPECT_EQ(got.offsets.back(), c.bytes.size());
    }
  }
}

TEST_F(LogReaderTest, SkipsLinesLongerThanTheLimitAndReadsOn) {
  const size_t max = LogReader::kMaxLineLength;
  const std::string at_limit(max, 'a');
  std::string bytes = at_limit + "\r\n" +                   // 1: at the limit, CRLF
                      std::string(max + 1, 'b') + "\n" +    // 2: one byte over
                      "short\n" +                           // 3
                      std::string(3 * max, 'c') + "\r\n" +  // 4: far over
                      at_limit + "\n" +                     // 5
                      std::string(max + 10, 'd');           // 6: over, no final newline
  Read got = ReadFile(Write("log", bytes));
  EXPECT_EQ(got.lines,
            (Lines{at_limit, "<too long>", "short", "<too long>", at_limit, "<too long>"}));
  EXPECT_EQ(got.numbers, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(got.offsets[2], max + 2 + max + 2 + 6);
  EXPECT_EQ(got.offsets.back(), bytes.size());
  EXPECT_EQ(got.error, "");
}

TEST_F(LogReaderTest, AHugeLineWithoutNewlineFromAPipeDoesNotGrowMemory) {
  // 10 MB and no newline, then a good line, on standard input.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe takes the place of the process's real standard input, so a duplicate is kept to put
  // back before the checks at the end.
  int saved_stdin = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  close(fds[0]);
  // A pipe holds far less than 10 MB, so writing from this thread would block before anything was
  // read. The writer owns the write end and closes it.
  std::thread writer([fd = fds[1]] {
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i) {
      // A write to a pipe may take just part of the chunk, so the loop continues from the bytes
      // already accepted.
      for (size_t done = 0; done < chunk.size();) {
        ssize_t n = write(fd, chunk.data() + done, chunk.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
    const char tail[] = "\r\nafter";
    ssize_t n = write(fd, tail, sizeof tail - 1);
    (void)n;
    // The reader sees the end of input once the write end is closed; with it left open, the last
    // read would wait forever.
    close(fd);
  });

  LogReader r;
  std::string error;
  bool opened = r.Open("-", &error);
  EXPECT_TRUE(opened) << error;
  EXPECT_EQ(r.name(), "standard input");
  EXPECT_EQ(r.head().size(), LogReader::kHeadSize);
  size_t capacity = r.buffer_capacity();
  // Compares heap bytes in use before and after the read. Where mallinfo2 reports 0 for both, the
  // check below still holds, since 0 is less than 1 MiB.
  size_t heap_before = mallinfo2().uordblks;  // 0 under the sanitizers
  Read got = opened ? ReadAll(&r) : Read{};
  size_t heap_after = mallinfo2().uordblks;
  // If Open failed, nobody else would empty the pipe and the writer could block, leaving join()
  // waiting. Reading to the end here lets the thread finish.
  for (char b[4096]; !opened && read(STDIN_FILENO, b, sizeof b) > 0;) {
  }
  writer.join();
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);

  EXPECT_EQ(got.lines, (Lines{"<too long>", "after"}));
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(r.buffer_capacity(), capacity);
  EXPECT_LE(capacity, size_t{2} << 20);
  // The margin of 1 MiB allows for small allocations such as the collected lines, but holding the
  // 10 MB line would exceed it.
  EXPECT_LT(heap_after, heap_before + (size_t{1} << 20));
  // 160 chunks of 65536 bytes are 10485760, and "\r\nafter" adds 7.
  EXPECT_EQ(r.offset(), 160u * 64 * 1024 + 7);
}

TEST_F(LogReaderTest, GzipOneAndSeveralMembers) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string tail = "crlf\r\n" + std::string(LogReader::kMaxLineLength + 5, 'L') + "\nend";

  Read one = ReadFile(Write("one.log.gz", Gzip(text + tail)));
  // 100000 numbered lines plus the three of `tail`: "crlf", the overlong one and "end".
  ASSERT_EQ(one.lines.size(), 100003u);
  EXPECT_EQ(one.lines[0], "line 0");
  EXPECT_EQ(one.lines[99999], "line 99999");
  EXPECT_EQ(one.lines[100000], "crlf");
  EXPECT_EQ(one.lines[100001], "<too long>");
  EXPECT_EQ(one.lines[100002], "end");
  EXPECT_EQ(one.error, "");

  // Members split mid-line, an empty member among them: one stream of lines.
  std::string all = text + tail;
  // The pieces cover bytes 0 to 12345, nothing, 12345 to 712345, and the rest, so joined they
  // equal `all`. The cuts need not fall on line ends.
  std::string members = Gzip(all.substr(0, 12345)) + Gzip("") + Gzip(all.substr(12345, 700000)) +
                        Gzip(all.substr(712345));
  Read several = ReadFile(Write("several.gz", members));
  EXPECT_EQ(several.lines, one.lines);
  EXPECT_EQ(several.offsets.back(), all.size());
  EXPECT_EQ(several.error, "");

  LogReader r;
  std::string error;
  ASSERT_TRUE(r.Open(dir_ + "/several.gz", &error));
  EXPECT_EQ(r.head(), all.substr(0, LogReader::kHeadSize));
  // Input size and bytes read count compressed bytes, unlike offset(). After reading to the end
  // the two agree, trailer of the last member included.
  EXPECT_EQ(r.input_size(), members.size());
  ReadAll(&r);
  EXPECT_EQ(r.input_bytes_read(), members.size());
}

TEST_F(LogReaderTest, TruncatedOrDamagedGzipIsAReadErrorNamingTheFile) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string gz = Gzip(text);
  struct Case {
    const char* name;
    std::string bytes;
    bool truncated;  // so the lines before the error are right
  } cases[] = {
      {"half.gz", gz.substr(0, gz.size() / 2), true},
      {"no-trailer.gz", gz.substr(0, gz.size() - 4), true},
      {"header-only.gz", gz.substr(0, 10), true},
      {"magic-only.gz", gz.substr(0, 2), true},
      {"second-member-cut.gz", gz + gz.substr(0, gz.size() / 3), false},
      {"damaged.gz", gz.substr(0, 200) + std::string(64, '\xA5') + gz.substr(264), false},
  };
  for (const Case& c : cases) {
    std::string path = Write(c.name, c.bytes);
    Read got = ReadFile(path);
    EXPECT_NE(got.error, "") << c.name;
    // rfind with position 0 can match at the very start alone, so this tests for a prefix. The
    // same idiom is used throughout these tests.
    EXPECT_EQ(got.error.rfind(path + ": ", 0), 0u) << got.error;
    EXPECT_EQ(got.error.find('\n'), std::string::npos) << got.error;
    for (size_t i = 0; c.truncated && i < got.lines.size(); ++i) {
      ASSERT_EQ(got.lines[i], "line " + std::to_string(i)) << c.name;
    }
  }
}

TEST_F(LogReaderTest, OpenFailsWithOneLineNamingTheFile) {
  for (const std::string& path : {dir_, dir_ + "/missing.log", dir_ + "/no/such/dir.gz"}) {
    LogReader r;
    std::string error;
    EXPECT_FALSE(r.Open(path, &error)) << path;
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    // The 2 stands for ": ", so some reason has to follow the name.
    EXPECT_GT(error.size(), path.size() + 2) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST_F(LogReaderTest, HeadAndEmptyFiles) {
  Read empty = ReadFile(Write("empty.log", ""));
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_EQ(empty.error, "");

  LogReader e;
  std::string error;
  ASSERT_TRUE(e.Open(dir_ + "/empty.log", &error));
  EXPECT_EQ(e.head(), "");
  EXPECT_EQ(e.input_size(), 0u);

  // Three blocks of 60 letters and a newline per line. 3145728 is 61 * 51569 + 19, so the content
  // ends in a 19-letter line without '\n', which the final offset must include.
  std::string big(3 * LogReader::kBlockSize, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = i % 61 == 60 ? '\n' : static_cast<char>('a' + i % 26);
  for (const std::string& content : {std::string("one short line"), std::string("a\nb\n"), big}) {
    for (const std::string& path : {Write("h.log", content), Write("h.log.gz", Gzip(content))}) {
      LogReader r;
      ASSERT_TRUE(r.Open(path, &error)) << error;
      EXPECT_EQ(r.head(), content.substr(0, LogReader::kHeadSize)) << path;
      // head() is only a look ahead: every line is still read.
      Read got = ReadAll(&r);
      EXPECT_EQ(got.offsets.back(), content.size()) << path;
    }
  }
}

// Lines "line N" followed by N % dots_mod dots, numbered from 1; *ends gets
// the offset just past each.
std::string NumberedLines(int count, int dots_mod, std::vector<uint64_t>* ends) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text +=
        "line " + std::to_string(i) + std::string(static_cast<size_t>(i % dots_mod), '.') + "\n";
    ends->push_back(text.size());
  }
  return text;
}

TEST_F(LogReaderTest, SkipToCountsTheLinesItPasses) {
  // Lines of varying length, more than several buffers' worth.
  std::vector<uint64_t> ends;
  const std::string text = NumberedLines(400000, 7, &ends);
  std::string plain = Write("big.log", text);
  std::string gz = Write("big.log.gz", Gzip(text));
  for (const std::string& path : {plain, gz}) {
    for (size_t n :
         {size_t{0}, size_t{1}, size_t{2}, size_t{150000}, size_t{399999}, size_t{400000}}) {
      LogReader r;
      std::string error;
      ASSERT_TRUE(r.Open(path, &error)) << error;
      // The first n lines end at ends[n - 1], so line n + 1 comes next and ends at ends[n].
      uint64_t offset = n == 0 ? 0 : ends[n - 1];
      ASSERT_TRUE(r.SkipTo(offset, &error)) << error;
      EXPECT_EQ(r.line_number(), n);
      EXPECT_EQ(r.offset(), offset);
      std::string_view line;
      bool too_long;
      if (n == 400000) {
        EXPECT_FALSE(r.Next(&line, &too_long));
        EXPECT_EQ(r.error(), "");
        continue;
      }
      ASSERT_TRUE(r.Next(&line, &too_long));
      // Cuts off the dots. Where the number is a multiple of 7 there are none, find returns npos
      // and substr keeps the whole line.
      EXPECT_EQ(line.substr(0, line.find('.')), "line " + std::to_string(n + 1))
          << path << " " << n;
      EXPECT_EQ(r.line_number(), n + 1);
      EXPECT_EQ(r.offset(), ends[n]);
    }

    // Past the end; and once lines have been read.
    LogReader r;
    std::string error;
    ASSERT_TRUE(r.Open(path, &error));
    EXPECT_FALSE(r.SkipTo(text.size() + 1, &error));
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    LogReader s;
    ASSERT_TRUE(s.Open(path, &error));
    std::string_view line;
    bool too_long;
    ASSERT_TRUE(s.Next(&line, &too_long));
    // The failed SkipTo above left a message with the same prefix; clearing it makes sure the
    // check below sees the one from this call.
    error.clear();
    EXPECT_FALSE(s.SkipTo(100, &error));
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  }
}

// Told how many lines the skipped bytes end, a plain file is not read up to
// the offset: the count given is taken as it is (here one that differs from
// the real one shows it). Where a line does not end at the offset, where the
// count cannot fit, within the first block read, and for compressed input,
// the lines are counted instead.
TEST_F(LogReaderTest, SkipToWithKnownLinesGoesStraightThere) {
  std::vector<uint64_t> ends;
  const std::string text = NumberedLines(300000, 5, &ends);
  // The offset must lie beyond what one buffer can hold, or the "told" case would not show a jump
  // past unread data.
  ASSERT_GT(ends[199999], LogReader::kBlockSize);
  const std::string plain = Write("big.log", text);
  const std::string gz = Write("big.log.gz", Gzip(text));
  struct Case {
    const char* name;
    const std::string* path;
    // `lines` is the count passed to SkipTo, deliberately wrong to show whether it was used. For
    // ends[9], which is 91, the count 11 * 91 = 1001 is impossible, as each line takes at least
    // its '\n'; the reader counts and finds 10.
    uint64_t offset, lines;
    uint64_t want_lines;    // line_number() after skipping
    std::string want_next;  // the next line ("" for the end of input)
  };
  const std::vector<Case> cases = {
      {"plain, told", &plain, ends[199999], 199990, 199990, "line 200001"},
      {"plain, to the end", &plain, text.size(), 299000, 299000, ""},
      {"plain, mid-line", &plain, ends[199999] + 3, 199990, 200000, "e 200001"},
      {"plain, more lines than bytes", &plain, ends[9], 11 * ends[9], 10, "line 11"},
      {"plain, in the first block", &plain, ends[9], 7, 10, "line 11"},
      {"compressed", &gz, ends[199999], 199990, 200000, "line 200001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogReader r;
    std::string error;
    ASSERT_TRUE(r.Open(*c.path, &error)) << error;
    ASSERT_TRUE(r.SkipTo(c.offset, &error, c.lines)) << error;
    EXPECT_EQ(r.line_number(), c.want_lines);
    EXPECT_EQ(r.offset(), c.offset);
    const Read rest = ReadAll(&r);
    EXPECT_EQ(rest.error, "");
    if (c.want_next.empty()) {
      EXPECT_TRUE(rest.lines.empty());
      continue;
    }
    ASSERT_FALSE(rest.lines.empty());
    EXPECT_EQ(rest.lines[0].substr(0, rest.lines[0].find('.')), c.want_next);
    EXPECT_EQ(rest.numbers[0], c.want_lines + 1);
    // Reading on to the end must land on the full size, which shows that offsets stay right after
    // a jump as well.
    EXPECT_EQ(rest.offsets.back(), text.size());
  }

  // Past the end of a plain file: the same error as without a count.
  LogReader r;
  std::string error;
  ASSERT_TRUE(r.Open(plain, &error));
  EXPECT_FALSE(r.SkipTo(text.size() + 1, &error, 10));
  EXPECT_EQ(error.rfind(plain + ": ", 0), 0u) << error;
}

TEST_F(LogReaderTest, SkipToOnATruncatedGzipReportsTheFile) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string gz = Gzip(text);
  std::string path = Write("cut.gz", gz.substr(0, gz.size() / 2));
  LogReader r;
  std::string error;
  ASSERT_TRUE(r.Open(path, &error)) << error;
  // The offset asked for is the full length of the text, which half of the compressed data cannot
  // supply, so the skip must run into the cut.
  EXPECT_FALSE(r.SkipTo(text.size(), &error));
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

// Each name is both the argument to cli_test::Compress and the word expected in the reader's error
// messages, so the spelling has to suit both.
const char* const kKinds[] = {"gzip", "bzip2", "xz", "zstd"};

// Every kind, whatever the file is called: one stream, or several written
// one after another (split mid-line, an empty one among them), reads as
// the text itself.
TEST_F(LogReaderTest, EachCompressedKindReadsAsItsText) {
  std::string text;
  for (int i = 0; i < 60000; ++i) text += "line " + std::to_string(i) + "\n";
  text += std::string(LogReader::kMaxLineLength + 5, 'L') + "\nend";
  const Read plain = ReadFile(Write("plain.log", text));
  ASSERT_EQ(plain.lines.size(), 60002u);
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    const std::string one = cli_test::Compress(kind, text);
    ASSERT_FALSE(one.empty());
    const std::string several = cli_test::Compress(kind, text.substr(0, 12345)) +
                                cli_test::Compress(kind, "") +
                                cli_test::Compress(kind, text.substr(12345, 300000)) +
                                cli_test::Compress(kind, text.substr(312345));
    for (const std::string& bytes : {one, several}) {
      const std::string path = Write(std::string("log-") + kind, bytes);
      LogReader r;
      std::string error;
      ASSERT_TRUE(r.Open(path, &error)) << error;
      EXPECT_TRUE(r.compressed());
      EXPECT_EQ(r.plain_file(), -1);
      EXPECT_EQ(r.head(), text.substr(0, LogReader::kHeadSize));
      const Read got = ReadAll(&r);
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.lines, plain.lines);
      // Offsets count uncompressed bytes, so they match those of the plain file line for line,
      // wherever the streams were split.
      EXPECT_EQ(got.offsets, plain.offsets);
      EXPECT_EQ(r.input_bytes_read(), bytes.size());
    }
  }
}

// A stream cut short, damaged, or followed by bytes that start no stream
// is a read error naming the file, after the lines that came before it.
TEST_F(LogReaderTest, DamagedStreamOfEachKindIsAReadErrorNamingTheFile) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "line " + std::to_string(i) + "\n";
  for (const char* kind : kKinds) {
    const std::string c = cli_test::Compress(kind, text);
    const struct {
      const char* name;
      std::string bytes;
    } cases[] = {
        {"half", c.substr(0, c.size() / 2)},
        {"all but the last byte", c.substr(0, c.size() - 1)},
        {"damaged",
         c.substr(0, c.size() / 2) + std::string(64, '\xA5') + c.substr(c.size() / 2 + 64)},
        {"second stream cut", c + c.substr(0, c.size() / 3)},
        {"junk after the end", c + "junk\n"},
    };
    for (const auto& cs : cases) {
      SCOPED_TRACE(std::string(kind) + ", " + cs.name);
      const std::string path = Write("bad", cs.bytes);
      LogReader r;
      std::string error;
      if (!r.Open(path, &error)) {  // damage within the first bytes
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        continue;
      }
      const Read got = ReadAll(&r);
      EXPECT_EQ(got.error.rfind(path + ": ", 0), 0u) << got.error;
      EXPECT_NE(got.error.find(kind), std::string::npos) << got.error;
      EXPECT_EQ(got.error.find('\n'), std::string::npos) << got.error;
      for (size_t i = 0; i < got.lines.size() && i < 50000; ++i)
        ASSERT_EQ(got.lines[i], "line " + std::to_string(i));
    }
  }
}

// Input that is not text is refused at Open, naming the file and what it
// is; text is text whatever its name, and zero bytes after a stream are
// padding.
TEST_F(LogReaderTest, InputThatIsNotTextIsRefusedByItsContent) {
  // A fixed seed yields the same bytes on each run, so whether they pass for text cannot vary.
  std::mt19937 rng(7);
  std::string random(8192, '\0');
  for (char& ch : random) ch = static_cast<char>(rng());
  // The doubled backslash puts the four characters \x00 into the line, not a zero byte, so this is
  // plain text.
  const std::string log =
      "10.0.0.1 - - [10/Oct/2025:13:55:36 +0200] \"GET /a\\x00b HTTP/1.1\" 200 1\n";
  std::string utf16;  // little-endian, without a byte order mark
  for (int i = 0; i < 20; ++i)
    for (char ch : log) utf16 += std::string(1, ch) + '\0';
  const struct {
    const char* name;
    // Strings with zero bytes are built with an explicit length, because the constructor from a
    // bare literal stops at the first one. The UTF-16 literal is split so that "\xfe" does not
    // take in the '1' as another hex digit.
    std::string bytes;
    const char* what;  // in the message; null: read as text
    // A hole adds no line of its own: 6000 zero bytes before two log lines still give 2. That hole
    // is longer than kHeadSize, so a look-ahead holding nothing but zeros must not be taken for
    // binary data.
    size_t lines;      // when read as text
  } cases[] = {
      {"random.log", random, "binary data", 0},
      {"archive.zip", std::string("PK\x03\x04", 4) + random, "zip archive", 0},
      {"gzipped-binary.gz", cli_test::Gzip(random), "gzip data holding binary data", 0},
      {"utf16.log",
       std::string("\xff\xfe"
                   "1\0"
                   "0\0",
                   6),
       "UTF-16", 0},
      {"text.gz", log, nullptr, 1},
      {"empty.gz", "", nullptr, 0},
      {"one-nul.log", log + std::string("10.0.0.1 \0 x\n", 13) + log, nullptr, 3},
      {"padded.gz", cli_test::Gzip(log) + std::string(512, '\0'), nullptr, 1},
      // Holes (runs of zero bytes) in text: truncated under a writer that
      // kept its offset, or cut short by a crash.
      {"hole-first.log", std::string(6000, '\0') + log + log, nullptr, 2},
      {"hole-between.log", log + std::string(1500, '\0') + log + log, nullptr, 3},
      {"holes.gz", cli_test::Gzip(std::string(5000, '\0') + log), nullptr, 1},
      {"utf16-unmarked.log", utf16, "binary data", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    LogReader r;
    std::string error;
    const bool opened = r.Open(path, &error);
    if (c.what == nullptr) {
      EXPECT_TRUE(opened) << error;
      const Read got = ReadAll(&r);
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.lines.size(), c.lines);
      continue;
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(error.rfind(path + ": not a text log: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
  }
}

}  // namespace
