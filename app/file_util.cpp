/*
 * Builds a directory path from the top down and computes CRC-32s through zlib. Both functions keep
 * no state between calls.
 */
#include "app/file_util.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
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
  // SplitPath returns "." and "/" as their own parent, which ends the recursion.
  if (parent != dir && !MakeDirs(parent, made, error)) return false;
  // EEXIST counts as success: another process may have made the directory since the stat, or `dir`
  // is "a/b/", whose parent "a/b" was just made.
  if (::mkdir(dir.c_str(), 0777) == 0) {
    if (made != nullptr) made->push_back(dir);
  } else if (errno != EEXIST) {
    *error = dir + ": cannot create directory: " + ErrnoText(errno);
    return false;
  }
  return true;
}

uint32_t Crc32(std::string_view bytes, uint32_t crc_before) {
  uLong crc = crc_before;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  while (n > 0) {
    // zlib takes the length as a uInt, which can be narrower than size_t.
    const uInt chunk = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    crc = crc32(crc, p, chunk);
    p += chunk;
    n -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace file_util
