// Where the tests find the ILTP files (the CMake cache variable KESTRANE_ILTP_DIR), and how they
// read them.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

inline std::filesystem::path iltp_directory() { return KESTRANE_ILTP_DIR; }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The answer key: file name to "Theorem" or "CounterSatisfiable".
inline std::map<std::string, std::string> iltp_answers() {
  std::map<std::string, std::string> answers;
  std::istringstream lines(read_file(iltp_directory() / "STATUS"));
  std::string file, answer;
  while (lines >> file >> answer) answers[file] = answer;
  return answers;
}
