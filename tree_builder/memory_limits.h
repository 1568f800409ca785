// The limits on the memory of this process besides the machine's own RAM
// and swap: the address-space limit (ulimit -v) and the memory limit of its
// cgroup. Each is UINT64_MAX when there is none or it cannot be read.
#pragma once

#include <cstdint>
#include <string>

// The address space the process may still map: its limit less what it has
// mapped already.
uint64_t addressSpaceLeft();
// The lowest memory limit of the process's cgroup and of the cgroups above
// it: memory.max (cgroup v2) or memory.limit_in_bytes (v1).
uint64_t cgroupMemoryLimit();
// The same, with the process's cgroups given as /proc/self/cgroup lists
// them and the cgroup file systems mounted under `root`.
uint64_t cgroupMemoryLimit(const std::string &cgroupList, const std::string &root);
