/*
 * Turns the config file's global lines, its report sections and the --set options into one flat
 * list, each entry carrying its source text and the reports it applies to, then tests each entry
 * against the key tables of those reports. The first unusable value ends the check with an error,
 * while unknown keys only add warnings. Key names compare without regard to case throughout. The
 * list holds plain pointers into the instances, so these must outlive the call.
 */
#include "app/setting_check.h"

#include <string_view>

#include "app/text_util.h"

namespace {

using text::EqualsNoCase;

// One setting as given, and the reports it is given to.
struct Given {
  std::string where;
  std::string key, value;
  // Empty when --set names a report that does not exist; CheckSettings passes over such an entry.
  std::vector<const Instance*> to;
  bool in_report_section = false;  // where `plugin` is a key too
};

// The keys the host reads itself.
bool IsHostKey(std::string_view key) {
  return EqualsNoCase(key, "filter") || EqualsNoCase(key, "plugin");
}

const SettingKey* FindKey(const Instance& inst, std::string_view key) {
  for (const SettingKey& k : inst.keys) {
    if (EqualsNoCase(k.name, key)) return &k;
  }
  return nullptr;
}

// The keys of the reports `to`, the host's first, each once.
std::string KeyList(const std::vector<const Instance*>& to, bool with_plugin) {
  std::vector<std::string> names = {"filter"};
  if (with_plugin) names.push_back("plugin");
  for (const Instance* inst : to) {
    for (const SettingKey& k : inst->keys) {
      // The names gathered so far include the host's, so a plug-in key spelled "Filter" is not
      // listed again, and of two spellings the first stays.
      bool seen = false;
      for (const std::string& n : names) seen = seen || EqualsNoCase(n, k.name);
      if (!seen) names.push_back(k.name);
    }
  }
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// An instance "site" of plug-in "pages" gives "report site (pages)"; one named like its plug-in
// gives just "report pages".
std::string ReportName(const Instance& inst) {
  const std::string plugin(inst.desc->Name().view());
  return "report " + inst.name + (inst.name == plugin ? "" : " (" + plugin + ")");
}

// The order is globals, sections, then --set options, which decides the bad value reported first.
// A key given twice stays as two entries, each checked on its own.
std::vector<Given> AllGiven(const Config& config, const std::string& file,
                            const std::vector<SetOption>& sets,
                            const std::vector<std::unique_ptr<Instance>>& instances) {
  std::vector<const Instance*> all;
  for (const auto& inst : instances) all.push_back(inst.get());
  auto at = [&file](const std::vector<int>& lines, size_t i) {
    // A setting without a recorded line shows "?" instead of reading past the end of the line
    // list.
    return file + ":" + (i < lines.size() ? std::to_string(lines[i]) : std::string("?"));
  };
  std::vector<Given> given;
  for (size_t i = 0; i < config.global.size(); ++i)
    given.push_back(
        {at(config.global_lines, i), config.global[i].first, config.global[i].second, all});
  for (const InstanceSection& section : config.sections) {
    const Instance* inst = FindInstance(instances, section.name);
    // A plug-in's section when --plugins leaves the plug-in out: no report.
    if (inst == nullptr || inst->desc->Name().view() != section.plugin) continue;
    for (size_t i = 0; i < section.settings.size(); ++i)
      given.push_back({at(section.setting_lines, i),
                       section.settings[i].first,
                       section.settings[i].second,
                       {inst},
                       !section.is_default});
  }
  for (const SetOption& set : sets) {
    Given g{"--set " + (set.instance.empty() ? "" : set.instance + ".") + set.key + "=" + set.value,
            set.key, set.value, all};
    if (!set.instance.empty()) {
      const Instance* inst = FindInstance(instances, set.instance);
      g.to = inst ? std::vector<const Instance*>{inst} : std::vector<const Instance*>{};
    }
    given.push_back(std::move(g));
  }
  return given;
}

}  // namespace

bool CheckSettings(const Config& config, const std::string& config_file,
                   const std::vector<SetOption>& sets,
                   const std::vector<std::unique_ptr<Instance>>& instances,
                   std::vector<std::string>* warnings, std::string* error) {
  for (const Given& g : AllGiven(config, config_file, sets, instances)) {
    if (IsHostKey(g.key) || g.to.empty()) continue;
    bool read = false;
    for (const Instance* inst : g.to) {
      const SettingKey* key = inst->keys.empty() ? nullptr : FindKey(*inst, g.key);
      // One report that reads the key, or that declares no keys, is enough to prevent the warning.
      // The loop still goes on, since a global value must suit each report that checks it.
      read = read || inst->keys.empty() || key != nullptr;
      std::string takes;
      if (key && key->check && !key->check(g.value, &takes)) {
        *error = g.where + ": " + ReportName(*inst) + " cannot use " + g.key + "=" + g.value +
                 ": it takes " + takes;
        // Warnings already added for earlier entries stay in the list.
        return false;
      }
    }
    if (read) continue;
    warnings->push_back(g.where + ": unknown setting " + g.key +
                        (g.to.size() == 1 ? " for " + ReportName(*g.to[0]) + ", whose settings are "
                                          : "; the reports' settings are ") +
                        KeyList(g.to, g.in_report_section));
  }
  return true;
}
