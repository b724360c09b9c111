/*
 * Tests the config parser on texts held in memory, the file loader on a temporary file, and the
 * --set splitter on single arguments. The parser tests go from a complete config through unusual
 * line forms to a table of bad texts, comparing settings in order, header line numbers and whole
 * error messages. Since messages are compared word for word, a change of wording in the parser or
 * in the filter compiler has to be made here as well. The tests share no state and can run in any
 * order.
 */
#include "app/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

// Covers settings before any section, a default section, and two report sections, one of which
// uses the same plug-in as the default one.
TEST(ParseConfig, SectionsSettingsAndFilters) {
  const char* text =
      "# before any section: settings for every instance\n"
      "ImageURL = images\n"
      "\n"
      "[PathBreakout]\n"
      "CutoffValue = 5%\n"
      "   # an indented comment\n"
      "[report docs]\n"
      "plugin = PathBreakout\n"
      "filter = url=/docs/*\n"
      "CutoffValue = 1%\n"
      "[  report\tall  ]\n"
      "Plugin=DetailedBreakout\n";
  Config config;
  std::string error;
  ASSERT_TRUE(ParseConfig(text, "b.conf", &config, &error)) << error;
  EXPECT_EQ(config.global, (SettingList{{"ImageURL", "images"}}));
  // An ASSERT, because the lines below index the sections and must not run when one is absent.
  ASSERT_EQ(config.sections.size(), 3u);

  const InstanceSection& path = config.sections[0];
  EXPECT_EQ(path.name, "PathBreakout");
  EXPECT_TRUE(path.is_default);
  EXPECT_EQ(path.plugin, "PathBreakout");
  EXPECT_FALSE(path.has_filter);
  EXPECT_EQ(path.settings, (SettingList{{"CutoffValue", "5%"}}));
  // Comments and blank lines count too: the header follows a comment, a setting and an empty line.
  EXPECT_EQ(path.line, 4);

  const InstanceSection& docs = config.sections[1];
  EXPECT_EQ(docs.name, "docs");
  EXPECT_FALSE(docs.is_default);
  EXPECT_EQ(docs.plugin, "PathBreakout");
  EXPECT_TRUE(docs.has_filter);
  EXPECT_EQ(docs.filter, "url=/docs/*");  // '=' inside a value stays
  EXPECT_EQ(docs.settings, (SettingList{{"CutoffValue", "1%"}}));
  EXPECT_EQ(docs.line, 7);

  // Blanks just inside the brackets are dropped, and a tab parts "report" from the name as well as
  // a space does.
  EXPECT_EQ(config.sections[2].name, "all");
  EXPECT_EQ(config.sections[2].plugin, "DetailedBreakout");  // "plugin" in any letter case
  EXPECT_TRUE(config.sections[2].settings.empty());
}

TEST(ParseConfig, LineForms) {
  // CRLF line ends, a byte-order mark, tabs, no final newline, a '#' after
  // the start of a value, repeated keys kept in order, an empty value.
  const char* text =
      "\xEF\xBB\xBF"
      "A = 1\r\n"
      "\t B\t=\tx = y # not a comment \r\n"
      "\r\n"
      "A = 2\r\n"
      "Empty =\r\n"
      "[PathBreakout]\r\n"
      "Filter = \r\n"
      "k=v";
  Config config;
  std::string error;
  ASSERT_TRUE(ParseConfig(text, "crlf.conf", &config, &error)) << error;
  // Only the first '=' splits a line, so B keeps "x = y", and '#' opens a comment only at the
  // start of a line. Both A entries stay, in file order.
  EXPECT_EQ(config.global,
            (SettingList{{"A", "1"}, {"B", "x = y # not a comment"}, {"A", "2"}, {"Empty", ""}}));
  ASSERT_EQ(config.sections.size(), 1u);
  // The byte-order mark adds no line and each CRLF ends just one: five lines come before the
  // header.
  EXPECT_EQ(config.sections[0].line, 6);
  EXPECT_TRUE(config.sections[0].has_filter);  // written, and empty: no filter
  EXPECT_EQ(config.sections[0].filter, "");
  // The last line is parsed without a newline, and the filter line does not show up among the
  // settings.
  EXPECT_EQ(config.sections[0].settings, (SettingList{{"k", "v"}}));

  // With no text no line is parsed, and the result is a valid, empty config.
  Config empty;
  ASSERT_TRUE(ParseConfig("", "e.conf", &empty, &error));
  EXPECT_TRUE(empty.global.empty());
  EXPECT_TRUE(empty.sections.empty());
}

