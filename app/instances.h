// Instances: the report instances of a run, made from the registered
// descriptors, the config and the --set options.
//
// By default there is one instance per registered plug-in, named after it
// (or one per plug-in of --plugins, in that list's order); a [NAME] section
// of the config gives its settings. Each [report NAME] section adds an
// instance after the default ones, in file order. Instances are numbered
// from 1 in that order; the number goes to GetFullName. Settings apply in
// this order, later winning: the config's global lines, the section's
// lines, --set without an instance, --set for this instance.
#ifndef BREAKOUT_APP_INSTANCES_H_
#define BREAKOUT_APP_INSTANCES_H_

#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "host/plugin.h"
#include "host/plugin_desc.h"
#include "host/vtexp.h"

struct Instance {
  Instance();
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  std::string name;  // unique within a run
  const PluginDesc* desc = nullptr;
  int number = 0;                              // 1-based
  std::unique_ptr<Plugin> plugin;              // created through desc->Create()
  Settings settings;                           // case-blind keys; owns its values
  Filter* filter = nullptr;                    // null: every record (one reference held)
  String full_name;                            // from GetFullName once settings are loaded
  std::vector<std::unique_ptr<VTExp>> values;  // the settings' values
  std::vector<SettingKey> keys;                // the settings its plug-in reads; empty: not told

  bool Accepts(const AccessFormatPlugin& record) const {
    return filter == nullptr || filter->Accepts(record);
  }
};

// Builds the instances: creates each plug-in through its descriptor, sets
// its hostContext and dateMode 0, fills its settings, calls LoadSettings,
// compiles its filter (setting the plug-in's filterHandle when it is a page
// plug-in) and computes full_name. False with one line in *error naming
// what is at fault: an unknown plug-in in --plugins ("--plugins: unknown
// plug-in X") or in a section ("FILE:LINE: unknown plug-in X"), a bad
// filter, a --set for an instance that does not exist, a plug-in whose
// constructor reports an error.
bool BuildInstances(const Config& config, const std::string& config_file,
                    const std::vector<SetOption>& sets, const std::string& plugins,
                    bool plugins_given, HostContext* context,
                    std::vector<std::unique_ptr<Instance>>* out, std::string* error);

// The instance named `name`, or else the default instance of the plug-in
// named `name`; null when there is none.
Instance* FindInstance(const std::vector<std::unique_ptr<Instance>>& instances,
                       const std::string& name);

#endif  // BREAKOUT_APP_INSTANCES_H_
