// The log formats people have, as the breakout command reads them: every
// stock name (in any letter case), LogFormat and log_format strings, times
// written in other forms, and visitors behind proxies. A format read right
// gives the same report as the combined format does on the same visits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "app/cli_test_util.h"

namespace {

using cli_test::Breakout;
using cli_test::Result;
using cli_test::Spit;
using cli_test::TempDir;

// One request, as the server saw it.
struct Visit {
  const char* host;
  const char* forwarded;  // X-Forwarded-For as the proxy wrote it
  const char* user;
  int64_t seconds;  // since 1970 UTC
  const char* request;
  int status;
  const char* bytes;
  const char* referrer;
  const char* agent;
};

const Visit kVisits[] = {
    {"10.0.0.1", "203.0.113.8, 198.51.100.2", "-", 1760097336,
     "GET /docs/guide/intro.html HTTP/1.1", 200, "2326", "-", "Mozilla/5.0 (X11; Linux x86_64)"},
    {"10.0.0.1", "203.0.113.8", "john smith", 1760097340, "GET /docs/guide/ HTTP/1.1", 200, "900",
     "http://example.com/docs/guide/intro.html", "Mozilla/5.0 (X11; Linux x86_64)"},
    {"10.0.0.2", "-", "bob", 1760097361, "GET /index.html?x=1 HTTP/1.1", 200, "5120", "-",
     "curl/8.0"},
    {"10.0.0.1", "198.51.100.7, 10.0.0.1", "-", 1760097420, "GET /docs/api/ref.html HTTP/1.1", 404,
     "-", "-", "Mozilla/5.0"},
    {"10.0.0.3", "-", "-", 1760097490, "GET / HTTP/1.1", 200, "777", "-", "Mozilla/5.0"},
    {"10.0.0.4", "-", "alice", 1760112005, "GET /docs/guide/intro.html HTTP/1.1", 200, "2326", "-",
     "Mozilla/5.0"},
    {"10.0.0.1", "203.0.113.8, 198.51.100.2", "-", 1760140801, "POST /docs/api/ref.html HTTP/1.1",
     200, "12", "/docs/", "Mozilla/5.0"},
};

// The parts of a visit's time, in the zone `offset` minutes east of UTC.
struct Clock {
  std::tm tm;
  int offset;
  std::string Format(const char* format) const {
    char out[64];
    std::strftime(out, sizeof out, format, &tm);
    return out;
  }
  std::string Zone(bool colon) const {
    char out[16];
    const int a = offset < 0 ? -offset : offset;
    std::snprintf(out, sizeof out, colon ? "%c%02d:%02d" : "%c%02d%02d", offset < 0 ? '-' : '+',
                  a / 60, a % 60);
    return out;
  }
};

Clock ClockOf(int64_t seconds, int offset) {
  const std::time_t t = static_cast<std::time_t>(seconds + offset * 60);
  Clock c{};
  gmtime_r(&t, &c.tm);
  c.offset = offset;
  return c;
}

// The visits as a log whose lines `line` writes.
template <typename Line>
std::string LogOf(Line line) {
  std::string log;
  for (const Visit& v : kVisits) log += line(v) + "\n";
  return log;
}

std::string Quoted(const char* s) { return std::string("\"") + s + "\""; }

// "[10/Oct/2025:13:55:36 +0200]"
std::string Bracketed(const Visit& v, int offset) {
  const Clock c = ClockOf(v.seconds, offset);
  return "[" + c.Format("%d/%b/%Y:%H:%M:%S ") + c.Zone(false) + "]";
}

std::string Common(const Visit& v, const char* host, int offset) {
  return std::string(host) + " - " + v.user + " " + Bracketed(v, offset) + " " + Quoted(v.request) +
         " " + std::to_string(v.status) + " " + v.bytes;
}

std::string Combined(const Visit& v, const char* host, int offset) {
  return Common(v, host, offset) + " " + Quoted(v.referrer) + " " + Quoted(v.agent);
}

// The reports of both plug-ins: what the command makes of a log.
struct Reports {
  Result path, trails;
};

class LogFormatCliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  Reports Read(const std::string& log, std::vector<std::string> args) {
    const std::string name = "log" + std::to_string(logs_++) + ".log";
    EXPECT_TRUE(Spit(dir_ / name, log));
    args.push_back(name);
    Reports r;
    for (auto [plugin, out] :
         {std::pair{"PathBreakout", &r.path}, std::pair{"DetailedBreakout", &r.trails}}) {
      std::vector<std::string> a = {"--print", plugin};
      a.insert(a.end(), args.begin(), args.end());
      *out = Breakout(dir_.path(), a);
    }
    return r;
  }

