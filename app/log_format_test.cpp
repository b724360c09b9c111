/*
 * Compiles access-log formats and checks what their lines parse into: the text of the record
 * fields, the byte count as a number, and the time with its UTC offset. Tables of cases drive the
 * tests: Compiled turns a format text into a LogFormat, Parse fills a ParsedRecord from the case's
 * line, and ExpectFields compares its fields with the wanted ones. Where a test is about state
 * carried between lines, one record serves many lines, because its scratch buffer and remembered
 * day outlive a single Parse. The last tests compile formats that must be refused and look into
 * the error text.
 */
#include "app/log_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace {

// Compiles without trust in forwarded addresses. It uses EXPECT because ASSERT needs a function
// that returns void. After a failure the caller therefore gets the default format, which matches
// no line, so a test that expects a match fails at its Parse as well.
LogFormat Compiled(const std::string& text) {
  LogFormat f;
  std::string error;
  EXPECT_TRUE(LogFormat::Compile(text, &f, &error)) << text << ": " << error;
  return f;
}

// The fields a case names must read as given; every other field as empty.
using Fields = std::vector<std::pair<int, std::string>>;

// Walks all twelve fields rather than just the wanted ones, so a text that lands in a field the
// case doesn't name is a failure too. If a case named one number twice, the later text would win.
void ExpectFields(const ParsedRecord& rec, const Fields& want, const std::string& what) {
  for (int n = 1; n <= 12; ++n) {
    std::string expected;
    for (const auto& [k, v] : want) {
      if (k == n) expected = v;
    }
    EXPECT_EQ(std::string(rec.field[n]), expected) << what << " field " << n;
  }
}

// Holds blanks, a semicolon and parentheses, so it reads whole only when the closing quote, and
// not the first blank, ends the field.
const char kUA[] = "Mozilla/5.0 (X11; Linux x86_64)";

// The byte cases sit on the edges of number reading. 2147483648 is one more than a signed 32-bit
// integer holds, and 18446744073709551617 is 2^64 + 1, which would come out as 1 if the sum
// wrapped instead of stopping at INT64_MAX. The long run of zeros before 12 shows that the number
// of digits alone can't decide overflow. Field 7 keeps the digits as written even when the number
// saturates.
TEST(LogFormat, SplitsLinesIntoTheRecordFields) {
  struct Case {
    const char* format;
    std::string line;
    bool keep_query;
    Fields fields;
    // Wanted in rec.bytes, the number, which is checked apart from field 7, the text: a "-" must
    // give 0 here and "0" there.
    int64_t bytes;
  } cases[] = {
      {"combined",
       std::string(
           R"(10.0.0.1 ident frank [10/Oct/2000:13:55:36 -0700] "GET /a/b.html?x=1 HTTP/1.0" 200 2326 "http://ref/" ")") +
           kUA + "\"",
       false,
       {{1, "10.0.0.1"},
        {2, "ident"},
        {3, "frank"},
        {4, "10/Oct/2000:13:55:36 -0700"},
        {5, "/a/b.html"},
        {6, "200"},
        {7, "2326"},
        {8, "http://ref/"},
        {9, kUA},
        {10, "GET"},
        {11, "HTTP/1.0"}},
       2326},
      // The query stays with keep_query; "-" bytes read 0 and a "-" referrer empty.
      {"combined",
       R"(h - - [01/Mar/2026:00:00:00 +0100] "GET /s?q=a?b HTTP/2.0" 304 - "-" "-")",
       true,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {5, "/s?q=a?b"},
        {6, "304"},
        {7, "0"},
        {9, "-"},
        {10, "GET"},
        {11, "HTTP/2.0"}},
       0},
      // An absolute target is kept as it is, up to its query.
      {"combined",
       R"(h - - [01/Mar/2026:00:00:00 +0100] "GET http://Example.com/p?x HTTP/1.1" 200 5 "" "")",
       false,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {5, "http://Example.com/p"},
        {6, "200"},
        {7, "5"},
        {10, "GET"},
        {11, "HTTP/1.1"}},
       5},
      // Fewer than two request words: no URL. Runs of blanks split like one.
      {"common",
       R"(h - - [01/Mar/2026:00:00:00 +0100] "-" 400 0)",
       false,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {6, "400"},
        {7, "0"},
        {10, "-"}},
       0},
      {"common",
       "h - - [01/Mar/2026:00:00:00 +0100] \" GET \t /x   HTTP/1.1 \" 200 7",
       false,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {5, "/x"},
        {6, "200"},
        {7, "7"},
        {10, "GET"},
        {11, "HTTP/1.1"}},
       7},
      {"common",
       R"(h - - [01/Mar/2026:00:00:00 +0100] "" 400 0)",
       false,
       {{1, "h"}, {2, "-"}, {3, "-"}, {4, "01/Mar/2026:00:00:00 +0100"}, {6, "400"}, {7, "0"}},
       0},
      // The request line is decoded first, then split.
      {"common",
       R"(h - - [01/Mar/2026:00:00:00 +0100] "GET /a\x20b\"c HTTP/1.1" 200 1)",
       false,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {5, "/a"},
        {6, "200"},
        {7, "1"},
        {10, "GET"},
        {11, "b\"c"}},
       1},
      // Bytes count past 32 bits and saturate at 64; text a server appended
      // after a blank is ignored; "common" reads combined lines.
      {"common",
       R"(h - - [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 2147483648 "r" "a" 77)",
       false,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {5, "/"},
        {6, "200"},
        {7, "2147483648"},
        {10, "GET"},
        {11, "HTTP/1.1"}},
       2147483648},
      {"common",
       R"(h - - [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 9223372036854775807)",
       false,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {5, "/"},
        {6, "200"},
        {7, "9223372036854775807"},
        {10, "GET"},
        {11, "HTTP/1.1"}},
       INT64_MAX},
      {"common",
       R"(h - - [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 99999999999999999999999)",
       false,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {5, "/"},
        {6, "200"},
        {7, "99999999999999999999999"},
        {10, "GET"},
        {11, "HTTP/1.1"}},
       INT64_MAX},
      {"common",
       R"(h - - [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 18446744073709551617)",
       false,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {5, "/"},
        {6, "200"},
        {7, "18446744073709551617"},
        {10, "GET"},
        {11, "HTTP/1.1"}},
       INT64_MAX},
      {"common",
       "h - - [01/Mar/2026:00:00:00 +0100] \"GET / HTTP/1.1\" 200 2147483647\t",
       false,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {5, "/"},
        {6, "200"},
        {7, "2147483647"},
        {10, "GET"},
        {11, "HTTP/1.1"}},
       2147483647},
      {"common",
       R"(h - - [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 000000000000000000000000012)",
       false,
       {{1, "h"},
        {2, "-"},
        {3, "-"},
        {4, "01/Mar/2026:00:00:00 +0100"},
        {5, "/"},
        {6, "200"},
        {7, "000000000000000000000000012"},
        {10, "GET"},
        {11, "HTTP/1.1"}},
       12},
  };
  for (const Case& c : cases) {
    LogFormat f = Compiled(c.format);
    // A new record for each case, so no text from the case before can pass for a field of this
    // line.
    ParsedRecord rec;
    // ASSERT ends the test at the first line that doesn't match, since comparing the fields of an
    // unmatched line would only add noise.
    ASSERT_TRUE(f.Parse(c.line, c.keep_query, &rec)) << c.line;
    ExpectFields(rec, c.fields, c.line);
    EXPECT_EQ(rec.bytes, c.bytes) << c.line;
  }
}

