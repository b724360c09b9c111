/*
 * Checks, through PathBreakout::GetFullName, which filter text ends a report's full name: the
 * setting's value, a held filter's text or paramText. FullName starts from a non-empty string, so
 * appending instead of replacing would fail the comparisons.
 */
#include "frame/full_name.h"

#include <gtest/gtest.h>

#include "frame/test_host.h"
#include "path_breakout.h"

namespace {

class NamedFilter : public Filter {
 public:
  explicit NamedFilter(const char* text) : text_(text) {}
  String ToParamStr() const override { return text_; }
  bool Accepts(const AccessFormatPlugin&) const override { return true; }

 private:
  String text_;
};

std::string FullName(PathBreakout& plugin, Settings& settings, int number) {
  String name("previous content");
  plugin.GetFullName(settings, name, number);
  return std::string(name.view());
}

TEST(FullName, FilterAbsentUsesOwnFilterAndLeavesTheKeyBehind) {
  int error = 1;
  PathBreakout plugin(error);
  test_host::TestSettings settings;
  EXPECT_EQ(FullName(plugin, settings, 2), "2PathBreakout");
  // Keys match in any letter case, so "filter" finds the entry that reading "Filter" inserted. Its
  // value is null, so the second call falls back again, and the count stays 1.
  ASSERT_NE(settings.table().Find(CSString("filter")), nullptr);
  EXPECT_EQ(*settings.table().Find(CSString("Filter")), nullptr);
  EXPECT_EQ(FullName(plugin, settings, 2), "2PathBreakout");
  EXPECT_EQ(settings.table().Count(), 1);

  plugin.filterHandle.paramText = "url=/x/*";
  EXPECT_EQ(FullName(plugin, settings, 0), "0PathBreakouturl=/x/*");
  plugin.filterHandle.Reset(new NamedFilter("host=a*"));  // a held filter wins over paramText
  EXPECT_EQ(FullName(plugin, settings, -7), "-7PathBreakouthost=a*");
}

TEST(FullName, FilterSettingWithAndWithoutValue) {
  int error = 1;
  PathBreakout plugin(error);
  plugin.filterHandle.paramText = "own";
  {
    test_host::TestSettings settings;
    // Stored as "FILTER" but read as "Filter"; the value found must win over the plug-in's own
    // text "own".
    settings.Set("FILTER", "status=404");
    EXPECT_EQ(FullName(plugin, settings, 3), "3PathBreakoutstatus=404");
  }
  {
    test_host::TestSettings settings;
    settings.SetNull("Filter");
    EXPECT_EQ(FullName(plugin, settings, 3), "3PathBreakoutown");
    EXPECT_EQ(settings.table().Count(), 1);
  }
}

}  // namespace
