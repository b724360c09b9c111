// Registers the module's report plug-ins with the host while the module is
// loaded (static initialisation, in the order of the blocks below). Each
// block builds one descriptor on the stack and hands it to the host, which
// keeps its own copy. Nothing is unregistered.
#include "detailed_breakout.h"
#include "frame/plugin_template.h"
#include "host/plugin_desc.h"
#include "path_breakout.h"

namespace {

// Registers page plug-in P: type 0, its state version, last argument -1.
template <class P>
bool RegisterPagePlugin() {
  typedef PluginTemplate<PagePlugin, P> Frame;
  PluginDesc desc(&Frame::CreateInstance, P::GetPluginName(), 0, P::GetCurrentVersion(),
                  &Frame::CreateInstanceData, -1);
  desc.RegisterPlugin();
  return true;
}

// PathBreakout, state version 100.
const bool kPathBreakoutRegistered = RegisterPagePlugin<PathBreakout>();

// DetailedBreakout, state version 101; registered after PathBreakout.
const bool kDetailedBreakoutRegistered = RegisterPagePlugin<DetailedBreakout>();

}  // namespace