TEST(LogFormat, EachDirectiveFillsItsField) {
  struct Case {
    const char* format;
    const char* line;
    bool keep_query;
    Fields fields;
  } cases[] = {
      {"%a %A %p %v:%{remote}p %>s %B",
       "1.2.3.4 10.0.0.9 443 www.example.org:55123 404 12",
       false,
       {{1, "1.2.3.4"}, {6, "404"}, {7, "12"}, {12, "www.example.org"}}},
      {"%h %m %U%q %H %s %O %D %T",
       "h POST /form?a=1&b=2 HTTP/1.1 201 99 1234 0",
       false,
       {{1, "h"}, {5, "/form"}, {6, "201"}, {7, "99"}, {10, "POST"}, {11, "HTTP/1.1"}}},
      {"%h %m %U%q %H %s %O %D %T",
       "h POST /form?a=1&b=2 HTTP/1.1 201 99 1234 0",
       true,
       {{1, "h"}, {5, "/form?a=1&b=2"}, {6, "201"}, {7, "99"}, {10, "POST"}, {11, "HTTP/1.1"}}},
      // An empty %q is allowed.
      {"%h %U%q %s", "h /form 200", true, {{1, "h"}, {5, "/form"}, {6, "200"}}},
      // Header directives: Referer and User-Agent in any letter case; any
      // other header is matched and dropped.
      {"%h \"%{X-Forwarded-For}i\" \"%{referer}i\" \"%{USER-AGENT}i\" %{Cookie}i",
       R"(h "1.1.1.1, 2.2.2.2" "http://r/x" "UA 1" a=b)",
       false,
       {{1, "h"}, {8, "http://r/x"}, {9, "UA 1"}}},
      // Conditions and modifiers before a letter; %% is a literal.
      {"%!200,304{Referer}i %<s %400,501{User-Agent}i 100%% %u",
       "r 500 ua 100% bob",
       false,
       {{3, "bob"}, {6, "500"}, {8, "r"}, {9, "ua"}}},
      // A format copied from a configuration file, with \" around fields;
      // unquoted fields may end at the text that follows them.
      {R"(%v:%h %l \"%r\" %s %b)",
       R"(vh:h - "GET /x HTTP/1.0" 200 -)",
       false,
       {{1, "h"},
        {2, "-"},
        {5, "/x"},
        {6, "200"},
        {7, "0"},
        {10, "GET"},
        {11, "HTTP/1.0"},
        {12, "vh"}}},
      {"%h[%t]",
       "h[[01/Mar/2026:00:00:00 +0100]]",
       false,
       {{1, "h"}, {4, "01/Mar/2026:00:00:00 +0100"}}},
      {"%h\"%r\"%s",
       R"(h"GET /y HTTP/1.0"200)",
       false,
       {{1, "h"}, {5, "/y"}, {6, "200"}, {10, "GET"}, {11, "HTTP/1.0"}}},
      // %U wins over the target of %r; %{...}t is the time, as written.
      {"%U \"%r\" %{%s}t",
       R"(/u "GET /r HTTP/1.0" 1700000000)",
       false,
       {{4, "1700000000"}, {5, "/u"}, {10, "GET"}, {11, "HTTP/1.0"}}},
  };
  for (const Case& c : cases) {
    LogFormat f = Compiled(c.format);
    ParsedRecord rec;
    ASSERT_TRUE(f.Parse(c.line, c.keep_query, &rec)) << c.format << " / " << c.line;
    // The format goes into the message along with the line, because two cases parse the same line
    // and differ only in keep_query.
    ExpectFields(rec, c.fields, std::string(c.format) + " / " + c.line);
  }
}

