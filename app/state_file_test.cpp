/*
 * Checks the state file's format and its input and output against bytes built here by hand. The
 * format tests encode states, damage or rebuild the bytes, and compare the parser's exact
 * messages. The check, section and log tests work on states in memory. The input and output tests
 * run in a temporary directory of their own and look at the files and names left there. Failing
 * reads start from a filled target, so that a refusal that still changed the target is noticed.
 */
#include "app/state_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "app/file_util.h"
#include "host/string.h"

namespace fs = std::filesystem;

namespace {

// Leaves begin at 0, so a state built only from these marks needs no version 2 file. A test of a
// log piece sets begin itself afterwards.
LogMark Mark(uint32_t head_length, uint64_t hash, uint64_t offset, uint64_t lines) {
  LogMark m;
  m.head_length = head_length;
  m.head_hash = hash;
  m.offset = offset;
  m.lines = lines;
  return m;
}

// The fields not given here keep their defaults: not kept by day, no days, pages_key 0 and data_at
// 0.
StateSection Section(std::string instance, std::string plugin, int32_t version, std::string data,
                     std::vector<LogMark> logs) {
  StateSection s;
  s.instance = std::move(instance);
  s.plugin = std::move(plugin);
  s.plugin_version = version;
  s.data = std::move(data);
  s.logs = std::move(logs);
  return s;
}

// Several sections: texts with NUL and newline, empty data, no marks and
// many marks, and fields at the ends of their ranges.
StateFile Varied() {
  // The values sit where a wrong width or sign would show: a first time before 1970, offsets on
  // both sides of UTC, counts beyond 32 bits and the largest last time. Tests below patch bytes at
  // fixed offsets in the encoding of this state, so a change here can move what they hit.
  StateFile f;
  f.totals.lines = 123456789012ULL;
  f.totals.records = 123456789000ULL;
  f.totals.skipped = 12;
  f.totals.first_seconds = -86400;
  f.totals.first_offset = -480;
  f.totals.last_seconds = INT64_MAX;
  f.totals.last_offset = 840;
  // The length 9 is passed because the data begins with a NUL, where a plain literal would end at
  // once. The same holds for the 7-byte instance name below.
  f.sections.push_back(Section("PathBreakout", "PathBreakout", 100,
                               std::string("\x00\x04\x00\x00\x00\x64\x00\x00\x00", 9),
                               {Mark(4096, 0x0123456789abcdefULL, 1 << 20, 9000)}));
  // An empty instance name is a name like any other; FindSection is tested with it.
  f.sections.push_back(Section("", "DetailedBreakout", -1, "", {}));
  std::vector<LogMark> many;
  // Each mark differs from the others in all four fields, so marks that are lost, repeated or
  // reordered break equality. The last one has i = 299, well under the limit of kLogHeadBytes for
  // a head.
  for (uint32_t i = 0; i < 300; ++i) many.push_back(Mark(i, ~uint64_t{i}, UINT64_MAX - i, i * 7));
  f.sections.push_back(Section(std::string("docs\n\x00\xff", 7), "PathBreakout", INT32_MIN,
                               std::string(70000, '\xab'), many));
  return f;
}

// A state that a failed parse must leave alone.
StateFile Sentinel() {
  // Both the totals and the sections differ from a default state, so a parser that clears its
  // target or fills only part of it is caught by comparing with a fresh copy.
  StateFile f;
  f.totals.skipped = 777;
  f.sections.push_back(Section("untouched", "P", 1, "d", {}));
  return f;
}

// Writes the low `width` bytes of v, lowest first: Le(4, 4) gives 04 00 00 00. A negative field is
// passed as its unsigned value, so -300 in four bytes becomes d4 fe ff ff. The width must not
// exceed 8, as the shift would then reach the size of v.
std::string Le(uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// Calls zlib directly, so that the expected checksums do not come from the encoder under test.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Gives bytes a right length field and checksum, as a writer that is wrong
// only about the contents would.
std::string Reseal(std::string bytes) {
  // The 20 bytes up to the end of the length field and the 4 of the checksum make 24; anything
  // shorter has no room for both and is returned as it is.
  if (bytes.size() < 24) return bytes;
  bytes.resize(bytes.size() - 4);
  // The length field counts the whole file, so the 4 bytes of the checksum still to be added are
  // included. It must be set before the checksum is taken, because the checksum covers it.
  bytes.replace(12, 8, Le(bytes.size() + 4, 8));
  return bytes + Le(Crc(bytes), 4);
}

// Returns the message of a parse that must fail, and checks on the way that the target was left
// alone.
std::string ParseError(const std::string& bytes) {
  StateFile out = Sentinel();
  std::string error;
  EXPECT_FALSE(ParseStateFile(bytes, &out, &error));
  EXPECT_EQ(out, Sentinel()) << "a failed parse changed its target";
  return error;
}

TEST(StateFileFormat, RoundTrips) {
  StateFile one;
  one.sections.push_back(Section("a", "b", 7, "xyz", {Mark(0, 0, 0, 0)}));
  for (const StateFile& state : {StateFile(), one, Varied()}) {
    const std::string bytes = EncodeStateFile(state);
    StateFile back;
    std::string error;
    ASSERT_TRUE(ParseStateFile(bytes, &back, &error)) << error;
    EXPECT_EQ(back, state);
    // Comparing the bytes too catches what the equality of states leaves out, such as two
    // encodings of one state.
    EXPECT_EQ(EncodeStateFile(back), bytes);
  }
}

// The layout of doc/state-file.md, built here field by field.
TEST(StateFileFormat, BytesAreTheDocumentedLayout) {
  StateFile f;
  f.totals.lines = 10;
  f.totals.records = 9;
  f.totals.skipped = 1;
  f.totals.first_seconds = 1700000000;
  f.totals.first_offset = -300;
  f.totals.last_seconds = 1700000100;
  f.totals.last_offset = 60;
  f.sections.push_back(
      Section("docs", "PathBreakout", 100, "DATA", {Mark(3, 0x1122334455667788ULL, 500, 4)}));

  // Instance, plug-in, version, data and marks, in that order, each text and list after its own
  // length or count. These fields take 72 bytes.
  std::string section = Le(4, 4) + "docs" + Le(12, 4) + "PathBreakout" + Le(100, 4) + Le(4, 8) +
                        "DATA" + Le(1, 4) + Le(3, 4) + Le(0x1122334455667788ULL, 8) + Le(500, 8) +
                        Le(4, 8);
  // The literal is split after \x89 because the B that follows is a hex digit and would be read as
  // part of the escape. The explicit length keeps the 8 bytes of the signature. Le(0, 8) holds the
  // place of the length field at offset 12.
  std::string body = std::string(
                         "\x89"
                         "BRKST\r\n",
                         8) +
                     Le(1, 4) + Le(0, 8) + Le(10, 8) + Le(9, 8) + Le(1, 8) + Le(1700000000, 8) +
                     Le(static_cast<uint32_t>(-300), 4) + Le(1700000100, 8) + Le(60, 4) + Le(1, 4) +
                     Le(section.size(), 8) + section;
  // Here the body is 152 bytes, 80 up to the end of the section's length and 72 of section, so the
  // field becomes 156 with the checksum.
  body.replace(12, 8, Le(body.size() + 4, 8));
  EXPECT_EQ(EncodeStateFile(f), body + Le(Crc(body), 4));
}

// A mark of a piece of a log makes the file version 2, whose marks carry
// the piece's first byte after the head hash; a file without one stays
// version 1, and each version is refused where the other belongs.
TEST(StateFileFormat, PiecesOfALogAreVersionTwo) {
  // Builds the same single-section file in either version; only version 2 writes `begin`, so its
  // mark takes 36 bytes instead of 28. The 48 zero bytes are the totals: five fields of 8 bytes
  // and two of 4.
  auto layout = [](uint32_t version, uint64_t begin) {
    std::string mark = Le(3, 4) + Le(0x1122334455667788ULL, 8);
    if (version == 2) mark += Le(begin, 8);
    mark += Le(500, 8) + Le(4, 8);
    const std::string section =
        Le(1, 4) + "p" + Le(1, 4) + "q" + Le(7, 4) + Le(0, 8) + Le(1, 4) + mark;
    std::string body = std::string(
                           "\x89"
                           "BRKST\r\n",
                           8) +
                       Le(version, 4) + Le(0, 8) + std::string(48, '\0') + Le(1, 4) +
                       Le(section.size(), 8) + section;
    body.replace(12, 8, Le(body.size() + 4, 8));
    return body + Le(Crc(body), 4);
  };
  StateFile piece;
  LogMark m = Mark(3, 0x1122334455667788ULL, 500, 4);
  m.begin = 200;
  piece.sections.push_back(Section("p", "q", 7, "", {m}));
  EXPECT_EQ(EncodeStateFile(piece), layout(2, 200));
  StateFile back;
  std::string error;
  ASSERT_TRUE(ParseStateFile(layout(2, 200), &back, &error)) << error;
  EXPECT_EQ(back, piece);

  // Without a piece the state has to fall back to version 1. A version 2 file whose marks all
  // begin at 0 is refused, since it would encode back to other bytes than were read.
  piece.sections[0].logs[0].begin = 0;
  EXPECT_EQ(EncodeStateFile(piece), layout(1, 0));
  EXPECT_EQ(ParseError(layout(2, 0)), "corrupt (version 2 without a log piece)");
  // The mark's offset is 500, so a begin of 501 is just past it. The encoder writes this invalid
  // state without complaint; it is the parser that refuses it.
  piece.sections[0].logs[0].begin = 501;
  EXPECT_EQ(ParseError(EncodeStateFile(piece)),
            "corrupt (instance \"p\" has a log piece that ends before it begins)");
}

TEST(StateFileFormat, RefusesWhatIsNotASoundStateFile) {
  const std::string good = EncodeStateFile(Varied());
  std::string future = good;
  // The version is at offset 8. The checksum is not made right again, so the expected message also
  // shows that the version is looked at before the checksum.
  future.replace(8, 4, Le(4, 4));
  std::string flipped = good;
  // Byte 200 is the top byte of the second section's plugin_version. Any value there is a sound
  // field, so only the checksum can tell that it changed.
  flipped[200] ^= 0x10;
  StateFile twice = Varied();
  // The encoder does not check its input, which makes it a handy way to forge files with a right
  // checksum and wrong contents.
  twice.sections.push_back(twice.sections[0]);
  const std::string forged_twice = EncodeStateFile(twice);
  StateFile long_head;
  long_head.sections.push_back(Section("x", "y", 1, "", {Mark(kLogHeadBytes + 1, 0, 0, 0)}));
  std::string count_too_high = EncodeStateFile(StateFile());
  // The section count is at offset 68, the length of the first section at 72 and its fields start
  // at 80; the cases below cut at these offsets. An empty state ends with the count and the
  // checksum, so a count of 1 has no bytes behind it.
  count_too_high.replace(68, 4, Le(1, 4));

  // The cases rely on the order of the checks: the signature, the version and the length are
  // judged before the checksum, so those cases may leave the checksum wrong. Faults in the fields
  // behind it show only after Reseal.
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"empty", "", "corrupt (truncated)"},
      {"text", "PathBreakout 100\n", "not a breakout state file"},
      {"gzip", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + good,
       "not a breakout state file"},
      {"future version", future, "unsupported state file version 4"},
      {"version 0", Reseal(good.substr(0, 8) + Le(0, 4) + good.substr(12)),
       "unsupported state file version 0"},
      {"a flipped bit", flipped, "corrupt (checksum mismatch)"},
      {"bytes appended", good + "x", "corrupt (length mismatch)"},
      {"length field too small", Reseal(good).replace(12, 8, Le(20, 8)),
       "corrupt (length mismatch)"},
      {"instance twice", forged_twice, "corrupt (instance \"PathBreakout\" appears twice)"},
      {"head too long", EncodeStateFile(long_head),
       "corrupt (instance \"x\" has a log head of 4097 bytes (at most 4096))"},
      {"more sections than written", Reseal(count_too_high), "corrupt (bad section count)"},
      {"section length beyond the file",
       Reseal(good.substr(0, 72) + Le(UINT64_MAX, 8) + good.substr(80)), "corrupt (bad section 1)"},
      {"section longer than its fields", Reseal(good.substr(0, 72) + Le(22, 8) + good.substr(80)),
       "corrupt (bad section 1)"},
      {"a section too many bytes",
       Reseal(good.substr(0, good.size() - 4) + "zz" + good.substr(good.size() - 4)),
       "corrupt (bytes after the last section)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.bytes), c.error) << c.what;
}

TEST(StateFileFormat, EveryTruncationIsRefused) {
  const std::string good = EncodeStateFile(Varied());
  // Tries every length below 2000, which covers the header, the first two sections and the start
  // of the third. After that it goes in steps of 97, as the rest is mainly one long run of data
  // and then marks. Even a cut inside the signature counts as truncated, not as foreign.
  for (size_t n = 0; n < good.size(); n += (n < 2000 ? 1 : 97)) {
    EXPECT_EQ(ParseError(good.substr(0, n)), "corrupt (truncated)") << n << " bytes";
  }
}

// With the checksum left as it falls, and with it made right again so that
// the field checks behind it are reached: a mutation is refused, or it
// decodes to a state that encodes back to the very same bytes.
TEST(StateFileFormat, MutationsAreRefusedOrEncodeBack) {
  StateFile small = Varied();
  // Cuts the encoding to 448 bytes. With the 70000 bytes of data left in, nearly every edit would
  // land in data and few would reach a length, a count or a mark.
  small.sections[2].data.resize(40);
  small.sections[2].logs.resize(5);
  const std::string good = EncodeStateFile(small);
  // The fixed seed makes a failing mutation number come up again on the next run.
  std::mt19937 rng(12345);
  int accepted = 0;
  for (int i = 0; i < 600; ++i) {
    std::string bytes = good;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % bytes.size();
      switch (rng() % 4) {
        case 0:
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
          break;
        case 1:
          bytes[at] = static_cast<char>(rng());
          break;
        case 2:
          bytes.insert(at, 1, static_cast<char>(rng()));
          break;
        default:
          // erase stops at the end of the string, so a position near the end removes fewer bytes
          // than drawn.
          bytes.erase(at, 1 + rng() % 8);
          break;
      }
      // Keeps the next `rng() % bytes.size()` from dividing by zero.
      if (bytes.empty()) bytes = "x";
    }
    // Odd rounds are resealed and even ones are not, so both the checksum and the field checks
    // behind it get their share.
    if (i % 2 == 1) bytes = Reseal(bytes);
    StateFile out = Sentinel();
    std::string error;
    if (ParseStateFile(bytes, &out, &error)) {
      ++accepted;
      EXPECT_EQ(EncodeStateFile(out), bytes) << "mutation " << i;
    } else {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error.find('\n'), std::string::npos);
      EXPECT_EQ(out, Sentinel());
    }
  }
  // Resealed changes inside names, data and marks are sound files.
  EXPECT_GT(accepted, 0);
}

