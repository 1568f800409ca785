// Test inputs kept as files in a folder, one parameterized case per file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

// The paths of the regular files in `dir`, sorted; none when it is missing.
inline std::vector<std::string> storedCases(const std::filesystem::path &dir) {
  std::vector<std::string> paths;
  std::error_code missing;
  for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(dir, missing))
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The file's name made fit for a test name.
inline std::string storedCaseName(const testing::TestParamInfo<std::string> &info) {
  std::string name = std::filesystem::path(info.param).filename().string();
  for (char &c : name)
    if (!isalnum((unsigned char)c)) c = '_';
  return name;
}
