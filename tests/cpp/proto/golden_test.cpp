// Runs every case of the shared protobuf corpus: decode the input as the
// named message, then compare the canonical re-encoding and the debug text,
// or the decode error's debug and display forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../test_data.hpp"
#include "kvl/proto/proto.hpp"

namespace {

using kvl::proto::MessageInfo;

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

const MessageInfo* find_message(std::string_view name) {
  static const auto by_name = [] {
    std::unordered_map<std::string_view, const MessageInfo*> map;
    for (const MessageInfo* info : kvl::proto::all_messages()) map.emplace(info->name, info);
    return map;
  }();
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

struct Case {
  std::string file;
  int line;
  std::string message;
  std::string input_hex;
  std::string expected;
};

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  const std::filesystem::path dir = test_data_dir() / "pb-golden";
  if (!std::filesystem::is_directory(dir)) throw std::runtime_error("corpus not found: " + dir.string());
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".tsv") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string line;
    int number = 0;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      ++number;
      auto t1 = line.find('\t');
      auto t2 = line.find('\t', t1 + 1);
      cases.push_back({path.filename().string(), number, line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1),
                       line.substr(t2 + 1)});
    }
  }
  return cases;
}

struct Destroy {
  const MessageInfo* info;
  void operator()(void* p) const noexcept { info->ops->destroy(p); }
};

// Decodes and renders one case in the corpus' own result form.
std::string run(const Case& c, const MessageInfo& info) {
  bool plain = c.file == "plain.tsv";
  std::unique_ptr<void, Destroy> message(info.ops->create(), Destroy{&info});
  try {
    kvl::proto::detail::decode(info, message.get(), from_hex(c.input_hex), !plain);
  } catch (const kvl::proto::DecodeError& e) {
    return "err " + e.debug() + " || display " + e.display();
  }
  std::string encoded;
  kvl::proto::detail::encode_append(info, message.get(), encoded, !plain);
  std::string debug;
  kvl::proto::detail::append_debug(debug, info, message.get());

  // A decoded message survives a copy and a second decode unchanged (a NaN
  // float compares unequal to itself, as floats do).
  std::unique_ptr<void, Destroy> copy(info.ops->clone(message.get()), Destroy{&info});
  if (debug.find("NaN") == std::string::npos) {
    EXPECT_TRUE(kvl::proto::detail::equal(info, message.get(), copy.get())) << c.file << ":" << c.line;
  }
  std::unique_ptr<void, Destroy> again(info.ops->create(), Destroy{&info});
  kvl::proto::detail::decode(info, again.get(), encoded, !plain);
  std::string reencoded;
  kvl::proto::detail::encode_append(info, again.get(), reencoded, !plain);
  EXPECT_EQ(reencoded, encoded) << c.file << ":" << c.line;
  return "ok " + to_hex(encoded) + " || debug " + debug;
}

TEST(ProtoGolden, EveryCorpusCase) {
  std::vector<Case> cases = load_cases();
  ASSERT_GT(cases.size(), 1000u);
  int failures = 0;
  for (const Case& c : cases) {
    const MessageInfo* info = find_message(c.message);
    ASSERT_NE(info, nullptr) << "unknown message " << c.message << " in " << c.file << ":" << c.line;
    std::string got = run(c, *info);
    if (got != c.expected) {
      ++failures;
      ADD_FAILURE() << c.file << ":" << c.line << " " << c.message << " " << c.input_hex.substr(0, 200)
                    << "\n  expected: " << c.expected.substr(0, 2000) << "\n  got:      " << got.substr(0, 2000);
      if (failures > 40) FAIL() << "too many failures";
    }
  }
}

}  // namespace
