// Where the tests find the repository's files: from the source directory the
// build records, else from this file's own path, so that the tests pass from
// any working directory.
#pragma once

#include <filesystem>

// The repository's root directory.
inline std::filesystem::path project_root() {
#ifdef KVL_SOURCE_DIR
  // The build's own record of it: __FILE__ is relative to the build
  // directory where that lies inside the tree.
  return std::filesystem::path(KVL_SOURCE_DIR);
#else
  return std::filesystem::path(__FILE__).lexically_normal().parent_path().parent_path().parent_path();
#endif
}

// The test corpora, tests/data.
inline std::filesystem::path test_data_dir() { return project_root() / "tests" / "data"; }
