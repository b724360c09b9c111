// Drives the plug-in module the way the program does: loads it with dlopen,
// reads the registry, creates instances through the descriptors and feeds
// them records, pages and saved states. Links the host library only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame/test_host.h"
#include "host/plugin.h"
#include "host/plugin_desc.h"

namespace {

using test_host::TestAccess;

// The registry after the module is loaded (once per process; the module
// stays loaded, as the descriptors point into it).
const std::vector<PluginDesc>& Registry() {
  // The static local runs dlopen on the first call only. RTLD_NOW resolves every symbol at load,
  // so an unresolved one shows up here and not in the middle of a later test.
  static void* module = dlopen(BREAKOUT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  return PluginRegistry::All();
}

std::unique_ptr<Plugin> Create(const PluginDesc& desc, HostContext* context) {
  std::unique_ptr<Plugin> plugin(desc.Create()());
  // The plug-in gets the bare pointer, not a copy, so each test declares its HostContext before
  // the plug-in and thereby destroys it after.
  if (plugin) plugin->hostContext = context;
  return plugin;
}

std::unique_ptr<Plugin> CreateNamed(const char* name, HostContext* context) {
  // Called for its side effect: the module has to be loaded before Find can see its descriptors.
  Registry();
  const PluginDesc* desc = PluginRegistry::Find(String(name));
  EXPECT_NE(desc, nullptr) << name;
  return desc ? Create(*desc, context) : nullptr;
}

// Referrer and date are the same for every record, so records differ only in URL, byte count and
// visitor.
void Feed(Plugin& plugin, const char* url, int bytes, const char* visitor = "10.0.0.1") {
  TestAccess access(String(url), bytes);
  access.SetField(AccessFormatPlugin::kHost, String(visitor));
  access.SetReferrer(String("/from"));
  access.SetDate(Date(1700000000, 60));
  plugin.ProcessAccess(access);
}

std::string Page(Plugin& plugin, const char* cutoff = nullptr) {
  test_host::TestSettings settings;
  // Without a cutoff the setting is left out altogether, so the plug-in's own default applies.
  if (cutoff) settings.Set("CutoffValue", cutoff);
  std::ostringstream out;
  plugin.OutputHTML(out, settings);
  return out.str();
}

std::string Saved(Plugin& plugin) {
  Serialize s;
  plugin.SaveState(s);
  return s.Release();
}

// Runs `fn` with standard output captured; returns what it printed.
template <class Fn>
std::string CapturingStdout(Fn fn) {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  fn();
  // An ASSERT that fails inside fn returns from fn alone, so this line still runs. It must come
  // before captured is destroyed, or std::cout would keep a dangling buffer.
  std::cout.rdbuf(old);
  return captured.str();
}

TEST(ModuleHost, RegistersExactlyItsDescriptorsInOrder) {
  const std::vector<PluginDesc>& all = Registry();
  struct Expected {
    const char* name;
    int version;
  } expected[] = {{"PathBreakout", 100}, {"DetailedBreakout", 101}};
  ASSERT_GE(all.size(), 1u);
  // This bound also protects expected[i] below, which has two entries. A module with one
  // descriptor passes if that one is PathBreakout.
  ASSERT_LE(all.size(), 2u);
  for (size_t i = 0; i < all.size(); ++i) {
    const PluginDesc& d = all[i];
    EXPECT_EQ(d.Name(), String(expected[i].name));
    EXPECT_EQ(d.Version(), expected[i].version);
    EXPECT_EQ(d.Type(), 0);
    EXPECT_EQ(d.Last(), -1);
    EXPECT_NE(d.Module().Name().view().find("breakout_plugins"), std::string::npos);
    ASSERT_NE(d.CreateFromData(), nullptr);
    int data = 0;
    // Creating from data must give null for a null pointer and for a real one alike, though the
    // function itself has to be present.
    EXPECT_EQ(d.CreateFromData()(nullptr), nullptr);
    EXPECT_EQ(d.CreateFromData()(&data), nullptr);

    HostContext context = test_host::MakeTestHostContext();
    std::unique_ptr<Plugin> plugin = Create(d, &context);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->GetType(), 0);
    EXPECT_EQ(plugin->GetName(), d.Name());
    test_host::TestSettings settings;
    String full_name;
    plugin->GetFullName(settings, full_name, 1);
    EXPECT_EQ(full_name, String::IntToStr(1).cat(d.Name()));
  }
}

TEST(ModuleHost, PathBreakoutPageFromRecords) {
  HostContext context = test_host::MakeTestHostContext();
  std::unique_ptr<Plugin> plugin = CreateNamed("PathBreakout", &context);
  ASSERT_NE(plugin, nullptr);
  // 1000 hits: /hot/a has 30 (3%, shown), /warm 29 (not), the rest less.
  for (int i = 0; i < 30; ++i) Feed(*plugin, "/hot/a", 100);
  // One hit short of /hot/a: 29 of 1000 is 2.9%, just under the 3% line.
  for (int i = 0; i < 29; ++i) Feed(*plugin, "/warm", 1);
  // 941 is 28 * 33 + 17, so /f0 to /f16 get 29 hits and the other 16 paths get 28. All stay below
  // 30, and the total comes to 1000.
  for (int i = 0; i < 941; ++i) Feed(*plugin, ("/f" + std::to_string(i % 33)).c_str(), 1);
  std::string page = Page(*plugin);
  EXPECT_NE(page.find("<tr>\n  <TD valign=center ><b>URL (Top 3%):</b></TD>\n"), std::string::npos);
  // /hot is never requested itself. Its row carries the sums from /hot/a, 30 hits and 30 * 100 =
  // 3000 bytes, and the child's row follows one level deeper.
  EXPECT_NE(
      page.find("<tr>\n  <td valign=center ><img src='images/L.gif' align=top alt='`-'> "
                "<a href='/hot'>hot</a></TD>\n"
                "  <TD WIDTH=5></TD>\n  <TD align=right>3.0%</td>\n"
                "  <TD WIDTH=5></TD>\n  <TD align=right>30</td>\n"
                "  <TD WIDTH=5></TD>\n  <TD align=right>3000</td>\n</tr>\n"
                "<tr>\n  <td valign=center ><img src='images/E.gif' align=top alt='&nbsp;&nbsp;'>"
                "<img src='images/L.gif' align=top alt='`-'> <a href='/hot/a'>a</a></TD>\n"),
      std::string::npos)
      << page;
  EXPECT_EQ(page.find("/warm"), std::string::npos);
  // The bare "/f" also matches the /from referrer set by Feed and any closing tag that starts with
  // f, so none of these may occur in the page.
  EXPECT_EQ(page.find("/f"), std::string::npos);
  // /warm has exactly 29 hits, so a row that just reaches the cutoff must be shown.
  EXPECT_NE(Page(*plugin, "29").find("<a href='/warm'>warm</a>"), std::string::npos);
}

TEST(ModuleHost, SavedStateGivesBackTheSamePage) {
  HostContext context = test_host::MakeTestHostContext();
  std::unique_ptr<Plugin> plugin = CreateNamed("PathBreakout", &context);
  ASSERT_NE(plugin, nullptr);
  // Cutoff "0" keeps rows with few hits from being filtered out, so a record lost in saving or
  // loading would change the page.
  const std::string empty_page = Page(*plugin, "0");
  Feed(*plugin, "/a/b.html", 10);
  Feed(*plugin, "/a/c.html", 20);
  Feed(*plugin, "http://host/x", 5);
  const std::string page = Page(*plugin, "0");
  const std::string saved = Saved(*plugin);
  // The same instance is emptied first, so whatever the last page shows can come only from the
  // loaded bytes.
  plugin->ResetState();
  EXPECT_EQ(Page(*plugin, "0"), empty_page);
  Serialize in(saved);
  plugin->LoadState(in);
  // The load must use up the whole state, which catches a reader and writer that disagree on the
  // trailing items.
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(Page(*plugin, "0"), page);
}

TEST(ModuleHost, StateOfAnotherVersionPrintsOnceAndLeavesEmpty) {
  HostContext context = test_host::MakeTestHostContext();
  std::unique_ptr<Plugin> plugin = CreateNamed("PathBreakout", &context);
  ASSERT_NE(plugin, nullptr);
  const std::string fresh = Saved(*plugin);
  Feed(*plugin, "/a", 1);
  std::string other = Saved(*plugin);
  // Only this byte changes and the length stays the same, so the load meets an intact state with a
  // different version.
  other[5] = 99;  // the version item's first byte: 100 becomes 99
  Serialize in(other);
  EXPECT_EQ(CapturingStdout([&] { plugin->LoadState(in); }),
            "Serialized PathBreakout Page plugin is of a version that cannot be deserialized\n"
            "with this version of the plugin.  Reseting state.\n");
  // The record fed before the load must be gone too: a refused state clears the instance and does
  // not leave the old contents in place.
  EXPECT_EQ(Saved(*plugin), fresh);
}

// For every registered plug-in: a state with a few records, cut at every
// byte and mutated at random, loads without harm; a failed load leaves the
// instance as a fresh one.
TEST(ModuleHost, DamagedStatesLoadSafely) {
  for (const PluginDesc& desc : Registry()) {
    SCOPED_TRACE(desc.Name().c_str());
    HostContext context = test_host::MakeTestHostContext();
    std::unique_ptr<Plugin> plugin = Create(desc, &context);
    ASSERT_NE(plugin, nullptr);
    const std::string fresh = Saved(*plugin);
    // Two visitors, one of them with two URLs, put repeated as well as distinct values into the
    // state.
    Feed(*plugin, "/a/b.html", 10, "v1");
    Feed(*plugin, "/a/c.html", 20, "v2");
    Feed(*plugin, "/d", 30, "v1");
    const std::string saved = Saved(*plugin);

    std::string printed = CapturingStdout([&] {
      // The cuts run from 0 to size - 1, so the complete state, which would load, is left out.
      // Only the first cut meets the fed records; later ones start from the already reset
      // instance.
      for (size_t cut = 0; cut < saved.size(); ++cut) {
        Serialize in(saved.substr(0, cut));
        plugin->LoadState(in);
        ASSERT_TRUE(in.Failed()) << "cut at " << cut;
        ASSERT_EQ(Saved(*plugin), fresh) << "cut at " << cut;
      }
    });
    EXPECT_EQ(printed, "");  // a short state is damage, not another version

    // The fixed seed gives the same edits on every run of a build, so a failing round number can
    // be reproduced.
    std::mt19937 random(12345);
    // The captured text is dropped here, since an edit may hit the version item and bring up the
    // version message.
    CapturingStdout([&] {
      for (int round = 0; round < 400; ++round) {
        std::string bytes = saved;
        int edits = 1 + static_cast<int>(random() % 4);
        // Erasing can use up all the bytes; the empty check then prevents a modulo by zero in the
        // next line.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
          size_t at = random() % bytes.size();
          switch (random() % 4) {
            case 0:
              bytes[at] = static_cast<char>(random());
              break;
            case 1:
              bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
              break;
            case 2:
              // Near the end, erase removes just the bytes that are left, so the count needs no
              // clamping.
              bytes.erase(at, 1 + random() % 8);
              break;
            default:
              bytes.insert(at, std::string(1 + random() % 8, static_cast<char>(random())));
              break;
          }
        }
        Serialize in(bytes);
        plugin->LoadState(in);
        // An edited state may still be readable, and then there is no known result to compare
        // with. Only a failed load has one: the fresh state.
        if (in.Failed()) {
          ASSERT_EQ(Saved(*plugin), fresh) << "round " << round;
        }
        // Printing and saving walk whatever was loaded, so a broken structure that got past the
        // load would show up as a crash. The results are not compared.
        Page(*plugin, "0");
        Saved(*plugin);
      }
    });
  }
}

}  // namespace
