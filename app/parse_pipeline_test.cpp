#include "app/parse_pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One line as the consumer sees it: where it starts, its number, whether
// it parsed, and its fields joined.
struct Seen {
  uint64_t start, number;
  bool ok, unterminated;
  std::string fields;
  bool operator==(const Seen& o) const {
    return start == o.start && number == o.number && ok == o.ok &&
           unterminated == o.unterminated && fields == o.fields;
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
      case 3: log += "garbage " + n + "\n"; break;
      case 5: log += "\n"; break;
      default:
        log += "10.0.0." + std::to_string(i % 50) + " - - [01/Mar/2026:10:" +
               std::to_string(10 + i % 50) + ":00 +0100] \"GET /p/" + n +
               (i % 2 ? "\\x41\\\"q" : "") + " HTTP/1.1\" 200 " + n + " \"-\" \"agent " + n +
               "\"\n";
    }
    if (i == 4000) log += std::string(LogReader::kMaxLineLength + 10, 'x') + "\n";
  }
  log += "10.0.0.1 - - [01/Mar/2026:11:00:00 +0100] \"GET /last HTTP/1.1\" 200 5 \"-\" \"a\"";
  return log;
}

std::vector<Seen> Direct(const std::string& path, const LogFormat& format) {
  LogReader reader;
  std::string error;
  EXPECT_TRUE(reader.Open(path, &error)) << error;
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

std::vector<Seen> Piped(const std::string& path, const LogFormat& format, int workers) {
  LogReader reader;
  std::string error;
  EXPECT_TRUE(reader.Open(path, &error)) << error;
  std::vector<Seen> out;
  ParsePipeline pipeline(&reader, &format, false, workers);
  std::string_view f[13];
  while (const ParsedBatch* batch = pipeline.Next()) {
    for (const ParsedLine& line : batch->lines) {
      Seen s{line.start, line.number, line.ok, line.unterminated, ""};
      if (line.ok) {
        for (int n = 1; n <= 12; ++n) f[n] = batch->Field(line, n);
        s.fields = Join(f, line.bytes, line.seconds);
      }
      out.push_back(s);
    }
  }
  return out;
}

TEST(ParsePipelineTest, HandsOnEveryLineInOrderWhateverTheWorkers) {
  const std::string path = ::testing::TempDir() + "pipeline_" + std::to_string(getpid()) + ".log";
  { std::ofstream(path, std::ios::binary) << MakeLog(); }
  LogFormat format;
  std::string error;
  ASSERT_TRUE(LogFormat::Compile("combined", &format, &error)) << error;
  const std::vector<Seen> want = Direct(path, format);
  ASSERT_GT(want.size(), 3 * 2048u);  // several batches
  ASSERT_TRUE(want.back().unterminated);
  for (int workers : {1, 2, 4}) {
    SCOPED_TRACE(workers);
    const std::vector<Seen> got = Piped(path, format, workers);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i + 1;
  }
  std::remove(path.c_str());
}

// A consumer that stops early lets the pipeline go without a hang.
TEST(ParsePipelineTest, StoppingEarlyJoinsTheWorkers) {
  const std::string path = ::testing::TempDir() + "pipeline_stop_" + std::to_string(getpid()) + ".log";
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
