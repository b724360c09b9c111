/*
 * Checks the table drawing and the URL depth through the public methods of BreakoutRenderer. Texts
 * and Rows build the linked lists, Draw runs OutputBreakout into a string, and the tests compare
 * either the full HTML or, through Connectors, just the image letters of each body row. The
 * look-ahead is also called directly with cursors at different places. Expected pages are spelled
 * out with their odd spelling and mixed-case tags, since the output is compared byte for byte.
 */
#include "breakout_renderer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "frame/test_host.h"

namespace {

typedef BreakoutRenderer::Row Row;

LinkedList<String> Texts(std::initializer_list<const char*> texts) {
  LinkedList<String> list;
  for (const char* t : texts) list.AddToTail(new LLLink<String>(String(t)));
  return list;
}

struct RowSpec {
  int depth;
  std::vector<const char*> cells;
};

// The Row constructor copies `cells`, so the local list can end with each turn of the loop. A spec
// with no cells gives a row whose cell list is empty.
LinkedList<Row> Rows(std::initializer_list<RowSpec> specs) {
  LinkedList<Row> rows;
  for (const RowSpec& row_spec : specs) {
    LinkedList<String> cells;
    for (const char* c : row_spec.cells) cells.AddToTail(new LLLink<String>(String(c)));
    rows.AddToTail(new LLLink<Row>(Row(row_spec.depth, cells)));
  }
  return rows;
}

// Draws one table with the test host context and the given settings.
std::string Draw(const LinkedList<String>& headers, const LinkedList<Row>& rows,
                 const LinkedList<String>& alignments, Settings& settings) {
  HostContext context = test_host::MakeTestHostContext();
  std::ostringstream out;
  BreakoutRenderer(out, settings, &context).OutputBreakout(headers, rows, alignments);
  return out.str();
}

// Starts from fresh settings, so the image location comes from the test host context, which the
// expected pages show as "images".
std::string Draw(const LinkedList<String>& headers, const LinkedList<Row>& rows,
                 const LinkedList<String>& alignments) {
  test_host::TestSettings settings;
  return Draw(headers, rows, alignments, settings);
}

// The connector images of every body row, one string per row, as letters
// (T, L, B, E) in drawing order.
std::vector<std::string> Connectors(const std::string& html) {
  std::vector<std::string> result;
  size_t pos = 0;
  // Only body rows match this text: heading cells open with a capital TD and the separator goes on
  // with colspan. The separator's clear.gif is therefore not read as a connector.
  while ((pos = html.find("<tr>\n  <td valign=center", pos)) != std::string::npos) {
    size_t end = html.find("</tr>\n", pos);
    std::string row = html.substr(pos, end - pos), letters;
    // The letter just before ".gif'" names the image. Stepping i past the match keeps find from
    // returning the same place again.
    for (size_t i = 0; (i = row.find(".gif'", i)) != std::string::npos; ++i) letters += row[i - 1];
    result.push_back(letters);
    pos = end;
  }
  return result;
}

const char kTableOpen[] = "<table cellspacing=0 cellpadding=0 border=0>\n";

// "dir" has "other" as a later sibling, so it draws T and leaves the flag of level 0 set; "file"
// below it then draws B for that level and L for itself. "other" is the last at its depth and
// draws L. Two alignments make the separator span 2 * 2 - 1 = 3.
TEST(BreakoutRenderer, WorkedExampleByteForByte) {
  // A root, a directory, a file in it, a second entry beside the directory.
  LinkedList<Row> rows =
      Rows({{0, {"root", "1"}}, {1, {"dir", "2"}}, {2, {"file", "3"}}, {1, {"other", "4"}}});
  std::string html = Draw(Texts({"Name:", "Hits:"}), rows, Texts({"", "align=right"}));
  EXPECT_EQ(
      html,
      std::string(kTableOpen) +
          "<tr>\n  <TD valign=center ><b>Name:</b></TD>\n"
          "  <TD widht=5></TD><TD align=right><b>Hits:</b></td>\n</tr>\n"
          "<tr>\n  <td colspan=3 bgcolor=#000000><img src='images/clear.gif' width=1 "
          "height=1 alt='------------------------------------------'></TD>\n</tr>\n"
          "<tr>\n  <td valign=center >root</TD>\n"
          "  <TD WIDTH=5></TD>\n  <TD align=right>1</td>\n</tr>\n"
          "<tr>\n  <td valign=center ><img src='images/T.gif' align=top alt='|-'> dir</TD>\n"
          "  <TD WIDTH=5></TD>\n  <TD align=right>2</td>\n</tr>\n"
          "<tr>\n  <td valign=center ><img src='images/B.gif' align=top alt='|&nbsp;'>"
          "<img src='images/L.gif' align=top alt='`-'> file</TD>\n"
          "  <TD WIDTH=5></TD>\n  <TD align=right>3</td>\n</tr>\n"
          "<tr>\n  <td valign=center ><img src='images/L.gif' align=top alt='`-'> other</TD>\n"
          "  <TD WIDTH=5></TD>\n  <TD align=right>4</td>\n</tr>\n"
          "</table>\n");
}

// The span follows the alignments and not the headings: no headings with 4 alignments still gives
// 7, and 3 alignments give 5. With no headings the heading row is left out but the separator
// stays.
TEST(BreakoutRenderer, HeadingAndSeparatorRows) {
  struct Case {
    LinkedList<String> headers, alignments;
    std::string expected;
  } cases[] = {
      {Texts({}), Texts({"", "a", "b", "c"}),
       "<tr>\n  <td colspan=7 bgcolor=#000000><img src='images/clear.gif' width=1 height=1 "
       "alt='------------------------------------------'></TD>\n</tr>\n"},
      {Texts({"A", "B", "C"}), Texts({"x", "", "y"}),
       "<tr>\n  <TD valign=center x><b>A</b></TD>\n"
       "  <TD widht=5></TD><TD ><b>B</b></td>\n"
       "  <TD widht=5></TD><TD y><b>C</b></td>\n</tr>\n"
       "<tr>\n  <td colspan=5 bgcolor=#000000><img src='images/clear.gif' width=1 height=1 "
       "alt='------------------------------------------'></TD>\n</tr>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Draw(c.headers, LinkedList<Row>(), c.alignments),
              kTableOpen + c.expected + "</table>\n");
  }
}

// In the ended branch case the depths are 1, 2, 3, 2. The first row has no sibling, so level 0
// draws E in all later rows; the second has one, so the third draws B at level 1; the fourth is
// the last at its depth and draws L.
TEST(BreakoutRenderer, ConnectorsFollowTheLookAhead) {
  struct Case {
    const char* what;
    LinkedList<Row> rows;
    std::vector<std::string> connectors;
  } cases[] = {
      {"first row three deep", Rows({{3, {"a"}}}), {"EEL"}},
      {"sibling after a deeper row", Rows({{1, {"a"}}, {2, {"b"}}, {1, {"c"}}}), {"T", "BL", "L"}},
      {"shallower row ends the search",
       Rows({{2, {"a"}}, {1, {"b"}}, {2, {"c"}}}),
       {"EL", "L", "EL"}},
      {"ended branch draws a blank",
       Rows({{1, {"a"}}, {2, {"b"}}, {3, {"c"}}, {2, {"d"}}}),
       {"L", "ET", "EBL", "EL"}},
      {"negative depth draws nothing", Rows({{-4, {"a"}}, {1, {"b"}}}), {"", "L"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Connectors(Draw(Texts({}), c.rows, Texts({""}))), c.connectors) << c.what;
  }
}

TEST(BreakoutRenderer, ImageLocationComesFromSettingOrHostContext) {
  LinkedList<Row> rows = Rows({{1, {"a"}}});
  {
    test_host::TestSettings settings;
    // The key is written in lower case on purpose: the renderer asks for "ImageURL", so this
    // passes only if the lookup ignores letter case.
    settings.Set("imageurl", "http://img.example/x");
    std::string html = Draw(Texts({}), rows, Texts({""}), settings);
    EXPECT_NE(html.find("<img src='http://img.example/x/L.gif'"), std::string::npos);
    EXPECT_NE(html.find("<img src='http://img.example/x/clear.gif'"), std::string::npos);
    // The setting replaces the host context's location altogether, for connectors and separator
    // alike.
    EXPECT_EQ(html.find("images/"), std::string::npos);
  }
  {
    test_host::TestSettings settings;
    settings.SetNull("ImageURL");  // a null value counts as absent
    EXPECT_NE(Draw(Texts({}), rows, Texts({""}), settings).find("<img src='images/L.gif'"),
              std::string::npos);
  }
  {
    test_host::TestSettings settings;
    Draw(Texts({}), rows, Texts({""}), settings);
    EXPECT_EQ(settings.table().Count(), 0);  // the absent key is not inserted
  }
  {
    test_host::TestSettings settings;
    std::ostringstream out;
    // With neither a context nor a setting the location is empty, so the image path begins at the
    // slash.
    BreakoutRenderer(out, settings, nullptr).OutputBreakout(Texts({}), rows, Texts({""}));
    EXPECT_NE(out.str().find("<img src='/L.gif'"), std::string::npos);
  }
}

TEST(BreakoutRenderer, SafeWhateverItIsHanded) {
  // Rows deeper than the level flags are left out; 1000 levels still draw.
  LinkedList<Row> rows = Rows({{1001, {"too deep"}}, {1000, {"deepest"}}, {1, {"top"}}});
  std::string html = Draw(Texts({}), rows, Texts({""}));
  EXPECT_EQ(html.find("too deep"), std::string::npos);
  std::vector<std::string> connectors = Connectors(html);
  ASSERT_EQ(connectors.size(), 2u);
  // A row at depth 1000 draws 999 ancestor levels and its own connector. No drawn row has set a
  // flag yet, so the ancestors are all blank.
  EXPECT_EQ(connectors[0], std::string(999, 'E') + "L");
  EXPECT_EQ(connectors[1], "L");

  // A row without cells and a row with more cells than alignments.
  LinkedList<Row> odd = Rows({{0, {}}, {0, {"a", "b"}}});
  // A row without cells still opens and closes its first cell. With no alignments the span is 2 *
  // 0 - 1 = -1, and the second cell gets an empty attribute.
  EXPECT_EQ(Draw(Texts({"H", "I"}), odd, Texts({})),
            std::string(kTableOpen) +
                "<tr>\n  <TD valign=center ><b>H</b></TD>\n"
                "  <TD widht=5></TD><TD ><b>I</b></td>\n</tr>\n"
                "<tr>\n  <td colspan=-1 bgcolor=#000000><img src='images/clear.gif' width=1 "
                "height=1 alt='------------------------------------------'></TD>\n</tr>\n"
                "<tr>\n  <td valign=center ></TD>\n</tr>\n"
                "<tr>\n  <td valign=center >a</TD>\n  <TD WIDTH=5></TD>\n  <TD >b</td>\n</tr>\n"
                "</table>\n");
}

TEST(BreakoutRenderer, HasSuccessiveSibling) {
  LinkedList<Row> rows = Rows({{1, {"a"}}, {2, {"b"}}, {1, {"c"}}});
  test_host::TestSettings settings;
  std::ostringstream out;
  BreakoutRenderer renderer(out, settings, nullptr);
  LinkedListIterator<Row> before(rows);
  // Rewind puts the cursor before the start, so the Advance inside the search lands on the head. A
  // cursor already on the head would begin with the second row.
  before.Rewind();
  EXPECT_EQ(renderer.HasSuccessiveSibling(before, 1), 1);  // examines the head
  EXPECT_EQ(renderer.HasSuccessiveSibling(before, 2), 0);  // head is shallower
  LinkedListIterator<Row> first(rows);
  EXPECT_EQ(renderer.HasSuccessiveSibling(first, 1), 1);
  EXPECT_EQ(first.current, rows.head);  // the caller's cursor stays
  LinkedListIterator<Row> last(rows);
  last.current = rows.tail;
  // Nothing follows the tail, so the loop body does not run and the answer is 0.
  EXPECT_EQ(renderer.HasSuccessiveSibling(last, 1), 0);
  EXPECT_TRUE(out.str().empty());
}

TEST(BreakoutRenderer, CalculateURLDepth) {
  struct Case {
    const char* url;
    int depth;
  } cases[] = {
      {"/", 0},
      {"/a.html", 1},
      {"/dir/", 1},
      {"/dir/a.html", 2},
      {"/dir/sub/", 2},
      {"http://host/", 0},
      {"http://host/a.html", 1},
      {"http://host", 0},
      {"HTTP://host/a", 3},  // the scheme is matched with its letter case
      {"a.html", 0},
      {"", -1},
      {"//", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BreakoutRenderer::CalculateURLDepth(String(c.url)), c.depth) << c.url;
  }
}

}  // namespace
