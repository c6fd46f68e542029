// The Python environment nodes that a room builds for itself.
#include <gtest/gtest.h>

#include "kvl/env/env.hpp"
#include "kvl/resources/resources.hpp"
#include "node_view.hpp"

namespace env = kvl::env;
using kvl::test::Elements;
using kvl::test::Kind;
using kvl::test::NodeView;

namespace {

Elements build(std::string_view id, std::string_view requirements, std::optional<std::uint64_t> memory,
               std::optional<float> ratio) {
  Elements elements;
  elements.emplace_back().id = "existing";
  EXPECT_EQ(env::add_python_env_creation(id, elements, requirements, "driver-spec", 3, "python-spec", 7, memory,
                                         ratio),
            std::string(id) + "_env_creation_script");
  env::add_python_env_activation(id, elements, "driver-spec", 3);
  return elements;
}

NodeView static_node(std::string id, std::string_view content) {
  NodeView v;
  v.node_name = v.id = std::move(id);
  v.kind = Kind::Static;
  v.content = std::string(content);
  v.output_format = 0;
  v.protocol = 3;
  v.specification = "driver-spec";
  return v;
}

NodeView container(std::string id, std::vector<std::string> command, kvl::test::Mounts mounts,
                   std::optional<std::uint64_t> memory, std::optional<float> ratio) {
  NodeView v;
  v.node_name = v.id = std::move(id);
  v.kind = Kind::Container;
  v.command = std::move(command);
  for (const auto& m : mounts) v.dependencies.push_back(m.second);
  v.mounts = std::move(mounts);
  v.output_format = 1;
  v.protocol = 7;
  v.specification = "python-spec";
  v.output_path = "/output";
  v.logs_on_error = v.logs_on_success = true;
  v.memory = memory;
  v.cache_ratio = ratio;
  return v;
}

struct EnvCase {
  std::string id;
  std::string requirements;
  std::optional<std::uint64_t> memory;
  std::optional<float> ratio;
};

class EnvNodes : public testing::TestWithParam<EnvCase> {};

TEST_P(EnvNodes, AppendsFiveNodesAfterTheExistingOnes) {
  const EnvCase& c = GetParam();
  Elements elements = build(c.id, c.requirements, c.memory, c.ratio);
  ASSERT_EQ(elements.size(), 6u);
  EXPECT_EQ(elements[0].id, "existing");

  const std::string& x = c.id;
  NodeView create = container(x + "_env_create", {"python", "/input/env_creation.py"},
                              {{"env_creation.py", x + "_env_creation_script"},
                               {"requirements.txt", x + "_env_requirements"}},
                              c.memory, c.ratio);
  create.any_proxy = create.open_proxy = true;
  const std::vector<NodeView> expected = {
      static_node(x + "_env_creation_script", kvl::resources::get("data_science/v9/env/creation_script")),
      static_node(x + "_env_requirements", c.requirements),
      create,
      container(x + "_env_report", {"cp", "/input/custom_environment/report.json", "/output/report.json"},
                {{"custom_environment", x + "_env_create"}}, c.memory, c.ratio),
      static_node(x + "_env_activation_script", kvl::resources::get("data_science/v9/env/activation_script")),
  };
  EXPECT_EQ(kvl::test::views(elements, 1), expected);
  EXPECT_EQ(env::get_env_report_id(x), x + "_env_report");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvNodes,
    testing::Values(EnvCase{"x", "pandas==2.0\n", std::nullopt, std::nullopt},
                    // The suffixes are added in full even after an id ending in "env".
                    EnvCase{"__validation_python_env", "zv_validation==0.2.1\n", 4ull << 30, 1.0f},
                    // An empty requirements text still gives a requirements node.
                    EnvCase{"e", "", 0, 0.0f}));

TEST(PythonCommand, MountsTheEnvironmentAfterTheCallersMounts) {
  std::vector<compute_container::MountPoint> mounts(1);
  mounts[0].path = "script.py";
  mounts[0].dependency = "script_node";
  EXPECT_EQ(env::get_python_command("e", "a", "run_validation.py", mounts),
            (std::vector<std::string>{"bash", "/input/env_activation.sh", "/input/run_validation.py"}));
  kvl::test::Mounts got;
  for (const auto& m : mounts) got.emplace_back(m.path, m.dependency);
  EXPECT_EQ(got, (kvl::test::Mounts{{"script.py", "script_node"},
                                    {"custom_environment", "e_env_create"},
                                    {"env_activation.sh", "a_env_activation_script"}}));
}

TEST(PythonCommand, EnvironmentIdsNeverReachTheCommand) {
  std::vector<compute_container::MountPoint> mounts;
  auto command = env::get_python_command("../../x y;$(z)", "'q'", "s.py", mounts);
  EXPECT_EQ(command, (std::vector<std::string>{"bash", "/input/env_activation.sh", "/input/s.py"}));
  EXPECT_EQ(mounts[0].path, "custom_environment");
  EXPECT_EQ(mounts[1].path, "env_activation.sh");
}

}  // namespace
