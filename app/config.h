// Config: the settings and report instances of a run, from the config file
// (-c) and the --set options. Parsing only: nothing here knows the plug-ins.
//
// The file has one "KEY = VALUE" a line (blanks around '=' and at the ends
// dropped); '#' as the first non-blank character starts a comment; blank
// lines are ignored. "[NAME]" opens the section of the default instance of
// the plug-in NAME; "[report NAME]" opens the section of a further instance
// named NAME, whose "plugin = P" names its plug-in. "filter = ..." in a
// section is that instance's filter text. Settings before any section apply
// to every instance.
#ifndef BREAKOUT_APP_CONFIG_H_
#define BREAKOUT_APP_CONFIG_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/status.h"

typedef std::vector<std::pair<std::string, std::string>> SettingList;  // in order

struct InstanceSection {
  std::string name;        // [NAME]: the plug-in's name; [report NAME]: NAME
  bool is_default = true;  // [NAME] (true) or [report NAME] (false)
  std::string plugin;      // [NAME]: NAME; [report NAME]: its "plugin" line
  std::string filter;      // the "filter" line's text as written; empty: none
  bool has_filter = false;
  SettingList settings;            // every other line of the section
  std::vector<int> setting_lines;  // the line of each of `settings`
  int line = 0;                    // the line of the section's header, for messages
};

struct Config {
  SettingList global;                     // lines before any section
  std::vector<int> global_lines;          // the line of each of `global`
  std::vector<InstanceSection> sections;  // in file order; one per name
};

// Parses the text of a config file. On failure false, *out unchanged, and
// one line "FILE:LINE: what is wrong" in *error (file_name as given): a line
// that is neither a comment, a section header nor KEY = VALUE, an empty key,
// a header that is malformed or names an instance twice, a [report NAME]
// without a plugin line, "plugin" in a default section or outside a section.
bool ParseConfig(std::string_view text, const std::string& file_name, Config* out,
                 std::string* error);

// Reads and parses the file at `path`. A file that is missing, not a
// regular file or cannot be read is an input/output failure; one that is
// too large or does not parse is a usage error. Either names the file.
Status LoadConfig(const std::string& path, Config* out);
// The same, with only the message.
inline bool LoadConfig(const std::string& path, Config* out, std::string* error) {
  return Succeeded(LoadConfig(path, out), error);
}

// One --set argument: "[INSTANCE.]KEY=VALUE". The instance is what stands
// before the last '.' ahead of the '='; empty instance: every instance.
struct SetOption {
  std::string instance;
  std::string key;
  std::string value;
};

// False with "--set ARG: what is wrong" in *error when there is no '=' or
// the key is empty.
bool ParseSetOption(std::string_view arg, SetOption* out, std::string* error);

#endif  // BREAKOUT_APP_CONFIG_H_
