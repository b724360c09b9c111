/*
 * Default plug-in behaviour for making names usable as file names, merging states and naming page
 * plug-ins.
 */
#include "host/plugin.h"

#include <string>

int Plugin::ValidateName(String& name) {
  std::string out;
  bool changed = false;
  for (char c : name.view()) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    out.push_back(ok ? c : '_');
    changed |= !ok;
  }
  // Tested after the replacement: an empty name becomes "_", and ".a b" becomes "_.a_b", so no
  // result starts with a dot.
  if (out.empty() || out[0] == '.') {
    out.insert(out.begin(), '_');
    changed = true;
  }
  if (changed) name = String(out);
  return changed ? 1 : 0;
}

size_t Plugin::MergeStates(std::vector<Serialize>&, Serialize&) { return 0; }

String PagePlugin::GetPluginFullName() const {
  String s(pluginName);
  s.cat(" page");
  return s;
}

int PagePlugin::ValidateName(String& name) { return Plugin::ValidateName(name); }
