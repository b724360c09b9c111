#include "app/instances.h"

#include <gtest/gtest.h>

#include <map>

#include "app/config.h"
#include "frame/test_host.h"

namespace {

// A page plug-in that keeps what the host did to it: the settings it was
// handed (read at LoadSettings), and composes its full name as the report
// plug-ins do: number, name, filter text.
class FakePage : public PagePlugin {
 public:
  static int next_error;  // what the next constructor reports
  static int alive;

  FakePage(const char* name, int& error) : PagePlugin(String(name)) {
    error = next_error;
    ++alive;
  }
  ~FakePage() override { --alive; }

  void LoadSettings(Settings* settings) override {
    loaded = settings;
    const VTExp* const* mode = settings->Find(CSString("Mode"));
    mode_at_load = mode && *mode ? std::string((*mode)->AsString().view()) : "(none)";
    handle_filter_at_load = filterHandle.filter;
  }
  void LoadState(Serialize&) override {}
  void SaveState(Serialize&) override {}
  void ResetState() override {}
  PluginType GetType() const override { return 0; }
  void ProcessAccess(AccessFormatPlugin&) override {}
  void OutputHTML(std::ostream&, Settings&) override {}
  void GetFullName(Settings&, String& full_name, int number) override {
    full_name = String::IntToStr(number);
    full_name.cat(pluginName);
    full_name.cat(filterHandle.ToParamStr());
  }

  Settings* loaded = nullptr;
  std::string mode_at_load;
  Filter* handle_filter_at_load = nullptr;
};
int FakePage::next_error = 0;
int FakePage::alive = 0;

template <const char* kName>
Plugin* CreatePage() {
  int error = 0;
  Plugin* p = new FakePage(kName, error);
  if (error != 0) {
    delete p;
    return nullptr;
  }
  return p;
}

// A plug-in that is not a page plug-in: it has no filter handle.
class FakeRaw : public Plugin {
 public:
  FakeRaw() : Plugin(String("FakeRaw")) {}
  void LoadState(Serialize&) override {}
  void SaveState(Serialize&) override {}
  void ResetState() override {}
  PluginType GetType() const override { return 1; }
  void ProcessAccess(AccessFormatPlugin&) override {}
  void OutputHTML(std::ostream&, Settings&) override {}
  void GetFullName(Settings&, String& full_name, int number) override {
    full_name = String::IntToStr(number);
    full_name.cat("raw");
  }
};
Plugin* CreateRaw() { return new FakeRaw(); }

constexpr char kAlpha[] = "Alpha";
constexpr char kBeta[] = "Beta";

bool RegisterFakes() {
  PluginDesc(&CreatePage<kAlpha>, kAlpha, 0, 7, nullptr, -1).RegisterPlugin();
  PluginDesc(&CreatePage<kBeta>, kBeta, 0, 3, nullptr, -1).RegisterPlugin();
  PluginDesc(&CreateRaw, "FakeRaw", 1, 1, nullptr, -1).RegisterPlugin();
  return true;
}
const bool kRegistered = RegisterFakes();

// A record of a URL and a status.
test_host::TestAccess Record(const char* url, const char* status) {
  test_host::TestAccess record;
  record.SetURL(String(url)).SetField(AccessFormatPlugin::kStatus, String(status));
  return record;
}

// Builds from config text and --set arguments; the test fails on a bad one.
class InstancesTest : public ::testing::Test {
 protected:
  InstancesTest() : context_(String("images")) {}

  bool Build(const char* config_text, std::vector<std::string> set_args,
             const char* plugins = nullptr) {
    EXPECT_TRUE(kRegistered);
    Config config;
    EXPECT_TRUE(ParseConfig(config_text, "t.conf", &config, &error_)) << error_;
    std::vector<SetOption> sets;
    for (const std::string& arg : set_args) {
      SetOption set;
      EXPECT_TRUE(ParseSetOption(arg, &set, &error_)) << error_;
      sets.push_back(set);
    }
    return BuildInstances(config, "t.conf", sets, plugins ? plugins : "", plugins != nullptr,
                          &context_, &instances_, &error_);
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& i : instances_) names.push_back(i->name);
    return names;
  }