TEST(StateFileCheck, RefusesWhatCannotBeReadBack) {
  std::string error;
  EXPECT_TRUE(CheckStateFile(Varied(), &error)) << error;

  StateFile twice = Varied();
  // Neither clashes with the section already there, whose name only begins with "docs". The two
  // differ in their plug-in, yet are refused: the instance name alone must be unique.
  twice.sections.push_back(Section("docs", "PathBreakout", 1, "", {}));
  twice.sections.push_back(Section("docs", "DetailedBreakout", 1, "", {}));
  EXPECT_FALSE(CheckStateFile(twice, &error));
  EXPECT_EQ(error, "instance \"docs\" appears twice");

  StateFile head;
  // The first mark is exactly at the limit and must pass; only the second is named. The newline in
  // the instance name comes out as \x0a, which keeps the message on one line.
  head.sections.push_back(Section(
      "a\nb", "P", 1, "", {Mark(kLogHeadBytes, 0, 0, 0), Mark(kLogHeadBytes + 1, 0, 0, 0)}));
  EXPECT_FALSE(CheckStateFile(head, &error));
  EXPECT_EQ(error, "instance \"a\\x0ab\" has a log head of 4097 bytes (at most 4096)");
}

TEST(StateFileSections, FindSection) {
  StateFile f = Varied();
  // Compares addresses, not contents: the caller gets the section inside the state, not a copy.
  // Names match whole and by case.
  EXPECT_EQ(FindSection(f, "PathBreakout"), &f.sections[0]);
  EXPECT_EQ(FindSection(f, ""), &f.sections[1]);
  EXPECT_EQ(FindSection(f, "pathbreakout"), nullptr);
  const StateFile& c = f;
  EXPECT_EQ(FindSection(c, std::string_view("docs\n\0\xff", 7)), &f.sections[2]);
  EXPECT_EQ(FindSection(c, "docs"), nullptr);
}

