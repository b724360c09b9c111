// DetailedBreakout: the report of every visitor's trail. Each access record
// becomes one hit (time, URL, referrer) at the tail of its visitor's trail;
// nothing is skipped, trimmed or folded. The page shows the trails sorted by
// visitor key, either as an outline (a tree of the directories each trail
// walks through, one table per visitor) or as one detailed table of hits.
//
// The saved state is version 101 (201, with 64-bit trail counts, for a
// trail of more hits than an int counts); states of version 100 (hits
// without a referrer) are read and converted. A state that is truncated, damaged or of
// another version leaves the store empty; a foreign version also prints one
// message on standard output. Every text from the log is escaped where it
// enters the page, and a link target that is not a path or http(s) URL is
// written as '#'.
#ifndef BREAKOUT_DETAILED_BREAKOUT_H_
#define BREAKOUT_DETAILED_BREAKOUT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "containers/data_pair.h"
#include "containers/hash_table.h"
#include "containers/linked_list.h"
#include "day_pages.h"
#include "frame/plugin_template.h"
#include "hit_trail.h"
#include "host/date.h"
#include "host/plugin.h"
#include "host/serialize.h"
#include "host/string.h"
#include "page_buffer.h"
#include "recent_memo.h"
#include "sorted_keys.h"

class DetailedBreakout : public PluginTemplate<PagePlugin, DetailedBreakout> {
 public:
  // A hit: (time, (URL, referrer)); a trail is a visitor's hits in
  // recording order, held by the instance's arena.
  typedef TrailHit Hit;
  typedef HitTrail Trail;
  typedef Table<String, Trail> TrailTable;
  // An outline row: (depth, cells).
  typedef DataPair<int, LinkedList<String>> Row;
  typedef LinkedList<Row> Rows;
  // A visitor and its trail, as the store holds them.
  typedef DataPair<String, Trail> Entry;

  // The access-record fields that key the store and give a hit's URL.
  static constexpr int kKeyField = AccessFormatPlugin::kHost;
  static constexpr int kUrlField = AccessFormatPlugin::kURL;
  // The outline page keeps the rows of a trail of at most this many hits
  // while it works out their connectors; a longer trail is walked twice.
  static constexpr size_t kRowsKeptFor = size_t{1} << 15;

  // Always succeeds: stores 0 in error.
  explicit DetailedBreakout(int& error);
  ~DetailedBreakout() override;

  static int GetCurrentVersion() { return 101; }
  static const char* GetPluginName() { return "DetailedBreakout"; }

  void LoadState(Serialize& stream) override;
  void SaveState(Serialize& stream) override;
  void ResetState() override;
  void ProcessAccess(AccessFormatPlugin& access) override;
  void OutputHTML(std::ostream& out, Settings& settings) override;
  void GetFullName(Settings& settings, String& full_name, int number) override;
  // The settings read ("Mode", "FoldReloads" and "ShowReferrer" checked;
  // "Filter", "CutoffValue", "ImageURL"), a line on the page as "Mode"
  // chooses it, and the totals: "hits" and "visitors".
  void Describe(Settings& settings, ReportAbout& about) override;
  // Joins each visitor's hits of a saved state (version 101, 201 or 100)
  // to its trail in time order: the hits of one second keep those held
  // first, and each side keeps its own order. False, the store unchanged,
  // for a damaged state or one of another version.
  bool MergeState(Serialize& stream);
  // The sum of the states, as merging each in turn into an empty store
  // gives it (visitors aside in another order); states of version 101 and
  // 201 are added on their bytes, without a store (trail_store_merge.h).
  size_t MergeStates(std::vector<Serialize>& states, Serialize& out) override;
  // The report by day (see day_pages.h): the calendar, and for each day
  // with hits its index and trail pages.
  bool OutputPages(PageSink& sink, const std::string& stem, const std::string& title,
                   Settings& settings) override;

  // In the outline, directories below this many levels are folded into one
  // row: a URL deeper than that draws its first kFoldDepth directory rows,
  // one row for the rest of its directories, and its hit under that.
  static constexpr int kFoldDepth = 16;

  // The store split by day: every day with hits, in order, each with its
  // visitors in key order and their hits of that day.
  std::vector<DayTrails> SplitByDay() const;
  // Every page of the given days (their indexes and trail pages, not the
  // calendar), each made from that day's trails alone; days are made side
  // by side. False when a page could not be written.
  bool WriteDays(PageSink& sink, const DayPageNames& names, Settings& settings,
                 const std::vector<DayTrails>& days) const;

  // The store by day: each hit's node lives in an arena of its day, so
  // that a day can be let go of on its own.
  bool KeepsDays() const override { return true; }
  std::vector<int64_t> HeldDays() const override;
  void SaveDay(int64_t day, Serialize& stream) override;
  bool LoadDay(Serialize& stream) override;
  void ReleaseDay(int64_t day) override;
  std::unique_ptr<TakenDay> TakeDay(int64_t day) override;
  bool IndexDay(int64_t day, Serialize& stream) override;
  // A day saved in key order (as SaveDay writes it) is grown in windows of
  // visitors: read, joined with the new hits, drawn and written out as it
  // goes, so that what is held is a window, not the day.
  bool CanGrowDay(int64_t day, SavedDay& saved) override;
  bool GrowDay(int64_t day, SavedDay& saved, Serialize& out, PageSink* sink,
               const std::string& stem, const std::string& title, Settings& settings) override;
  void SaveDaysIndex(Serialize& stream) override;
  bool LoadDaysIndex(Serialize& stream) override;
  bool OutputDayPages(PageSink& sink, const std::string& stem, const std::string& title,
                      Settings& settings, int64_t day) override;

