/*
 * Drives WriteReport against a real temporary directory and judges it only by what is on disk
 * afterwards and by the error text. A typical test builds a ReportSummary and some ReportPage
 * values, calls WriteReport, and then reads back single files or takes a Snapshot of a whole tree.
 * The tests of failure compare a snapshot from before the call with one from after it, so a
 * changed, missing or left-over entry shows up alike. The fixture gives each test its own root,
 * and steps inside one test often build on the report that the step before left there.
 */
#include "app/report_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/images.h"
#include "app/test_gif_decoder.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory for one test, removed with everything in it afterwards.
class ReportWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer of our own;
    // afterwards tmpl holds the name of the directory that was made.
    std::string tmpl = (fs::temp_directory_path() / "report_writer_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // Set only once the directory exists, so that TearDown never removes a path that this test did
    // not create.
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_;
};

// A file that cannot be opened gives an empty string, just like an empty file. A check that some
// text is absent therefore means something only beside a check that the file is there.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates a file that exists. The parent directory must exist already, since the stream does not
// create one and a failure is not reported here.
void Spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Every entry under dir with its contents ("<dir>" for a directory).
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // The map sorts the relative paths by byte value, which makes two snapshots comparable with ==
  // and gives the names a fixed order. Contents and the kind of entry are compared, but not inodes
  // or times.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_directory() ? "<dir>" : Slurp(e.path());
  return out;
}

// Known values for the index page: 1200 records and 34 skipped lines add up to the 1234 lines.
ReportSummary Summary() {
  ReportSummary s;
  s.logs = {"access.log", "old/access.log.1.gz"};
  s.lines = 1234;
  s.records = 1200;
  s.skipped = 34;
  s.has_times = true;
  // EXPECT rather than ASSERT, because ASSERT_TRUE returns without a value and so cannot stand in
  // a function that returns one. The seventh argument is the zone offset in minutes: 60 appears in
  // the index as +0100.
  EXPECT_TRUE(Date::FromCivil(2001, 3, 4, 14, 15, 7, 60, &s.first_time));
  EXPECT_TRUE(Date::FromCivil(2001, 3, 5, 9, 0, 59, 60, &s.last_time));
  return s;
}

// A fragment as the tree renderer writes it, with mark-up that a page must
// keep exactly as it is.
const char kFragment[] =
    "<table cellspacing=0 cellpadding=0 border=0>\n<tr>\n  <TD valign=center ><b>URL:</b></TD>\n"
    "</tr>\n<tr>\n  <td valign=center ><img src='images/L.gif' align=top alt='`-'> "
    "<a href='/a&amp;b'>a&amp;b</a></TD>\n</tr>\n</table>\n";

// Two pages with only the first three fields set, so both are written from `fragment`. Tests that
// count files rely on there being two of them.
std::vector<ReportPage> Pages() {
  return {{"PathBreakout.html", "1 PathBreakout", kFragment},
          {"docs.html", "3 docs (url=/docs/*)", "<H1>No hits yet...</H1>\n"}};
}