TEST(StateFileLogs, HeadMarkUsesTheFirstBytesOnly) {
  const std::string log(10000, 'a');
  const LogMark whole = HeadMark(log);
  EXPECT_EQ(whole.head_length, kLogHeadBytes);
  EXPECT_EQ(whole.head_hash, String::HashBytes(std::string_view(log).substr(0, kLogHeadBytes)));
  EXPECT_EQ(whole.offset, 0u);
  EXPECT_EQ(whole.lines, 0u);
  // Passing the whole log or just its first kLogHeadBytes must give the same mark, or a log would
  // stop matching depending on how much of it was read.
  EXPECT_EQ(HeadMark(log.substr(0, kLogHeadBytes)), whole);
  const LogMark short_log = HeadMark("abc");
  EXPECT_EQ(short_log.head_length, 3u);
  EXPECT_EQ(short_log.head_hash, String::HashBytes("abc"));
}

TEST(StateFileLogs, MatchLog) {
  std::string old_log;
  // The log is longer than a head, so the line appended to `grown` lies beyond the bytes that
  // identify it.
  for (int i = 0; old_log.size() < 6000; ++i)
    old_log += "10.0.0.1 - - line " + std::to_string(i) + "\n";
  const std::string grown = old_log + "appended\n";
  const std::string short_log = old_log.substr(0, 100);
  std::string replaced = old_log;
  // Byte 50 lies inside the 100 bytes of the short log as well as inside the full head, so the
  // change affects a mark of either length.
  replaced[50] = 'X';
  auto head = [](const std::string& log) { return log.substr(0, kLogHeadBytes); };

  // `full` covers 4096 bytes and `early` only 100. Both match the same log, which is what the
  // cases on the longest head need.
  LogMark full = HeadMark(old_log);
  full.offset = old_log.size();
  LogMark early = HeadMark(short_log);
  early.offset = short_log.size();
  LogMark other = HeadMark("a different log\n");

  struct Case {
    const char* what;
    std::vector<LogMark> marks;
    std::string current;
    int expected;  // index into marks, -1 for none
  } cases[] = {
      {"no marks", {}, head(old_log), -1},
      {"same log", {other, full}, head(old_log), 1},
      {"grown log", {other, full}, head(grown), 1},
      {"replaced log", {other, full}, head(replaced), -1},
      {"mark of a shorter log matches the grown one", {early}, head(old_log), 0},
      {"log now shorter than its mark", {full}, short_log, -1},
      {"longest head wins", {early, full}, head(grown), 1},
      {"longest head wins, also listed first", {full, early}, head(grown), 0},
      {"first of equal heads", {early, other, early}, head(old_log), 0},
      {"more than the head is given", {full}, grown, 0},
  };
  for (Case& c : cases) {
    // The cast picks the const overload. Both overloads must return the same element, and
    // comparing addresses tells even equal marks apart, as in the case that lists `early` twice.
    const LogMark* got = MatchLog(static_cast<const std::vector<LogMark>&>(c.marks), c.current);
    LogMark* mutable_got = MatchLog(c.marks, c.current);
    EXPECT_EQ(got, mutable_got) << c.what;
    EXPECT_EQ(got, c.expected < 0 ? nullptr : &c.marks[c.expected]) << c.what;
  }
}

