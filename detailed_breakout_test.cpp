/*
 * Drives a DetailedBreakout plug-in from recording through saving, loading and merging to the
 * finished page, and compares the results as exact bytes or lists of rows. One wrapper records
 * hits and renders pages, a second class writes saved states by hand for cases recording cannot
 * produce, and small helpers reduce a store or a page to strings that compare easily. Tests pass
 * saved bytes into a new stream before loading or merging them. Expected texts are kept literal,
 * so a change to the page's markup or to the saved layout shows up here first.
 */
#include "detailed_breakout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame/test_host.h"
#include "host/serialize.h"

namespace {

using test_host::TestAccess;
using test_host::TestSettings;

// Gives one fixed day, so tests vary only the clock time. The check is an EXPECT because an ASSERT
// returns from its function without a value, which does not compile in one that returns a Date.
Date At(int hour, int minute, int second) {
  Date d;
  EXPECT_TRUE(Date::FromCivil(2001, 3, 4, hour, minute, second, 0, &d));
  return d;
}

// A plug-in fed with records the test describes; pages are written with the
// test host context (images under "images").
class Detailed {
 public:
  // The plug-in holds a pointer to this object's own context_, so a Detailed has to stay where it
  // was built. Tests keep them as locals, behind unique_ptr, or in a vector that is sized once and
  // never grows.
  Detailed() : context_(test_host::MakeTestHostContext()), plugin_(error_) {
    plugin_.hostContext = &context_;
  }

  // Returns the wrapper so that hits can be chained, and the chain's order is the trail's order.
  // The visitor goes into field 1, the plug-in's default keyField. Hits given no time share
  // 14:15:07, so they tie when trails are joined by time.
  Detailed& Hit(const char* visitor, const char* url, const char* referrer = "",
                Date when = At(14, 15, 7)) {
    TestAccess access;
    access.SetField(1, String(visitor)).SetURL(String(url)).SetReferrer(String(referrer));
    access.SetDate(when);
    plugin_.ProcessAccess(access);
    return *this;
  }
  // Hits of one visitor "v", all at the same time and without referrer.
  Detailed& Trail(const std::vector<const char*>& urls) {
    for (const char* url : urls) Hit("v", url);
    return *this;
  }

  std::string Page(Settings& settings) {
    std::ostringstream out;
    plugin_.OutputHTML(out, settings);
    return out.str();
  }
  // Uses new settings for each call, so nothing set for one page reaches the next. With no Mode
  // given the plug-in writes the outline.
  std::string Page() {
    TestSettings settings;
    return Page(settings);
  }
  // Any Mode value other than "Outline", letter case ignored, chooses the flat listing; "Detailed"
  // is simply the one used here.
  std::string Listing() {
    TestSettings settings;
    settings.Set("Mode", "Detailed");
    return Page(settings);
  }

  // Serializes into a new stream each time, so two calls can be compared directly and the returned
  // bytes can be cut or altered without touching the store.
  std::string Saved() {
    Serialize s;
    plugin_.SaveState(s);
    return s.bytes();
  }

  // Opens the plug-in's own fields and methods to a test. Through a unique_ptr it takes two stars:
  // in **left the first yields the wrapper and the second the plug-in.
  DetailedBreakout& operator*() { return plugin_; }
  DetailedBreakout* operator->() { return &plugin_; }

 private:
  // Members are built in this order and destroyed in reverse. error_ must come before plugin_,
  // whose constructor takes it, or its initializer would overwrite the result; context_ must come
  // before plugin_ so that it outlives the plug-in pointing at it.
  int error_ = -1;
  HostContext context_;
  DetailedBreakout plugin_;
};

// The outline's body rows as "depth first-cell", depth counted from the
// connector images in front of the cell.
std::vector<std::string> OutlineRows(const std::string& html) {
  std::vector<std::string> rows;
  // Matches body rows only because of letter case and spacing: visitor headings open with an
  // upper-case TD, and separator rows carry a colspan instead. A change to that markup would make
  // this helper return headings too, or nothing at all.
  const std::string open = "<tr>\n  <td valign=center >";
  for (size_t pos = 0; (pos = html.find(open, pos)) != std::string::npos;) {
    pos += open.size();
    size_t end = html.find("</TD>\n", pos);
    int depth = 0;
    // Each connector image stands for one level. Only the last is followed by a space, which is
    // skipped so that the cell text starts at its link. For /a/c.html the cell holds an E image,
    // an L image, a space and the link, giving "2 <a href='/a/c.html'>c.html</a>".
    while (html.compare(pos, 5, "<img ") == 0) {
      pos = html.find('>', pos) + 1;
      if (html[pos] == ' ') ++pos;
      ++depth;
    }
    rows.push_back(std::to_string(depth) + " " + html.substr(pos, end - pos));
    // Searching resumes at the end of the first cell. The time and referrer cells of the same row
    // do not begin with the row marker, so they are passed over.
    pos = end;
  }
  return rows;
}

// Items as the host's stream holds them, for hand-made states.
class Items {
 public:
  // The version item differs from the counts only in its tag, 0 instead of 1. Its value has the
  // same four-byte form.
  Items& Version(int v) { return Int(v, 0); }
  // Writes the value with its lowest byte first, whatever the machine's own byte order, so 101
  // becomes 65 00 00 00 in hex. Negative values go through uint32_t, which lets a test store a
  // count such as -1.
  Items& Int(int v, unsigned char tag = 1) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i)
      b[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
    s_.Write(tag, b, 4);
    return *this;
  }
  Items& Text(const char* t) {
    String(t).SaveState(s_);
    return *this;
  }
  Items& When(const Date& d) {
    d.Save(s_);
    return *this;
  }
  std::string bytes() const { return s_.bytes(); }

 private:
  Serialize s_;
};

