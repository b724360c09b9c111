#include "app/file_util.h"

#include <sys/stat.h>

#include <cerrno>

namespace file_util {

bool MakeDirs(const std::string& dir, std::vector<std::string>* made, std::string* error) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *error = dir + ": not a directory";
    return false;
  }
  if (errno != ENOENT) {
    *error = dir + ": " + ErrnoText(errno);
    return false;
  }
  std::string parent, base;
  SplitPath(dir, &parent, &base);
  if (parent != dir && !MakeDirs(parent, made, error)) return false;
  if (::mkdir(dir.c_str(), 0777) == 0) {
    if (made != nullptr) made->push_back(dir);
  } else if (errno != EEXIST) {
    *error = dir + ": cannot create directory: " + ErrnoText(errno);
    return false;
  }
  return true;
}

}  // namespace file_util