// A fresh directory for one test, removed with everything in it afterwards.
class StateFileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "state_file_test.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the buffer, so root_ can only be set after
    // it.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    path_ = (root_ / "state.bin").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Gives an empty string for a file that cannot be opened as well as for an empty one.
  static std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Replaces what the file held. The stream is closed on return, so the bytes can be read back
  // right after the call.
  static void Spit(const std::string& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
  }
  // Names beginning with a dot are listed too, so a temporary file left by a save shows up here.
  // Subdirectories are not entered.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename().string());
    return names;
  }
  // Follows symbolic links, and masks out the file type so that the result compares with plain
  // permission bits.
  static mode_t Mode(const std::string& p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path root_;
  std::string path_;
};

// A missing file, and one of zero bytes (made with touch to give the state
// its mode before the first run), hold the empty state.
TEST_F(StateFileIoTest, MissingOrZeroByteFileIsAnEmptyState) {
  for (bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "zero bytes" : "missing");
    if (touched) Spit(path_, "");
    StateFile out = Sentinel();
    // Starts as the opposite of the expected value, so that a load that never sets it fails the
    // test.
    bool existed = !touched;
    std::string error;
    ASSERT_TRUE(LoadStateFile(path_, &out, &existed, &error)) << error;
    EXPECT_EQ(existed, touched);
    EXPECT_EQ(out, StateFile());
  }
}

