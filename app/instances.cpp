#include "app/instances.h"

#include <string_view>
#include <utility>

#include "app/record_filter.h"
#include "app/text_util.h"

namespace {

using text::EqualsNoCase;

std::string SetArg(const SetOption& set) {
  std::string arg = set.instance.empty() ? std::string() : set.instance + ".";
  return arg + set.key + "=" + set.value;
}

// One instance to be made, before anything is created.
struct Plan {
  std::string name;
  const PluginDesc* desc;
  const InstanceSection* section;  // null: a default instance without one
};

// The settings of one instance as they accumulate, later winning, with
// keys compared as the settings table compares them; the filter text and
// where it came from kept apart.
class Merged {
 public:
  void Put(const std::string& key, const std::string& value, const std::string& where) {
    if (EqualsNoCase(key, "filter")) {
      filter = value;
      filter_where = where;
      return;
    }
    for (auto& kv : settings) {
      if (EqualsNoCase(kv.first, key)) {
        kv = {key, value};
        return;
      }
    }
    settings.emplace_back(key, value);
  }

  SettingList settings;
  std::string filter;        // empty: no filter
  std::string filter_where;  // "FILE:LINE: ", "FILE: " or "--set ARG: "
};

std::string Where(const std::string& file, int line) {
  return file + ":" + std::to_string(line) + ": ";
}

// Makes the instance of `plan`; null with *error set.
std::unique_ptr<Instance> Make(const Plan& plan, int number, const Config& config,
                               const std::string& config_file, const std::vector<SetOption>& sets,
                               HostContext* context, std::string* error) {
  Merged merged;
  for (const auto& kv : config.global) merged.Put(kv.first, kv.second, config_file + ": ");
  if (plan.section) {
    std::string at = Where(config_file, plan.section->line);
    for (const auto& kv : plan.section->settings) merged.Put(kv.first, kv.second, at);
    if (plan.section->has_filter) merged.Put("filter", plan.section->filter, at);
  }
  for (const SetOption& set : sets) {
    if (set.instance.empty()) merged.Put(set.key, set.value, "--set " + SetArg(set) + ": ");
  }
  for (const SetOption& set : sets) {
    if (set.instance == plan.name) merged.Put(set.key, set.value, "--set " + SetArg(set) + ": ");
  }

  RecordFilter* filter = nullptr;
  if (!merged.filter.empty()) {
    std::string why;
    filter = RecordFilter::Compile(merged.filter, &why);
    if (filter == nullptr) {
      *error = merged.filter_where + why;
      return nullptr;
    }
  }

  auto instance = std::make_unique<Instance>();
  instance->name = plan.name;
  instance->desc = plan.desc;
  instance->number = number;
  instance->filter = filter;  // the instance now holds the reference
  PluginDesc::CreateFunction create = plan.desc->Create();
  instance->plugin.reset(create ? create() : nullptr);
  if (!instance->plugin) {
    std::string at = plan.section ? Where(config_file, plan.section->line) : std::string();
    *error = at + "plug-in " + std::string(plan.desc->Name().view()) +
             " could not be created for instance " + plan.name;
    return nullptr;
  }
  Plugin* plugin = instance->plugin.get();
  plugin->hostContext = context;
  plugin->dateMode = 0;
  for (const auto& kv : merged.settings) {
    instance->values.push_back(std::make_unique<TextValue>(String(std::string_view(kv.second))));
    instance->settings.Set(CSString(std::string_view(kv.first)), instance->values.back().get());
  }
  plugin->LoadSettings(&instance->settings);
  ReportAbout about;
  plugin->Describe(instance->settings, about);
  instance->keys = std::move(about.settings);
  if (filter) {
    if (PagePlugin* page = dynamic_cast<PagePlugin*>(plugin)) {
      filter->AddRef();
      page->filterHandle.Reset(filter);
    }
  }
  plugin->GetFullName(instance->settings, instance->full_name, number);
  return instance;
}

}  // namespace

Instance::Instance() : settings(&CSString::Hash) {}

Instance::~Instance() {
  plugin.reset();  // first: it may hold its own reference to the filter
  if (filter) filter->DeleteRef();
  filter = nullptr;
}

bool BuildInstances(const Config& config, const std::string& config_file,
                    const std::vector<SetOption>& sets, const std::string& plugins,
                    bool plugins_given, HostContext* context,
                    std::vector<std::unique_ptr<Instance>>* out, std::string* error) {
  // The default instances: --plugins, or every registered plug-in once.
  std::vector<Plan> plans;
  auto find_plan = [&plans](std::string_view name) -> const Plan* {
    for (const Plan& p : plans) {
      if (p.name == name) return &p;
    }
    return nullptr;
  };
  if (plugins_given) {
    for (std::string_view name : text::SplitCommas(plugins)) {
      if (name.empty()) continue;
      const PluginDesc* desc = PluginRegistry::Find(String(name));
      if (desc == nullptr) {
        *error = "--plugins: unknown plug-in " + std::string(name);
        return false;
      }
      if (find_plan(name)) {
        *error = "--plugins: " + std::string(name) + " is named twice";
        return false;
      }
      plans.push_back(Plan{std::string(name), desc, nullptr});
    }
  } else {
    for (const PluginDesc& desc : PluginRegistry::All()) {
      std::string name(desc.Name().view());
      if (find_plan(name)) continue;  // a second descriptor of one name: the first is used
      plans.push_back(Plan{name, PluginRegistry::Find(desc.Name()), nullptr});
    }
  }

  // The config's sections: settings of default instances, further instances.
  for (const InstanceSection& section : config.sections) {
    std::string at = Where(config_file, section.line);
    const PluginDesc* desc = PluginRegistry::Find(String(std::string_view(section.plugin)));
    if (desc == nullptr) {
      *error = at + "unknown plug-in " + section.plugin;
      return false;
    }
    if (section.is_default) {
      for (Plan& p : plans) {
        if (p.section == nullptr && p.name == section.name) p.section = &section;
      }
      continue;  // a plug-in left out of --plugins has no instance
    }
    if (const Plan* taken = find_plan(section.name)) {
      *error =
          at + "instance name " + section.name + " is taken" +
          (taken->section && !taken->section->is_default
               ? " by [report " + section.name + "] at line " + std::to_string(taken->section->line)
               : " by the default instance of plug-in " + section.name);
      return false;
    }
    plans.push_back(Plan{section.name, desc, &section});
  }

  for (const SetOption& set : sets) {
    if (!set.instance.empty() && find_plan(set.instance) == nullptr) {
      *error = "--set " + SetArg(set) + ": no instance named " + set.instance;
      return false;
    }
  }

  std::vector<std::unique_ptr<Instance>> made;
  for (size_t i = 0; i < plans.size(); ++i) {
    std::unique_ptr<Instance> instance =
        Make(plans[i], static_cast<int>(i) + 1, config, config_file, sets, context, error);
    if (!instance) return false;
    made.push_back(std::move(instance));
  }
  *out = std::move(made);
  return true;
}

Instance* FindInstance(const std::vector<std::unique_ptr<Instance>>& instances,
                       const std::string& name) {
  for (const auto& instance : instances) {
    if (instance->name == name) return instance.get();
  }
  // Default instances carry their plug-in's name, so the search above has
  // already found the default instance of a plug-in named `name`.
  return nullptr;
}