// Visitor key -> "url|referrer" of each hit, in trail order.
std::vector<std::string> Contents(const DetailedBreakout& plugin) {
  // Walks the table and follows each trail from its head, so a break in the links shows up as
  // missing hits. The lines are sorted because table order depends on bucket count and insertion.
  // Neither the times nor the trail's count field appear, so tests that care about those check
  // them separately. A visitor with an empty trail gives just "b:".
  std::vector<std::string> out;
  for (ChainedHashTableIterator<String, DetailedBreakout::Trail> it(plugin.trails.table);
       it.Valid(); it.Advance()) {
    std::string line(it.Key().view());
    line += ":";
    for (const auto* n = it.Value().head; n; n = n->next) {
      line += " " + std::string(n->data.second.first.view()) + "|" +
              std::string(n->data.second.second.view());
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The plug-in reports an unknown version on standard output. Capturing it lets a test compare the
// text and keeps loops over damaged states from flooding the log. Each capture has to be fetched
// before the next one starts.
std::string LoadCapturingStdout(DetailedBreakout& plugin, Serialize& s) {
  testing::internal::CaptureStdout();
  plugin.LoadState(s);
  return testing::internal::GetCapturedStdout();
}

// Compared whole with what LoadState prints, so wording, spacing and both line breaks must match
// the plug-in's text exactly.
const char kVersionMessage[] =
    "Serialized DetailedBreakout Page plugin is of a version that cannot be deserialized\n"
    "with this version of the plugin.  Reseting state.\n";

// ---------------------------------------------------------------------------
// Construction, store and recording

TEST(DetailedBreakout, NewInstanceIsEmptyAndReady) {
  // Starts at -1 so that the check for 0 proves the constructor wrote the result, not that the
  // variable happened to hold it.
  int error = -1;
  DetailedBreakout plugin(error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(plugin.keyField, 1);
  EXPECT_EQ(plugin.urlField, 5);
  EXPECT_EQ(plugin.pageCode, 3);
  EXPECT_EQ(plugin.GetType(), 0);
  EXPECT_EQ(plugin.pluginName, String("DetailedBreakout"));
  EXPECT_EQ(DetailedBreakout::GetCurrentVersion(), 101);
  EXPECT_EQ(plugin.trails.table.bucketCount, 17);
  EXPECT_EQ(plugin.trails.Count(), 0);
  // A default trail exists but is empty, so a new visitor starts with no hits. A loaded state may
  // set a default that does hold hits.
  EXPECT_EQ(plugin.trails.hasDefault, 1);
  EXPECT_EQ(plugin.trails.defaultValue.count, 0);
  EXPECT_EQ(DetailedBreakout::CreateInstanceData(nullptr), nullptr);
}

TEST(DetailedBreakout, EveryRecordIsOneHitAtTheTailOfItsVisitor) {
  Detailed d;
  // Keys are case-sensitive, the empty visitor is a key like any other, and the same URL twice in
  // a row stays two hits. In the sorted result ": /3|" comes first because ':' sorts before
  // letters.
  d.Hit("a", "/1", "/r").Hit("A", "/2").Hit("a", "/1", "/r").Hit("", "/3", "").Hit("a", "/4");
  EXPECT_EQ(Contents(*d), (std::vector<std::string>{": /3|", "A: /2|", "a: /1|/r /1|/r /4|"}));

  // Recording shares the record's texts instead of copying them.
  TestAccess access;
  String url("/shared.html");
  access.SetField(1, String("k")).SetURL(url);
  d->ProcessAccess(access);
  const DetailedBreakout::Hit& hit = d->trails.Find(String("k"))->tail->data;
  // On two char pointers EXPECT_EQ compares addresses, not text, so this passes only if the stored
  // hit and the local url share one buffer.
  EXPECT_EQ(hit.second.first.c_str(), url.c_str());
  EXPECT_EQ(hit.first.Compare(access.GetDate()), 0);
}

TEST(DetailedBreakout, GrowingTableKeepsEveryTrail) {
  Detailed d;
  // The first round inserts 26 visitors and the second finds each again, which shows that trails
  // made before the table grew can still be reached afterwards.
  for (int round = 0; round < 2; ++round) {
    for (int v = 0; v < 26; ++v) {
      std::string key = "v" + std::to_string(v), url = "/" + std::to_string(round);
      d.Hit(key.c_str(), url.c_str());
      // 25 keys stay in 17 buckets and the 26th moves the table to 53; 26 is the first count above
      // 1.5 times 17, which is 25.5. The second round adds no keys, so the size holds at 53.
      EXPECT_EQ(d->trails.table.bucketCount, round == 0 && v < 25 ? 17 : 53);
    }
  }
  EXPECT_EQ(d->trails.Count(), 26);
  for (const std::string& line : Contents(*d))
    EXPECT_NE(line.find(": /0| /1|"), std::string::npos) << line;

  d->ResetState();
  EXPECT_EQ(d->trails.Count(), 0);
  EXPECT_EQ(d->trails.table.bucketCount, 53);  // a reset keeps the buckets
  EXPECT_EQ(d->trails.hasDefault, 1);
  // Recording straight after a reset shows that the kept buckets hold no leftovers: the new
  // visitor's trail has one hit and no other visitor appears.
  d.Hit("new", "/x");
  EXPECT_EQ(Contents(*d), std::vector<std::string>{"new: /x|"});
}

TEST(DetailedBreakout, FullNameIsNumberNameAndFilter) {
  Detailed d;
  TestSettings settings;
  String name("old");
  // The old content of name is replaced, not extended. The number goes in front as given, even
  // when it is -1, and the filter text is put at the end with nothing between.
  d->GetFullName(settings, name, 2);
  EXPECT_EQ(name, String("2DetailedBreakout"));
  // The test has set no Filter, yet the table holds an entry for it after this call. Writing a
  // page is different: it must leave the number of settings as it was.
  EXPECT_NE(settings.table().Find(CSString("Filter")), nullptr);
  settings.Set("Filter", "url=/docs/*");
  d->GetFullName(settings, name, -1);
  EXPECT_EQ(name, String("-1DetailedBreakouturl=/docs/*"));
}

// ---------------------------------------------------------------------------
// Saved state

TEST(DetailedBreakoutState, LayoutOfEmptyAndFilledStores) {
  Detailed d;
  // After the version come a flag saying that a default trail follows, that trail's hit count, and
  // the number of visitors. An empty store therefore still writes the flag as 1, followed by two
  // zeros.
  EXPECT_EQ(d.Saved(), Items().Version(101).Int(1).Int(0).Int(0).bytes());

  d.Hit("k", "/a.html", "/from", At(1, 2, 3)).Hit("k", "/b.html", "", At(4, 5, 6));
  // Each visitor is written as key, hit count, then date, URL and referrer per hit, in trail
  // order. An empty referrer is still written as a text item; leaving it out would shift each item
  // after it.
  EXPECT_EQ(d.Saved(), Items()
                           .Version(101)
                           .Int(1)
                           .Int(0)
                           .Int(1)
                           .Text("k")
                           .Int(2)
                           .When(At(1, 2, 3))
                           .Text("/a.html")
                           .Text("/from")
                           .When(At(4, 5, 6))
                           .Text("/b.html")
                           .Text("")
                           .bytes());
}

TEST(DetailedBreakoutState, RoundTripReplacesWhatWasThere) {
  Detailed source;
  source.Hit("a", "/1", "/r", At(1, 0, 0)).Hit("b", "/2").Hit("a", "/3", "", At(2, 0, 0));
  Detailed target;
  target.Hit("old", "/gone");
  Serialize s(source.Saved());
  target->LoadState(s);
  EXPECT_TRUE(s.AtEnd());
  EXPECT_EQ(Contents(*target), Contents(*source));
  EXPECT_EQ(target->trails.Find(String("a"))->head->data.first.Compare(At(1, 0, 0)), 0);
  // Sizes are compared instead of bytes because a loaded table may chain its visitors in another
  // order, which changes the sequence of records but not their total length. The page sorts
  // visitors, so that can be compared in full.
  EXPECT_EQ(target.Saved().size(), source.Saved().size());
  EXPECT_EQ(target.Page(), source.Page());
}

TEST(DetailedBreakoutState, ARepeatedKeyKeepsTheLaterTrail) {
  Detailed d;
  Serialize s(Items()
                  .Version(101)
                  .Int(1)
                  .Int(0)
                  .Int(2)
                  .Text("k")
                  .Int(1)
                  .When(At(1, 0, 0))
                  .Text("/first")
                  .Text("")
                  .Text("k")
                  .Int(1)
                  .When(At(2, 0, 0))
                  .Text("/second")
                  .Text("/r")
                  .bytes());
  d->LoadState(s);
  // The second record replaces the first trail instead of extending it, and the visitor count
  // drops to 1 although the stream announced two.
  EXPECT_EQ(Contents(*d), std::vector<std::string>{"k: /second|/r"});
  EXPECT_EQ(d->trails.Count(), 1);
}

TEST(DetailedBreakoutState, Version100LoadsWithEmptyReferrersAndSavesAs101) {
  // The older record may carry a default trail; it is dropped.
  std::string old = Items()
                        .Version(100)
                        .Int(1)
                        .Int(1)
                        .When(At(9, 9, 9))
                        .Text("/default")
                        .Int(2)
                        .Text("a")
                        .Int(2)
                        .When(At(1, 0, 0))
                        .Text("/x.html")
                        .When(At(2, 0, 0))
                        .Text("/y.html")
                        .Text("b")
                        .Int(0)
                        .bytes();
  Detailed d;
  d.Hit("old", "/gone");
  Serialize s(old);
  d->LoadState(s);
  EXPECT_TRUE(s.AtEnd());
  // A version 100 hit is only a date and a URL, so each referrer comes out empty. Visitor "b" was
  // saved with no hits and is kept as an empty trail.
  EXPECT_EQ(Contents(*d), (std::vector<std::string>{"a: /x.html| /y.html|", "b:"}));
  EXPECT_EQ(d->trails.Find(String("a"))->tail->data.first.Compare(At(2, 0, 0)), 0);
  EXPECT_EQ(d->trails.defaultValue.count, 0);

  // Recording onto a loaded trail and for a new visitor checks two things: the tail is usable
  // after conversion, and "c" starts without the "/default" hit, so the dropped default has no
  // late effect.
  d.Hit("a", "/z.html", "/ref").Hit("c", "/new");
  EXPECT_EQ(Contents(*d),
            (std::vector<std::string>{"a: /x.html| /y.html| /z.html|/ref", "b:", "c: /new|"}));
  Serialize again(d.Saved());
  // The first 9 bytes are the version item: one tag byte, four length bytes and four value bytes.
  EXPECT_EQ(again.bytes().substr(0, 9), Items().Version(101).bytes());
  Detailed reloaded;
  reloaded->LoadState(again);
  EXPECT_EQ(Contents(*reloaded), Contents(*d));
}

TEST(DetailedBreakoutState, OtherVersionsPrintOnceAndReadNothingMore) {
  // 99 and 102 lie just outside the accepted 100 and 101, while 0 and -1 stand for values far from
  // them.
  for (int version : {99, 102, 0, -1}) {
    std::string bytes = Items().Version(version).Int(1).Int(0).Int(0).bytes();
    Detailed d;
    d.Hit("old", "/gone");
    Serialize s(bytes);
    // Comparing the whole captured text also proves that the message is printed once and that
    // nothing else is printed.
    EXPECT_EQ(LoadCapturingStdout(*d, s), kVersionMessage) << version;
    EXPECT_EQ(d->trails.Count(), 0);
    EXPECT_EQ(s.Remaining(), bytes.size() - 9) << "only the version item is read";
  }
}

// A merged state's hits join each trail by time: of one second, the held
// ones first; each side's own order stays, even where it is out of time
// order; a visitor found on one side only is taken as it is.
TEST(DetailedBreakoutState, MergeJoinsEachTrailInTimeOrder) {
  Detailed held, more;
  held.Hit("v", "/a1", "", At(10, 0, 0))
      .Hit("v", "/a2", "", At(10, 0, 5))
      .Hit("v", "/a3", "", At(10, 0, 2))
      .Hit("v", "/a4", "", At(10, 0, 9))
      .Hit("only-held", "/h", "", At(9, 0, 0));
  more.Hit("v", "/b1", "r", At(10, 0, 1))
      .Hit("v", "/b2", "", At(10, 0, 5))
      .Hit("v", "/b3", "", At(10, 0, 12))
      .Hit("only-more", "/m", "", At(8, 0, 0));
  Serialize in(more.Saved());
  ASSERT_TRUE(held->MergeState(in));
  // The join compares the front hit of each side and takes the held one unless the other is
  // earlier. By seconds, held is 0, 5, 2, 9 and the other 1, 5, 12. It takes a1 (0), b1 (1), then
  // a2 as the held side of the tie at 5, then a3 (2), which had only waited behind a2, then b2
  // (5), a4 (9) and b3 (12).
  EXPECT_EQ(Contents(*held), (std::vector<std::string>{"only-held: /h|", "only-more: /m|",
                                                       "v: /a1| /b1|r /a2| /a3| /b2| /a4| /b3|"}));
  const DetailedBreakout::Trail& v = *held->trails.Find(String("v"));
  // Count and tail are fields of their own, which the join has to bring up to date along with the
  // links. A stale tail would put the next recorded hit in the wrong place, which the hit after
  // this checks.
  EXPECT_EQ(v.count, 7);
  EXPECT_EQ(std::string(v.tail->data.second.first.view()), "/b3");
  held.Hit("v", "/after");  // recorded at the merged trail's tail
  EXPECT_EQ(std::string(held->trails.Find(String("v"))->tail->data.second.first.view()), "/after");

  // Into an empty instance, a merge is a load; a version 100 state too.
  Detailed empty;
  Serialize again(more.Saved());
  ASSERT_TRUE(empty->MergeState(again));
  EXPECT_EQ(Contents(*empty), Contents(*more));
  // With the default flag at 0 no default count follows, so the next item is already the number of
  // visitors.
  Serialize old(
      Items().Version(100).Int(0).Int(1).Text("w").Int(1).When(At(1, 2, 3)).Text("/old").bytes());
  ASSERT_TRUE(empty->MergeState(old));
  EXPECT_EQ(Contents(*empty).back(), "w: /old|");
}

// Trails out of time order merge the same in any grouping: a join that
// only appended a trail that starts no earlier than the other ends would not.
TEST(DetailedBreakoutState, MergeIsAssociativeForTrailsOutOfOrder) {
  auto make = [](const std::vector<std::pair<const char*, int>>& hits) {
    auto d = std::make_unique<Detailed>();
    for (const auto& h : hits) d->Hit("v", h.first, "", At(10, 0, h.second));
    return d;
  };
  auto merge = [](Detailed& into, Detailed& more) {
    Serialize s(more.Saved());
    EXPECT_TRUE(into->MergeState(s));
  };
  const std::vector<std::pair<const char*, int>> a = {{"/a1", 3}, {"/a2", 0}},
                                                 b = {{"/b1", 1}, {"/b2", 4}},
                                                 c = {{"/c1", 0}, {"/c2", 4}};
  auto left = make(a), b1 = make(b), c1 = make(c);
  // Groups as (a + b) + c. By seconds, a is 3, 0 and b is 1, 4, which join to b1, a1, a2, b2.
  // Joining c at 0, 4 puts c1 in front, and c2 ends last because the held b2 wins the tie at 4.
  merge(*left, *b1);
  merge(*left, *c1);
  auto right = make(a), b2 = make(b), c2 = make(c);
  // Groups as a + (b + c). b2 is changed by the first merge and only then saved for the second, so
  // these two lines cannot be swapped.
  merge(*b2, *c2);
  merge(*right, *b2);
  EXPECT_EQ(Contents(**left), Contents(**right));
  EXPECT_EQ(Contents(**left), (std::vector<std::string>{"v: /c1| /b1| /a1| /a2| /b2| /c2|"}));
}

// The sum worked out on the stores' bytes holds what merging them in turn
// into an instance holds: random trails, out of order and with ties.
TEST(DetailedBreakoutState, MergeOnTheBytesIsMergeInTurn) {
  // A fixed seed makes each run build the same stores, so a round number in a failure message is
  // enough to reproduce it.
  std::mt19937 random(11);
  const char* const keys[] = {"a", "b", "c", "d", "e", "f"};
  for (int round = 0; round < 50; ++round) {
    std::vector<std::unique_ptr<Detailed>> parts;
    std::vector<Serialize> states;
    Detailed in_turn;
    const int n = 1 + static_cast<int>(random() % 4);
    for (int p = 0; p < n; ++p) {
      parts.push_back(std::make_unique<Detailed>());
      const int hits = static_cast<int>(random() % 12);
      for (int h = 0; h < hits; ++h) {
        const std::string url = "/" + std::to_string(p) + "-" + std::to_string(h);
        // Six keys and four possible seconds for up to 11 hits make shared visitors, ties and
        // out-of-order times common. The URL names the store and the hit, so any misplaced hit can
        // be told apart. A store may also get no hits.
        parts.back()->Hit(keys[random() % 6], url.c_str(), h % 3 ? "" : "r",
                          At(1, 0, static_cast<int>(random() % 4)));
      }
      states.emplace_back(parts.back()->Saved());
      Serialize one(parts.back()->Saved());
      // The parts are merged in the same order in which they are added to states. Ties go to the
      // side already held, so another order could give a different, equally valid result and fail
      // the comparison.
      ASSERT_TRUE(in_turn->MergeState(one));
    }
    Detailed merged, loaded;
    Serialize out;
    ASSERT_EQ(merged->MergeStates(states, out), states.size());
    Serialize back(out.Release());
    loaded->LoadState(back);
    ASSERT_FALSE(back.Failed());
    EXPECT_EQ(Contents(*loaded), Contents(*in_turn)) << "round " << round;
    // Contents shows neither dates nor count, so both are checked here hit by hit. The null check
    // on x has to come before its date is read, in case the loaded trail is shorter.
    for (ChainedHashTableIterator<String, DetailedBreakout::Trail> it(in_turn->trails.table);
         it.Valid(); it.Advance()) {
      const DetailedBreakout::Trail* other = loaded->trails.Find(it.Key());
      ASSERT_NE(other, nullptr);
      EXPECT_EQ(other->count, it.Value().count);
      const auto* x = other->head;
      for (const auto* y = it.Value().head; y; y = y->next, x = x->next) {
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->data.first.Compare(y->data.first), 0);
      }
    }
  }
}

// A store is refused on its bytes exactly when merging it into an instance
// refuses it: every truncation, and a flipped byte anywhere.
TEST(DetailedBreakoutState, MergeOnTheBytesRefusesWhatAnInstanceRefuses) {
  Detailed first, second;
  first.Hit("v", "/a", "r", At(1, 0, 0)).Hit("w", "/b");
  second.Hit("v", "/c", "", At(1, 0, 1)).Hit("x", "/d", "q");
  const std::string good = second.Saved();
  std::vector<std::string> bad;
  // Takes each proper prefix, from the empty string up to one byte short of the whole.
  for (size_t n = 0; n < good.size(); ++n) bad.push_back(good.substr(0, n));
  for (size_t i = 0; i < good.size(); ++i) {
    // Flips the lowest and the highest bit of each byte in turn, which reaches tags, lengths,
    // counts, dates and text alike.
    for (unsigned char bit : {0x01, 0x80}) {
      bad.push_back(good);
      bad.back()[i] = static_cast<char>(bad.back()[i] ^ bit);
    }
  }
  for (const std::string& b : bad) {
    std::vector<Serialize> states;
    states.emplace_back(first.Saved());
    states.emplace_back(b);
    Detailed merged, in_turn;
    Serialize out, one(first.Saved()), two(b);
    // The expected outcome is taken from an instance rather than written down, because not each
    // flip is damage: one changed letter in a URL still makes a readable store.
    const bool taken = in_turn->MergeState(one) && in_turn->MergeState(two);
    // The result is the number of states taken from the front of the list, so a refused second
    // store leaves 1 for the first.
    EXPECT_EQ(merged->MergeStates(states, out), taken ? 2u : 1u);
  }
}

TEST(DetailedBreakoutState, MergeOfAStateThatCannotBeReadChangesNothing) {
  Detailed held, more;
  held.Hit("v", "/a");
  more.Hit("v", "/b").Hit("w", "/c");
  const std::string saved = more.Saved();
  // Three ways to be unreadable: an unsupported version, a stream cut inside its last item, and no
  // bytes at all. Unlike LoadState, which empties the store when it fails, a failed merge must
  // keep what was held, so even visitor "w" must not appear.
  for (const std::string& bad :
       {Items().Version(102).bytes(), saved.substr(0, saved.size() - 3), std::string()}) {
    Serialize s(bad);
    EXPECT_FALSE(held->MergeState(s));
    EXPECT_EQ(Contents(*held), (std::vector<std::string>{"v: /a|"}));
  }
}

TEST(DetailedBreakoutState, DamagedStatesLeaveTheStoreEmpty) {
  Detailed source;
  source.Hit("a", "/1", "/r").Hit("b", "/2").Hit("a", "/3");
  const std::string v101 = source.Saved();
  const std::string v100 = Items()
                               .Version(100)
                               .Int(0)
                               .Int(1)
                               .Text("a")
                               .Int(2)
                               .When(At(1, 0, 0))
                               .Text("/x")
                               .When(At(2, 0, 0))
                               .Text("/y")
                               .bytes();

  for (const std::string* full : {&v101, &v100}) {
    // Cuts at each length below the full one, so the loader is stopped inside and between items of
    // both layouts. The hit recorded beforehand must go as well: a failed load leaves an empty
    // store, not the old one.
    for (size_t n = 0; n < full->size(); ++n) {
      Detailed d;
      d.Hit("old", "/gone");
      Serialize s(full->substr(0, n));
      LoadCapturingStdout(*d, s);  // too short for the version: the message, nothing else
      EXPECT_EQ(d->trails.Count(), 0) << "truncated at " << n;
      // After a failure the default trail's flag is back as in a new instance, so recording can go
      // on.
      EXPECT_EQ(d->trails.hasDefault, 1);
    }
  }

  // Counts that the stream cannot hold: negative, huge, one too many.
  const std::string hostile[] = {
      Items().Version(101).Int(1).Int(0).Int(-1).bytes(),
      Items().Version(101).Int(1).Int(0).Int(0x7fffffff).Text("k").Int(0).bytes(),
      Items().Version(101).Int(1).Int(0).Int(1).Text("k").Int(0x7fffffff).bytes(),
      Items().Version(101).Int(1).Int(-5).Int(0).bytes(),
      Items().Version(100).Int(0).Int(2).Text("k").Int(0).bytes(),
      Items()
          .Version(101)
          .Int(1)
          .Int(0)
          .Int(1)
          .Text("k")
          .Int(1)
          .Text("not a date")
          .Text("")
          .Text("")
          .bytes(),
  };
  for (const std::string& bytes : hostile) {
    Detailed d;
    d.Hit("old", "/gone");
    Serialize s(bytes);
    d->LoadState(s);
    // The stream has to report the failure too, since LoadState returns nothing and callers learn
    // of damage only this way. The last entry puts a text item where a date belongs, so wrong item
    // kinds count as damage like impossible counts do.
    EXPECT_TRUE(s.Failed());
    EXPECT_EQ(d->trails.Count(), 0);
  }

  // Random damage: whatever loads, a failed read leaves nothing behind, and
  // what did load can be saved and shown.
  std::mt19937 random(4);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = round % 2 ? v101 : v100;
    for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k) {
      // Overwrites one to four bytes, perhaps with the value already there or only inside a text,
      // so some rounds still load. Both outcomes are accepted, and each is held to its own rule
      // below.
      bytes[random() % bytes.size()] = static_cast<char>(random());
    }
    Detailed d;
    Serialize s(bytes);
    LoadCapturingStdout(*d, s);
    if (s.Failed()) {
      EXPECT_EQ(d->trails.Count(), 0) << "round " << round;
    } else {
      Serialize out;
      // Results are not compared here. The point is that a damaged but readable state can go
      // through saving and both presentations without trouble.
      d->SaveState(out);
      d.Page();
      d.Listing();
    }
  }
}

// ---------------------------------------------------------------------------
// Directory rows

TEST(DetailedBreakoutOutline, AddExplodedDirectories) {
  // prefix is the part of the URL already drawn and rest is what follows it. For "/" and "a/b/" at
  // depth 1 the call adds "a" at 1 linking to /a/ and "b" at 2 linking to /a/b/, so links join
  // prefix and path while the labels show one name each.
  struct Case {
    const char* prefix;
    const char* rest;
    int depth;
    std::vector<std::string> rows;  // "depth link"
    // What must be left of rest after the call: the file name with any query, or nothing if the
    // URL ended in a slash.
    const char* rest_after;
  } cases[] = {
      {"", "", 0, {}, ""},
      {"/", "index.html", 1, {}, "index.html"},
      {"/", "a/b/", 1, {"1 <a href='/a/'>a</a>", "2 <a href='/a/b/'>b</a>"}, ""},
      {"", "/a/", 0, {"0 <a href='/'>/</a>", "1 <a href='/a/'>a</a>"}, ""},
      {"/", "a/index.html", 1, {"1 <a href='/a/'>a</a>"}, "index.html"},
      {"/",
       "a//b/",
       0,
       {"0 <a href='/a/'>a</a>", "1 <a href='/a//'>/</a>", "2 <a href='/a//b/'>b</a>"},
       ""},
      {"", "http://H/", 3, {"3 <a href='http://H/'>H</a>"}, ""},
      {"", "http://H/p/", 0, {"0 <a href='http://H/'>H</a>", "1 <a href='http://H/p/'>p</a>"}, ""},
      {"", "http://", 0, {}, ""},  // only the scheme: the loop ends, no row
      {"http://", "H/", 0, {"0 <a href='http://H/'>H</a>"}, ""},
      {"", "https://H/", 0, {"0 <a href='https://H/'>H</a>"}, ""},
      {"", "https://", 0, {}, ""},
      // A query's '/' make no rows; the query stays with the file.
      {"/", "a/b?x=/c/d", 1, {"1 <a href='/a/'>a</a>"}, "b?x=/c/d"},
      {"/", "a/?r=/", 1, {"1 <a href='/a/'>a</a>"}, "?r=/"},
      {"", "?x=/y/", 0, {}, "?x=/y/"},
      {"/", "it's/", 1, {"1 <a href='/it&#39;s/'>it&#39;s</a>"}, ""},
      {"",
       "javascript:x/<b>/",
       0,
       {"0 <a href='#'>javascript:x</a>", "1 <a href='#'>&lt;b&gt;</a>"},
       ""},
  };
  for (const Case& c : cases) {
    // A named variable is needed because the call changes it, taking off the directories it has
    // turned into rows.
    String rest(c.rest);
    DetailedBreakout::Rows rows;
    DetailedBreakout::AddExplodedDirectories(String(c.prefix), rest, c.depth, rows);
    std::vector<std::string> got;
    for (const auto* n = rows.head; n; n = n->next) {
      // A directory row holds a single cell, its link. Time and referrer cells belong to the rows
      // of hits.
      EXPECT_EQ(n->data.second.count, 1);
      got.push_back(std::to_string(n->data.first) + " " +
                    std::string(n->data.second.head->data.view()));
    }
    EXPECT_EQ(got, c.rows) << c.prefix << " + " << c.rest;
    EXPECT_EQ(rest, String(c.rest_after)) << c.prefix << " + " << c.rest;
  }
}

TEST(DetailedBreakoutOutline, RowsDeeperThanTheRendererCanDrawAreLeftOut) {
  std::string deep;
  for (int i = 0; i < 1500; ++i) deep += "d/";
  String rest((deep + "f.html").c_str());
  DetailedBreakout::Rows rows;
  DetailedBreakout::AddExplodedDirectories(String("/"), rest, 1, rows);
  // Starting at depth 1, the 1500 directories give rows for depths 1 to 1000 and no more. The
  // other 500 are still taken off rest, so only the file name remains and it is not mistaken for a
  // path.
  EXPECT_EQ(rows.count, 1000);
  EXPECT_EQ(rows.tail->data.first, 1000);
  EXPECT_EQ(rest, String("f.html"));

  // Through the page: the directories below 16 levels fold into one row,
  // and a shallow hit after the deep one is drawn at its own depth.
  Detailed d;
  // The pointer into the temporary string stays valid because temporaries live until the end of
  // the full statement, by which time the hits are recorded.
  d.Trail({("/" + deep + "f.html").c_str(), "/top.html"});
  std::vector<std::string> got = OutlineRows(d.Page());
  ASSERT_EQ(got.size(), 19u);  // "/" at 0, d at 1 .. 15, the rest at 16, f.html, top.html
  EXPECT_EQ(got[15], "15 <a href='/" + deep.substr(0, 30) + "'>d</a>");
  // The first 15 directories take 30 characters of deep, so the folded label starts at 30. Its
  // length is the size less 31, which also leaves off the closing slash; the link keeps that
  // slash.
  EXPECT_EQ(got[16], "16 <a href='/" + deep + "'>" + deep.substr(30, deep.size() - 31) + "</a>");
  EXPECT_EQ(got[17], "17 <a href='/" + deep + "f.html'>f.html</a>");
  EXPECT_EQ(got.back(), "1 <a href='/top.html'>top.html</a>");
}

// Deeper than 16 levels, the rest of a URL's directories is one row at the
// 17th level; 17 levels or fewer are drawn as they always were.
TEST(DetailedBreakoutOutline, DeepDirectoriesFoldIntoOneRow) {
  std::string p16;  // 16 directories below the root: /1/2/../16/
  for (int i = 1; i <= 16; ++i) p16 += "/" + std::to_string(i);
  p16 += "/";
  // Builds the rows that are the same in each case below. upper(16) gives 16 rows, the root at
  // depth 0 and directories 1 to 15, each linking to its full path.
  auto upper = [&p16](int from) {  // the rows of "/" .. directory `from - 1`
    std::vector<std::string> rows{"0 <a href='/'>/</a>"};
    std::string path = "/";
    for (int i = 1; i < from; ++i) {
      path += std::to_string(i) + "/";
      rows.push_back(std::to_string(i) + " <a href='" + path + "'>" + std::to_string(i) + "</a>");
    }
    return rows;
  };
  const std::string d16 = p16;  // /1/../16/
  // Cuts off the last directory. The search starts before the closing slash, finds the one in
  // front of "16" and keeps it, giving /1/../15/.
  const std::string d15 = p16.substr(0, p16.rfind('/', p16.size() - 2) + 1);
  struct Deep {
    std::vector<std::string> trail;
    std::vector<std::string> tail;  // rows after those of "/" .. "15"
  } deep[] = {
      {{d16 + "f"}, {"16 <a href='" + d16 + "'>16</a>", "17 <a href='" + d16 + "f'>f</a>"}},
      {{d16 + "a/f"}, {"16 <a href='" + d16 + "a/'>16/a</a>", "17 <a href='" + d16 + "a/f'>f</a>"}},
      {{d16 + "a/b/c/f"},
       {"16 <a href='" + d16 + "a/b/c/'>16/a/b/c</a>", "17 <a href='" + d16 + "a/b/c/f'>f</a>"}},
      {{d16 + "a/b/x", d16 + "a/c/y", d16 + "a/b/z"},
       {"16 <a href='" + d16 + "a/b/'>16/a/b</a>", "17 <a href='" + d16 + "a/b/x'>x</a>",
        "16 <a href='" + d16 + "a/c/'>16/a/c</a>", "17 <a href='" + d16 + "a/c/y'>y</a>",
        "16 <a href='" + d16 + "a/b/'>16/a/b</a>", "17 <a href='" + d16 + "a/b/z'>z</a>"}},
      {{d16 + "a/b/x", d16 + "a/b/w", d15 + "y", d16 + "a/b/z"},
       {"16 <a href='" + d16 + "a/b/'>16/a/b</a>", "17 <a href='" + d16 + "a/b/x'>x</a>",
        "17 <a href='" + d16 + "a/b/w'>w</a>", "16 <a href='" + d15 + "y'>y</a>",
        "16 <a href='" + d16 + "a/b/'>16/a/b</a>", "17 <a href='" + d16 + "a/b/z'>z</a>"}},
      {{d16 + "f", d16 + "a/b/x"},
       {"16 <a href='" + d16 + "'>16</a>", "17 <a href='" + d16 + "f'>f</a>",
        "16 <a href='" + d16 + "a/b/'>16/a/b</a>", "17 <a href='" + d16 + "a/b/x'>x</a>"}},
  };
  for (const Deep& c : deep) {
    // Folding changes when a directory row is repeated. Going from a/b/ to a/c/ draws a whole new
    // row at 16, since no separate row for directory 16 exists to hang it on. A second file in the
    // same folded directory adds only its own row, and returning after a hit in directory 15 draws
    // the folded row again.
    Detailed d;
    for (const std::string& url : c.trail) d.Hit("v", url.c_str());
    std::vector<std::string> want = upper(16);
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(OutlineRows(d.Page()), want) << c.trail.front();
  }
}

TEST(DetailedBreakoutOutline, TrailsBecomeTrees) {
  struct Case {
    // Rows depend on the hit before: directories still open from it are not drawn again. After
    // /a/b/page.html, /a/c.html needs no new "a" and stands at depth 2. Leaving a directory and
    // coming back, as in /a/, /b/, /a/, draws it twice, because the outline follows the visit and
    // is not a site map.
    std::vector<const char*> trail;
    std::vector<std::string> rows;
  } cases[] = {
      {{"/index.html", "/a/b/page.html", "/a/c.html", "/a/c.html", "/"},
       {"1 <a href='/index.html'>index.html</a>", "1 <a href='/a/'>a</a>",
        "2 <a href='/a/b/'>b</a>", "3 <a href='/a/b/page.html'>page.html</a>",
        "2 <a href='/a/c.html'>c.html</a>", "2 <a href='/a/c.html'>c.html</a>",
        "0 <a href='/'>/</a>"}},
      {{"/a/x.html", "/b/y.html", "/a/z.html"},
       {"0 <a href='/'>/</a>", "1 <a href='/a/'>a</a>", "2 <a href='/a/x.html'>x.html</a>",
        "1 <a href='/b/'>b</a>", "2 <a href='/b/y.html'>y.html</a>", "1 <a href='/a/'>a</a>",
        "2 <a href='/a/z.html'>z.html</a>"}},
      {{"http://H/p/q.html"},
       {"0 <a href='http://H/'>H</a>", "1 <a href='http://H/p/'>p</a>",
        "2 <a href='http://H/p/q.html'>q.html</a>"}},
      {{"https://H/p/q.html", "https://H/r"},
       {"0 <a href='https://H/'>H</a>", "1 <a href='https://H/p/'>p</a>",
        "2 <a href='https://H/p/q.html'>q.html</a>", "1 <a href='https://H/r'>r</a>"}},
      // A query's '/' are no directories: both hits stand in /a/.
      {{"/a/b?x=/c/d", "/a/e?y=/f/"},
       {"0 <a href='/'>/</a>", "1 <a href='/a/'>a</a>", "2 <a href='/a/b?x=/c/d'>b?x=/c/d</a>",
        "2 <a href='/a/e?y=/f/'>e?y=/f/</a>"}},
      {{"/docs", "/docs/x.html"},
       {"1 <a href='/docs'>docs</a>", "2 <a href='/docs/x.html'>x.html</a>"}},
      {{"/a/"}, {"0 <a href='/'>/</a>", "1 <a href='/a/'>a</a>", "1 <a href='/a/'></a>"}},
      {{"/a//b/x.html"},
       {"0 <a href='/'>/</a>", "1 <a href='/a/'>a</a>", "2 <a href='/a//'>/</a>",
        "3 <a href='/a//b/'>b</a>", "4 <a href='/a//b/x.html'>x.html</a>"}},
      {{"/it's/x.html"},
       {"0 <a href='/'>/</a>", "1 <a href='/it&#39;s/'>it&#39;s</a>",
        "2 <a href='/it&#39;s/x.html'>x.html</a>"}},
      // From a path to an absolute URL and back: each starts over at the top.
      {{"/", "http://H/p/q.html"},
       {"0 <a href='/'>/</a>", "0 <a href='http://H/'>H</a>", "1 <a href='http://H/p/'>p</a>",
        "2 <a href='http://H/p/q.html'>q.html</a>"}},
      {{"http://H/p/q.html", "/a/x.html"},
       {"0 <a href='http://H/'>H</a>", "1 <a href='http://H/p/'>p</a>",
        "2 <a href='http://H/p/q.html'>q.html</a>", "0 <a href='/'>/</a>", "1 <a href='/a/'>a</a>",
        "2 <a href='/a/x.html'>x.html</a>"}},
      // A request line "-" gives an empty URL; a bare host name after it
      // leaves only the scheme to explode, which must end the loop.
      {{"/a", "", "http://bare.example"},
       {"1 <a href='/a'>a</a>", "0 <a href=''></a>",
        "0 <a href='http://bare.example'>bare.example</a>"}},
      {{"javascript:alert(1)", "/x'><script>"},
       {"0 <a href='#'>javascript:alert(1)</a>", "0 <a href='/'>/</a>",
        "1 <a href='/x&#39;&gt;&lt;script&gt;'>x&#39;&gt;&lt;script&gt;</a>"}},
  };
  for (const Case& c : cases) {
    Detailed d;
    // A new fixture per case keeps trails apart, since each of them uses the same visitor "v".
    d.Trail(c.trail);
    EXPECT_EQ(OutlineRows(d.Page()), c.rows) << c.trail.front();
  }
}

// ---------------------------------------------------------------------------
// The page

const char kTableOpen[] = "<table cellspacing=0 cellpadding=0 border=0>\n";
// The black line between a visitor's heading and rows. Its span of 5 covers name, time and
// referrer with a spacer between each, and the page keeps 5 even when the referrer column is
// switched off.
std::string Separator(int span) {
  return "<tr>\n  <td colspan=" + std::to_string(span) +
         " bgcolor=#000000><img src='images/clear.gif' width=1 height=1"
         " alt='------------------------------------------'></TD>\n</tr>\n";
}

TEST(DetailedBreakoutPage, OutlineByteForByte) {
  Detailed d;
  d.Hit("10.0.0.1", "/a/c.html", "/index.html", At(14, 15, 7));
  // Stops right after the time cell, so the same text serves both expectations: one goes on with
  // the referrer cell, the other closes the row at once.
  const std::string rows =
      "<tr>\n  <td valign=center ><a href='/'>/</a></TD>\n</tr>\n"
      "<tr>\n  <td valign=center ><img src='images/L.gif' align=top alt='`-'> "
      "<a href='/a/'>a</a></TD>\n</tr>\n"
      "<tr>\n  <td valign=center ><img src='images/E.gif' align=top alt='&nbsp;&nbsp;'>"
      "<img src='images/L.gif' align=top alt='`-'> <a href='/a/c.html'>c.html</a></TD>\n"
      "  <TD WIDTH=5></TD>\n  <TD align=center>02:15:07&nbsp;PM&nbsp;03/04/2001</td>\n";
  EXPECT_EQ(d.Page(),
            std::string(kTableOpen) +
                "<tr>\n  <TD valign=center ><b><a name='10.0.0.1'>10.0.0.1:</b></TD>\n"
                "  <TD widht=5></TD><TD align=center><b>Time:</b></td>\n"
                "  <TD widht=5></TD><TD align=left><b>Referrer:</b></td>\n</tr>\n" +
                Separator(5) + rows +
                "  <TD WIDTH=5></TD>\n  <TD align=left><a href='/index.html'>/index.html</a></td>\n"
                "</tr>\n</table>\n<p>\n");

  // Without the referrer column: two headings, two cells, still three alignments.
  TestSettings off;
  off.Set("ShowReferrer", "false");
  EXPECT_EQ(d.Page(off), std::string(kTableOpen) +
                             "<tr>\n  <TD valign=center ><b><a name='10.0.0.1'>10.0.0.1:</b></TD>\n"
                             "  <TD widht=5></TD><TD align=center><b>Time:</b></td>\n</tr>\n" +
                             Separator(5) + rows + "</tr>\n</table>\n<p>\n");
}

TEST(DetailedBreakoutPage, ListingByteForByte) {
  Detailed d;
  // The second hit has the earlier time, 09:00 after 14:15, yet comes second in the listing: rows
  // follow the order of recording, not the clock. The listing shows whole URLs without directory
  // rows, plain spaces in the time, and this referrer as text instead of a link.
  d.Hit("10.0.0.1", "/a/c.html", "/index.html", At(14, 15, 7))
      .Hit("10.0.0.1", "/", "", At(9, 0, 0));
  EXPECT_EQ(
      d.Listing(),
      "<table border=0>"
      "<TR><TD colspan=3><br><a name='10.0.0.1'><font size=+1><b>10.0.0.1</b></font></td></tr>"
      "<tr><td width=30> </td><td><a href='/a/c.html'>/a/c.html</a></td>"
      "<td align=right>02:15:07 PM 03/04/2001</td><td align=left>/index.html</td></tr>\n"
      "<tr><td width=30> </td><td><a href='/'>/</a></td>"
      "<td align=right>09:00:00 AM 03/04/2001</td><td align=left></td></tr>\n"
      "</table>\n");
}

TEST(DetailedBreakoutPage, TimeTextFollowsDateMode) {
  struct Case {
    int date_mode;
    const char* outline;
    const char* listing;
  } cases[] = {
      {0, ">02:15:07&nbsp;PM&nbsp;03/04/2001</td>", ">02:15:07 PM 03/04/2001</td>"},
      {2, ">02:15:07&nbsp;PM&nbsp;03/04/2001</td>", ">02:15:07 PM 03/04/2001</td>"},
      {1, ">02:15:07&nbsp;PM</td>", ">02:15:07 PM</td>"},
  };
  for (const Case& c : cases) {
    Detailed d;
    // Set directly on the plug-in's field, not through a page setting. Only mode 1 drops the date;
    // 0 and 2 give the same text.
    d->dateMode = c.date_mode;
    d.Hit("v", "/x.html", "", At(14, 15, 7));
    EXPECT_NE(d.Page().find(c.outline), std::string::npos) << c.date_mode;
    EXPECT_NE(d.Listing().find(c.listing), std::string::npos) << c.date_mode;
  }
}

TEST(DetailedBreakoutPage, EmptyStore) {
  Detailed d;
  EXPECT_EQ(d.Page(), "<H1>No hits yet...</H1>\n");
  // The listing writes its table even with no visitors, while the outline writes only the message.
  EXPECT_EQ(d.Listing(), "<H1>No hits yet...</H1>\n<table border=0></table>\n");
}

TEST(DetailedBreakoutPage, ModeChoosesThePresentation) {
  struct Case {
    const char* mode;  // null: no setting
    bool null_value;
    bool outline;
  } cases[] = {
      {nullptr, false, true},     {"Outline", false, true}, {"oUTLINE", false, true},
      {"Detailed", false, false}, {"", false, false},       {"Outline ", false, false},
      {"Mode", true, true},  // a null value counts as absent
  };
  // The setting's name is found whatever its case, here "mode", and so is the value "oUTLINE". An
  // empty value or one with a trailing space counts as another mode and gives the listing; only a
  // missing or null value falls back to the outline.
  for (const Case& c : cases) {
    Detailed d;
    d.Hit("v", "/x");
    TestSettings settings;
    if (c.null_value)
      settings.SetNull("Mode");
    else if (c.mode)
      settings.Set("mode", c.mode);
    const int before = settings.table().Count();
    std::string page = d.Page(settings);
    // rfind with position 0 can match only at the very start, so this tests how the page begins
    // without searching the rest of it.
    EXPECT_EQ(page.rfind(c.outline ? kTableOpen : "<table border=0>", 0), 0u)
        << (c.mode ? c.mode : "-");
    EXPECT_EQ(settings.table().Count(), before) << "the page inserts no setting";
  }
}

TEST(DetailedBreakoutPage, VisitorsInKeyOrder) {
  Detailed d;
  d.Hit("b", "/1").Hit("a", "/2").Hit("c", "/3").Hit("B", "/4");
  std::string outline = d.Page(), listing = d.Listing();
  for (const std::string* page : {&outline, &listing}) {
    size_t upper = page->find("name='B'"), a = page->find("name='a'"), b = page->find("name='b'"),
           c = page->find("name='c'");
    // Checking c alone is enough. A missing key gives npos, the largest value, and the chain of
    // less-than checks below would then fail.
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(upper, a);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
  }
  EXPECT_EQ(d.Page(), outline) << "writing the page changes nothing";
}

// Keys that share their first sixteen bytes or more, that end where
// another goes on, or that hold bytes above 0x7f, in the order of their
// bytes taken as unsigned.
TEST(DetailedBreakoutPage, VisitorsInByteOrderWhateverTheirLength) {
  std::vector<std::string> keys = {
      "2001:db8:85a3:0:0:8a2e:370:7334",
      "2001:db8:85a3:0:0:8a2e:370:7335",
      "2001:db8:85a3:0:0:8a2e:370:733",
      "2001:db8:85a3:0:",
      "2001:db8:85a3:0:0",
      "2001:db8:85a3:0",
      "2001:db8:85a3:1:",
      "\xc3\xa9-host",
      "z",
      "host-\xff",
      "host-\x7f",
      "host-",
      "10.0.0.1",
      "10.0.0.10",
      "10.0.0.2",
      "9.255.255.255",
  };
  for (std::string& k : keys) {  // the escapes above as the bytes they name
    std::string bytes;
    for (size_t i = 0; i < k.size(); ++i) {
      if (k.compare(i, 2, "\\x") == 0) {
        bytes.push_back(static_cast<char>(std::stoi(k.substr(i + 2, 2), nullptr, 16)));
        i += 3;
      } else {
        bytes.push_back(k[i]);
      }
    }
    k = bytes;
  }
  Detailed d;
  for (const std::string& k : keys) d.Hit(k.c_str(), "/p");
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());  // char_traits<char> compares as unsigned
  const std::string listing = d.Listing();
  size_t last = 0;
  for (const std::string& k : sorted) {
    const size_t at = listing.find("name='" + k + "'");
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GT(at, last) << k;
    last = at;
  }
}

