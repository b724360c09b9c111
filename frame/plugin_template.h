// PluginTemplate<Base, Derived>: the class frame every report plug-in sits
// in. It gives the plug-in its type (0) and the two factories that the
// plug-in's descriptor hands to the host: CreateInstance builds a new,
// reset instance or returns null when the constructor reports an error
// through its int& out-parameter; creation from data is not supported.
#ifndef BREAKOUT_FRAME_PLUGIN_TEMPLATE_H_
#define BREAKOUT_FRAME_PLUGIN_TEMPLATE_H_

#include "host/plugin.h"
#include "host/string.h"

template <class Base, class Derived>
class PluginTemplate : public Base {
 public:
  explicit PluginTemplate(const String& name) : Base(name) {}
  ~PluginTemplate() override = default;

  Plugin::PluginType GetType() const override { return 0; }

  // A new instance owned by the caller, or null when its constructor stored
  // a non-zero error (the half-made instance is destroyed first).
  static Plugin* CreateInstance() {
    int error = 0;
    Plugin* instance = new Derived(error);
    if (error != 0) {
      delete instance;
      return nullptr;
    }
    return instance;
  }

  // Always null: no plug-in of this library is created from data.
  static Plugin* CreateInstanceData(void* /*data*/) { return nullptr; }
};

#endif  // BREAKOUT_FRAME_PLUGIN_TEMPLATE_H_
