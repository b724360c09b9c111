#include "app/parse_pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/string.h"

namespace {

// One line as the consumer sees it: where it starts, its number, whether
// it parsed, and its fields joined.
struct Seen {
  uint64_t start, number;
  bool ok, unterminated;
  std::string fields;
  bool operator==(const Seen& o) const {
    return start == o.start && number == o.number && ok == o.ok && unterminated == o.unterminated &&
           fields == o.fields;
  }
};

std::string Join(const std::string_view* f, int bytes, int64_t seconds) {
  std::string out = std::to_string(bytes) + "|" + std::to_string(seconds);
  for (int n = 1; n <= 12; ++n) out += "|" + std::string(f[n]);
  return out;
}

// A log of many batches: plain lines, lines with escapes (decoded fields),
// malformed and empty lines, a line too long to keep, and a last line
// without its newline.
std::string MakeLog() {
  std::string log;
  for (int i = 0; i < 9000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 7) {
      case 3:
        log += "garbage " + n + "\n";
        break;
      case 5:
        log += "\n";
        break;
      default:
        log += "10.0.0." + std::to_string(i % 50) +
               " - - [01/Mar/2026:10:" + std::to_string(10 + i % 50) + ":00 +0100] \"GET /p/" + n +
               (i % 2 ? "\\x41\\\"q" : "") + " HTTP/1.1\" 200 " + n + " \"-\" \"agent " + n +
               "\"\n";
    }
    if (i == 4000) log += std::string(LogReader::kMaxLineLength + 10, 'x') + "\n";
  }
  log += "10.0.0.1 - - [01/Mar/2026:11:00:00 +0100] \"GET /last HTTP/1.1\" 200 5 \"-\" \"a\"";
  return log;
}

// Opens the log and, when `from` is not 0, skips to there.
void OpenAt(const std::string& path, uint64_t from, LogReader* reader) {
  std::string error;
  EXPECT_TRUE(reader->Open(path, &error)) << error;
  if (from > 0) {
    EXPECT_TRUE(reader->SkipTo(from, &error)) << error;
  }
}

// What reading the log line by line gives, from `from` on.
std::vector<Seen> Direct(const std::string& path, const LogFormat& format, uint64_t from = 0) {
  LogReader reader;
  OpenAt(path, from, &reader);
  std::vector<Seen> out;
  ParsedRecord rec;
  std::string_view line;
  bool too_long = false;
  uint64_t start = reader.offset();
  while (reader.Next(&line, &too_long)) {
    Seen s{start, reader.line_number(), false, false, ""};
    s.unterminated = !too_long && reader.offset() - start == line.size();
    if (!too_long && format.Parse(line, false, &rec)) {
      s.ok = true;
      s.fields = Join(rec.field, rec.bytes, rec.seconds);
    }
    out.push_back(s);
    start = reader.offset();
  }
  return out;
}

// What the pipeline hands on, from `from` on; *end and *lines: where it
// says it stopped. With `hash_fields`, the hashes that lines carry are
// checked against their fields, and *hashed counts those lines.
std::vector<Seen> Piped(const std::string& path, const LogFormat& format, int workers, size_t chunk,
                        uint64_t from = 0, uint64_t* end = nullptr, uint64_t* lines = nullptr,
                        uint32_t hash_fields = 0, size_t* hashed = nullptr) {
  LogReader reader;
  OpenAt(path, from, &reader);
  std::vector<Seen> out;
  ParsePipeline pipeline(&reader, &format, false, workers, chunk);
  pipeline.HashFields(hash_fields);
  std::string_view f[13];
  while (const ParsedBatch* batch = pipeline.Next()) {
    for (size_t i = 0; i < batch->lines.size(); ++i) {
      const ParsedLine& line = batch->lines[i];
      Seen s{line.start, batch->first_number + i, line.ok, line.unterminated, ""};
      if (line.ok) {
        for (int n = 1; n <= 12; ++n) f[n] = batch->Field(line, n);
        s.fields = Join(f, line.bytes, line.seconds);
        for (int n : ParsedBatch::kHashed) {
          uint64_t hash = 0;
          if (!ParsedBatch::Hash(line, n, &hash)) continue;
          EXPECT_EQ(hash, String::HashBytes(f[n])) << "field " << n << " of line " << s.number;
          if (hashed && n == ParsedBatch::kHashed[0]) ++*hashed;
        }
      }
      out.push_back(s);
    }
  }
  EXPECT_EQ(pipeline.error(), "");
  if (end) *end = pipeline.offset();
  if (lines) *lines = pipeline.line_number();
  return out;
}

