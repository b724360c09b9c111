/*
 * Checks the filter compiler, the compiled filters and the glob matcher beneath them. The filter
 * tests pass text to Compile, run the result against a record built in memory and then release it;
 * the refusal test expects null and an exact one-line message instead. GlobMatch is also called
 * directly, with a table of small cases, with embedded NUL bytes, and with long inputs under a
 * time limit. The tests share no state, so they can run in any order.
 */
#include "app/record_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "frame/test_host.h"

namespace {

using Record = test_host::TestAccess;

// A record with the fields a filter can name.
Record Sample() {
  // The referrer is set to an empty string here, while a later test covers fields that were never
  // set.
  Record r;
  r.SetField(AccessFormatPlugin::kHost, String("10.0.0.7"))
      .SetField(AccessFormatPlugin::kIdentity, String("ident"))
      .SetField(AccessFormatPlugin::kUser, String("alice"))
      .SetField(AccessFormatPlugin::kURL, String("/docs/intro.html"))
      .SetField(AccessFormatPlugin::kStatus, String("200"))
      .SetField(AccessFormatPlugin::kReferrer, String(""))
      .SetField(AccessFormatPlugin::kAgent, String("Mozilla/5.0 (X11; Linux)"))
      .SetField(AccessFormatPlugin::kMethod, String("GET"))
      .SetField(AccessFormatPlugin::kVirtualHost, String("www.example.org"));
  return r;
}

TEST(RecordFilter, AcceptsWhenEveryTermHolds) {
  struct Case {
    const char* filter;
    bool accepted;
  };
  const Case cases[] = {
      {"url=/docs/*", true},
      {"url=/docs", false},    // the glob matches the whole field
      {"url=/DOCS/*", false},  // bytes compare exactly
      {"URL=/docs/*", true},   // field names in any letter case
      {"url!=/docs/*", false},
      {"url!=/img/*", true},
      {"host=10.0.0.?", true},
      {"host=10.0.0.??", false},
      {"user=alice,status=200", true},
      {"user=alice,status=404", false},
      {"user=alice, status != 404 ,method=GET", true},  // blanks around terms and '='
      {"status=2*,status!=204", true},
      {"referrer=", true},  // empty glob: the empty field only
      {"referrer!=", false},
      {"agent=*Linux*", true},
      {"agent=Mozilla/5.0 (X11; Linux)", true},
      {"method=POST", false},
      {"vhost=*.example.org", true},
      {"vhost=example.org", false},
  };
  Record record = Sample();
  for (const Case& c : cases) {
    std::string error;
    RecordFilter* filter = RecordFilter::Compile(c.filter, &error);
    // On null the assertion leaves the test at once, so the calls below never go through a null
    // pointer.
    ASSERT_NE(filter, nullptr) << c.filter << ": " << error;
    EXPECT_EQ(filter->Accepts(record), c.accepted) << c.filter;
    EXPECT_EQ(filter->ToParamStr(), String(c.filter));  // the text as written
    // Compile hands over one reference, so each round gives it back before the next filter is
    // compiled.
    filter->DeleteRef();
  }
}

TEST(RecordFilter, FieldsTheRecordLacksReadEmpty) {
  std::string error;
  // An unset field matches the empty glob, and "x*" needs at least one byte, so the negated term
  // holds as well.
  RecordFilter* filter = RecordFilter::Compile("vhost=,user!=x*", &error);
  ASSERT_NE(filter, nullptr) << error;
  EXPECT_TRUE(filter->Accepts(Record()));
  filter->DeleteRef();
}

TEST(RecordFilter, BadTextIsRefusedWithOneLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The message repeats the text unchanged, so two blanks give three spaces before the colon. "=x"
  // does contain a '=', so it gets past the term check and is refused for its empty field name.
  const Case cases[] = {
      {"", "filter: no terms (expected FIELD=GLOB or FIELD!=GLOB, joined by ',')"},
      {"  ", "filter   : no terms (expected FIELD=GLOB or FIELD!=GLOB, joined by ',')"},
      {"url", "filter url: term 'url' is not FIELD=GLOB or FIELD!=GLOB"},
      {"path=/x",
       "filter path=/x: unknown field 'path' (known: host user url status referrer agent method "
       "vhost)"},
      {"=x",
       "filter =x: unknown field '' (known: host user url status referrer agent method vhost)"},
      {"identity=x",
       "filter identity=x: unknown field 'identity' (known: host user url status referrer agent "
       "method vhost)"},
      {"url=/a*,", "filter url=/a*,: empty term (a ',' with nothing beside it)"},
      {"url=/a*,,status=200",
       "filter url=/a*,,status=200: empty term (a ',' with nothing beside it)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(RecordFilter::Compile(c.text, &error), nullptr) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(GlobMatch, Cases) {
  struct Case {
    const char* glob;
    const char* text;
    bool match;
  };
  // "*ab" against "aab" makes the '*' take one byte: tried at the first 'a', the literal fails on
  // its second byte.
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"**", "", true},
      {"?", "", false},
      {"?", "x", true},
      {"a*", "a", true},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYYcZ", false},
      {"a*b*c", "abc", true},
      {"a*b", "abab", true},  // the '*' must take the first "ab"
      {"*ab", "aab", true},
      {"*.html", "/docs/intro.html", true},
      {"*.html", "/docs/intro.htm", false},
      {"/docs/*/*.png", "/docs/a/b/c.png", true},
      {"??*", "a", false},
      {"*?", "a", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[a]", "[a]", true},  // no classes: brackets are bytes
      {"\\*", "\\x", true},  // no escapes either
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatch(c.glob, c.text), c.match) << "'" << c.glob << "' vs '" << c.text << "'";
  }
  // The explicit length keeps the bytes after the NUL; built from the pointer alone, the string
  // would end at "a".
  std::string with_nul("a\0b", 3);
  EXPECT_TRUE(GlobMatch("a?b", with_nul));
  // Here the glob holds the NUL too: it matches itself as a literal, and the '*' takes the "b".
  EXPECT_TRUE(GlobMatch(std::string_view("a\0*", 3), with_nul));
}

// Many '*' against a long text that nearly matches: a backtracking matcher
// takes time exponential in the number of '*'; this one stays linear in
// text times glob.
TEST(GlobMatch, ManyStarsAgainstLongTextStayFast) {
  std::string text(100000, 'a');
  std::string glob;
  for (int i = 0; i < 40; ++i) glob += "*a";
  std::string failing = glob + "*b";
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(GlobMatch(glob, text));
  EXPECT_FALSE(GlobMatch(failing, text));
  EXPECT_FALSE(GlobMatch(failing, text + "c"));
  EXPECT_TRUE(GlobMatch(failing, text + "b"));
  // The matcher's own worst case: every byte retried against a long literal.
  EXPECT_FALSE(GlobMatch("*" + std::string(200, 'a') + "b", text));
  // The steady clock does not jump when the system time is adjusted.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The step count comes from the last match: 100000 text bytes times a literal of about 200.
  EXPECT_LT(seconds, 10.0);  // about 2*10^7 steps; exponential work would never end
}

}  // namespace