TEST(LogFormat, SaysWhichFieldsAndTimeItGives) {
  LogFormat combined = Compiled("combined");
  // Fields 10 and 11, and the URL in 5, have no directive of their own in this format: the request
  // line gives all three.
  for (int n = 1; n <= 11; ++n) EXPECT_TRUE(combined.HasField(n)) << n;
  EXPECT_FALSE(combined.HasField(12));
  // 0 and 13 lie just outside the valid numbers. HasField checks the range before it shifts the
  // bit mask, so both must come back false.
  EXPECT_FALSE(combined.HasField(0));
  EXPECT_FALSE(combined.HasField(13));
  EXPECT_TRUE(combined.HasTime());

  LogFormat common = Compiled("common");
  EXPECT_FALSE(common.HasField(8));
  EXPECT_FALSE(common.HasField(9));
  EXPECT_TRUE(common.HasField(5));

  // %{Foo}i is a header the record has no field for, so it must not set a bit, while %U and %q
  // together count as field 5.
  LogFormat custom = Compiled("%v %U%q %{Foo}i");
  EXPECT_TRUE(custom.HasField(12));
  EXPECT_TRUE(custom.HasField(5));
  EXPECT_FALSE(custom.HasField(10));
  EXPECT_FALSE(custom.HasField(4));
  EXPECT_FALSE(custom.HasTime());

  // The same format with a %{...}t added. HasTime must be true for this kind of time too, which is
  // kept under a different flag than a plain %t.
  LogFormat timed = Compiled("%v %U%q %{Foo}i %{%s}t");
  EXPECT_TRUE(timed.HasField(4));
  EXPECT_TRUE(timed.HasTime());
}

TEST(LogFormat, DecodesEscapesInQuotedFields) {
  struct Case {
    const char* raw;
    // A std::string and not a char pointer, because one case decodes to a NUL byte. That case also
    // passes its length of 2, as a string built from the bare literal would stop at the NUL and be
    // empty.
    std::string decoded;
  } cases[] = {
      {R"(a\"b)", "a\"b"},
      {R"(a\\b)", "a\\b"},
      {R"(\\\")", "\\\""},
      {R"(\b\n\r\t\v)", "\b\n\r\t\v"},
      {R"(\x41\x7a\x7E)", "Az~"},
      {R"(\x00z)", std::string("\0z", 2)},
      {R"(\xff)", "\xff"},
      // Not escapes: the backslash stays.
      {R"(\q\x4g\x)", R"(\q\x4g\x)"},
      {R"(plain)", "plain"},
  };
  // The same escapes in the user agent, in the request line and in a
  // field after another decoded one, so that scratch is shared.
  LogFormat f = Compiled(R"(%h "%{Referer}i" "%{User-Agent}i")");
  for (const Case& c : cases) {
    // The doubled backslash puts the four characters \x52 into the line, which decode to "R". The
    // referrer is thus always decoded text, whatever the agent of the case holds.
    std::string line = std::string("h \"\\x52") + "\" \"" + c.raw + "\"";
    ParsedRecord rec;
    ASSERT_TRUE(f.Parse(line, false, &rec)) << line;
    // Looked at after the agent has been decoded as well. The views point into scratch, so if the
    // second decoding moved or overwrote that buffer, this earlier field would no longer read "R".
    EXPECT_EQ(std::string(rec.field[8]), "R") << line;
    EXPECT_EQ(std::string(rec.field[9]), c.decoded) << line;
  }
}

// Fields are searched for their ends many bytes at a time: every length
// and every place of the byte that ends or escapes, around those blocks.
TEST(LogFormat, FieldsOfEveryLengthAndEscapeOffset) {
  LogFormat f = Compiled("combined");
  // One record for all the lines, so decoded text of many lengths passes through the same scratch
  // buffer.
  ParsedRecord rec;
  for (size_t n = 1; n <= 40; ++n) {
    for (size_t k = 0; k < n; ++k) {
      std::string word(n, 'w');
      std::string url = "/" + std::string(n, 'u');
      std::string query_url = url;
      // The URL is n + 1 characters long, and k + 1 skips its slash, so the '?' replaces one of
      // the 'u's. With n = 3 and k = 1, "/uuu" becomes "/u?u", and without the query the URL must
      // read "/u", the first k + 1 = 2 characters.
      query_url[k + 1] = '?';
      // Byte k of the agent becomes \\ \" as written, \ " as decoded.
      std::string raw = word, decoded = word;
      // One 'w' gives way to four characters in the line and to two in the decoded text. With n =
      // 3 and k = 1 the line holds w\\\"w and the field must read w\"w. The escaped quote right
      // after an escaped backslash shows that backslashes are taken in pairs, and the field
      // doesn't end there.
      raw.replace(k, 1, R"(\\\")");
      decoded.replace(k, 1, R"(\")");
      std::string line = word + " - " + word + " [01/Mar/2026:00:00:00 +0100] \"GET " + query_url +
                         " HTTP/1.1\" 200 " + std::to_string(n) + " \"" + url + "\" \"" + raw +
                         "\"";
      ASSERT_TRUE(f.Parse(line, false, &rec)) << line;
      EXPECT_EQ(std::string(rec.field[1]), word);
      EXPECT_EQ(std::string(rec.field[3]), word);
      EXPECT_EQ(std::string(rec.field[5]), url.substr(0, k + 1)) << line;
      EXPECT_EQ(std::string(rec.field[8]), url);
      EXPECT_EQ(std::string(rec.field[9]), decoded) << line;
      // The same line again with the query kept: now the '?' must not cut the URL, wherever it
      // stands.
      ASSERT_TRUE(f.Parse(line, true, &rec)) << line;
      EXPECT_EQ(std::string(rec.field[5]), query_url) << line;
    }
  }
}

