/*
 * Turns the command line into an Options value, or into one error message and false. ParseOptions
 * walks the arguments from left to right, looks each option up in kSpecs, settles its value and
 * hands both to Apply, which checks the value and stores it. Arguments that are not options are
 * collected as logs in the order given. Options are stored as they are read, so after a failure
 * the Options value still holds what came before the bad argument.
 */
#include "app/options.h"

#include <cstring>

namespace {

// A short_name of 0 means that the option has only its long form. takes_value decides whether
// ParseOptions looks for a value or refuses one.
struct OptionInfo {
  const char* long_name;
  char short_name;
  bool takes_value;
};

// Apply picks the field by comparing long_name again, so a new entry needs a branch there too;
// without one the option would be accepted and change nothing.
const OptionInfo kSpecs[] = {
    {"output", 'o', true},         {"print", 0, true},
    {"state", 's', true},          {"log-format", 0, true},
    {"config", 'c', true},         {"set", 0, true},
    {"plugins", 0, true},          {"plugin-dir", 0, true},
    {"list-plugins", 0, false},    {"keep-query", 0, false},
    {"progress", 0, false},        {"no-progress", 0, false},
    {"quiet", 'q', false},         {"help", 'h', false},
    {"version", 0, false},         {"no-wait", 0, false},
    {"trust-forwarded", 0, false}, {"range", 0, true},
};

// A byte offset: decimal digits only, no sign, no overflow.
bool ParseOffset(const std::string& text, uint64_t* out) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which is below 2^64, so the loop
  // cannot overflow. Leading zeros count towards the limit.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

// Splits at the first colon: "100:250" gives 100 and 250, while "1:2:3" fails because "2:3" is not
// all digits. Equal bounds pass. The bounds are written while parsing, so they may have changed
// even when this returns false; has_range is set only on success.
bool ParseRange(const std::string& value, Options* o, std::string* error) {
  const size_t colon = value.find(':');
  if (colon == std::string::npos || !ParseOffset(value.substr(0, colon), &o->range_begin) ||
      !ParseOffset(value.substr(colon + 1), &o->range_end) || o->range_begin > o->range_end) {
    *error = "option --range needs START:END, byte offsets with START <= END, not '" + value + "'";
    return false;
  }
  o->has_range = true;
  return true;
}

// Stores one option whose form ParseOptions has already checked. A repeated option replaces the
// earlier value, except --set, whose values are collected in order. --progress and --no-progress
// write the same field, so the later one wins.
bool Apply(const OptionInfo& s, const std::string& value, Options* o, std::string* error) {
  std::string name = s.long_name;
  // Catches both "--state=" and an empty separate argument; an empty --set passes through to the
  // list.
  if (s.takes_value && value.empty() && name != "set") {
    *error = "option --" + name + " needs a non-empty value";
    return false;
  }
  if (name == "output" && value == "-") {
    // Not a directory named "-": a report is a directory of pages.
    *error =
        "option --output: '-' is not a report directory (--print NAME writes one report to "
        "standard output)";
    return false;
  }
  if (name == "output") {
    o->output_dir = value;
    // Tells an explicit "-o report" apart from the default of the same name.
    o->output_given = true;
  } else if (name == "print")
    o->print_name = value;
  else if (name == "state")
    o->state_file = value;
  else if (name == "range")
    return ParseRange(value, o, error);
  else if (name == "log-format")
    o->log_format = value;
  else if (name == "config")
    o->config_file = value;
  else if (name == "set")
    o->sets.push_back(value);
  else if (name == "plugins") {
    o->plugins = value;
    o->plugins_given = true;
  } else if (name == "plugin-dir")
    o->plugin_dir = value;
  else if (name == "list-plugins")
    o->list_plugins = true;
  else if (name == "keep-query")
    o->keep_query = true;
  else if (name == "trust-forwarded")
    o->trust_forwarded = true;
  else if (name == "progress")
    o->progress = 1;
  else if (name == "no-progress")
    o->progress = 0;
  else if (name == "quiet")
    o->quiet = true;
  else if (name == "help")
    o->help = true;
  else if (name == "version")
    o->version = true;
  else if (name == "no-wait")
    o->no_wait = true;
  return true;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* o, std::string* error) {
  bool only_logs = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" must be taken as a log before the tests for options below see its dash.
    if (only_logs || arg == "-" || arg.empty() || arg[0] != '-') {
      o->logs.push_back(arg);
      continue;
    }
    // Everything after the first "--" is a log, even when it starts with a dash; a second "--" is
    // then itself a log name.
    if (arg == "--") {
      only_logs = true;
      continue;
    }
    const OptionInfo* info = nullptr;
    std::string value;
    bool inline_value = false;
    if (arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      // Only the first '=' splits, so "--set=Top.Mode=Listing" gives the name "set" and the value
      // "Top.Mode=Listing".
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inline_value = true;
      }
      // Names must match in full; an abbreviation such as "--out" is unknown.
      for (const OptionInfo& s : kSpecs) {
        if (name == s.long_name) info = &s;
      }
      if (!info) {
        *error = "unknown option '" + arg + "' (see --help)";
        return false;
      }
      if (inline_value && !info->takes_value) {
        *error = "option --" + name + " takes no value";
        return false;
      }
    } else {
      if (arg.size() < 2) {
        *error = "unknown option '" + arg + "' (see --help)";
        return false;
      }
      for (const OptionInfo& s : kSpecs) {
        if (s.short_name && s.short_name == arg[1]) info = &s;
      }
      if (!info) {
        *error = "unknown option '" + arg + "' (see --help)";
        return false;
      }
      // The rest of a short option is its value: "-oreport" means "report", and "-o=report" keeps
      // the '=' in the value. Switches cannot be joined, so "-qh" is refused.
      if (arg.size() > 2) {
        if (!info->takes_value) {
          *error = "unknown option '" + arg + "' (see --help)";
          return false;
        }
        value = arg.substr(2);
        inline_value = true;
      }
    }
    // inline_value, not an empty value, decides this: "--output=" must reach Apply and fail there
    // instead of swallowing the next argument.
    if (info->takes_value && !inline_value) {
      if (i + 1 >= argc) {
        *error = std::string("option --") + info->long_name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, so "-o --quiet" names a directory
      // "--quiet". Advancing i keeps it from being read again as an option or a log.
      value = argv[++i];
    }
    if (!Apply(*info, value, o, error)) return false;
  }
  return true;
}

