#include "frame/plugin_state.h"

#include <cstdint>
#include <iostream>

namespace {

constexpr unsigned char kTagVersion = 0;

}  // namespace

void WriteStateVersion(Serialize& s, int version) {
  s.WriteFixed32(kTagVersion, static_cast<uint32_t>(version));
}

int ReadStateVersion(Serialize& s) { return static_cast<int32_t>(s.ReadFixed32(kTagVersion)); }

size_t MergeInTurn(Plugin& plugin, std::vector<Serialize>& states, Serialize& out,
                   const std::function<bool(Serialize&)>& merge_one) {
  plugin.ResetState();
  for (size_t i = 0; i < states.size(); ++i) {
    if (!merge_one(states[i])) return i;
  }
  plugin.SaveState(out);
  plugin.ResetState();
  return states.size();
}

void SayStateVersionUnreadable(const String& plugin_name) {
  // Byte for byte as the host's earlier plug-ins print it, "Reseting" and
  // the two spaces too: scripts match this text. Do not correct it.
  std::cout << "Serialized " << plugin_name << " Page plugin is of a version that cannot "
            << "be deserialized\nwith this version of the plugin.  Reseting state.\n";
}
