// Options: the command line of `breakout`. Parse never exits: it returns a
// usage error naming the option at fault, or a request for help / version.
#ifndef BREAKOUT_APP_OPTIONS_H_
#define BREAKOUT_APP_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

struct Options {
  std::vector<std::string> logs;
  std::string output_dir = "report";
  bool output_given = false;
  std::string print_name;  // --print NAME; empty: write the report directory
  std::string state_file;  // -s FILE; empty: no saved state
  bool has_range = false;  // --range START:END: only those bytes of the one LOG
  uint64_t range_begin = 0;
  uint64_t range_end = 0;
  std::string log_format = "combined";
  std::string config_file;
  std::vector<std::string> sets;  // --set arguments, in order
  std::string plugins;            // --plugins LIST, as given
  bool plugins_given = false;
  std::string plugin_dir;  // empty: next to the program
  bool list_plugins = false;
  bool keep_query = false;
  bool trust_forwarded = false;  // the visitor from X-Forwarded-For where a line has it
  int progress = -1;             // -1 auto (a terminal), 0 off, 1 on
  bool quiet = false;
  bool no_wait = false;  // --no-wait: fail when another run holds a lock
  bool help = false;
  bool version = false;
};

// Fills *out from argv; false with *error set on a usage error.
bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error);

// The usage text for --help.
const char* UsageText();

#endif  // BREAKOUT_APP_OPTIONS_H_