TEST_F(ReportWriterTest, WritesIndexPagesAndImages) {
  // Neither `out` nor `out/report` exists yet, so this also covers the creation of missing parent
  // directories.
  std::string error;
  ASSERT_TRUE(WriteReport(Path("out/report"), Summary(), Pages(), &error)) << error;

  const fs::path dir = root_ / "out/report";
  std::map<std::string, std::string> files = Snapshot(dir);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.first);
  // Byte order puts capitals first, hence PathBreakout.html before docs.html and images/T.gif
  // before images/clear.gif. Comparing the whole list also catches a file that should not be
  // there.
  EXPECT_EQ(names, (std::vector<std::string>{"PathBreakout.html", "docs.html", "images",
                                             "images/B.gif", "images/E.gif", "images/L.gif",
                                             "images/T.gif", "images/clear.gif", "index.html"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "out"), fs::directory_iterator()), 1)
      << "nothing left beside the report";

  const std::string index = files["index.html"];
  // rfind with position 0 can match only at the very start, so this tests that the page begins
  // with the doctype.
  EXPECT_EQ(index.rfind("<!DOCTYPE html>\n", 0), 0u);
  for (const char* part :
       {"<meta charset=\"utf-8\">", "access.log", "old/access.log.1.gz", ">1234<", ">1200<", ">34<",
        "04/Mar/2001:14:15:07 +0100", "05/Mar/2001:09:00:59 +0100",
        "<a href=\"PathBreakout.html\">1 PathBreakout</a>",
        "<a href=\"docs.html\">3 docs (url=/docs/*)</a>"})
    EXPECT_NE(index.find(part), std::string::npos) << part;

  for (const ReportPage& p : Pages()) {
    SCOPED_TRACE(p.file_name);
    const std::string page = files[p.file_name];
    EXPECT_EQ(
        page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">", 0), 0u);
    EXPECT_NE(page.find("<title>" + p.full_name + "</title>"), std::string::npos);
    // The fragment is looked for only between these two marks, so a copy that landed in the head
    // would not satisfy the check.
    const size_t body = page.find("<body>\n");
    const size_t end = page.find("</body>\n</html>\n");
    ASSERT_NE(body, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(page.substr(body, end - body).find(p.fragment), std::string::npos)
        << "the fragment stands unchanged in the body";
    // The closing tags must be the last bytes of the file: nothing may follow them.
    EXPECT_EQ(page.size(), end + std::strlen("</body>\n</html>\n"));
  }

  std::vector<images::ImageFile> expected = images::ReportImages();
  for (const images::ImageFile& img : expected) {
    SCOPED_TRACE(img.name);
    const std::string bytes = files["images/" + img.name];
    EXPECT_EQ(bytes, img.bytes);
    // Equal bytes show only that the images were copied faithfully. Decoding them shows as well
    // that they are valid GIFs of the expected size.
    testgif::Decoded d;
    std::string why;
    ASSERT_TRUE(testgif::Decode(bytes, &d, &why)) << why;
    // clear.gif is the one image of 1 by 1 pixel; the others must all have the connector size.
    const bool spacer = img.name == "clear.gif";
    EXPECT_EQ(d.width, spacer ? 1 : images::kConnectorWidth);
    EXPECT_EQ(d.height, spacer ? 1 : images::kConnectorHeight);
  }
}

TEST_F(ReportWriterTest, AReportFromStateAloneSaysSo) {
  // has_times stays false in a default summary, and that is why the time cell must show "-"
  // instead of a date.
  ReportSummary s;  // no logs, no records
  std::string error;
  ASSERT_TRUE(WriteReport(Path("r"), s, {}, &error)) << error;
  const std::string index = Slurp(root_ / "r/index.html");
  EXPECT_NE(index.find("none (saved state only)"), std::string::npos);
  EXPECT_NE(index.find("No report instances."), std::string::npos);
  EXPECT_NE(index.find("<th>First time</th><td>-</td>"), std::string::npos);
}

