// The memory limits of the process besides the machine's; see memory_limits.h.
#include "memory_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

uint64_t addressSpaceLeft() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  // The first figure of statm: the pages mapped now.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return UINT64_MAX;
  uint64_t mapped = pages * (uint64_t)sysconf(_SC_PAGESIZE);
  return mapped < limit.rlim_cur ? limit.rlim_cur - mapped : 0;
}

// A limit file's figure: "max" (v2) and what cannot be read mean none.
static uint64_t limitIn(const std::string &path) {
  std::ifstream file(path);
  std::string word;
  if (!(file >> word) || word.find_first_not_of("0123456789") != std::string::npos) return UINT64_MAX;
  try {
    return std::stoull(word);
  } catch (const std::exception &) {
    return UINT64_MAX;
  }
}

// The lowest limit in `fileName` of the cgroup at `folder` + `path` and of those above it.
static uint64_t lowestLimitUp(const std::string &folder, std::string path, const char *fileName) {
  uint64_t lowest = UINT64_MAX;
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    lowest = std::min(lowest, limitIn(folder + (path == "/" ? "" : path) + "/" + fileName));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return lowest;
    path.erase(slash == 0 ? 1 : slash);
  }
}

uint64_t cgroupMemoryLimit(const std::string &cgroupList, const std::string &root) {
  uint64_t lowest = UINT64_MAX;
  std::istringstream lines(cgroupList);
  std::string line;
  // Each line: hierarchy number, controllers (empty for v2), path.
  while (std::getline(lines, line)) {
    size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    if (controllers.empty()) lowest = std::min(lowest, lowestLimitUp(root, path, "memory.max"));
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ','))
      if (name == "memory") lowest = std::min(lowest, lowestLimitUp(root + "/memory", path, "memory.limit_in_bytes"));
  }
  return lowest;
}

uint64_t cgroupMemoryLimit() {
  std::ifstream file("/proc/self/cgroup");
  std::stringstream list;
  list << file.rdbuf();
  return cgroupMemoryLimit(list.str(), "/sys/fs/cgroup");
}
