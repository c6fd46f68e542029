// Runs every case of the golden JSON corpus and the JSON conformance suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>

#include "../test_data.hpp"
#include "golden_shapes.hpp"

namespace {

using kvl::json::Error;
using kvl::json::Value;

std::string base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = val(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads `input` as T in `mode` and writes it back; throws the reader's error.
// A converted value sees object members in key order, as the reference's
// generic value (a sorted map) hands them over.
template <class T>
std::string round_trip(const std::string& mode, const std::string& input) {
  T value;
  if (mode == "text") {
    value = kvl::json::from_text<T>(input);
  } else if (mode == "bytes") {
    value = kvl::json::from_bytes<T>(input);
  } else {
    Value parsed = kvl::json::parse_value_bytes(input);
    parsed.sort_keys();
    value = kvl::json::from_value<T>(parsed);
  }
  return kvl::json::to_string(value);
}

using Runner = std::function<std::string(const std::string&, const std::string&)>;

const std::unordered_map<std::string, Runner>& runners() {
  using namespace golden;
  static const std::unordered_map<std::string, Runner> table = {
      {"Rec", round_trip<Rec>},         {"Inner", round_trip<Inner>},       {"Pair", round_trip<Pair>},
      {"Single", round_trip<Single>},   {"Empty", round_trip<Empty>},       {"Kind", round_trip<Kind>},
      {"Envelope", round_trip<Envelope>}, {"Tagged", round_trip<Tagged>},   {"Holder", round_trip<Holder>},
      {"Adjacent", round_trip<Adjacent>}, {"Loose", round_trip<Loose>},     {"Detail", round_trip<Detail>},
      {"Stored", round_trip<Stored>},   {"Batch", round_trip<Batch>},       {"Dict", round_trip<Dict>},
      {"Value", round_trip<kvl::json::SortedValue>},
  };
  return table;
}

std::string field_or(const Value& c, std::string_view key) {
  const Value* v = c.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// Where this reader departs from the reference on purpose: an f32 read from a
// number beyond the f32 range is refused as an invalid value (the reference
// stores an infinity, written back as null). Text input reports the
// position after the number; a converted value reports none.
struct Departure {
  const char* description;
  uint64_t line;
  uint64_t column;
};
const std::unordered_map<std::string, Departure>& departures() {
  static const std::unordered_map<std::string, Departure> table = {
      {"P00114", {"invalid value: floating point `3.4028236e38`, expected f32", 1, 204}},
      {"P00115", {"invalid value: floating point `3.4028236e38`, expected f32", 0, 0}},
      {"P00116", {"invalid value: floating point `1e39`, expected f32", 1, 196}},
      {"P00117", {"invalid value: floating point `1e39`, expected f32", 0, 0}},
      {"P00132", {"invalid value: floating point `1.7976931348623157e308`, expected f32", 1, 214}},
      {"P00133", {"invalid value: floating point `1.7976931348623157e308`, expected f32", 0, 0}},
      {"P00166", {"invalid value: floating point `8.98846567431158e307`, expected f32", 1, 212}},
      {"P00167", {"invalid value: floating point `8.98846567431158e307`, expected f32", 0, 0}},
  };
  return table;
}

TEST(JsonGolden, EveryCaseMatchesTheReference) {
  const std::filesystem::path path = test_data_dir() / "json-golden" / "cases.jsonl";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "corpus not found: " << path;
  std::string line;
  size_t total = 0, failed = 0, departed = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ++total;
    Value c = kvl::json::parse_value(line);
    const std::string id = field_or(c, "id");
    const std::string shape = field_or(c, "shape");
    const std::string mode = field_or(c, "mode");
    const std::string input = base64_decode(field_or(c, "input_b64"));
    bool ok = c.find("ok")->as_bool();
    std::string display = field_or(c, "display");
    std::string debug = field_or(c, "debug");
    uint64_t line_no = ok ? 0 : c.find("line")->as_u64();
    uint64_t column = ok ? 0 : c.find("column")->as_u64();
    if (auto d = departures().find(id); d != departures().end()) {
      ok = false;
      const Departure& expected = d->second;
      display = expected.description;
      if (expected.line != 0) {
        display += " at line " + std::to_string(expected.line) + " column " + std::to_string(expected.column);
      }
      debug = std::string("Error(\"") + expected.description + "\", line: " + std::to_string(expected.line) +
              ", column: " + std::to_string(expected.column) + ")";
      line_no = expected.line;
      column = expected.column;
      ++departed;
    }
    auto it = runners().find(shape);
    ASSERT_NE(it, runners().end()) << "unknown shape " << shape;
    std::string problem;
    try {
      std::string out = it->second(mode, input);
      if (!ok) {
        problem = "read, expected failure " + display + "; wrote " + out;
      } else if (out != field_or(c, "output")) {
        problem = "output " + out + "\n   expected " + field_or(c, "output");
      }
    } catch (const Error& e) {
      if (ok) {
        problem = "failed: " + e.display();
      } else if (e.display() != display || e.debug() != debug || e.line() != line_no || e.column() != column) {
        problem = "error " + e.display() + " | " + e.debug() + "\n   expected " + display + " | " + debug;
      }
    }
    if (!problem.empty()) {
      ++failed;
      ADD_FAILURE() << id << " (" << shape << ", " << mode << ", " << field_or(c, "note") << "): " << problem
                    << "\n   input " << field_or(c, "input").substr(0, 300);
    }
  }
  EXPECT_EQ(total, 4932u);
  EXPECT_EQ(departed, departures().size());
  EXPECT_EQ(failed, 0u);
}

TEST(JsonConformance, AcceptsValidAndRefusesInvalidTexts) {
  const std::filesystem::path dir = test_data_dir() / "json-test-suite" / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "corpus not found: " << dir;
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = read_file(entry.path());
    bool accepted = true;
    try {
      Value v = kvl::json::parse_value_bytes(bytes);
      (void)kvl::json::to_string(v);
    } catch (const Error&) {
      accepted = false;
    }
    if (name[0] == 'y') {
      EXPECT_TRUE(accepted) << name;
    } else if (name[0] == 'n') {
      EXPECT_FALSE(accepted) << name;
    }
    ++seen;
  }
  EXPECT_GT(seen, 300u);
}

}  // namespace