// Log names, instance names and page file names come from the user or the
// log; none of them may open a tag or end an attribute, while the fragment
// itself is the plug-in's HTML and stays as written.
TEST_F(ReportWriterTest, EscapesEveryTextItWrites) {
  ReportSummary s = Summary();
  s.logs = {"<img src=x onerror=alert(1)>.log", "a&b\"c'd.log"};
  const std::string hostile = "2 x\"><script>alert('x')</script>&";
  // This name is odd but allowed: it has no slash or NUL, does not start with a dot and ends in
  // .html. It must therefore be accepted and made harmless in the link, not refused.
  std::vector<ReportPage> pages = {{"x\"><b>&'#?% .html", hostile, "<i>kept</i>"}};
  std::string error;
  ASSERT_TRUE(WriteReport(Path("r"), s, pages, &error)) << error;

  const std::string index = Slurp(root_ / "r/index.html");
  const std::string page = Slurp(root_ / "r" / pages[0].file_name);
  const std::string escaped_name =
      "2 x&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;";
  EXPECT_NE(index.find("&lt;img src=x onerror=alert(1)&gt;.log"), std::string::npos);
  EXPECT_NE(index.find("a&amp;b&quot;c&#39;d.log"), std::string::npos);
  // Inside href the name is percent-encoded, not HTML-escaped. A bare '#' or '?' would end the
  // path there, and a bare '%' would start an escape, so the link would lead to another file.
  EXPECT_NE(
      index.find("<a href=\"x%22%3E%3Cb%3E%26%27%23%3F%25%20.html\">" + escaped_name + "</a>"),
      std::string::npos);
  EXPECT_NE(page.find("<title>" + escaped_name + "</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>" + escaped_name + "</h1>"), std::string::npos);
  EXPECT_NE(page.find("<i>kept</i>"), std::string::npos);
  // Works because neither the writer's own frame nor this fragment uses these tags: one that turns
  // up can only have come from a name. A fragment with <b> or <img in it would break the check.
  for (const std::string* doc : {&index, &page}) {
    EXPECT_EQ(doc->find("<script"), std::string::npos);
    EXPECT_EQ(doc->find("<img"), std::string::npos);
    EXPECT_EQ(doc->find("<b>"), std::string::npos);
  }
}

TEST_F(ReportWriterTest, RefusesPageNamesThatAreNotPlainFileNames) {
  // The last name is built with an explicit length of 8, because a plain literal would end at the
  // NUL and test just "a". "..html" and ".html" have the right ending and fail for their leading
  // dot.
  const std::string names[] = {"../up.html", "sub/x.html",
                               "/abs.html",  ".hidden.html",
                               "..html",     "index.html",
                               "page.htm",   ".html",
                               "",           std::string("a\0b.html", 8)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(WriteReport(Path("r"), Summary(), {{name, "x", "y"}}, &error));
    EXPECT_NE(error.find(Path("r")), std::string::npos) << error;
  }
  std::string error;
  // Each name is valid by itself; the second page is refused because it would overwrite the first.
  EXPECT_FALSE(
      WriteReport(Path("r"), Summary(), {{"a.html", "1", ""}, {"a.html", "2", ""}}, &error));
  EXPECT_NE(error.find("a.html"), std::string::npos) << error;
  // Covers every call above, so names have to be checked before the first directory is made,
  // including the report directory itself.
  EXPECT_TRUE(fs::is_empty(root_)) << "nothing was created";
}

