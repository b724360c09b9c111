/*
 * Builds plug-in descriptors and keeps copies in one process-wide vector, which RegisterPlugin
 * appends to and Find searches from the front.
 */
#include "host/plugin_desc.h"

#include <dlfcn.h>

PluginDesc::PluginDesc(CreateFunction create, const char* name, Plugin::PluginType type,
                       int version, CreateFromDataFunction create_from_data, int last)
    : create_(create),
      create_from_data_(create_from_data),
      last_(last),
      reserved_(nullptr),
      name_(name),
      type_(static_cast<unsigned char>(type)),
      version_(version) {
  Dl_info info;
  // With a null create or a failed lookup, module_ keeps its empty name.
  if (create && dladdr(reinterpret_cast<void*>(create), &info) && info.dli_fname) {
    module_ = MSFilename(String(info.dli_fname));
  }
}

void PluginDesc::RegisterPlugin() const { PluginRegistry::Mutable().push_back(*this); }

std::ostream& PluginDesc::print(std::ostream& out) const {
  return out << name_ << " " << version_ << " " << static_cast<int>(type_);
}

std::vector<PluginDesc>& PluginRegistry::Mutable() {
  // Constructed on first use, so descriptors can register during static initialisation in whatever
  // order modules run.
  static std::vector<PluginDesc> registry;
  return registry;
}

const std::vector<PluginDesc>& PluginRegistry::All() { return Mutable(); }

const PluginDesc* PluginRegistry::Find(const String& name) {
  for (const PluginDesc& d : Mutable()) {
    // Points into the vector, so a later registration can invalidate it.
    if (d.Name().Compare(name) == 0) return &d;
  }
  return nullptr;
}
