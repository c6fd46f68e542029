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
// each version's script is exactly the text that version places, as it has
// always placed it but for the faults 0.7.0 mended (CHANGELOG.md: the line
// ends of versions 2 and 3, the quotes of 4 to 7, the Parquet tables of 5
// and 6). A digest that changes is a change to compiled rooms' bytes.
TEST(Resources, DriverScriptsArePlacedAsEachVersionHasAlwaysPlacedThem) {
  const std::map<int, std::string> digests = {
      {2, "a09519971f6d381420f110885f27d07efd970c977ae114ffb7c8a2c72256ad36"},
      {3, "2a49b531695d5e0539d91580d0f1d6f0154f2274e0f34b8baaa35bb07990c826"},
      {4, "a8059b910c681eeca34b76559999003b492ff2cc6fac931d4683a2cd444676f7"},
      {5, "3ac38e2887884c405f39f93d4f2b39bdaa6d2a2f6d09aea4897b3acdc770d1ab"},
      {6, "81ee663875df925fff48ab685b31815154feb671b70b2231506558bff820e704"},
      {7, "15908f79f69ee3b061ecc6dc83322a38241c58de5e39d6806213a14cd0ab753a"},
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