TEST(DetailedBreakoutPage, EmptyTrailFromAState) {
  Detailed d;
  // Made by hand because recording a visitor always adds a hit, so an empty trail can come only
  // from a state. Both presentations still write the visitor's heading, with no rows under it.
  Serialize s(Items().Version(101).Int(1).Int(0).Int(1).Text("k").Int(0).bytes());
  d->LoadState(s);
  EXPECT_EQ(d.Listing(),
            "<table border=0><TR><TD colspan=3><br><a name='k'><font size=+1><b>k</b></font>"
            "</td></tr></table>\n");
  EXPECT_EQ(d.Page(), std::string(kTableOpen) +
                          "<tr>\n  <TD valign=center ><b><a name='k'>k:</b></TD>\n"
                          "  <TD widht=5></TD><TD align=center><b>Time:</b></td>\n"
                          "  <TD widht=5></TD><TD align=left><b>Referrer:</b></td>\n</tr>\n" +
                          Separator(5) + "</table>\n<p>\n");
}

TEST(DetailedBreakoutPage, ALargeStoreIsTheTablesOfItsVisitorsInOrder) {
  // Enough hits for the page to be made in many runs of visitors, some of
  // them a single long trail.
  Detailed all;
  std::vector<std::string> keys;
  std::mt19937 random(11);
  // 37 and 120 have no common factor, so v * 37 % 120 gives each number below 120 once in mixed
  // order: 0, 37, 74, 111, 28 and so on. The keys are distinct but not inserted in sorted order.
  for (int v = 0; v < 120; ++v) keys.push_back("10.0." + std::to_string(v * 37 % 120));
  std::vector<Detailed> alone(keys.size());
  for (int i = 0; i < 60000; ++i) {
    // Each ninth hit goes to visitor 7, about 6,667 of the 60,000 before its random share. The
    // others get roughly 450 each, so one long trail stands among many short ones.
    const size_t v = i % 9 == 0 ? 7 : random() % keys.size();
    const std::string url = "/d" + std::to_string(random() % 5) + "/s" +
                            std::to_string(random() % 3) + "/p" + std::to_string(random() % 40) +
                            ".html";
    const Date when = At(static_cast<int>(i / 3600 % 24), static_cast<int>(i / 60 % 60), i % 60);
    all.Hit(keys[v].c_str(), url.c_str(), "/from", when);
    // The same hit also goes into a store holding only that visitor, whose page then serves as the
    // expected table.
    alone[v].Hit(keys[v].c_str(), url.c_str(), "/from", when);
  }
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions instead of keys so that each still points at its store in alone. The order is
  // by text, so "10.0.10" comes before "10.0.2".
  std::sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::string expected;
  // Works because a page is nothing but its visitors' tables one after another, with no header or
  // footer around them.
  for (size_t v : order) expected += alone[v].Page();
  const std::string page = all.Page();
  EXPECT_EQ(page.size(), expected.size());
  // EXPECT_TRUE on the comparison keeps a failure from printing two very large texts; the size
  // check above gives a first hint.
  EXPECT_TRUE(page == expected);
}

