// Loading plug-in modules. Every file NAME.so in the plug-in directory whose
// name does not start with "lib" is a module; loading it runs its static
// initialisation, which registers its plug-ins with the host's registry.
// Modules stay loaded for the life of the process.
#ifndef BREAKOUT_APP_MODULE_LOADER_H_
#define BREAKOUT_APP_MODULE_LOADER_H_

#include <string>

// The directory the program looks in by default: its own directory when a
// module lies there (a build tree), else ../lib/breakout beside it.
std::string DefaultPluginDir();

// Loads the modules of `dir` in name order; false with a message naming
// the directory or the module that could not be loaded.
bool LoadPluginModules(const std::string& dir, std::string* error);

#endif  // BREAKOUT_APP_MODULE_LOADER_H_