// Longer fields are searched sixty-four bytes at a time past their first
// sixteen: lengths across several such blocks, the ending or escaping byte
// at every place in them.
TEST(LogFormat, FieldsLongerThanTheSearchBlocks) {
  LogFormat f = Compiled("combined");
  ParsedRecord rec;
  // Steps of three keep the run short and still reach every remainder of the length modulo 16,
  // since 3 and 16 share no factor. The last length is 170, and k still visits every place within
  // each length.
  for (size_t n = 41; n <= 170; n += 3) {
    for (size_t k = 0; k < n; ++k) {
      const std::string word(n, 'w');
      const std::string url = "/" + std::string(n, 'u');
      std::string query_url = url;
      query_url[k + 1] = '?';
      std::string raw = word, decoded = word;
      raw.replace(k, 1, R"(\\\")");
      decoded.replace(k, 1, R"(\")");
      // Cutting the user to n - k characters and the referrer to k + 1 varies where the later
      // fields start as well as how long they are. As k stays below n, the user keeps at least one
      // character, which an unquoted field needs in order to match.
      const std::string line = word + " - " + word.substr(k) +
                               " [01/Mar/2026:00:00:00 +0100] \"GET " + query_url +
                               " HTTP/1.1\" 200 7 \"" + url.substr(0, k + 1) + "\" \"" + raw + "\"";
      ASSERT_TRUE(f.Parse(line, false, &rec)) << line;
      EXPECT_EQ(std::string(rec.field[1]), word);
      EXPECT_EQ(std::string(rec.field[3]), word.substr(k));
      EXPECT_EQ(std::string(rec.field[5]), url.substr(0, k + 1)) << line;
      EXPECT_EQ(std::string(rec.field[8]), url.substr(0, k + 1));
      EXPECT_EQ(std::string(rec.field[9]), decoded) << line;
      ASSERT_TRUE(f.Parse(line, true, &rec)) << line;
      EXPECT_EQ(std::string(rec.field[5]), query_url) << line;
    }
  }
}

// The seconds are the written clock less the offset. 01/Mar/2026 at midnight in +0100 is 23:00 UTC
// of the day before, so 1772319600 is 3600 less than UTC midnight. For -0700 the offset is -420
// minutes, and 13:55:36 becomes 20:55:36 UTC. The 29th of February is real in 2000 but not in
// 1900, because a century year is a leap year only when 400 divides it. Month names count only in
// the letter case the format writes.
TEST(LogFormat, AcceptsOnlyRealTimes) {
  struct Case {
    const char* time;
    bool ok;
    int64_t seconds;
    int offset;
  } cases[] = {
      {"10/Oct/2000:13:55:36 -0700", true, 971211336, -420},
      {"29/Feb/2024:00:00:00 +0130", true, 1709159400, 90},
      {"01/Mar/2026:00:00:00 +0100", true, 1772319600, 60},
      {"29/Feb/2000:12:00:00 +0000", true, 951825600, 0},
      {"29/Feb/2023:00:00:00 +0000", false, 0, 0},
      {"29/Feb/1900:00:00:00 +0000", false, 0, 0},
      {"31/Apr/2026:00:00:00 +0000", false, 0, 0},
      {"00/Jan/2026:00:00:00 +0000", false, 0, 0},
      {"01/Foo/2026:00:00:00 +0000", false, 0, 0},
      {"01/jan/2026:00:00:00 +0000", false, 0, 0},
      {"01/JAN/2026:00:00:00 +0000", false, 0, 0},
      {"01/Jan/2026:24:00:00 +0000", false, 0, 0},
      {"01/Jan/2026:23:60:00 +0000", false, 0, 0},
      {"01/Jan/2026:00:00:00 +0060", false, 0, 0},
      {"01/Jan/2026:00:00:00 0000", false, 0, 0},
      {"01/Jan/2026:00:00:00 *0000", false, 0, 0},
      {"1/Jan/2026:00:00:00 +0000", false, 0, 0},
      {"01/Jan/26:00:00:00 +0000", false, 0, 0},
      {"01/Jan/2026 00:00:00 +0000", false, 0, 0},
      {"01/Jan/2026:00:00:00 +00000", false, 0, 0},
      {"01/Jan/2026:0a:00:00 +0000", false, 0, 0},
      {"", false, 0, 0},
  };
  // The time stands between two other fields, so one that is too long shows up too: with "+00000"
  // a digit stands where the closing bracket must be.
  LogFormat f = Compiled("%h %t %s");
  for (const Case& c : cases) {
    std::string line = std::string("h [") + c.time + "] 200";
    ParsedRecord rec;
    ASSERT_EQ(f.Parse(line, false, &rec), c.ok) << line;
    // For a refused line only the result is checked, not what the attempt left in the record.
    if (!c.ok) continue;
    EXPECT_EQ(std::string(rec.field[4]), c.time);
    EXPECT_EQ(rec.seconds, c.seconds) << c.time;
    EXPECT_EQ(rec.offset_minutes, c.offset) << c.time;
  }
}

// One record parses line after line: a time reads the same whatever time
// came before it (the same day at another hour, the same date in another
// zone, the next day, a day that does not exist).
TEST(LogFormat, TimesReadTheSameWhateverCameBefore) {
  // Neighbours in this list share most of their text, which is what a remembered day could
  // confuse: the same date under three offsets, 29/Feb in a year that lacks it and in one that has
  // it, and 28/Feb in two years. A clock that is out of range must be refused even when its day is
  // already known.
  const char* times[] = {
      "28/Feb/2023:23:59:59 +0000", "28/Feb/2023:00:00:00 +0000", "29/Feb/2023:00:00:00 +0000",
      "28/Feb/2023:12:00:00 -0530", "28/Feb/2023:12:00:00 +0530", "01/Mar/2023:00:00:00 +0000",
      "28/Feb/2023:24:00:00 +0000", "28/Feb/2023:12:00:60 +0000", "28/Feb/2023:12:00:00 +2500",
      "28/Feb/2024:12:00:00 +0000", "29/Feb/2024:12:00:00 +0000", "28/Feb/2023:12:00:00 +0000",
  };
  LogFormat f = Compiled("%h %t %s");
  ParsedRecord shared;
  // The second round runs backwards over the same record, so each pair of neighbours is also met
  // in the opposite order. The last time of the first round comes first in the second, which puts
  // the same time twice in a row.
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < std::size(times); ++k) {
      const char* time = times[round == 0 ? k : std::size(times) - 1 - k];
      const std::string line = std::string("h [") + time + "] 200";
      // A new record has no known day, so this parse works the date out in full and serves as the
      // reference for the shared record.
      ParsedRecord alone;
      const bool ok = f.Parse(line, false, &alone);
      // A refused time must be refused by the shared record too, and must leave nothing in it that
      // changes how the next line reads.
      ASSERT_EQ(f.Parse(line, false, &shared), ok) << time;
      if (!ok) continue;
      EXPECT_EQ(shared.seconds, alone.seconds) << time;
      EXPECT_EQ(shared.offset_minutes, alone.offset_minutes) << time;
    }
  }
}