  // A day's visitors (those with a hit that day) and hits.
  struct DayTotals {
    uint64_t visitors = 0;
    uint64_t hits = 0;
    bool operator==(const DayTotals& o) const { return visitors == o.visitors && hits == o.hits; }
  };
  // Every day's totals, held or let go, by day.
  std::map<int64_t, DayTotals> AllDayTotals() const;
  // The distinct visitors of every day, held or let go.
  uint64_t AllVisitors() const;

  // Appends one directory row (a link to the directory) for every '/' of
  // rest, consuming rest from the front; prefix is the directory path
  // already shown (empty or ending in '/'). The scheme pieces "http:/" and
  // "http://" make no row. Rows get consecutive depths from depth; rows
  // deeper than the renderer can draw are left out. On return rest holds the text
  // after its last '/' (unchanged when it has none). The '/' of a query
  // ('?' on) make no rows, and "https:/" and "https://" none either.
  static void AddExplodedDirectories(String prefix, String& rest, int depth, Rows& rows);

  // The store: visitor key to trail, in recording order. Its trails' hits
  // live in arena_ until the next reset.
  TrailTable trails;
  const int keyField;
  const int urlField;

 private:
  // Reads a version 100 store into the empty `into`.
  void ReadReferrerlessStore(Serialize& stream, TrailTable* into);

  // The store's entries ordered by visitor key.
  std::vector<const Entry*> SortedVisitors() const;
  void WriteListing(PageBuffer& page, const std::vector<const Entry*>& visitors) const;
  // One table per visitor, its rows made and written one at a time; runs
  // of visitors are made side by side (ParallelPage).
  void WriteOutline(std::ostream& out, std::string_view image,
                    const std::vector<const Entry*>& visitors, bool show_referrer) const;
  // The tables of visitors[begin, end).
  void WriteOutlineTables(PageBuffer& page, std::string_view image,
                          const std::vector<const Entry*>& visitors, size_t begin, size_t end,
                          bool show_referrer) const;

  // How the trail pages are drawn, from the settings.
  struct DrawSettings {
    bool outline = true;
    bool show_referrer = true;
    std::string image;  // the image location as seen from the days' directory
  };
  DrawSettings ReadDrawSettings(Settings& settings) const;
  // The tables of day.keys[begin, end) into `drawn`. With `hand_over`,
  // whenever more than kHeldDrawn bytes are held after a row, what is held
  // goes to it and the memory is used again for the rest.
  static constexpr size_t kHeldDrawn = 1u << 20;
  void DrawDayTables(DrawnTables& drawn, const DrawSettings& how, const DayTrails& day,
                     size_t begin, size_t end,
                     const std::function<void(DrawnTables&)>* hand_over = nullptr) const;

  // Draws the tables of `days` (in order; a day may come in several parts
  // in a row, one call each) onto `pager`, made for the first day when
  // null, into memory of `pool`; day_done(d) once the last table of days[d]
  // is laid out.
  void DrawTrails(PageWriters& writers, const DayPageNames& names, const DrawSettings& how,
                  const std::vector<DayTrails>& days, HeldPool& pool,
                  std::unique_ptr<TrailPager>& pager,
                  const std::function<void(size_t)>& day_done) const;

  // ReleaseDay, the hits going `into` a TakenHits when not null.
  void LetGo(int64_t day, TakenDay* into);

  // The arena of `day`'s hits, made when first asked for.
  HitArena* DayArena(int64_t day);

  HitArena arena_;  // the default trail's hits and copies' nodes
  std::map<int64_t, std::unique_ptr<HitArena>> day_arenas_;  // the held days
  int64_t last_day_ = 0;
  HitArena* last_arena_ = nullptr;              // last_day_'s, or null
  std::map<int64_t, DayTotals> released_days_;  // days let go of
  // The keys of the visitors of the days let go of: with those held,
  // every visitor the store has seen.
  SortedKeys released_visitors_;
  // The keys of the visitors with hits held, in order.
  std::vector<std::string_view> HeldVisitors() const;

  // Visitors seen lately and their trails, so that a visitor who comes
  // again (the host hands on repeated texts as one shared String) costs no
  // table lookup. An entry holds a reference to the key's text, so a match
  // by identity is a match by text; trails stay in the table's nodes until
  // the table is cleared (ResetState clears this too). It starts small
  // and grows with the store, up to 2^kRecentBits slots.
  static constexpr int kFirstRecentBits = 10;
  static constexpr int kRecentBits = 16;
  struct RecentVisitor {
    String key;
    Trail* trail = nullptr;
  };
  Trail& TrailOf(const String& key);
  RecentMemo<RecentVisitor, kFirstRecentBits, kRecentBits> recent_;
};

#endif  // BREAKOUT_DETAILED_BREAKOUT_H_
