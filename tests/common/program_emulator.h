// A cross build's tests run in an emulator (CMAKE_CROSSCOMPILING_EMULATOR,
// given to the tests as PROGRAM_EMULATOR), and so must the programs that the
// tests start themselves.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// The words that start `program`: the emulator's first, when there is one.
inline std::vector<std::string> commandFor(const std::string &program) {
  std::vector<std::string> words;
#ifdef PROGRAM_EMULATOR
  std::istringstream emulator(PROGRAM_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
#endif
  words.push_back(program);
  return words;
}