TEST(LogFormat, RejectsMalformedLines) {
  const std::string good = R"(h - - [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 5 "-" "ua")";
  LogFormat f = Compiled("combined");
  ParsedRecord rec;
  // The unchanged line has to match first. Otherwise the cases cut from it could be rejected for
  // some other reason than the one they are made for.
  ASSERT_TRUE(f.Parse(good, false, &rec));
  // The cases around " 5 " swap the bytes field: find gives the blank before the 5, and adding 3
  // skips both blanks and the digit. In the lines with a field too many, the rest shifts by one,
  // so the user would have to be "- -" or "- bob". Those hold the word "-", and the line is
  // refused instead of being read into the wrong fields.
  const std::string cases[] = {
      "",
      " ",
      "-",
      good.substr(0, good.size() - 1),  // unterminated quote
      good + "x",                       // text right after the last field
      good.substr(0, good.find(" 5 ")) + " 5x " +
          good.substr(good.find(" 5 ") + 3),  // bytes not digits
      good.substr(0, good.find(" 5 ")) + " -1 " + good.substr(good.find(" 5 ") + 3),
      good.substr(0, good.find(" 5 ")) + " +5 " + good.substr(good.find(" 5 ") + 3),
      R"(h - - [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 5)",          // fields missing
      R"(h  - [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 5 "-" "ua")",  // an empty field
      R"(h - - 01/Mar/2026:00:00:00 +0100 "GET / HTTP/1.1" 200 5 "-" "ua")",   // no brackets
      R"(h - - [01/Mar/2026:00:00:00 +0100] GET / HTTP/1.1 200 5 "-" "ua")",   // request not quoted
      R"(h - - [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1\" 200 5 "-" "ua)",  // escaped closing
                                                                                // quote
      R"(h - - [31/Feb/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 5 "-" "ua")",
      // A field more in front (vhost_combined's): no user is "- -" or "- bob".
      "www.example.com:80 " + good,
      R"(www.example.com:80 h - bob [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 5 "-" "ua")",
      R"(vhost 80 h - - [01/Mar/2026:00:00:00 +0100] "GET / HTTP/1.1" 200 5 "-" "ua")",
  };
  for (const std::string& line : cases) EXPECT_FALSE(f.Parse(line, false, &rec)) << line;

  // An empty quoted bytes field is neither "-" nor digits.
  LogFormat quoted_bytes = Compiled("%h \"%b\"");
  // A quoted field may be empty, so the layout of this line does match, and only the check of the
  // bytes value turns it down.
  EXPECT_FALSE(quoted_bytes.Parse("h \"\"", false, &rec));
  EXPECT_TRUE(quoted_bytes.Parse("h \"-\"", false, &rec));

  // The empty format matches nothing.
  EXPECT_FALSE(LogFormat().Parse(good, false, &rec));
}