// A trail too long for its rows to be kept is drawn as a short one: hits
// alike (one page, one time, one referrer) make rows alike, the last with
// its own connector, whatever their number.
TEST(DetailedBreakoutPage, ATrailTooLongToKeepIsDrawnAsAShortOne) {
  const Date when = At(10, 0, 0);
  auto page = [&when](size_t hits) {
    Detailed d;
    for (size_t i = 0; i < hits; ++i) d.Hit("v", "/a/b.html", "/r", when);
    return d.Page();
  };
  // Three hits: the directory rows, two rows alike, the last row.
  const std::string two = page(2), three = page(3);
  // The page with three hits has exactly one more row than the page with two, a row that is not
  // the last, so the difference in size is that row's length.
  const size_t row = three.size() - two.size();
  size_t differ = 0;
  while (two[differ] == three[differ]) ++differ;
  // The pages first differ inside the second hit's row: with two hits it is the last and has the
  // closing connector, with three it has the connector of a row that goes on. Searching back from
  // there finds where that row starts.
  const size_t second = three.rfind("<tr>", differ);
  ASSERT_NE(second, std::string::npos);
  // Confirms that the row just before is identical. Without this, repeating the middle row would
  // not be a valid way to build longer pages.
  ASSERT_EQ(three.compare(second - row, row, three, second, row), 0);
  // The text up to second already has the first hit's row and the remainder has the last, so hits
  // - 2 copies go between. For 3 hits that is one copy, which gives back three itself.
  auto expected = [&](size_t hits) {
    std::string text = three.substr(0, second);
    for (size_t i = 2; i < hits; ++i) text.append(three, second, row);
    return text + three.substr(second + row);
  };
  // Tries the limit itself and ten hits past it, so a change of drawing method around that length
  // cannot alter the page unnoticed.
  for (size_t hits : {DetailedBreakout::kRowsKeptFor, DetailedBreakout::kRowsKeptFor + 10}) {
    const std::string got = page(hits);
    EXPECT_EQ(got.size(), expected(hits).size()) << hits;
    EXPECT_TRUE(got == expected(hits)) << hits;
  }
}