  static std::string Setting(Instance* instance, const char* key) {
    VTExp** value = instance->settings.Find(CSString(key));
    if (value == nullptr) return "(absent)";
    return *value ? std::string((*value)->AsString().view()) : "(null)";
  }

  static FakePage* Page(Instance* instance) {
    return dynamic_cast<FakePage*>(instance->plugin.get());
  }

  HostContext context_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::string error_;
};

TEST_F(InstancesTest, OneDefaultInstancePerRegisteredPlugin) {
  ASSERT_TRUE(Build("", {})) << error_;
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Beta", "FakeRaw"}));
  for (size_t i = 0; i < instances_.size(); ++i) {
    Instance* instance = instances_[i].get();
    EXPECT_EQ(instance->number, static_cast<int>(i) + 1);
    EXPECT_EQ(instance->desc, PluginRegistry::Find(String(instance->name.c_str())));
    ASSERT_NE(instance->plugin, nullptr);
    EXPECT_EQ(instance->plugin->hostContext, &context_);
    EXPECT_EQ(instance->plugin->dateMode, 0);
    EXPECT_EQ(instance->filter, nullptr);
    EXPECT_TRUE(instance->Accepts(Record("/x", "500")));
  }
  EXPECT_EQ(instances_[0]->full_name, String("1Alpha"));
  EXPECT_EQ(instances_[1]->full_name, String("2Beta"));
  EXPECT_EQ(instances_[2]->full_name, String("3raw"));
  EXPECT_EQ(Page(instances_[0].get())->loaded, &instances_[0]->settings);
  EXPECT_EQ(FindInstance(instances_, "Beta"), instances_[1].get());
  EXPECT_EQ(FindInstance(instances_, "beta"), nullptr);  // instance names keep their case
}

TEST_F(InstancesTest, PluginsOrderThenReportsInFileOrder) {
  const char* config =
      "[report docs]\n"
      "plugin = Alpha\n"
      "filter = url=/docs/*\n"
      "[FakeRaw]\n"  // not in --plugins: no instance, not an error
      "Mode = x\n"
      "[report FakeRaw]\n"  // so its name is free for a further instance
      "plugin = Beta\n"
      "[report errors]\n"
      "plugin = Alpha\n"
      "filter = status=5*\n";
  ASSERT_TRUE(Build(config, {}, " Beta ,Alpha")) << error_;
  EXPECT_EQ(Names(), (std::vector<std::string>{"Beta", "Alpha", "docs", "FakeRaw", "errors"}));
  std::vector<std::string> full;
  for (const auto& i : instances_) full.push_back(std::string(i->full_name.view()));
  EXPECT_EQ(full, (std::vector<std::string>{"1Beta", "2Alpha", "3Alphaurl=/docs/*", "4Beta",
                                            "5Alphastatus=5*"}));
  EXPECT_EQ(instances_[3]->desc->Name(), String("Beta"));
  EXPECT_EQ(Setting(instances_[3].get(), "Mode"),
            "(absent)");  // [FakeRaw] is the plug-in's section
  EXPECT_EQ(FindInstance(instances_, "errors"), instances_[4].get());
  EXPECT_EQ(FindInstance(instances_, "FakeRaw"), instances_[3].get());
  EXPECT_EQ(FindInstance(instances_, "nope"), nullptr);
}