// Times in the forms %{FORMAT}t and a server's $variables write them; the
// pieces of one line's time add up.
TEST(LogFormat, ReadsTimesInOtherForms) {
  struct Case {
    const char* format;
    const char* time;
    int64_t seconds;
    int offset;
  } cases[] = {
      {"%{%d/%b/%Y:%H:%M:%S %z}t", "10/Oct/2000:13:55:36 -0700", 971211336, -420},
      {"[%{%d/%b/%Y:%H:%M:%S}t.%{usec_frac}t %{%z}t]", "[10/Oct/2000:13:55:36.123456 -0700]",
       971211336, -420},
      {"%{%d/%b/%Y:%H:%M:%S}t.%{msec_frac}t", "10/Oct/2000:20:55:36.123", 971211336, 0},
      {"%{%Y-%m-%dT%H:%M:%S%z}t", "2000-10-10T13:55:36-07:00", 971211336, -420},
      {"%{%Y-%m-%dT%H:%M:%S%z}t", "2000-10-10T20:55:36Z", 971211336, 0},
      {"%{%F %T}t", "2000-10-10 20:55:36", 971211336, 0},  // no zone: UTC
      {"%{%c}t", "Tue Oct 10 20:55:36 2000", 971211336, 0},
      {"%{%A, %e %B %Y %X}t", "Tuesday, 10 October 2000 20:55:36", 971211336, 0},
      {"%{%D %r}t", "10/10/00 08:55:36 PM", 971211336, 0},
      {"%{%m/%d/%Y %l:%M:%S %p}t", "10/10/2000  8:55:36 PM", 971211336, 0},
      {"%{%m/%d/%Y %I:%M:%S %p}t", "01/01/2000 12:00:01 AM", 946684801, 0},
      {"%{%d %b %y %R %Z}t", "10 Oct 00 20:55 GMT", 971211300, 0},
      {"%{%Ey-%Om-%d %k:%M:%S%%}t", "00-10-10 20:55:36%", 971211336, 0},
      {"%{sec}t", "971211336", 971211336, 0},
      {"%{sec}t", "253402300799", 253402300799, 0},
      {"%{begin:msec}t", "971211336999", 971211336, 0},
      {"%{end:usec}t", "971211336999999", 971211336, 0},
      {"%{%s}t %{%z}t", "971211336 +0100", 971211336, 60},
      {"$time_local", "10/Oct/2000:13:55:36 -0700", 971211336, -420},
      {"[$time_local]", "[10/Oct/2000:13:55:36 -0700]", 971211336, -420},
      {"$time_iso8601", "2000-10-10T22:55:36+02:00", 971211336, 120},
      {"$msec", "971211336.250", 971211336, 0},
  };
  for (const Case& c : cases) {
    const std::string format = std::string("%h ") + c.format + " %s";
    const std::string nginx = std::string("$remote_addr ") + c.format + " $status";
    // The pieces around the time must be of the same kind as the time. A '%' anywhere makes the
    // whole text a string of %-directives, in which "$time_local" would be plain literal text. The
    // second character is looked at for "[$time_local]".
    LogFormat f = Compiled(c.format[0] == '$' || c.format[1] == '$' ? nginx : format);
    EXPECT_TRUE(f.HasTime()) << c.format;
    const std::string line = std::string("h ") + c.time + " 200";
    ParsedRecord rec;
    ASSERT_TRUE(f.Parse(line, false, &rec)) << c.format << " / " << line;
    std::string written = c.time;
    // Brackets around the time belong to the layout, not to field 4. A time in several pieces
    // reads as one stretch, from its first piece to its last with the literals in between, such as
    // "10/Oct/2000:13:55:36.123456 -0700".
    if (written[0] == '[') written = written.substr(1, written.size() - 2);
    EXPECT_EQ(std::string(rec.field[4]), written) << c.format;
    EXPECT_EQ(rec.seconds, c.seconds) << c.format;
    EXPECT_EQ(rec.offset_minutes, c.offset) << c.format;
    EXPECT_EQ(std::string(rec.field[6]), "200") << c.format;
  }

  // Lines whose time is not one the format writes, or not a real one.
  struct Bad {
    const char* format;
    const char* time;
  } bad[] = {
      {"%{%F}t", "2023-02-29"},
      {"%{%F}t", "2023-13-01"},
      {"%{%F}t", "2023-1-01"},
      {"%{%F %T}t", "2023-01-01 24:00:00"},
      {"%{%F %R %Z}t", "2023-01-01 10:00 CEST"},
      {"%{%F %I %p}t", "2023-01-01 13 PM"},
      {"%{%F %I %p}t", "2023-01-01 11 pm"},
      {"%{%F%z}t", "2023-01-01+01"},
      {"%{%F%z}t", "2023-01-01+0160"},
      {"%{%d %b %Y}t", "01 jan 2023"},
      {"%{%a %F}t", "Tux 2023-01-01"},
      {"%{sec}t", "12a"},
      {"%{sec}t", "-12"},
      {"%{sec}t", "1234567890123456789"},
      {"%{sec}t", "253402300800"},
      {"%{%F}t.%{msec_frac}t", "2023-01-01.12"},
  };
  // The formats here are valid and only the times are not. A format that failed to compile would
  // reject the line as well, and then the check inside Compiled reports it. The seconds
  // 253402300800 are one past the last second of the year 9999 in UTC, which the table above
  // accepts.
  for (const Bad& b : bad) {
    LogFormat f = Compiled(std::string("%h ") + b.format + " %s");
    ParsedRecord rec;
    EXPECT_FALSE(f.Parse(std::string("h ") + b.time + " 200", false, &rec))
        << b.format << " / " << b.time;
  }

  // A time that gives no date, or a conversion that cannot be read back,
  // is refused by name.
  for (const char* refused : {"%{%H:%M:%S}t", "%{%U %Y}t", "%{%j %Y}t", "%{%d/%m/%Y %I}t", "%{}t",
                              "%{%F %}t", "%{usec_frac}t", "%{%C%y-%m-%d}t"}) {
    LogFormat f;
    std::string error;
    EXPECT_FALSE(LogFormat::Compile(std::string("%h ") + refused, &f, &error)) << refused;
    // The message must quote the directive as it was written, so that a user with a long format
    // can find the piece at fault.
    EXPECT_NE(error.find(refused), std::string::npos) << error;
  }
}