TEST_F(StateFileIoTest, SaveThenLoad) {
  std::string error;
  ASSERT_TRUE(SaveStateFile(path_, Varied(), &error)) << error;
  EXPECT_EQ(Slurp(path_), EncodeStateFile(Varied()));
  StateFile out;
  bool existed = false;
  ASSERT_TRUE(LoadStateFile(path_, &out, &existed, &error)) << error;
  EXPECT_TRUE(existed);
  // Holds although loading sets data_at, because the equality of sections leaves that field out.
  EXPECT_EQ(out, Varied());
  EXPECT_EQ(Entries(), std::set<std::string>{"state.bin"});
}

// Each section's data is read again from where it was loaded, and is
// refused, naming the file, once the file holds other bytes there.
TEST_F(StateFileIoTest, SectionDataIsReadAgainFromTheFile) {
  std::string error;
  ASSERT_TRUE(SaveStateFile(path_, Varied(), &error)) << error;
  StateFile out;
  bool existed = false;
  ASSERT_TRUE(LoadStateFile(path_, &out, &existed, &error)) << error;
  for (const StateSection& s : out.sections) {
    ASSERT_NE(s.data_at, 0u);
    // Old contents must be replaced, not added to; for the section with empty data the result has
    // to become empty.
    std::string again = "stale";
    ASSERT_TRUE(ReadSectionData(path_, s, s.data.size(), file_util::Crc32(s.data), &again).ok());
    EXPECT_EQ(again, s.data);
  }
  const StateSection& last = out.sections.back();
  std::string bytes = Slurp(path_);
  // Flips one bit inside the 70000 bytes of data. The length stays the same, so only the CRC-32 of
  // the data can give the change away.
  bytes[last.data_at + 100] ^= 1;
  Spit(path_, bytes);
  std::string again;
  const Status changed =
      ReadSectionData(path_, last, last.data.size(), file_util::Crc32(last.data), &again);
  EXPECT_FALSE(changed.ok());
  EXPECT_NE(changed.message().find(path_), std::string::npos) << changed.message();
  EXPECT_TRUE(again.empty());
}

