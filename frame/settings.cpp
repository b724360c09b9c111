#include "frame/settings.h"

const VTExp* GuardedSetting(Settings& settings, const char* key) {
  CSString k(key);
  if (!settings.Find(k)) return nullptr;
  return settings[k];
}