TEST(ParsePipelineTest, HandsOnEveryLineInOrderWhateverTheWorkers) {
  const std::string path = ::testing::TempDir() + "pipeline_" + std::to_string(getpid()) + ".log";
  { std::ofstream(path, std::ios::binary) << MakeLog(); }
  LogFormat format;
  std::string error;
  ASSERT_TRUE(LogFormat::Compile("combined", &format, &error)) << error;
  const std::string log = MakeLog();
  const std::vector<Seen> want = Direct(path, format);
  ASSERT_GT(want.size(), 3 * 2048u);  // several batches
  ASSERT_TRUE(want.back().unterminated);
  // A plain file is read in chunks: of the default size, small ones that
  // the long line passes through, one that is not a power of two. The
  // same log compressed goes through the reader.
  const std::string gz = path + ".gz";
  ASSERT_EQ(std::system(("gzip -c '" + path + "' > '" + gz + "'").c_str()), 0);
  struct Case {
    const std::string* file;
    int workers;
    size_t chunk;
  } cases[] = {{&path, 1, ParsePipeline::kChunkBytes},
               {&path, 2, ParsePipeline::kChunkBytes},
               {&path, 3, 4096},
               {&path, 4, 1000},
               {&path, 2, 61},
               {&gz, 2, 4096}};
  // Each also with the shared fields hashed (and their texts moved), from
  // the first chunk that the workers start on after being asked.
  uint32_t all_hashed = 0;
  for (int n : ParsedBatch::kHashed) all_hashed |= 1u << n;
  size_t hashed = 0;
  for (const Case& c : cases) {
    for (uint32_t hash_fields : {0u, all_hashed}) {
      SCOPED_TRACE(*c.file + " on " + std::to_string(c.workers) + " workers, chunks of " +
                   std::to_string(c.chunk) + (hash_fields ? ", hashed" : ""));
      uint64_t end = 0, lines = 0;
      const std::vector<Seen> got =
          Piped(*c.file, format, c.workers, c.chunk, 0, &end, &lines, hash_fields, &hashed);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i + 1;
      EXPECT_EQ(end, log.size());
      EXPECT_EQ(lines, want.size());
    }
  }
  EXPECT_GT(hashed, want.size());
  // From the middle of the log, as a later run reads it.
  const uint64_t from = want[want.size() / 3].start;
  const std::vector<Seen> rest = Direct(path, format, from);
  for (size_t chunk : {ParsePipeline::kChunkBytes, size_t{777}}) {
    const std::vector<Seen> got = Piped(path, format, 3, chunk, from);
    ASSERT_EQ(got.size(), rest.size());
    for (size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(got[i], rest[i]) << "line " << i + 1;
  }
  std::remove(path.c_str());
  std::remove(gz.c_str());
}

// Lines ending in "\r\n", and a last line ending in a lone '\r', read in
// chunks of several sizes.
TEST(ParsePipelineTest, CarriageReturnsAreDroppedAsTheReaderDropsThem) {
  const std::string path =
      ::testing::TempDir() + "pipeline_crlf_" + std::to_string(getpid()) + ".log";
  std::string log;
  for (int i = 0; i < 3000; ++i) {
    log += "10.0.0.1 - - [01/Mar/2026:10:00:00 +0100] \"GET /" + std::to_string(i) +
           " HTTP/1.1\" 200 1 \"-\" \"a\"" + (i % 3 ? "\r\n" : "\n");
  }
  log += "10.0.0.1 - - [01/Mar/2026:10:00:00 +0100] \"GET /end HTTP/1.1\" 200 1 \"-\" \"a\"\r";
  { std::ofstream(path, std::ios::binary) << log; }
  LogFormat format;
  std::string error;
  ASSERT_TRUE(LogFormat::Compile("combined", &format, &error)) << error;
  const std::vector<Seen> want = Direct(path, format);
  ASSERT_EQ(want.size(), 3001u);
  ASSERT_TRUE(want.back().ok);
  for (size_t chunk : {ParsePipeline::kChunkBytes, size_t{4096}, size_t{97}}) {
    const std::vector<Seen> got = Piped(path, format, 2, chunk);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i + 1;
  }
  std::remove(path.c_str());
}

// A consumer that stops early lets the pipeline go without a hang.
TEST(ParsePipelineTest, StoppingEarlyJoinsTheWorkers) {
  const std::string path =
      ::testing::TempDir() + "pipeline_stop_" + std::to_string(getpid()) + ".log";
  { std::ofstream(path, std::ios::binary) << MakeLog(); }
  LogFormat format;
  std::string error;
  ASSERT_TRUE(LogFormat::Compile("combined", &format, &error)) << error;
  LogReader reader;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  {
    ParsePipeline pipeline(&reader, &format, false, 3);
    ASSERT_NE(pipeline.Next(), nullptr);
  }
  std::remove(path.c_str());
}

}  // namespace