TEST_F(InstancesTest, SettingsPrecedenceAndCaseBlindKeys) {
  const char* config =
      "Mode = global\n"
      "Only = global\n"
      "Both = global\n"
      "[Alpha]\n"
      "mode = section\n"
      "BOTH = section\n"
      "Mine = alpha\n"
      "[report docs]\n"
      "plugin = Alpha\n"
      "Both = docs section\n";
  ASSERT_TRUE(Build(config,
                    {"docs.mode=first", "docs.MODE=docs later", "MODE=every", "Beta.Extra=b"},
                    "Alpha,Beta"))
      << error_;
  Instance* alpha = instances_[0].get();
  Instance* beta = instances_[1].get();
  Instance* docs = instances_[2].get();

  EXPECT_EQ(Setting(alpha, "Mode"), "every");    // --set all beats the section
  EXPECT_EQ(Setting(alpha, "both"), "section");  // the section beats the global line
  EXPECT_EQ(Setting(alpha, "only"), "global");
  EXPECT_EQ(Setting(alpha, "MINE"), "alpha");
  EXPECT_EQ(Setting(alpha, "Extra"), "(absent)");  // set for another instance
  EXPECT_EQ(Setting(beta, "Mine"), "(absent)");    // [Alpha] is not Beta's section
  EXPECT_EQ(Setting(beta, "Extra"), "b");
  EXPECT_EQ(Setting(beta, "Both"), "global");
  EXPECT_EQ(Setting(docs, "Mode"),
            "docs later");  // --set for the instance wins, even over a later --set all
  EXPECT_EQ(Setting(docs, "Both"), "docs section");
  EXPECT_EQ(Setting(docs, "Mine"), "(absent)");       // [Alpha] is the default instance's only
  EXPECT_EQ(Page(docs)->mode_at_load, "docs later");  // filled before LoadSettings

  // One entry per key whatever its spelling; "filter" and "plugin" are no
  // settings. GetFullName may add "Filter" itself (the report plug-ins do).
  EXPECT_EQ(alpha->settings.Count(), 4);  // Mode Only Both Mine
  EXPECT_EQ(docs->settings.Count(), 3);   // Mode Only Both
  EXPECT_EQ(alpha->values.size(), 4u);
}

TEST_F(InstancesTest, FiltersPassOnlyTheirRecordsAndFollowPrecedence) {
  const char* config =
      "filter = status=2*\n"  // every instance's, unless replaced
      "[report docs]\n"
      "plugin = Alpha\n"
      "filter = url=/docs/*, status!=404\n"
      "[report open]\n"
      "plugin = Alpha\n"
      "filter = url=/docs/*\n"
      "[report raw]\n"
      "plugin = FakeRaw\n";
  ASSERT_TRUE(Build(config, {"open.filter=", "raw.Filter=url=*.png"}, "Alpha,Beta")) << error_;
  Instance* alpha = FindInstance(instances_, "Alpha");
  Instance* docs = FindInstance(instances_, "docs");
  Instance* open = FindInstance(instances_, "open");
  Instance* raw = FindInstance(instances_, "raw");
  ASSERT_TRUE(alpha && docs && open && raw);

  struct Case {
    const char* url;
    const char* status;
    bool alpha, docs, raw;
  };
  const Case cases[] = {
      {"/docs/a.html", "200", true, true, false},
      {"/docs/a.html", "404", false, false, false},
      {"/docs/b.png", "304", false, true, true},
      {"/img/b.png", "200", true, false, true},
  };
  for (const Case& c : cases) {
    const test_host::TestAccess record = Record(c.url, c.status);
    EXPECT_EQ(alpha->Accepts(record), c.alpha) << c.url << " " << c.status;
    EXPECT_EQ(docs->Accepts(record), c.docs) << c.url << " " << c.status;
    EXPECT_EQ(raw->Accepts(record), c.raw) << c.url << " " << c.status;
    EXPECT_TRUE(open->Accepts(record));  // an empty --set filter clears it
  }
  EXPECT_EQ(open->filter, nullptr);
  EXPECT_EQ(Page(open)->filterHandle.filter, nullptr);

  // The page plug-in holds the instance's filter, in place before its full name.
  EXPECT_EQ(Page(docs)->filterHandle.filter, docs->filter);
  EXPECT_EQ(docs->full_name, String("3Alphaurl=/docs/*, status!=404"));
  EXPECT_EQ(alpha->full_name, String("1Alphastatus=2*"));
  EXPECT_EQ(raw->full_name, String("5raw"));
  EXPECT_EQ(raw->filter->ToParamStr(), String("url=*.png"));
  EXPECT_EQ(Setting(raw, "filter"), "(absent)");

  // Destroying the instances gives back every reference once (the
  // sanitizer build sees a leak or a double release).
  instances_.clear();
  EXPECT_EQ(FakePage::alive, 0);
}