TEST(ParseConfig, BadLinesNameFileAndLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each text holds one mistake, and the number in the message is where it is noticed: the second
  // of two equal headers, but the header itself when the plugin line is absent.
  const Case cases[] = {
      {"A = 1\njust words\n", "x.conf:2: expected KEY = VALUE, a [section] or a # comment"},
      {" = value\n", "x.conf:1: empty key before '='"},
      {"[PathBreakout\n", "x.conf:1: a section header is [NAME] or [report NAME]"},
      {"[]\n", "x.conf:1: empty section name: [NAME] or [report NAME]"},
      {"[ report ]\n", "x.conf:1: [report NAME] needs a name"},
      {"[report a b]\nplugin = P\n",
       "x.conf:1: bad instance name 'a b' (no blanks, control characters, brackets or '=')"},
      {"[report a=b]\nplugin = P\n",
       "x.conf:1: bad instance name 'a=b' (no blanks, control characters, brackets or '=')"},
      {"[Path Breakout]\n",
       "x.conf:1: bad plug-in name 'Path Breakout' (a section header is [NAME] or [report NAME])"},
      {"[P]\nA=1\n\n[P]\n", "x.conf:4: [P] given twice (first at line 1)"},
      {"[report d]\nplugin=P\n[report d]\nplugin=P\n",
       "x.conf:3: [report d] given twice (first at line 1)"},
      {"A=1\n[report d]\nfilter = url=/d*\n", "x.conf:2: [report d] has no 'plugin = NAME' line"},
      {"plugin = P\n", "x.conf:1: 'plugin' belongs in a [report NAME] section"},
      {"[P]\nplugin = P\n", "x.conf:2: 'plugin' belongs in a [report NAME] section"},
      {"[report d]\nplugin = P\nplugin = Q\n", "x.conf:3: a second 'plugin' line in [report d]"},
      {"[report d]\nplugin =\n", "x.conf:2: empty plug-in name after 'plugin ='"},
      {"[P]\r\nfilter = path=/x\r\n",
       "x.conf:2: filter path=/x: unknown field 'path' (known: host user url status referrer agent "
       "method vhost)"},
      {"filter = url\n", "x.conf:1: filter url: term 'url' is not FIELD=GLOB or FIELD!=GLOB"},
  };
  for (const Case& c : cases) {
    Config config;
    config.global.emplace_back("kept", "as it was");
    std::string error;
    EXPECT_FALSE(ParseConfig(c.text, "x.conf", &config, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(config.global, (SettingList{{"kept", "as it was"}})) << c.text;  // unchanged
    EXPECT_TRUE(config.sections.empty());
  }
}

TEST(LoadConfig, ReadsAFileAndNamesOneItCannot) {
  // A writable array, as mkstemp replaces the X's in place with the name it picked.
  char path[] = "/tmp/config_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp has already created the file; the streams below open it by name, so this descriptor is
  // not needed.
  close(fd);
  {
    // The block ends the stream's life, which flushes and closes the file before LoadConfig reads
    // it.
    std::ofstream file(path, std::ios::binary);
    file << "ImageURL = /img\n[report docs]\nplugin = PathBreakout\n";
  }
  Config config;
  std::string error;
  EXPECT_TRUE(LoadConfig(path, &config, &error)) << error;
  EXPECT_EQ(config.global, (SettingList{{"ImageURL", "/img"}}));
  ASSERT_EQ(config.sections.size(), 1u);
  EXPECT_EQ(config.sections[0].plugin, "PathBreakout");

  {
    std::ofstream file(path, std::ios::binary);
    file << "\n\nnonsense\n";
  }
  EXPECT_FALSE(LoadConfig(path, &config, &error));
  EXPECT_EQ(error, std::string(path) + ":3: expected KEY = VALUE, a [section] or a # comment");
  // Removed before the next call on purpose: the same path now serves as the file that cannot be
  // opened.
  std::remove(path);

  EXPECT_FALSE(LoadConfig(path, &config, &error));
  // rfind from position 0 tests for a prefix; the system's own error text follows and is not
  // pinned down.
  EXPECT_EQ(error.rfind(std::string(path) + ": cannot open config file: ", 0), 0u) << error;
  // A directory can be opened for reading, so this reaches the file type check and not the open
  // failure.
  EXPECT_FALSE(LoadConfig("/tmp", &config, &error));
  EXPECT_EQ(error, "/tmp: not a regular file");
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(ParseSetOption, SplitsInstanceKeyAndValue) {
  struct Case {
    const char* arg;
    const char* instance;
    const char* key;
    const char* value;
  };
  // The split is at the first '=', so "docs.filter=url=/a*,status=200" keeps "url=/a*,status=200"
  // whole as its value. Blanks around instance, key and value are dropped.
  const Case good[] = {
      {"CutoffValue=5%", "", "CutoffValue", "5%"},
      {"docs.CutoffValue=1%", "docs", "CutoffValue", "1%"},
      {"a.b.Key=v", "a.b", "Key", "v"},  // the last '.' before '='
      {"ImageURL=http://x.example/i", "", "ImageURL", "http://x.example/i"},  // dots after '='
      {"docs.filter=url=/a*,status=200", "docs", "filter", "url=/a*,status=200"},
      {" docs . Mode = 2 ", "docs", "Mode", "2"},
      {"Empty=", "", "Empty", ""},
  };
  for (const Case& c : good) {
    SetOption set;
    std::string error;
    ASSERT_TRUE(ParseSetOption(c.arg, &set, &error)) << c.arg << ": " << error;
    EXPECT_EQ(set.instance, c.instance) << c.arg;
    EXPECT_EQ(set.key, c.key) << c.arg;
    EXPECT_EQ(set.value, c.value) << c.arg;
  }

  // In this table the value field holds the expected message; instance and key are not compared.
  const Case bad[] = {
      {"CutoffValue", "", "", "--set CutoffValue: expected [INSTANCE.]KEY=VALUE"},
      {"=5", "", "", "--set =5: empty key (expected [INSTANCE.]KEY=VALUE)"},
      {"docs.=5", "", "", "--set docs.=5: empty key (expected [INSTANCE.]KEY=VALUE)"},
      {"docs.plugin=X", "", "",
       "--set docs.plugin=X: an instance's plug-in is chosen by --plugins or a [report NAME] "
       "section"},
  };
  // "docs.=5" fails although an instance is given, because nothing stands between the dot and the
  // '='.
  for (const Case& c : bad) {
    SetOption set;
    std::string error;
    EXPECT_FALSE(ParseSetOption(c.arg, &set, &error)) << c.arg;
    EXPECT_EQ(error, c.value);
  }
}

}  // namespace
