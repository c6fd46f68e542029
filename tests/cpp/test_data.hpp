// Where the tests find the repository's files: from this file's own path, so
// that the tests pass from any working directory.
#pragma once

#include <filesystem>

// The repository's root directory.
inline std::filesystem::path project_root() {
  return std::filesystem::path(__FILE__).lexically_normal().parent_path().parent_path().parent_path();
}

// The test corpora, tests/data.
inline std::filesystem::path test_data_dir() { return project_root() / "tests" / "data"; }