TEST_F(StateFileIoTest, LoadErrorsNameTheFile) {
  const std::string good = EncodeStateFile(Varied());
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), path_ + ": corrupt (truncated)"},
      {"foreign", "GIF89a", path_ + ": not a breakout state file"},
  };
  for (const Case& c : cases) {
    Spit(path_, c.bytes);
    StateFile out = Sentinel();
    bool existed = false;
    std::string error;
    EXPECT_FALSE(LoadStateFile(path_, &out, &existed, &error)) << c.what;
    // The file is there even if it is refused, so existed must be true and a caller can tell this
    // from a first run.
    EXPECT_TRUE(existed) << c.what;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(out, Sentinel()) << c.what;
    EXPECT_EQ(Slurp(path_), c.bytes) << "loading changed the file";
  }
  const std::string dir = (root_ / "adir").string();
  fs::create_directory(dir);
  StateFile out;
  bool existed = false;
  std::string error;
  EXPECT_FALSE(LoadStateFile(dir, &out, &existed, &error));
  EXPECT_EQ(error, dir + ": not a regular file");
}

// Loading reads a file front to back rather than whole; it must come to
// the same verdict, with the same message and the same state, as decoding
// the file's bytes does: for every cut of a sound file, and for edits with
// the checksum left as it falls and made right again.
TEST_F(StateFileIoTest, LoadAgreesWithDecodingTheBytes) {
  StateFile small = Varied();
  small.sections[2].data.resize(40);
  small.sections[2].logs.resize(5);
  const std::string good = EncodeStateFile(small);
  // (A file of zero bytes is left out: it is an empty state, see above.)
  std::vector<std::string> files = {good};
  // Starts at 1 and makes 206 cuts: each length up to 200, then every 37th.
  for (size_t n = 1; n < good.size(); n += (n < 200 ? 1 : 37)) files.push_back(good.substr(0, n));
  std::mt19937 rng(777);
  for (int i = 0; i < 300; ++i) {
    std::string bytes = good;
    const size_t at = rng() % bytes.size();
    switch (rng() % 3) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
        break;
      case 1:
        bytes.insert(at, 1 + rng() % 4, static_cast<char>(rng()));
        break;
      default:
        bytes.erase(at, 1 + rng() % 8);
        break;
    }
    files.push_back(i % 2 == 1 ? Reseal(bytes) : bytes);
  }
  int accepted = 0, refused = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    Spit(path_, files[i]);
    StateFile decoded = Sentinel(), loaded = Sentinel();
    std::string decode_error, load_error;
    bool existed = false;
    const bool decoded_ok = ParseStateFile(files[i], &decoded, &decode_error);
    // Stops at the first difference in verdict, since comparing states or messages would mean
    // little after it.
    ASSERT_EQ(LoadStateFile(path_, &loaded, &existed, &load_error), decoded_ok) << decode_error;
    // Covers both outcomes: equal states when accepted, and two untouched sentinels when refused.
    EXPECT_EQ(loaded, decoded);
    if (decoded_ok) {
      ++accepted;
    } else {
      ++refused;
      EXPECT_EQ(load_error, path_ + ": " + decode_error);
    }
  }
  // The sound file itself counts as one, so at least one edited file must have been accepted too.
  // The cuts alone give more than 100 refusals.
  EXPECT_GT(accepted, 1);
  EXPECT_GT(refused, 100);
}