TEST(DetailedBreakoutPage, ATrailIsDrawnFromItsHitsWhateverItsCountSays) {
  // The page follows each trail's hits; a count that disagrees with them
  // (the store's fields are open to its users) loses or invents nothing.
  Detailed d;
  const char* keys[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 20; ++i) d.Hit(keys[i % 5], ("/x/" + std::to_string(i) + ".html").c_str());
  const std::string page = d.Page();
  // Each visitor has four hits, so these counts are too small, zero, too large and negative. The
  // fifth visitor keeps its true count for comparison.
  const int counts[] = {1, 0, 9, -3};
  for (int k = 0; k < 4; ++k) d->trails.Find(String(keys[k]))->count = counts[k];
  EXPECT_TRUE(d.Page() == page);
}

TEST(DetailedBreakoutPage, LogTextsAreEscapedInBothPresentations) {
  Detailed d;
  d.Hit("<k'>", "/p'q<.html", "javascript:alert('x')").Hit("<k'>", "/r.html", "/ref'<b>");
  const std::string outline = d.Page(), listing = d.Listing();
  // Attributes on the page are written in single quotes, so an unescaped quote from the log would
  // end one early and an unescaped '<' would open a tag. None of the raw forms may appear in
  // either presentation.
  for (const std::string* page : {&outline, &listing}) {
    EXPECT_EQ(page->find("<k"), std::string::npos);
    EXPECT_EQ(page->find("'x'"), std::string::npos);
    EXPECT_EQ(page->find("ref'"), std::string::npos);
    EXPECT_EQ(page->find("q<"), std::string::npos);
    EXPECT_EQ(page->find("href='javascript"), std::string::npos);
    EXPECT_NE(page->find("name='&lt;k&#39;&gt;'"), std::string::npos);
  }
  EXPECT_NE(outline.find("<b><a name='&lt;k&#39;&gt;'>&lt;k&#39;&gt;:</b>"), std::string::npos);
  EXPECT_NE(outline.find("<a href='/p&#39;q&lt;.html'>p&#39;q&lt;.html</a>"), std::string::npos);
  // In the outline a referrer is a link, so a javascript: address keeps its escaped text but
  // points to '#'. The listing shows the same referrer as plain text, with no link to replace.
  EXPECT_NE(outline.find("<a href='#'>javascript:alert(&#39;x&#39;)</a>"), std::string::npos);
  EXPECT_NE(outline.find("<a href='/ref&#39;&lt;b&gt;'>/ref&#39;&lt;b&gt;</a>"), std::string::npos);
  EXPECT_NE(listing.find("<a href='/p&#39;q&lt;.html'>/p&#39;q&lt;.html</a>"), std::string::npos);
  EXPECT_NE(listing.find("<td align=left>javascript:alert(&#39;x&#39;)</td>"), std::string::npos);
  EXPECT_NE(listing.find("<td align=left>/ref&#39;&lt;b&gt;</td>"), std::string::npos);
}

}  // namespace