TEST_F(InstancesTest, ErrorsNameWhatIsAtFault) {
  struct Case {
    const char* config;
    std::vector<std::string> sets;
    const char* plugins;  // null: not given
    const char* error;
  };
  const Case cases[] = {
      {"", {}, "Alpha,Nope", "--plugins: unknown plug-in Nope"},
      {"", {}, "alpha", "--plugins: unknown plug-in alpha"},
      {"", {}, "Alpha,Beta,Alpha", "--plugins: Alpha is named twice"},
      {"A = 1\n[Nope]\nB = 2\n", {}, nullptr, "t.conf:2: unknown plug-in Nope"},
      {"[Nope]\n", {}, "Alpha", "t.conf:1: unknown plug-in Nope"},
      {"\n[report d]\nplugin = Nope\n", {}, nullptr, "t.conf:2: unknown plug-in Nope"},
      {"[report Beta]\nplugin = Alpha\n",
       {},
       nullptr,
       "t.conf:1: instance name Beta is taken by the default instance of plug-in Beta"},
      {"[report Alpha]\nplugin = Alpha\n",
       {},
       "Alpha",
       "t.conf:1: instance name Alpha is taken by the default instance of plug-in Alpha"},
      {"", {"nope.Mode=1"}, nullptr, "--set nope.Mode=1: no instance named nope"},
      {"", {"Beta.Mode=1"}, "Alpha", "--set Beta.Mode=1: no instance named Beta"},
      {"",
       {"Filter=path=/x"},
       nullptr,
       "--set Filter=path=/x: filter path=/x: unknown field 'path' (known: host user url status "
       "referrer agent method vhost)"},
      {"[report d]\nplugin = Alpha\n",
       {"d.filter=url"},
       nullptr,
       "--set d.filter=url: filter url: term 'url' is not FIELD=GLOB or FIELD!=GLOB"},
  };
  for (const Case& c : cases) {
    instances_.clear();
    ASSERT_TRUE(Build("", {}, "Beta")) << error_;
    EXPECT_FALSE(Build(c.config, c.sets, c.plugins)) << c.error;
    EXPECT_EQ(error_, c.error);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Beta"}));  // *out as it was
  }
  EXPECT_EQ(FakePage::alive, 1);  // nothing half-made is left behind
}

TEST_F(InstancesTest, BadFilterFromTheFileNamesItsSection) {
  // ParseConfig refuses these already; a config made otherwise still gets
  // a message naming where the text came from.
  Config config;
  config.global.emplace_back("filter", "bogus");
  EXPECT_FALSE(
      BuildInstances(config, "t.conf", {}, "Alpha", true, &context_, &instances_, &error_));
  EXPECT_EQ(error_, "t.conf: filter bogus: term 'bogus' is not FIELD=GLOB or FIELD!=GLOB");

  config.global.clear();
  InstanceSection section;
  section.name = section.plugin = "Alpha";
  section.filter = "x=1";
  section.has_filter = true;
  section.line = 9;
  config.sections.push_back(section);
  EXPECT_FALSE(
      BuildInstances(config, "t.conf", {}, "Alpha", true, &context_, &instances_, &error_));
  EXPECT_EQ(error_,
            "t.conf:9: filter x=1: unknown field 'x' (known: host user url status referrer agent "
            "method vhost)");
}

TEST_F(InstancesTest, APluginThatFailsToStartIsAnError) {
  FakePage::next_error = 3;
  EXPECT_FALSE(Build("", {}, "Beta"));
  EXPECT_EQ(error_, "plug-in Beta could not be created for instance Beta");
  EXPECT_FALSE(Build("\n[report d]\nplugin = Alpha\n", {}, ""));
  EXPECT_EQ(error_, "t.conf:2: plug-in Alpha could not be created for instance d");
  FakePage::next_error = 0;
  EXPECT_EQ(FakePage::alive, 0);
  EXPECT_TRUE(instances_.empty());

  // An empty --plugins leaves only the further instances.
  ASSERT_TRUE(Build("[report d]\nplugin = Alpha\n", {}, " , ")) << error_;
  EXPECT_EQ(Names(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(instances_[0]->number, 1);
}

}  // namespace
