// The exit status of a run whose config file cannot be used: one that is
// missing or cannot be read is a runtime failure (1), one that is read but
// holds a bad line or is far too large is a usage error (2). Either way the
// message names the file and nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/cli_test_util.h"

namespace {

using cli_test::Lines;
using cli_test::Result;
using cli_test::Spit;
using cli_test::TempDir;

struct ConfigCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // the path to give -c
  int status;
  std::string names;  // what the message must name
};

std::vector<ConfigCase> ConfigCases() {
  return {
      {"missing", [](const TempDir&) { return std::string("missing.conf"); }, 1, "missing.conf"},
      {"a directory",
       [](const TempDir& d) {
         cli_test::fs::create_directory(d / "conf.d");
         return std::string("conf.d");
       },
       1, "conf.d"},
      {"no permission to read",
       [](const TempDir& d) {
         Spit(d / "locked.conf", "ImageURL = images\n");
         chmod((d / "locked.conf").c_str(), 0);
         return std::string("locked.conf");
       },
       1, "locked.conf"},
      // A regular file whose every read fails (with EIO).
      {"a read error", [](const TempDir&) { return std::string("/proc/self/mem"); }, 1,
       "/proc/self/mem"},
      {"a bad line",
       [](const TempDir& d) {
         Spit(d / "bad.conf", "# settings\nImageURL = images\nthis line has no equals sign\n");
         return std::string("bad.conf");
       },
       2, "bad.conf:3"},
      {"too large",
       [](const TempDir& d) {
         Spit(d / "huge.conf", std::string(16 * 1024 * 1024 + 1, '#'));
         return std::string("huge.conf");
       },
       2, "huge.conf"},
  };
}

TEST(ConfigFileCli, ExitStatusFollowsWhyTheConfigCannotBeUsed) {
  for (const ConfigCase& c : ConfigCases()) {
    SCOPED_TRACE(c.name);
    // Permissions do not keep root from reading a file.
    if (std::string(c.name) == "no permission to read" && geteuid() == 0) continue;
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(
        Spit(dir / "access.log",
             "10.0.0.1 - - [10/Oct/2025:13:55:36 +0200] \"GET / HTTP/1.1\" 200 5 \"-\" \"M\"\n"));
    const std::string config = c.make(dir);
    Result r = cli_test::Breakout(dir.path(), {"-o", "report", "-c", config, "access.log"});
    EXPECT_EQ(r.status, c.status) << cli_test::Describe(r);
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(c.names), std::string::npos) << lines[0];
    EXPECT_FALSE(cli_test::fs::exists(dir / "report")) << "a report was written";
  }
}

}  // namespace
