/*
 * Reads settings without inserting absent keys, and checks truth words.
 */
#include "frame/settings.h"

#include <strings.h>

const VTExp* GuardedSetting(Settings& settings, const char* key) {
  CSString k(key);
  if (!settings.Find(k)) return nullptr;
  return settings[k];
}

bool IsTruthText(std::string_view text, std::string* takes) {
  static const char* const kWords[] = {"1", "true", "yes", "on", "0", "false", "no", "off"};
  if (text.empty()) return true;
  for (const char* word : kWords) {
    // Equal length is required because strncasecmp compares only text.size() characters: "ye"
    // would otherwise pass as "yes".
    if (text.size() == std::char_traits<char>::length(word) &&
        strncasecmp(text.data(), word, text.size()) == 0)
      return true;
  }
  *takes = "yes or no (also true, false, on, off, 1, 0)";
  return false;
}
