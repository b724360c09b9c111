/*
 * Finds the directory of plug-in modules and opens them with dlopen. DefaultPluginDir derives the
 * directory from where the running executable lies, and LoadPluginModules lists a directory, sorts
 * the names and opens each. Both judge names by IsModuleName, so the search and the loading agree
 * on what a module is.
 */
#include "app/module_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool IsModuleName(const std::string& name) {
  // The size test comes first so that size() - 3 cannot wrap below zero.
  return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 &&
         name.compare(0, 3, "lib") != 0;
}

bool HasModule(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) found |= IsModuleName(e->d_name);
  closedir(d);
  return found;
}

std::string ProgramDir() {
  std::vector<char> buf(4096);
  // readlink adds no terminating NUL, so the path is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string DefaultPluginDir() {
  std::string here = ProgramDir();
  if (HasModule(here)) return here;
#ifdef BREAKOUT_PLUGIN_SUBDIR
  return here + "/../" BREAKOUT_PLUGIN_SUBDIR;
#else
  return here + "/../lib/breakout";
#endif
}

bool LoadPluginModules(const std::string& dir, std::string* error) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    *error = "cannot read plug-in directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (IsModuleName(e->d_name)) names.push_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order; sorting makes the load order repeatable.
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    *error = "no plug-in module (*.so) in " + dir;
    return false;
  }
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    // RTLD_NOW reports an unresolved function here, not at its first call.
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      const char* why = dlerror();
      *error = "cannot load plug-in module " + path + ": " + (why ? why : "unknown error");
      return false;
    }
  }
  return true;
}
