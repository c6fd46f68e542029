// What the fuzz targets share.
//
// Run without a corpus directory (as the test command's smoke run does), a
// fuzz target starts from the seed corpus that its build copied next to it
// (KVL_FUZZ_CORPUS, see fuzz.cmake): the inputs of its family's tests. Given
// a corpus directory or input files, it uses those alone.
#pragma once

#include <sys/stat.h>

#include <string_view>
#include <utility>
#include <vector>

#ifndef KVL_FUZZ_CORPUS
#error "KVL_FUZZ_CORPUS names the target's seed corpus directory"
#endif

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if ((*argv)[i][0] != '-') return 0;
  struct stat status {};
  if (stat(KVL_FUZZ_CORPUS, &status) != 0 || !S_ISDIR(status.st_mode)) return 0;
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(const_cast<char*>(KVL_FUZZ_CORPUS));
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

// The input cut at its first NUL: the text before it and the bytes after it
// (none when there is no NUL).
inline std::pair<std::string_view, std::string_view> split_at_nul(std::string_view input) {
  const std::size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return {input, {}};
  return {input.substr(0, cut), input.substr(cut + 1)};
}
