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
#ifndef BREAKOUT_BREAKOUT_RENDERER_H_
#define BREAKOUT_BREAKOUT_RENDERER_H_

#include <ostream>

#include "containers/data_pair.h"
#include "containers/linked_list.h"
#include "host/plugin.h"
#include "host/string.h"
#include "host/vtexp.h"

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
  // "/dir/" 1, "/dir/a.html" 2; in a text beginning with "http://" the
  // server name stands for the root. An empty text gives -1.
  static int CalculateURLDepth(const String& url);

  // Writes one complete table. Reads "ImageURL" without inserting it.
  void OutputBreakout(const LinkedList<String>& headers, const LinkedList<Row>& rows,
                      const LinkedList<String>& alignments) const;

  // 1 when a row of exactly `depth` follows `position` before any row
  // shallower than `depth`, else 0. From a cursor that stands before the
  // start the search begins at the head.
  int HasSuccessiveSibling(LinkedListIterator<Row> position, int depth) const;

 private:
  String ImageLocation() const;

  std::ostream& stream;
  Settings& settings;
  const HostContext* hostContext;
};

#endif  // BREAKOUT_BREAKOUT_RENDERER_H_
