// BreakoutRenderer: draws an ordered list of rows as one HTML table whose
// first column shows each row's label indented as a tree, with connector
// images (T, L, B, E) in front of it, and whose further columns hold data
// cells. The caller hands the rows in display order, each with its depth;
// the renderer only chooses the connectors by looking ahead in the list.
//
// Headings, cells and alignments are HTML fragments and are written as they
// are: whoever builds them escapes what came from a log. The renderer keeps
// nothing between calls and is safe for any input: a row deeper than
// kMaxDepth levels is left out, a missing cell or alignment is written as
// an empty text.
//
// BreakoutTable writes the same table without a list of rows: for pages
// whose rows are made one at a time.
#ifndef BREAKOUT_BREAKOUT_RENDERER_H_
#define BREAKOUT_BREAKOUT_RENDERER_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "containers/data_pair.h"
#include "containers/linked_list.h"
#include "host/plugin.h"
#include "host/string.h"
#include "host/vtexp.h"
#include "page_buffer.h"

class BreakoutRenderer {
 public:
  // One table row: its depth (connectors in front of cell 0) and its cells.
  typedef DataPair<int, LinkedList<String> > Row;
  // The deepest row that can be drawn (one level flag per level).
  static constexpr int kMaxDepth = 1000;

  // The image location is the host context's default (an empty text when
  // there is no context) unless the settings hold "ImageURL".
  BreakoutRenderer(std::ostream& stream, Settings& settings, const HostContext* hostContext)
      : stream(stream), settings(settings), hostContext(hostContext) {}

  // The number of path segments below the root: "/" 0, "/a.html" 1,
  // "/dir/" 1, "/dir/a.html" 2; in a text beginning with "http://" or
  // "https://" the server name stands for the root. A query counts as part
  // of the last segment, whatever it holds. An empty text gives -1.
  static int CalculateURLDepth(const String& url);
  static int URLDepth(std::string_view url);
  // The part of a URL whose '/' separate directories: all of it before its
  // query (from the first '?', kept with --keep-query).
  static std::string_view URLPath(std::string_view url) { return url.substr(0, url.find('?')); }
  // 7 for a text beginning with "http://", 8 for "https://", else 0.
  static size_t SchemeLength(std::string_view url);

  // Writes one complete table. Reads "ImageURL" without inserting it.
  void OutputBreakout(const LinkedList<String>& headers, const LinkedList<Row>& rows,
                      const LinkedList<String>& alignments) const;

  // 1 when a row of exactly `depth` follows `position` before any row
  // shallower than `depth`, else 0. From a cursor that stands before the
  // start the search begins at the head.
  int HasSuccessiveSibling(LinkedListIterator<Row> position, int depth) const;

  // Where the connector images are. Reads "ImageURL" without inserting it.
  String ImageLocation() const;

 private:
  std::ostream& stream;
  Settings& settings;
  const HostContext* hostContext;
};

// BreakoutTable: writes breakout tables into a PageBuffer one row at a time,
// byte for byte as OutputBreakout writes them for the same headings, rows
// and alignments. A row's connectors depend on the rows after it, so each
// table goes:
//   Begin(headings)            the opening, the heading row, the separator
//   Plan(depths)               the depth of every row to come, in order
//   for each row, in that order:
//     StartRow(depth), the first cell's text,
//     NextCell() and the text of each further cell, EndRow()
//   End()
// Rows deeper than kMaxDepth are to be left out of the plan and the rows
// alike (a deeper StartRow draws kMaxDepth levels). One object can write
// any number of tables; it keeps only the per-level flags between rows.
class BreakoutTable {
 public:
  // `image` is the image location, `alignments` the attributes of the
  // columns (a column beyond them gets an empty one).
  BreakoutTable(PageBuffer& page, std::string_view image, std::vector<std::string> alignments);

  void Begin(const std::string_view* headings, size_t count);
  void Plan(const std::vector<int>& depths);
  void StartRow(int depth);
  void NextCell();
  void EndRow();
  void End();

  // sibling[i] = 1 when a row of depth[i] follows row i before any
  // shallower row (what HasSuccessiveSibling answers), for every i.
  static void Siblings(const std::vector<int>& depths, std::vector<uint8_t>* sibling);

 private:
  std::string_view Alignment(size_t column) const;

  PageBuffer& page_;
  std::vector<std::string> alignments_;
  // Prepared pieces: the row's opening up to its first cell, the four
  // connector images, and what ends cell k and opens cell k + 1.
  std::string row_open_;
  std::string blank_, bar_, tee_, last_;
  std::vector<std::string> cell_step_;
  std::string separator_;
  std::vector<uint8_t> sibling_;
  size_t next_row_ = 0;
  size_t cell_ = 0;
  // level_[k]: the most recent row that drew its last connector at level k
  // has a later sibling; levels below used_ may be set.
  uint8_t level_[BreakoutRenderer::kMaxDepth];
  int used_ = 0;
};

#endif  // BREAKOUT_BREAKOUT_RENDERER_H_
