// The embedded resources: every name resolves to the bytes of its file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "../test_data.hpp"
#include "kvl/error/error.hpp"
#include "kvl/resources/resources.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(project_root() / path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// name -> file, from the manifest and the manifests it includes (tests run
// from the project root).
void read_manifest(const std::string& path, std::map<std::string, std::string>& entries) {
  std::istringstream lines(read_file("resources/" + path));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name, file;
    if (!(words >> name) || name[0] == '#') continue;
    words >> file;
    if (name == "include") {
      read_manifest(file, entries);
    } else {
      EXPECT_TRUE(entries.emplace(name, file).second) << name;
    }
  }
}

std::map<std::string, std::string> manifest() {
  std::map<std::string, std::string> entries;
  read_manifest("manifest.txt", entries);
  return entries;
}

TEST(Resources, EmbedTheirFilesByteForByte) {
  const auto entries = manifest();
  ASSERT_FALSE(entries.empty());
  ASSERT_EQ(kvl::resources::all().size(), entries.size());
  for (const auto& entry : kvl::resources::all()) {
    auto it = entries.find(std::string(entry.name));
    ASSERT_NE(it, entries.end()) << entry.name;
    EXPECT_EQ(entry.content, read_file("resources/" + it->second)) << entry.name;
    EXPECT_EQ(kvl::resources::get(entry.name), entry.content);
  }
}

TEST(Resources, ValidationScriptsAreSharedWhereTheVersionsShareThem) {
  std::set<std::string_view> run_scripts, check_scripts;
  for (int version = 8; version <= 15; ++version)
    run_scripts.insert(kvl::resources::get("validation/v" + std::to_string(version) + "/run_script"));
  for (int version = 2; version <= 15; ++version)
    check_scripts.insert(kvl::resources::get("validation/v" + std::to_string(version) + "/check_script"));
  EXPECT_EQ(run_scripts.size(), 1u);
  EXPECT_EQ(check_scripts.size(), 1u);
  std::set<std::string_view> drivers;
  for (int version = 2; version <= 7; ++version)
    drivers.insert(kvl::resources::get("validation/v" + std::to_string(version) + "/run_script"));
  EXPECT_EQ(drivers.size(), 6u);
}

TEST(Resources, UnknownNames) {
  EXPECT_EQ(kvl::resources::find("validation/v16/run_script"), std::nullopt);
  EXPECT_EQ(kvl::resources::find("validation/v15/run_script "), std::nullopt);
  EXPECT_THROW(kvl::resources::get("validation/v1/run_script"), kvl::error::Defect);
}

}  // namespace
