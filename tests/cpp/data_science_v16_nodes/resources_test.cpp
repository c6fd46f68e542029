// The texts the node compiler places: embedded byte for byte from their
// files, the fixed ones exactly as the enclave expects them, and the
// generated schema module current. (The matching script is rendered per
// version from a template; its placed bytes and both scripts' behaviour are
// tested from compiled rooms in tests/python/data_science_scripts.)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "../test_data.hpp"
#include "kvl/data_science/engine/resources.hpp"

namespace {

std::string file(const std::string& path) {
  std::ifstream in(project_root() / path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string embedded(const std::string& name) {
  return std::string(kvl::data_science::engine::node_resource(name));
}

// Runs `command` from the project root; its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(("cd '" + project_root().string() + "' && " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "cannot run " + command};
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  return {pclose(pipe), output};
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

TEST(NodeResources, AreTheFilesOfTheManifest) {
  std::istringstream manifest(file("resources/data_science/nodes_manifest.txt"));
  std::string line;
  int entries = 0;
  while (std::getline(manifest, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, path, version;
    fields >> name >> path;
    if (fields >> version) {
      EXPECT_EQ(path, "data_science/shared/match.py.in") << name;
      // "data_science/vN/match_script" is rendered for version N.
      ASSERT_EQ(version.rfind("version=", 0), 0u) << name;
      EXPECT_EQ(name, "data_science/v" + version.substr(8) + "/match_script");
      EXPECT_FALSE(embedded(name).empty()) << name;
    } else {
      EXPECT_EQ(embedded(name), file("resources/" + path)) << name;
    }
    ++entries;
  }
  // Six texts for each of versions 14 to 16; versions 4 to 9 and 11 to 13,
  // which import nothing from Snowflake, place three (version 10 places
  // version 9's).
  EXPECT_EQ(entries, 45);
}

TEST(NodeResources, FixedTextsAreExact) {
  EXPECT_EQ(embedded("data_science/v16/python_wrapper"),
            "import traceback\n"
            "import os\n"
            "import sys\n"
            "from velmora_util.error import catch_safe_error\n"
            "\n"
            "\n"
            "transform_paths = [\n"
            "    lambda path: path.replace(\"__main_script.py\", \"main_script.py\")\n"
            "]\n"
            "\n"
            "\n"
            "with catch_safe_error(transform_paths):\n"
            "    sys.path.append(\"/input\")\n"
            "    import __main_script\n");
  EXPECT_EQ(embedded("data_science/v16/python_wrapper").size(), 275u);
  EXPECT_EQ(embedded("data_science/v16/match_filter_script"),
            "from shutil import copytree, ignore_patterns\n"
            "copytree(\"/input/match_results\", \"/output\", dirs_exist_ok=True, "
            "ignore=ignore_patterns('dataset.csv'))\n");
  EXPECT_EQ(embedded("data_science/v16/match_filter_script").size(), 148u);
  EXPECT_EQ(embedded("data_science/v16/snowflake_requirements"), "snowflake-connector-python==3.15.0");
}

// The schema module is generated from proto/compute_sql.proto by protoc.
TEST(NodeResources, SchemaModuleIsCurrent) {
  if (!have("python3") || !have("protoc")) GTEST_SKIP() << "python3 and protoc are needed";
  auto [status, output] = run("python3 resources/data_science/shared/generate_compute_sql_pb2.py --check");
  EXPECT_EQ(status, 0) << output;
}

}  // namespace