  // Both reports of `got` are those of `want`, every line read.
  static void ExpectSame(const Reports& got, const Reports& want, const std::string& what) {
    for (auto [g, w] : {std::pair{&got.path, &want.path}, std::pair{&got.trails, &want.trails}}) {
      ASSERT_EQ(g->status, 0) << what << "\n" << cli_test::Describe(*g);
      EXPECT_NE(g->err.find(" 0 skipped"), std::string::npos) << what << "\n" << g->err;
      EXPECT_EQ(g->out, w->out) << what << ": " << cli_test::FirstDifference(g->out, w->out);
    }
  }

  TempDir dir_;
  int logs_ = 0;
};

// Each stock name in any letter case, the LogFormat string it stands for,
// and log_format strings of $variables: the lines of each give the report
// that the combined format gives on the same visits.
TEST_F(LogFormatCliTest, FormatsReadTheSameVisitsToTheSameReport) {
  const int kZone = 120;  // +0200
  const Reports combined =
      Read(LogOf([](const Visit& v) { return Combined(v, v.host, kZone); }), {});
  ASSERT_EQ(combined.path.status, 0) << cli_test::Describe(combined.path);
  ASSERT_NE(combined.path.out.find("/docs"), std::string::npos) << combined.path.out;
  // Epoch times carry no zone: they are set against the same visits at UTC.
  const Reports combined_utc =
      Read(LogOf([](const Visit& v) { return Combined(v, v.host, 0); }), {});
  const Reports common = Read(LogOf([](const Visit& v) { return Common(v, v.host, kZone); }),
                              {"--log-format", "common"});

  const std::string vhost =
      LogOf([](const Visit& v) { return "www.example.com:443 " + Combined(v, v.host, kZone); });
  const std::string nginx_main =
      LogOf([](const Visit& v) { return Combined(v, v.host, kZone) + " " + Quoted(v.forwarded); });
  // A server's log_format with most of its common variables.
  const std::string nginx_full = LogOf([](const Visit& v) {
    const Clock c = ClockOf(v.seconds, kZone);
    std::string target = std::string(v.request).substr(v.request[0] == 'P' ? 5 : 4);
    target = target.substr(0, target.find(' '));
    const std::string path = target.substr(0, target.find('?'));
    const std::string args =
        target.find('?') == std::string::npos ? "-" : target.substr(target.find('?') + 1);
    return std::string("www.example.com ") + v.host + " - " + v.user + " [" +
           c.Format("%Y-%m-%dT%H:%M:%S") + c.Zone(true) + "] \"" + v.request + "\" " +
           std::to_string(v.status) + " " + v.bytes + " " + Quoted(v.referrer) + " " +
           Quoted(v.agent) + " 0.004 0.003 10.1.1.1:8080 " + target + " " + path + " " + args;
  });
  // Times in pieces: the clock, its milliseconds, its zone.
  const std::string split_time = LogOf([](const Visit& v) {
    const Clock c = ClockOf(v.seconds, kZone);
    return std::string(v.host) + " - " + v.user + " [" + c.Format("%d/%b/%Y:%H:%M:%S") + ".042 " +
           c.Zone(false) + "] " + Quoted(v.request) + " " + std::to_string(v.status) + " " +
           v.bytes + " " + Quoted(v.referrer) + " " + Quoted(v.agent);
  });
  const std::string epoch = LogOf([](const Visit& v) {
    return std::string(v.host) + " " + std::to_string(v.seconds) + ".250 " + Quoted(v.request) +
           " " + std::to_string(v.status) + " " + v.bytes + " " + Quoted(v.referrer) + " " +
           Quoted(v.agent);
  });
  const std::string epoch_usec = LogOf([](const Visit& v) {
    return std::string(v.host) + " " + std::to_string(v.seconds) + "000123 " + Quoted(v.request) +
           " " + std::to_string(v.status) + " " + v.bytes + " " + Quoted(v.referrer) + " " +
           Quoted(v.agent);
  });
  const std::string combined_log = LogOf([](const Visit& v) { return Combined(v, v.host, kZone); });

  struct Case {
    std::string format;
    const std::string* log;
    const Reports* want;
  } cases[] = {
      {"combined", &combined_log, &combined},
      {"COMBINED", &combined_log, &combined},
      {"Combined", &combined_log, &combined},
      {"%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"", &combined_log, &combined},
      {"vhost_combined", &vhost, &combined},
      {"VHost_Combined", &vhost, &combined},
      {"%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"", &vhost, &combined},
      {"cOmMoN", &combined_log, &common},
      {"$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
       "\"$http_referer\" \"$http_user_agent\"",
       &combined_log, &combined},
      {"$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
       "\"$http_referer\" \"$http_user_agent\" \"$http_x_forwarded_for\"",
       &nginx_main, &combined},
      {"$host $remote_addr - $remote_user [$time_iso8601] \"$request\" $status $bytes_sent "
       "\"$http_referer\" \"$http_user_agent\" $request_time $upstream_response_time "
       "$upstream_addr "
       "$request_uri $uri $args",
       &nginx_full, &combined},
      {"%h %l %u [%{%d/%b/%Y:%H:%M:%S}t.%{msec_frac}t %{%z}t] \"%r\" %>s %b \"%{Referer}i\" "
       "\"%{User-Agent}i\"",
       &split_time, &combined},
      {"%h %{begin:sec}t.%{end:msec_frac}t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"",
       &epoch, &combined_utc},
      {"$remote_addr $msec \"$request\" $status $body_bytes_sent \"$http_referer\" "
       "\"$http_user_agent\"",
       &epoch, &combined_utc},
      {"%h %{usec}t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"", &epoch_usec, &combined_utc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ExpectSame(Read(*c.log, {"--log-format", c.format}), *c.want, c.format);
  }

  // The two stock names without a time read what they name.
  const std::string referer = LogOf([](const Visit& v) {
    std::string target = std::string(v.request).substr(v.request[0] == 'P' ? 5 : 4);
    return std::string(v.referrer) + " -> " + target.substr(0, target.find(' '));
  });
  const std::string agent = LogOf([](const Visit& v) { return std::string(v.agent); });
  for (auto [name, same, log] : {std::tuple{"referer", "%{Referer}i -> %U", &referer},
                                 std::tuple{"agent", "%{User-Agent}i", &agent}}) {
    SCOPED_TRACE(name);
    const Reports want = Read(*log, {"--log-format", same});
    ASSERT_EQ(want.path.status, 0) << cli_test::Describe(want.path);
    EXPECT_NE(want.path.err.find("7 records, 0 skipped"), std::string::npos) << want.path.err;
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ExpectSame(Read(*log, {"--log-format", name}), want, name);
    ExpectSame(Read(*log, {"--log-format", upper}), want, upper);
  }
  const Reports referer_report = Read(referer, {"--log-format", "referer"});
  EXPECT_NE(referer_report.path.out.find("<a href='/docs'>docs</a>"), std::string::npos)
      << referer_report.path.out;
}

// A format the command cannot read is refused before anything is read:
// exit 2, naming the option and what is wrong. A time that cannot be read
// back into an instant is one of them, never a time in 1970.
TEST_F(LogFormatCliTest, FormatsThatCannotBeReadAreRefused) {
  struct Case {
    const char* format;
    std::vector<std::string> names;  // what the message must name
  } cases[] = {
      {"combind", {"combind", "combined", "common", "vhost_combined", "referer", "agent"}},
      {"nginx", {"nginx", "vhost_combined"}},
      {"%h %{%H:%M:%S}t %r", {"%{%H:%M:%S}t", "no date"}},
      {"%h [%{%Y-W%V-%u}t] %r", {"%{%Y-W%V-%u}t", "%V"}},
      {"%h %{%j/%Y}t %r", {"%{%j/%Y}t", "%j"}},
      {"%h %{%d/%m/%Y %I:%M}t %r", {"%{%d/%m/%Y %I:%M}t", "%p"}},
      {"%h %{}t %r", {"%{}t"}},
      {"%h %{%d/%m/%Y %}t %r", {"%{%d/%m/%Y %}t"}},
      {"%h %{msec_frac}t %r", {"%{msec_frac}t", "no date"}},
      {"%h %{sec usec}t %r", {"%{sec usec}t"}},
      {"$remote_addr ${time_local \"$request\"", {"${time_local"}},
  };
  const std::string log = LogOf([](const Visit& v) { return Combined(v, v.host, 0); });
  ASSERT_TRUE(Spit(dir_ / "access.log", log));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Result r = Breakout(dir_.path(), {"-o", "report", "--log-format", c.format, "access.log"});
    EXPECT_EQ(r.status, 2) << cli_test::Describe(r);
    EXPECT_NE(r.err.find("--log-format"), std::string::npos) << r.err;
    for (const std::string& name : c.names)
      EXPECT_NE(r.err.find(name), std::string::npos) << name << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(cli_test::fs::exists(dir_ / "report"));
  }
  // A time that is read gives the visits' own days.
  const Reports r = Read(LogOf([](const Visit& v) {
                           const Clock c = ClockOf(v.seconds, 0);
                           return std::string(v.host) + " " + c.Format("%a, %e %B %Y %I:%M:%S %p") +
                                  " " + Quoted(v.request);
                         }),
                         {"--log-format", "%h %{%a, %e %B %Y %r}t \"%r\""});
  ASSERT_EQ(r.trails.status, 0) << cli_test::Describe(r.trails);
  EXPECT_NE(r.trails.err.find("7 records, 0 skipped"), std::string::npos) << r.trails.err;
  EXPECT_NE(r.trails.out.find("11:55:36&nbsp;AM&nbsp;10/10/2025"), std::string::npos)
      << r.trails.out;
  EXPECT_EQ(r.trails.out.find("1970"), std::string::npos) << r.trails.out;
}

// Visitors behind a proxy: the first address of the forwarded list is the
// visitor when the format has no remote host, or with --trust-forwarded
// (then a line without a list keeps its remote host). The reports are those
// of a combined log with that visitor as its host. A user with blanks in
// it, as servers write it, is read.
TEST_F(LogFormatCliTest, VisitorsBehindProxies) {
  auto first = [](const Visit& v) {
    const std::string list = v.forwarded;
    return list == "-" ? std::string(v.host) : list.substr(0, list.find(','));
  };
  const Reports by_host = Read(LogOf([](const Visit& v) { return Combined(v, v.host, 0); }), {});
  const Reports by_first =
      Read(LogOf([&](const Visit& v) { return Combined(v, first(v).c_str(), 0); }), {});
  const Reports by_list_only = Read(LogOf([](const Visit& v) {
                                      const std::string list = v.forwarded;
                                      return Combined(v, list.substr(0, list.find(',')).c_str(), 0);
                                    }),
                                    {});
  ASSERT_NE(by_first.trails.out, by_host.trails.out)
      << "the fixture does not tell the visitors apart";

  const std::string quoted =
      LogOf([](const Visit& v) { return Combined(v, v.host, 0) + " " + Quoted(v.forwarded); });
  const std::string unquoted = LogOf([](const Visit& v) {
    return std::string(v.forwarded) + " " + v.user + " " + Bracketed(v, 0) + " " +
           Quoted(v.request) + " " + std::to_string(v.status) + " " + v.bytes + " " +
           Quoted(v.referrer) + " " + Quoted(v.agent);
  });
  const char kApacheXff[] =
      "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\" \"%{X-Forwarded-For}i\"";
  const char kNginxXff[] =
      "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
      "\"$http_referer\" "
      "\"$http_user_agent\" \"$http_x_forwarded_for\"";
  struct Case {
    const std::string* log;
    std::vector<std::string> args;
    const Reports* want;
  } cases[] = {
      {&quoted, {"--log-format", kApacheXff}, &by_host},
      {&quoted, {"--log-format", kApacheXff, "--trust-forwarded"}, &by_first},
      {&quoted, {"--trust-forwarded", "--log-format", kNginxXff}, &by_first},
      {&quoted, {"--log-format", kNginxXff}, &by_host},
      {&unquoted,
       {"--log-format",
        "%{X-Forwarded-For}i %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\""},
       &by_list_only},
      {&unquoted,
       {"--log-format",
        "$http_x_forwarded_for $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
        "\"$http_referer\" \"$http_user_agent\""},
       &by_list_only},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    ExpectSame(Read(*c.log, c.args), *c.want, what);
  }

  Result r = Breakout(dir_.path(), {"--trust-forwarded", "-o", "report", "log0.log"});
  EXPECT_EQ(r.status, 2) << cli_test::Describe(r);
  EXPECT_NE(r.err.find("--trust-forwarded"), std::string::npos) << r.err;
}

}  // namespace
