// CheckSettings: the settings given in the config file and by --set, held
// against the settings that each report's plug-in says it reads. A key
// that none of the reports it is given to reads gets one warning naming it
// and the keys those reports have; a value that a plug-in cannot use is an
// error naming the report, the key and the value. A report whose plug-in
// does not say which settings it reads is taken to read them all.
#ifndef BREAKOUT_APP_SETTING_CHECK_H_
#define BREAKOUT_APP_SETTING_CHECK_H_

#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/instances.h"

// True unless a value is bad, then false with one line in *error: "WHERE:
// report NAME cannot use KEY=VALUE: it takes ...". Each warning is one line
// "WHERE: ...", WHERE being "FILE:LINE" or "--set ARG".
bool CheckSettings(const Config& config, const std::string& config_file,
                   const std::vector<SetOption>& sets,
                   const std::vector<std::unique_ptr<Instance>>& instances,
                   std::vector<std::string>* warnings, std::string* error);

#endif  // BREAKOUT_APP_SETTING_CHECK_H_
