// The cgroup memory limit that caps the number of tree workers, read from a
// made-up cgroup tree: version 2 and version 1 layouts, a limit set on the
// process's own cgroup or on one above it, and none at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "memory_limits.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;

struct LimitCase {
  const char *name;
  std::string cgroupList;                                 // as /proc/self/cgroup gives it
  std::vector<std::pair<std::string, std::string>> files;  // under the cgroup root
  uint64_t limit;
};

TEST(CgroupMemoryLimit, LowestLimitOfTheProcessCgroupAndThoseAbove) {
  const std::vector<LimitCase> cases = {
      {"v2, set above", "0::/jobs/job7\n", {{"jobs/job7/memory.max", "max\n"}, {"jobs/memory.max", "4000000000\n"}},
       4000000000u},
      {"v2, set on its own", "0::/jobs/job7\n", {{"jobs/job7/memory.max", "2000\n"}, {"jobs/memory.max", "4000\n"}},
       2000},
      {"v2, none set", "0::/jobs/job7\n", {{"jobs/job7/memory.max", "max\n"}}, UINT64_MAX},
      {"v2, the root cgroup", "0::/\n", {}, UINT64_MAX},
      {"v1 among other controllers",
       "5:cpu,cpuacct:/slurm/job7\n4:memory:/slurm/job7\n0::/\n",
       {{"memory/slurm/job7/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/slurm/memory.limit_in_bytes", "3000000000\n"},
        {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       3000000000u},
      {"v1 with memory not first", "4:cpuacct,memory:/job\n", {{"memory/job/memory.limit_in_bytes", "1234\n"}}, 1234},
      {"nothing readable", "4:memory:/gone\n0::/gone\n", {}, UINT64_MAX},
  };
  for (const LimitCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir root;
    for (const auto &[name, content] : c.files) {
      fs::create_directories((root.path / name).parent_path());
      writeFile(root.path / name, content);
    }
    EXPECT_EQ(cgroupMemoryLimit(c.cgroupList, root.path.string()), c.limit);
  }
}

}  // namespace