// Returns a string literal, valid for the whole run and not to be freed. The list is written by
// hand, apart from kSpecs, so a changed option has to be changed in both.
const char* UsageText() {
  return "usage: breakout [OPTIONS] LOG...\n"
         "Reads web-server access logs and writes their reports as trees.\n"
         "\n"
         "  LOG                  a log file, - for standard input; gzip, bzip2, xz and zstd\n"
         "                       are decompressed, whatever the file's name\n"
         "  -o, --output DIR     report directory (default: report)\n"
         "      --print NAME     write only the HTML fragment of report NAME to standard output\n"
         "  -s, --state FILE     load the saved state first, save it after\n"
         "      --range START:END  read only bytes START..END of the one LOG, a plain file cut\n"
         "                       at line ends (a shard; breakout merge joins the pieces)\n"
         "      --log-format FMT combined (default), common, vhost_combined, referer, agent,\n"
         "                       a LogFormat string of %directives or a log_format string\n"
         "                       of $variables\n"
         "      --trust-forwarded  the visitor is the first address of the X-Forwarded-For\n"
         "                       field of each line that has one\n"
         "  -c, --config FILE    settings and report instances\n"
         "      --set [INSTANCE.]KEY=VALUE   one setting (repeatable)\n"
         "      --plugins LIST   comma-separated plug-ins for the default reports\n"
         "      --plugin-dir DIR where to load plug-in modules from\n"
         "      --list-plugins   list the registered plug-ins and exit\n"
         "      --keep-query     keep the query string of request targets\n"
         "      --progress, --no-progress   progress on standard error\n"
         "      --no-wait        exit 1 at once when another run holds the state file or\n"
         "                       the report directory, instead of waiting for it\n"
         "  -q, --quiet          no summary, only errors\n"
         "  -h, --help           this text\n"
         "      --version        the program's version\n"
         "\n"
         "\n"
         "  breakout merge -s OUT STATE...   adds saved states together (see merge --help)\n"
         "\n"
         "Exit status: 0 done, 1 a runtime failure, 2 a usage error.\n";
}
