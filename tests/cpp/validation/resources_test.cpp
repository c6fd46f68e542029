// The embedded resources: every name resolves to the bytes of its file, or,
// for a template line, to the text placed for its version.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "../test_data.hpp"
#include "kvl/codec/hex.hpp"
#include "kvl/codec/sha256.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/static_content.pb.hpp"
#include "kvl/resources/resources.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(project_root() / path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// name -> file ("template@N" for a line "name template version=N"), from the
// manifest and the manifests it includes (tests run from the project root).
void read_manifest(const std::string& path, std::map<std::string, std::string>& entries) {
  std::istringstream lines(read_file("resources/" + path));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name, file;
    if (!(words >> name) || name[0] == '#') continue;
    words >> file;
    if (std::string version; words >> version) {
      EXPECT_EQ(version.rfind("version=", 0), 0u) << line;
      file += "@" + version.substr(std::string("version=").size());
    }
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
    if (it->second.find('@') != std::string::npos) continue;  // placed from a template: see below
    EXPECT_EQ(entry.content, read_file("resources/" + it->second)) << entry.name;
    EXPECT_EQ(kvl::resources::get(entry.name), entry.content);
  }
}

// Each resource comes with the static-content configuration that serves
// it, encoded when the library is built: the codec's encoding of that
// configuration, ending in the resource's own bytes.
TEST(Resources, CarryTheConfigurationsThatServeThem) {
  for (const auto& entry : kvl::resources::all()) {
    StaticContentWorkerConfiguration configuration;
    configuration.source.set_content().content = std::string(entry.content);
    EXPECT_TRUE(entry.configuration == kvl::proto::encode_length_delimited(configuration)) << entry.name;
    EXPECT_EQ(entry.configuration.data() + entry.configuration.size(), entry.content.data() + entry.content.size());
    EXPECT_EQ(kvl::resources::static_content_configuration(kvl::resources::get(entry.name)), entry.configuration);
    // The same bytes elsewhere, or a part of them, are no resource.
    const std::string copy(entry.content);
    EXPECT_EQ(kvl::resources::static_content_configuration(copy), std::nullopt) << entry.name;
    if (!entry.content.empty()) {
      EXPECT_EQ(kvl::resources::static_content_configuration(entry.content.substr(1)), std::nullopt);
    }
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

// The validation drivers of versions 2 to 7 are placed from one template;
// each version's script is exactly the text that version has always placed.
TEST(Resources, DriverScriptsArePlacedAsEachVersionHasAlwaysPlacedThem) {
  const std::map<int, std::string> digests = {
      {2, "8bb183711507b8ecb6ebc5961c41a8eeeb84f7a500ba8cb54a8046b4d4c2e0cd"},
      {3, "996eb8fd4aaf56a83d56642386102561bc83de72c296af0ae7cc72b18576a8ef"},
      {4, "175c9e62a748f96f41e4153709883512946c58f9672c192aea5563087ca27416"},
      {5, "e5763016486bba8e73ae4139c1c62e2c2975da1904ad7039ac4fe45ec7b4c6ec"},
      {6, "ba221a8e55f93c2b85b48a35e66ffd5c07dfb46accf26ac307eeb422f4b73d89"},
      {7, "92fc858b1b1e2fc26f828cbc2970b6cfdce02caea1e6debf1509f21999fab391"},
  };
  const auto entries = manifest();
  for (const auto& [version, digest] : digests) {
    const std::string name = "validation/v" + std::to_string(version) + "/run_script";
    EXPECT_EQ(entries.at(name), "validation/driver/run_validation.py.in@" + std::to_string(version));
    const auto content = kvl::resources::get(name);
    EXPECT_EQ(kvl::codec::hex_encode(kvl::codec::digest_bytes(kvl::codec::sha256(content))), digest) << name;
  }
}

TEST(Resources, UnknownNames) {
  EXPECT_EQ(kvl::resources::find("validation/v16/run_script"), std::nullopt);
  EXPECT_EQ(kvl::resources::find("validation/v15/run_script "), std::nullopt);
  EXPECT_THROW(kvl::resources::get("validation/v1/run_script"), kvl::error::Defect);
}

}  // namespace
