// PathBreakout: the page plug-in that counts, for every URL path of the log
// and for every directory above it, the requests that fell under it (hits)
// and the bytes they transferred, and reports the busiest paths as a tree
// with share, hits and bytes columns.
//
// Counters are 64-bit signed; adding to one saturates instead of
// overflowing. A saved state is the version, the two totals and the path
// table (doc/serialize.md): version 100 with 32-bit counts while every count
// fits in one, else version 101 with 64-bit counts; both are read. Loading
// one that is damaged leaves the instance empty; the stream's Failed() tells
// the host it was corrupt.
#ifndef BREAKOUT_PATH_BREAKOUT_H_
#define BREAKOUT_PATH_BREAKOUT_H_

#include <cstdint>
#include <memory>
#include <ostream>

#include "containers/data_pair.h"
#include "containers/hash_table.h"
#include "frame/plugin_template.h"
#include "host/access_format.h"
#include "host/serialize.h"
#include "host/string.h"
#include "host/vtexp.h"
#include "recent_memo.h"

class PathBreakout : public PluginTemplate<PagePlugin, PathBreakout> {
 public:
  // Hits (first) and bytes (second) of one path.
  typedef DataPair<int64_t, int64_t> Counts;

  // Builds an empty, reset instance; always stores 0 in `error`.
  explicit PathBreakout(int& error);
  ~PathBreakout() override = default;

  // The registered version, and that of a saved state whose counts all fit
  // in 32 bits; a state with a larger count is saved as kWideVersion.
  static int GetCurrentVersion() { return 100; }
  static constexpr int kWideVersion = 200;
  static const char* GetPluginName() { return "PathBreakout"; }

  // Forgets every path and both totals.
  void ResetState() override;
  // Appends the saved state to `s`.
  void SaveState(Serialize& s) override;
  // Replaces the state with the one read from `s`. A state of another
  // version prints one message on standard output; it and a damaged state
  // leave the instance empty.
  void LoadState(Serialize& s) override;

  // Counts the request once in the totals, then once for its path (without
  // trailing '/') and once for every directory above it. The directories
  // are those of the text before a query ('?'); a URL with a query is
  // counted under its whole text, trailing '/' and all.
  void ProcessAccess(AccessFormatPlugin& access) override;

  // Writes the table of paths that reach the "CutoffValue" threshold
  // (default 3% of all hits), in path order. Changes nothing in the store
  // and inserts nothing into `settings`.
  void OutputHTML(std::ostream& stream, Settings& settings) override;

  void GetFullName(Settings& settings, String& full_name, int number) override;
  // The settings read ("Filter", "CutoffValue" checked, "ImageURL"), a line
  // on the page and the totals: "hits" and "bytes".
  void Describe(Settings& settings, ReportAbout& about) override;
  // Adds the hits and bytes of every path and both totals of a saved
  // state (saturating); false, nothing changed, for a damaged state or one
  // of another version.
  bool MergeState(Serialize& s);
  // The sum of the states: each merged in turn into an empty store.
  size_t MergeStates(std::vector<Serialize>& states, Serialize& out) override;

  Table<String, Counts> paths;
  int64_t totalHits;
  int64_t totalBytes;

 private:
  // A URL seen lately and the counters of its path and of every directory
  // above it, so that a URL that comes again (the host hands on repeated
  // texts as one shared String) costs no table lookup. The entry holds a
  // reference to the URL's text, so a match by identity is a match by
  // text; the counters live in the table's nodes, which stay where they
  // are until the table is cleared (ResetState clears this too). It starts
  // small and grows with the table, up to 2^kRecentBits slots.
  static constexpr int kFirstRecentBits = 10;
  static constexpr int kRecentBits = 14;
  static constexpr int kRecentLevels = 8;
  struct RecentURL {
    String url;
    int levels = 0;
    Counts* counts[kRecentLevels];
  };
  // Whether every count fits the 32-bit counts of version 100.
  bool FitsNarrowState() const;

  // The path text being walked by ProcessAccess; kept so that a request
  // whose paths are all known costs no allocation.
  String scratch_;
  RecentMemo<RecentURL, kFirstRecentBits, kRecentBits> recent_;
};

#endif  // BREAKOUT_PATH_BREAKOUT_H_