// Stock names in any letter case stand for their strings; a server's
// log_format string of $variables fills the fields it names, and any other
// variable is read and ignored.
TEST(LogFormat, StockNamesAndServerStrings) {
  const std::string line =
      R"(www.example.org:443 10.0.0.1 - bob [10/Oct/2000:13:55:36 -0700] "GET /a?b=1 HTTP/1.0" 200 5 "http://r/" "UA 1")";
  for (const StockLogFormat& stock : StockLogFormats()) {
    LogFormat by_string = Compiled(std::string(stock.text));
    std::string upper(stock.name);
    // toupper is undefined for negative values, hence the step through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& name : {std::string(stock.name), upper}) {
      LogFormat by_name = Compiled(name);
      // Four starting points give text for the different layouts: the whole line with its virtual
      // host, the line from the remote host on, the text just inside the request's quote, and the
      // quoted agent. The backward search starts at size - 2 to step over the closing quote and
      // find the opening one.
      for (size_t from :
           {size_t{0}, line.find(' ') + 1, line.find('"') + 1, line.rfind('"', line.size() - 2)}) {
        ParsedRecord a, b;
        // Needs a name of its own, since the views in both records point into it and are read
        // after Parse returns.
        const std::string l = line.substr(from);
        // Most layouts don't fit all of these texts. What counts is that the name and its string
        // agree, be it on a match or on a refusal.
        ASSERT_EQ(by_name.Parse(l, false, &a), by_string.Parse(l, false, &b)) << name << " / " << l;
        for (int n = 1; n <= 12; ++n) EXPECT_EQ(a.field[n], b.field[n]) << name << " field " << n;
      }
    }
  }
  std::vector<std::string> names;
  for (const StockLogFormat& stock : StockLogFormats()) names.emplace_back(stock.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"combined", "common", "vhost_combined", "referer", "agent"}));

  // $args comes without its '?', so the URL is put together: "/p" and "a=1&b=2" give "/p?a=1&b=2"
  // with keep_query, and an argument field of "-" adds nothing. The " - " after the remote address
  // is literal text here, so field 2 stays empty. A list such as "0.003, 0.002 : 0.001" must be
  // taken as a single field, or the status after it would be read from the wrong place.
  struct Case {
    const char* format;
    const char* line;
    bool keep_query;
    Fields fields;
  } cases[] = {
      {"$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
       "\"$http_referer\" "
       "\"$http_user_agent\"",
       R"(10.0.0.1 - - [10/Oct/2000:13:55:36 -0700] "GET /a?b=1 HTTP/1.0" 200 5 "-" "UA 1")",
       false,
       {{1, "10.0.0.1"},
        {3, "-"},
        {4, "10/Oct/2000:13:55:36 -0700"},
        {5, "/a"},
        {6, "200"},
        {7, "5"},
        {9, "UA 1"},
        {10, "GET"},
        {11, "HTTP/1.0"}}},
      // Upstream variables are lists when there were several upstreams.
      {"$host ${remote_addr} $request_method $request_uri $server_protocol $request_time "
       "$upstream_response_time $upstream_addr $connection $pipe $ssl_protocol $status $bytes_sent",
       "www.example.org 10.0.0.1 GET /a?b=1 HTTP/2.0 0.004 0.003, 0.002 : 0.001 10.1.1.1:80, "
       "10.1.1.2:80 7 . - "
       "200 5",
       false,
       {{1, "10.0.0.1"},
        {5, "/a"},
        {6, "200"},
        {7, "5"},
        {10, "GET"},
        {11, "HTTP/2.0"},
        {12, "www.example.org"}}},
      {"$host $remote_addr $request_method $request_uri $server_protocol $status $bytes_sent "
       "$request_time "
       "$upstream_addr",
       "www.example.org 10.0.0.1 GET /a?b=1 HTTP/2.0 200 5 0.004 10.1.1.1:80",
       true,
       {{1, "10.0.0.1"},
        {5, "/a?b=1"},
        {6, "200"},
        {7, "5"},
        {10, "GET"},
        {11, "HTTP/2.0"},
        {12, "www.example.org"}}},
      {"$remote_addr $uri $args $status",
       "10.0.0.1 /p a=1&b=2 200",
       true,
       {{1, "10.0.0.1"}, {5, "/p?a=1&b=2"}, {6, "200"}}},
      {"$remote_addr $uri $args $status",
       "10.0.0.1 /p a=1&b=2 200",
       false,
       {{1, "10.0.0.1"}, {5, "/p"}, {6, "200"}}},
      {"$remote_addr $uri $args $status",
       "10.0.0.1 /p - 200",
       true,
       {{1, "10.0.0.1"}, {5, "/p"}, {6, "200"}}},
      {"$remote_addr \"$http_referer\" $server_name",
       R"(10.0.0.1 "-" vh)",
       false,
       {{1, "10.0.0.1"}, {12, "vh"}}},
      // A '$' in a string with %-directives is a literal; one not before a
      // name is a literal in a log_format string.
      {"%h $%s", "h $200", false, {{1, "h"}, {6, "200"}}},
      {"$remote_addr $ $status", "h $ 200", false, {{1, "h"}, {6, "200"}}},
  };
  for (const Case& c : cases) {
    LogFormat f = Compiled(c.format);
    ParsedRecord rec;
    ASSERT_TRUE(f.Parse(c.line, c.keep_query, &rec)) << c.format << " / " << c.line;
    ExpectFields(rec, c.fields, c.format);
  }

  LogFormat f;
  std::string error;
  // A lone word that is no stock name is refused with the word in quotes and the names that would
  // work.
  EXPECT_FALSE(LogFormat::Compile("combind", &f, &error));
  for (const char* name :
       {"'combind'", "combined", "common", "vhost_combined", "referer", "agent"}) {
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
}

