// PluginDesc: how a plug-in module tells the host what it offers. A module's
// static initialisation builds one descriptor per plug-in and calls
// RegisterPlugin, which copies it into the registry; the registry lists the
// descriptors in registration order for as long as the process runs.
// MSFilename holds the file name of the module a descriptor came from.
#ifndef BREAKOUT_HOST_PLUGIN_DESC_H_
#define BREAKOUT_HOST_PLUGIN_DESC_H_

#include <cstdint>
#include <ostream>
#include <vector>

#include "containers/object.h"
#include "host/plugin.h"
#include "host/string.h"

class MSFilename : public Object {
 public:
  MSFilename() = default;
  explicit MSFilename(const String& name) : name_(name) {}
  const String& Name() const { return name_; }
  int Compare(const Object& other) const override {
    return name_.Compare(static_cast<const MSFilename&>(other).name_);
  }
  std::ostream& print(std::ostream& out) const override { return out << name_; }

 private:
  String name_;
};

class PluginDesc : public Object {
 public:
  typedef Plugin* (*CreateFunction)();
  typedef Plugin* (*CreateFromDataFunction)(void*);

  PluginDesc(CreateFunction create, const char* name, Plugin::PluginType type, int version,
             CreateFromDataFunction create_from_data, int last);

  // Copies this descriptor into the registry.
  void RegisterPlugin() const;

  CreateFunction Create() const { return create_; }
  CreateFromDataFunction CreateFromData() const { return create_from_data_; }
  const String& Name() const { return name_; }
  Plugin::PluginType Type() const { return type_; }
  int Version() const { return version_; }
  int Last() const { return static_cast<int>(last_); }
  const MSFilename& Module() const { return module_; }

  int Compare(const Object& other) const override {
    return name_.Compare(static_cast<const PluginDesc&>(other).name_);
  }
  std::ostream& print(std::ostream& out) const override;

 private:
  CreateFunction create_;
  CreateFromDataFunction create_from_data_;
  intptr_t last_;
  [[maybe_unused]] void* reserved_;
  MSFilename module_;
  String name_;
  unsigned char type_;
  int version_;
};

class PluginRegistry {
 public:
  // Every registered descriptor, in registration order.
  static const std::vector<PluginDesc>& All();
  // The first descriptor of that name, or null.
  static const PluginDesc* Find(const String& name);

 private:
  friend class PluginDesc;
  static std::vector<PluginDesc>& Mutable();
};

#endif  // BREAKOUT_HOST_PLUGIN_DESC_H_