TEST_F(StateFileIoTest, NewFileFollowsTheUmaskAndReplacedFileKeepsItsMode) {
  const mode_t old_umask = umask(027);
  std::string error;
  const bool saved = SaveStateFile(path_, StateFile(), &error);
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test.
  umask(old_umask);
  ASSERT_TRUE(saved) << error;
  // A new file asks for 0666, and a umask of 027 leaves 0640 of it.
  EXPECT_EQ(Mode(path_), 0640u);

  // A mode that usual umasks do not produce, so keeping it cannot happen by chance.
  ASSERT_EQ(chmod(path_.c_str(), 0604), 0);
  ASSERT_TRUE(SaveStateFile(path_, Varied(), &error)) << error;
  EXPECT_EQ(Mode(path_), 0604u);
  EXPECT_EQ(Slurp(path_), EncodeStateFile(Varied()));
}

TEST_F(StateFileIoTest, FailedSavesLeaveTheOldFile) {
  std::string error;
  ASSERT_TRUE(SaveStateFile(path_, Varied(), &error)) << error;
  const std::string before = Slurp(path_);
  StateFile next;
  next.sections.push_back(Section("new", "PathBreakout", 100, std::string(5000, 'n'), {}));
  // 5123 bytes here. A limit of one less fails on the last byte of the checksum, while a limit of
  // exactly this size, tried at the end, must let the save through.
  const uint64_t size = EncodeStateFile(next).size();

  struct Case {
    const char* what;
    SaveHooks hooks;
    std::string reason;
  } cases[] = {
      {"disk full at once", {0, false}, ": cannot write: No space left on device"},
      {"disk full midway", {100, false}, ": cannot write: No space left on device"},
      {"disk full at the last byte", {size - 1, false}, ": cannot write: No space left on device"},
      {"flush fails", {UINT64_MAX, true}, ": cannot flush to disk: Input/output error"},
  };
  for (const Case& c : cases) {
    // A message left from the case before must not pass for this one.
    error.clear();
    EXPECT_FALSE(SaveStateFile(path_, next, &error, &c.hooks)) << c.what;
    EXPECT_EQ(error, path_ + c.reason) << c.what;
    EXPECT_EQ(Slurp(path_), before) << c.what;
    EXPECT_EQ(Entries(), std::set<std::string>{"state.bin"}) << c.what;
  }

  StateFile invalid = next;
  invalid.sections.push_back(invalid.sections[0]);
  EXPECT_FALSE(SaveStateFile(path_, invalid, &error));
  EXPECT_EQ(error, path_ + ": cannot save: instance \"new\" appears twice");
  EXPECT_EQ(Slurp(path_), before);

  // Exactly enough room is enough.
  const SaveHooks room{size, false};
  ASSERT_TRUE(SaveStateFile(path_, next, &error, &room)) << error;
  EXPECT_EQ(Slurp(path_), EncodeStateFile(next));
}