// Fields that hold blanks: a user as servers write it, a forwarded list and
// its first address as the visitor, a user agent or referrer that ends the
// format.
TEST(LogFormat, FieldsWithBlanksAndForwardedVisitors) {
  const char kTime[] = "[10/Oct/2000:13:55:36 -0700]";
  // Field 4 holds the time without the brackets that stand in the line.
  const char kTimeText[] = "10/Oct/2000:13:55:36 -0700";
  struct Case {
    const char* format;
    bool trust_forwarded;
    std::string line;
    Fields fields;
  } cases[] = {
      {"%h %l %u %t %>s",
       false,
       std::string("h - john smith ") + kTime + " 200",
       {{1, "h"}, {2, "-"}, {3, "john smith"}, {4, kTimeText}, {6, "200"}}},
      {"%h %l %u %t %>s",
       false,
       std::string("h ident x -[y] ") + kTime + " 200",
       {{1, "h"}, {2, "ident"}, {3, "x -[y]"}, {4, kTimeText}, {6, "200"}}},
      {"%h %u \"%r\"",
       false,
       R"(h a b c "GET / HTTP/1.1")",
       {{1, "h"}, {3, "a b c"}, {5, "/"}, {10, "GET"}, {11, "HTTP/1.1"}}},
      {"$remote_addr - $remote_user [$time_local] $status",
       false,
       std::string("h - Jane Q. Doe ") + kTime + " 200",
       {{1, "h"}, {3, "Jane Q. Doe"}, {4, kTimeText}, {6, "200"}}},
      // No remote host: the first forwarded address is the visitor.
      {"%{X-Forwarded-For}i %u %t %s",
       false,
       std::string("203.0.113.8, 198.51.100.2 - ") + kTime + " 200",
       {{1, "203.0.113.8"}, {3, "-"}, {4, kTimeText}, {6, "200"}}},
      {"%{X-Forwarded-For}i %u %t %s",
       false,
       std::string("- - ") + kTime + " 200",
       {{1, "-"}, {3, "-"}, {4, kTimeText}, {6, "200"}}},
      {"$http_x_forwarded_for $status",
       false,
       "203.0.113.8,198.51.100.2 200",
       {{1, "203.0.113.8"}, {6, "200"}}},
      {"\"$http_x_forwarded_for\" $status",
       false,
       R"(" 203.0.113.8 , 10.0.0.1" 200)",
       {{1, "203.0.113.8"}, {6, "200"}}},
      // With a remote host, the list decides only when trusted, and only
      // on a line that has one.
      {"%h \"%{X-Forwarded-For}i\"",
       false,
       R"(10.0.0.1 "203.0.113.8, 198.51.100.2")",
       {{1, "10.0.0.1"}}},
      {"%h \"%{X-Forwarded-For}i\"",
       true,
       R"(10.0.0.1 "203.0.113.8, 198.51.100.2")",
       {{1, "203.0.113.8"}}},
      {"%h \"%{X-Forwarded-For}i\"", true, R"(10.0.0.1 "-")", {{1, "10.0.0.1"}}},
      {"%h \"%{X-Forwarded-For}i\"", true, R"(10.0.0.1 "")", {{1, "10.0.0.1"}}},
      {"$remote_addr $http_x_forwarded_for $status",
       true,
       "10.0.0.1 203.0.113.8, 198.51.100.2 200",
       {{1, "203.0.113.8"}, {6, "200"}}},
      // The stock formats without a time.
      {"agent",
       false,
       "Mozilla/5.0 (X11; Linux x86_64) Gecko",
       {{9, "Mozilla/5.0 (X11; Linux x86_64) Gecko"}}},
      {"referer", false, "http://r/a?b=1 -> /x/y.html", {{5, "/x/y.html"}, {8, "http://r/a?b=1"}}},
      {"referer", false, "- -> /x", {{5, "/x"}}},
  };
  for (const Case& c : cases) {
    LogFormat f;
    std::string error;
    // Calls the overload that takes the trust flag, which Compiled can't pass on.
    ASSERT_TRUE(LogFormat::Compile(c.format, c.trust_forwarded, &f, &error))
        << c.format << ": " << error;
    ParsedRecord rec;
    ASSERT_TRUE(f.Parse(c.line, false, &rec)) << c.format << " / " << c.line;
    ExpectFields(rec, c.fields, std::string(c.format) + " / " + c.line);
  }
  // A list ends at a blank that does not follow a comma.
  LogFormat f = Compiled("%{X-Forwarded-For}i %s");
  ParsedRecord rec;
  // The blank after the comma continues the list, and the one before 404 ends it. So %s takes 404,
  // and " 200" is extra text after the last field, which is ignored.
  ASSERT_TRUE(f.Parse("203.0.113.8, 198.51.100.2 404 200", false, &rec));
  EXPECT_EQ(std::string(rec.field[6]), "404");
  EXPECT_FALSE(Compiled("%h %s").HasForwarded());
  EXPECT_TRUE(Compiled("$remote_addr $http_x_forwarded_for").HasForwarded());
}

TEST(LogFormat, CompileNamesWhatIsWrong) {
  struct Case {
    const char* format;
    const char* in_error;
  } cases[] = {
      {"%h %Z", "%Z"},           {"%h %{Referer", "%{Referer"}, {"%h %", "%"},
      {"%h %>", "%>"},           {"%h%u", "'%h' and '%u'"},     {"%U%h", "'%U' and '%h'"},
      {"%r%s", "'%r' and '%s'"}, {"just text", "no field"},     {"", "no field"},
      {"%%", "no field"},
  };
  for (const Case& c : cases) {
    // Starts from a working format, so that a refused Compile that had changed it would show: the
    // line "host" must still parse afterwards.
    LogFormat f = Compiled("%h");
    std::string error;
    EXPECT_FALSE(LogFormat::Compile(c.format, &f, &error)) << c.format;
    EXPECT_NE(error.find(c.in_error), std::string::npos) << c.format << ": " << error;
    // The error has to be one line, as the command's own tests expect a single line on the error
    // stream when a format is refused.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // *out is left as it was.
    ParsedRecord rec;
    EXPECT_TRUE(f.Parse("host", false, &rec)) << c.format;
  }
}

TEST(LogFormat, ScratchIsReusedAndResultsStayRight) {
  // Both fields decoded, then one left in the line and one decoded, so that
  // %U joined to %q is built in scratch; longer and shorter lines in turn.
  LogFormat f = Compiled(R"(%h "%U" "%q")");
  ParsedRecord rec;
  // Long and short lengths take turns, so scratch must grow twice and is then used with much less
  // text than it held before. Leftovers of a longer line would show up in the shorter one.
  for (size_t n : {1000u, 10u, 5000u, 3u}) {
    std::string q(n, 'q');
    // In the line itself the path reads /p\x41th, which decodes to "/pAth", and the query ends in
    // two backslashes, which decode to one.
    std::string line = "h \"/p\\x41th\" \"?" + q + "\\\\\"";
    ASSERT_TRUE(f.Parse(line, true, &rec)) << n;
    EXPECT_EQ(std::string(rec.field[5]), "/pAth?" + q + "\\");
    line = "h \"/path\" \"?" + q + "\\\\\"";
    ASSERT_TRUE(f.Parse(line, true, &rec)) << n;
    EXPECT_EQ(std::string(rec.field[5]), "/path?" + q + "\\");
    // The query is still matched and decoded here, but it must not reach the URL.
    ASSERT_TRUE(f.Parse(line, false, &rec)) << n;
    EXPECT_EQ(std::string(rec.field[5]), "/path");
  }
}

}  // namespace