TEST_F(ReportWriterTest, FailsWithTheNameOfADirectoryItCannotCreate) {
  Spit(root_ / "somefile", "mine");
  // The regular file stands in turn as the parent of the report directory, as an ancestor further
  // up, and as the report directory itself. Its path is a prefix of all three, so one check on the
  // error text serves them all.
  struct Case {
    std::string dir;
  } cases[] = {{Path("somefile/report")}, {Path("somefile/a/b")}, {Path("somefile")}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(WriteReport(c.dir, Summary(), Pages(), &error)) << c.dir;
    EXPECT_NE(error.find(Path("somefile")), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  }
  EXPECT_EQ(Snapshot(root_), (std::map<std::string, std::string>{{"somefile", "mine"}}));
}

TEST_F(ReportWriterTest, ReplacesAnExistingReportAndKeepsOtherFiles) {
  std::string error;
  ASSERT_TRUE(WriteReport(Path("r"), Summary(), Pages(), &error)) << error;
  Spit(root_ / "r/notes.txt", "the user's own file");
  std::vector<ReportPage> second = {{"PathBreakout.html", "1 PathBreakout", "<p>second run</p>\n"}};
  ReportSummary s = Summary();
  s.lines = 99999;
  // The trailing slash must lead to the same directory; the count of entries in root_ at the end
  // shows that nothing else was made for it.
  ASSERT_TRUE(WriteReport(Path("r") + "/", s, second, &error)) << error;

  std::map<std::string, std::string> files = Snapshot(root_ / "r");
  EXPECT_NE(files["PathBreakout.html"].find("<p>second run</p>"), std::string::npos);
  EXPECT_NE(files["index.html"].find(">99999<"), std::string::npos);
  // The old docs.html stays on disk, but the new index lists only the pages of its own run.
  EXPECT_EQ(files["index.html"].find("docs.html"), std::string::npos);
  EXPECT_EQ(files["notes.txt"], "the user's own file");
  EXPECT_EQ(files.count("docs.html"), 1u) << "a page of an earlier run is left alone";
  // Nine entries of the first report (two pages, index.html, images and its five files) plus
  // notes.txt. Looking up a missing key with files[...] would add it and change this count, so the
  // lookups above must name entries that exist.
  EXPECT_EQ(files.size(), 10u) << "no staging directory left inside";
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// Whichever file fails to be written, and when something stands in the way
// of a replaced file, the old report is left byte for byte, and nothing of
// the failed run is left inside it or beside it.
TEST_F(ReportWriterTest, AFailedRunLeavesTheOldReportAsItWas) {
  std::string error;
  ASSERT_TRUE(WriteReport(Path("r"), Summary(), Pages(), &error)) << error;
  Spit(root_ / "r/notes.txt", "the user's own file");
  // Taken of root_ and not of r, so that a staging directory left beside the report is noticed
  // too.
  const std::map<std::string, std::string> before = Snapshot(root_);

  std::vector<ReportPage> next = {{"PathBreakout.html", "1 PathBreakout", "<p>new</p>"},
                                  {"new.html", "4 new", "<p>new</p>"}};
  // Two pages, five images and index.html. The hook counts files in that order, so the loop makes
  // each one fail once: 0 and 1 are pages, 2 to 6 images, 7 the index. A change in the number of
  // images must be followed here.
  const int files_written = 2 + 5 + 1;
  for (int fail = 0; fail < files_written; ++fail) {
    SCOPED_TRACE(fail);
    ReportWriteHooks hooks;
    hooks.fail_at_file = fail;
    error.clear();
    EXPECT_FALSE(WriteReport(Path("r"), Summary(), next, &error, &hooks));
    // The error has to name the file by its place in the report directory, which is the path the
    // user knows.
    EXPECT_NE(error.find(Path("r/")), std::string::npos) << error;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(Snapshot(root_), before);
  }

  // One page, one image and the index, each blocked by a directory where a file has to go. Here
  // the writing itself can succeed, so the test reaches the step that moves files into place.
  for (const char* in_the_way : {"new.html", "images/T.gif", "index.html"}) {
    SCOPED_TRACE(in_the_way);
    fs::path blocker = root_ / "r" / in_the_way;
    // new.html is not part of the old report, so there is nothing to put back for it later; the
    // other two are restored from this copy.
    const std::string old = fs::exists(blocker) ? Slurp(blocker) : "";
    fs::remove(blocker);
    fs::create_directory(blocker);
    // Taken with the blocker in place: files already moved when the failure came must have been
    // put back for the trees to match.
    const std::map<std::string, std::string> blocked = Snapshot(root_);
    EXPECT_FALSE(WriteReport(Path("r"), Summary(), next, &error));
    EXPECT_NE(error.find(blocker.string()), std::string::npos) << error;
    EXPECT_EQ(Snapshot(root_), blocked);
    fs::remove(blocker);
    if (!old.empty()) Spit(blocker, old);
  }
  EXPECT_EQ(Snapshot(root_), before);
}

TEST_F(ReportWriterTest, AFailedFirstRunLeavesNoDirectory) {
  // With two pages, 0 is the first file written and 7 is index.html, the last, so the clean-up is
  // tested with nothing staged and with nearly everything staged.
  for (int fail : {0, 7}) {
    ReportWriteHooks hooks;
    hooks.fail_at_file = fail;
    std::string error;
    EXPECT_FALSE(WriteReport(Path("r"), Summary(), Pages(), &error, &hooks));
    EXPECT_TRUE(fs::is_empty(root_)) << fail;
  }
}

// A page of several: the main page and the files of its own directory,
// each a whole document; a later run replaces that directory whole. A page
// outside it, a body too large, a failed write leave the old report as it
// was; a report of one page after all gets no directory.
TEST_F(ReportWriterTest, ReportsOfSeveralPages) {
  auto several = [](std::vector<std::pair<std::string, std::string>> files) {
    ReportPage page{"T.html", "2 Trails <&>", "unused"};
    page.shows = "What it shows & more.";
    // `files` is captured by value because the callback runs after this lambda has returned. It
    // returns true whatever became of its writes, so a refused page must make WriteReport fail
    // without the callback's help.
    page.write_pages = [files](PageSink& sink) {
      for (const auto& f : files) sink.WritePage(f.first, "Title <" + f.first + ">", f.second);
      return true;
    };
    return std::vector<ReportPage>{page, {"PathBreakout.html", "1 PathBreakout", kFragment}};
  };
  std::string error;
  ASSERT_TRUE(WriteReport(Path("r"), Summary(),
                          several({{"T.html", "<p>calendar</p>"},
                                   {"T.days/a.html", "<p>a</p>"},
                                   {"T.days/b.html", "<p>b</p>"}}),
                          &error))
      << error;
  std::map<std::string, std::string> files = Snapshot(root_ / "r");
  EXPECT_EQ(files["T.days"], "<dir>");
  EXPECT_EQ(files.count("T.days/b.html"), 1u);
  // Refers into `files`, so it must not be used after `files` is assigned again further down.
  const std::string& a = files["T.days/a.html"];
  EXPECT_EQ(a.rfind("<!DOCTYPE html>\n", 0), 0u) << a;
  EXPECT_NE(a.find("<title>Title &lt;T.days/a.html&gt;</title>"), std::string::npos) << a;
  // A page in the directory is one level deeper, so its link back needs "../", while the main page
  // links to index.html directly.
  EXPECT_NE(a.find("<a href=\"../index.html\">All reports</a>"), std::string::npos) << a;
  EXPECT_NE(a.find("<p>a</p>\n</body>\n</html>\n"), std::string::npos) << a;
  EXPECT_NE(files["T.html"].find("<a href=\"index.html\">All reports</a>"), std::string::npos);
  EXPECT_NE(files["index.html"].find(
                "<a href=\"T.html\">2 Trails &lt;&amp;&gt;</a><br>What it shows &amp; more."),
            std::string::npos)
      << files["index.html"];

  // A page kept from the report being replaced is the same file.
  {
    struct stat old_st;
    ASSERT_EQ(stat(Path("r/T.days/a.html").c_str(), &old_st), 0);
    std::vector<ReportPage> keep = several({{"T.html", "<p>calendar</p>"}});
    std::vector<bool> kept;
    keep[0].write_pages = [&kept](PageSink& sink) {
      // One page that the old report has and one that it lacks. The false for the second tells the
      // callback that it must write the page itself, which it then does.
      kept.push_back(sink.KeepPage("T.days/a.html"));
      kept.push_back(sink.KeepPage("T.days/none.html"));
      if (!kept.back()) sink.WritePage("T.days/none.html", "t", "<p>new</p>");
      sink.WritePage("T.html", "t", "<p>calendar</p>");
      return true;
    };
    ASSERT_TRUE(WriteReport(Path("r"), Summary(), keep, &error)) << error;
    EXPECT_EQ(kept, (std::vector<bool>{true, false}));
    struct stat st;
    ASSERT_EQ(stat(Path("r/T.days/a.html").c_str(), &st), 0);
    // The same inode and the same time of change show that the file was linked and not copied or
    // written anew.
    EXPECT_EQ(st.st_ino, old_st.st_ino);
    EXPECT_EQ(st.st_mtim.tv_nsec, old_st.st_mtim.tv_nsec);
    // While the old and new directories both exist the file has two names; the count falls back to
    // 1 once the old directory is removed.
    EXPECT_EQ(st.st_nlink, 1u) << "the old directory's link is gone";
    EXPECT_EQ(Slurp(root_ / "r/T.days/a.html"), files["T.days/a.html"]);
    EXPECT_TRUE(fs::exists(root_ / "r/T.days/none.html"));
    // b.html was neither kept nor written in this run, so it goes with the old directory.
    EXPECT_FALSE(fs::exists(root_ / "r/T.days/b.html"));
  }

  // The next run's directory replaces the old one whole.
  ASSERT_TRUE(WriteReport(Path("r"), Summary(),
                          several({{"T.html", "<p>calendar 2</p>"}, {"T.days/c.html", "<p>c</p>"}}),
                          &error))
      << error;
  files = Snapshot(root_ / "r");
  EXPECT_EQ(files.count("T.days/a.html") + files.count("T.days/b.html"), 0u);
  EXPECT_NE(files["T.days/c.html"].find("<p>c</p>"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "r"), fs::directory_iterator()), 5)
      << "index, two pages, images, T.days: no staging directory left";

  const std::map<std::string, std::string> before = Snapshot(root_);
  // The body alone already has the size allowed for a whole file, so the document around it takes
  // the page over the limit.
  const std::string big(PageSink::kMaxFileBytes, 'x');
  // Each bad page follows a valid T.html, so the run fails after something was staged already.
  // Only files directly inside T.days are open to this sink, and their names may not start with a
  // dot.
  for (const auto& bad :
       std::vector<std::pair<std::string, std::string>>{{"../x.html", "outside"},
                                                        {"other.days/a.html", "another's"},
                                                        {"T.days/s/x.html", "deeper"},
                                                        {"T.days/.x.html", "hidden"},
                                                        {"T.days/big.html", big}}) {
    SCOPED_TRACE(bad.first);
    error.clear();
    EXPECT_FALSE(WriteReport(Path("r"), Summary(), several({{"T.html", "<p>c</p>"}, bad}), &error));
    EXPECT_NE(error.find(bad.first), std::string::npos) << error;
    EXPECT_EQ(Snapshot(root_), before);
  }
  // The report has two pages here and pages are written first, so both indexes fall on a page: one
  // goes through the sink, the other is written from its fragment.
  for (int fail : {0, 1}) {
    ReportWriteHooks hooks;
    hooks.fail_at_file = fail;
    EXPECT_FALSE(
        WriteReport(Path("r"), Summary(), several({{"T.html", "<p>c</p>"}}), &error, &hooks));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(Snapshot(root_), before);
  }
  error.clear();
  // The callback claims to have written several pages but never wrote T.html, the page that the
  // index links to.
  EXPECT_FALSE(WriteReport(Path("r"), Summary(), several({{"T.days/a.html", "<p>a</p>"}}), &error));
  EXPECT_NE(error.find("no main page"), std::string::npos) << error;
  EXPECT_EQ(Snapshot(root_), before);

  // One page after all: written from the fragment, no directory beside it.
  std::vector<ReportPage> one = several({});
  // Returning false means that there is only one page, so the writer falls back to `fragment`,
  // which holds the word "unused".
  one[0].write_pages = [](PageSink&) { return false; };
  // Without the old report gone, a T.days in the result could be left from an earlier run; now it
  // could only come from this one.
  fs::remove_all(root_ / "r");
  ASSERT_TRUE(WriteReport(Path("r"), Summary(), one, &error)) << error;
  files = Snapshot(root_ / "r");
  EXPECT_EQ(files.count("T.days"), 0u);
  EXPECT_NE(files["T.html"].find("unused"), std::string::npos);
}

// The report's totals come from the pages that count every record (the
// first that gives each); bytes are shown in units beside the exact count.
TEST_F(ReportWriterTest, IndexTotalsAndTheirUnits) {
  // Units are decimal with two places, and the exact count is added from 1000 bytes on. 999999
  // would round to 1000.00 kB, so it has to move up to 1.00 MB. UINT64_MAX, about 18.446 times 10
  // to the 18th, shows that the largest count still fits.
  const struct {
    uint64_t bytes;
    const char* shown;
  } units[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1.00 kB (1,000 bytes)"},
      {999999, "1.00 MB (999,999 bytes)"},
      {2147483648u, "2.15 GB (2,147,483,648 bytes)"},
      {18190000000u, "18.19 GB (18,190,000,000 bytes)"},
      {UINT64_MAX, "18.45 EB (18,446,744,073,709,551,615 bytes)"},
  };
  for (const auto& u : units) {
    SCOPED_TRACE(u.shown);
    std::vector<ReportPage> pages = Pages();
    // A filtered page shows its totals on its own line of the index but adds nothing to the
    // report's totals.
    pages[1].filtered = true;
    pages[1].totals = {{"hits", 5}, {"bytes", 7}};
    pages[0].instance_name = "PathBreakout";
    pages[0].totals = {{"hits", 1234567}, {"bytes", u.bytes}};
    ReportPage trails{"trails.html", "2 trails", ""};
    trails.instance_name = "trails";
    trails.shows = "Every <visitor>";
    // PathBreakout comes first, so its 1,234,567 hits become the report's total and the 1 here
    // does not. It gives no visitors, so that total is taken from this page: the values are
    // picked, not summed.
    trails.totals = {{"hits", 1}, {"visitors", 1000}};
    ReportPage one{"one.html", "4 one visitor", ""};
    one.filtered = true;
    // Filtered, so its visitor count stays out of the report's totals. With the 1 hit of trails it
    // also covers the singular and plural forms of both words.
    one.totals = {{"hits", 2}, {"visitors", 1}};
    pages.push_back(trails);
    pages.push_back(one);
    std::string error;
    // Each round starts without a report, so the index that is read can only be the one just
    // written.
    fs::remove_all(root_ / "r");
    ASSERT_TRUE(WriteReport(Path("r"), Summary(), pages, &error)) << error;
    const std::string index = Slurp(root_ / "r/index.html");
    for (const std::string& part : {
             std::string("<th>Hits</th><td>1,234,567</td>"),
             std::string("<th>Bytes</th><td>") + u.shown + "</td>",
             std::string("<th>Distinct visitors</th><td>1,000</td>"),
             std::string("<a href=\"docs.html\">3 docs (url=/docs/*)</a><br><span "
                         "class=\"totals\">5 hits, 7 bytes</span>"),
             std::string("<a href=\"trails.html\">trails</a> <span class=\"full-name\">2 "
                         "trails</span><br>Every &lt;visitor&gt;"),
             std::string("<span class=\"totals\">1 hit, 1,000 distinct visitors</span>"),
             std::string("<span class=\"totals\">2 hits, 1 distinct visitor</span>"),
         })
      EXPECT_NE(index.find(part), std::string::npos) << part << "\n" << index;
  }

  // Only filtered pages: no report totals.
  std::vector<ReportPage> filtered = Pages();
  for (ReportPage& p : filtered) {
    p.filtered = true;
    p.totals = {{"hits", 3}};
  }
  std::string error;
  ASSERT_TRUE(WriteReport(Path("f"), Summary(), filtered, &error)) << error;
  // With no unfiltered page there is nothing to take a total from, so the row is left out
  // altogether, although each page gives 3 hits.
  EXPECT_EQ(Slurp(root_ / "f/index.html").find("<th>Hits"), std::string::npos);
}

}  // namespace