TEST_F(StateFileIoTest, SaveIntoAMissingDirectoryNamesThePath) {
  const std::string path = (root_ / "missing" / "state.bin").string();
  std::string error;
  EXPECT_FALSE(SaveStateFile(path, Varied(), &error));
  // rfind with position 0 tests whether the message starts with the path. The save must not create
  // the missing directory either.
  EXPECT_EQ(error.rfind(path + ": cannot create ", 0), 0u) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// Whether a state can be saved is known before the work: where it cannot,
// the message names the path, and the check leaves nothing behind.
TEST_F(StateFileIoTest, WritableCheckAgreesWithSaving) {
  const std::string sub = (root_ / "sub").string();
  fs::create_directory(sub);
  Spit(sub + "/plain", "x");
  fs::create_directory(sub + "/dir.bin");
  // The link's target does not exist yet; the check follows the link and judges the place it
  // points to.
  fs::create_symlink(sub + "/real.bin", sub + "/link.bin");
  struct Case {
    const char* what;
    std::string path;
    bool writable;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"new file", sub + "/new.bin", true, ""},
      {"link to a new file", sub + "/link.bin", true, ""},
      {"missing directory", sub + "/missing/state.bin", false, "No such file or directory"},
      {"under a regular file", sub + "/plain/state.bin", false, "not a directory"},
      {"a directory", sub + "/dir.bin", false, "not a regular file"},
      // (a directory where no file can be made, even by root)
      {"sysfs", "/sys/kernel/breakout-state.bin", false, "cannot create a file in /sys/kernel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries does not look into `sub`, so both directories are listed before and after.
    const std::set<std::string> before = Entries();
    std::set<std::string> sub_before;
    for (const auto& e : fs::directory_iterator(sub)) sub_before.insert(e.path().filename());
    std::string error;
    EXPECT_EQ(StateFileWritable(c.path, &error), c.writable) << error;
    if (!c.writable) {
      EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      // A refused path must also fail to save, and that failed save must leave nothing behind
      // either. Paths judged writable are not saved to, as the new file would upset the comparison
      // of names.
      EXPECT_FALSE(SaveStateFile(c.path, Varied(), &error));
    }
    std::set<std::string> sub_after;
    for (const auto& e : fs::directory_iterator(sub)) sub_after.insert(e.path().filename());
    EXPECT_EQ(sub_after, sub_before);
    EXPECT_EQ(Entries(), before);
  }
}

TEST_F(StateFileIoTest, SaveThroughASymlinkReplacesItsTarget) {
  const std::string real = (root_ / "real.bin").string();
  std::string error;
  ASSERT_TRUE(SaveStateFile(real, StateFile(), &error)) << error;
  const std::string link = (root_ / "link.bin").string();
  // The target is relative, so it has to be resolved from the link's own directory and not from
  // the current one.
  fs::create_symlink("real.bin", link);
  ASSERT_TRUE(SaveStateFile(link, Varied(), &error)) << error;
  // Renaming over the link's own name would turn it into a regular file and leave real.bin with
  // its old contents.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Slurp(real), EncodeStateFile(Varied()));
  EXPECT_EQ(Entries(), (std::set<std::string>{"link.bin", "real.bin"}));
}

}  // namespace
