// The Python environment nodes that a room builds for itself.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/env/env.hpp"
#include "kvl/env/nodes.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/resources/resources.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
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

NodeView driver_static_node(std::string id, std::string_view content) {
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
      driver_static_node(x + "_env_creation_script", kvl::resources::get("data_science/v9/env/creation_script")),
      driver_static_node(x + "_env_requirements", c.requirements),
      create,
      container(x + "_env_report", {"cp", "/input/custom_environment/report.json", "/output/report.json"},
                {{"custom_environment", x + "_env_create"}}, c.memory, c.ratio),
      driver_static_node(x + "_env_activation_script", kvl::resources::get("data_science/v9/env/activation_script")),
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

// The view builders write exactly what the owned builders write, whatever
// the images the thread assembled before (longer, shorter, with a proxy,
// with texts longer than the kept storage), inside a message arena and
// outside one, both as messages and straight into an element stream.
namespace {

struct ImageCase {
  std::vector<std::string> command;
  std::vector<std::pair<std::string, std::string>> mounts;
  bool logs_on_error;
  bool logs_on_success;
  std::optional<std::uint64_t> memory;
  std::optional<float> ratio;
  bool open_proxy;
};

std::vector<ImageCase> image_cases() {
  const std::string long_text(3000, 'x');
  return {
      {{"python", "/input/run.py", "--flag"}, {{"a", "node_a"}, {"b", "node_b_with_a_long_id"}}, true, false, {}, {},
       false},
      {{"sh"}, {}, false, true, std::uint64_t{1} << 31, 1.0f, true},
      {{long_text, "tail"}, {{long_text, long_text}, {"c", "d"}, {"e", "f"}}, true, true, 7, 0.5f, false},
      {{}, {{"only", "mount"}}, false, false, {}, 2.0f, true},
      {{"python", "/input/run.py", "--flag"}, {{"a", "node_a"}, {"b", "node_b_with_a_long_id"}}, true, false, {}, {},
       false},
  };
}

std::string owned_bytes(const ImageCase& c) {
  compute_container::StaticImage image;
  image.command = c.command;
  for (const auto& [path, dependency] : c.mounts) image.mount_points.push_back(env::mount(path, dependency));
  image.enable_logs_on_error = c.logs_on_error;
  image.enable_logs_on_success = c.logs_on_success;
  image.minimum_container_memory_size = c.memory;
  image.extra_chunk_cache_size_to_available_memory_ratio = c.ratio;
  if (c.open_proxy) image.proxy_configuration.emplace().mode.set_open_proxy();
  std::vector<std::string> dependencies;
  for (const auto& mount : c.mounts) dependencies.push_back(mount.second);
  return kvl::proto::encode_length_delimited(
      env::container_element("element_id_long_enough", std::move(image), std::move(dependencies), {"spec", 4}));
}

// The one element that `put` puts into a sink, encoded: built as a message
// and written by a stream (between elements the stream takes as messages),
// which must give the same bytes.
template <class Put>
std::string sink_bytes(Put&& put) {
  namespace re = kvl::room_encoding;
  std::vector<data_room::ConfigurationElement> built;
  put(re::ElementSink(built));
  EXPECT_EQ(built.size(), 1u);
  if (built.size() != 1) return {};
  data_room::ConfigurationElement before;
  before.id = "before";
  data_room::DataRoomConfiguration configuration;
  configuration.elements = {before, built[0], before};
  re::ElementStream stream;
  auto& streamed = stream.elements();
  streamed.push_back(before);
  put(re::ElementSink(streamed, &stream));
  streamed.push_back(before);
  stream.take(streamed);
  EXPECT_EQ(stream.write_room({}), re::write_room({}, configuration, {}));
  EXPECT_EQ(streamed.size(), 3u);
  if (streamed.size() == 3) {
    EXPECT_EQ(streamed[1].id, built[0].id);
  }
  return kvl::proto::encode_length_delimited(built[0]);
}

std::string view_bytes(const ImageCase& c) {
  std::vector<std::string_view> command(c.command.begin(), c.command.end());
  std::vector<env::MountView> mounts;
  std::vector<std::string_view> dependencies;
  for (const auto& [path, dependency] : c.mounts) {
    mounts.push_back({path, dependency});
    dependencies.push_back(dependency);
  }
  compute_container::ProxyConfiguration proxy;
  proxy.mode.set_open_proxy();
  return sink_bytes([&](kvl::room_encoding::ElementSink out) {
    env::add_container(out, "element_id_long_enough",
                       {.command = command,
                        .mount_points = mounts,
                        .enable_logs_on_error = c.logs_on_error,
                        .enable_logs_on_success = c.logs_on_success,
                        .minimum_container_memory_size = c.memory,
                        .extra_chunk_cache_size_to_available_memory_ratio = c.ratio,
                        .proxy_configuration = c.open_proxy ? &proxy : nullptr},
                       dependencies, {"spec", 4});
  });
}

std::string static_view_bytes(std::string_view content) {
  return sink_bytes([&](kvl::room_encoding::ElementSink out) {
    env::add_static_content(out, "static_id", "node name", content, {"spec", 2});
  });
}

}  // namespace

TEST(ViewBuilders, WriteWhatTheOwnedBuildersWrite) {
  for (bool arena : {false, true}) {
    std::optional<kvl::proto::detail::MessageArena> open;
    if (arena) open.emplace();
    for (const auto& c : image_cases()) EXPECT_EQ(view_bytes(c), owned_bytes(c)) << "arena " << arena;
    const std::string large(5000, 'y');
    for (std::string_view content : {std::string_view("pandas==2.2.2\n"), std::string_view(), std::string_view(large)}) {
      EXPECT_EQ(static_view_bytes(content), kvl::proto::encode_length_delimited(env::static_content_element(
                                                  "static_id", "node name", content, {"spec", 2})));
    }
    for (std::string_view text : {"", "short", "a text longer than fifteen bytes"}) {
      EXPECT_EQ(env::arena_text(text), text);
      EXPECT_EQ(env::arena_join(text, "_suffix"), std::string(text) + "_suffix");
    }
  }
}

// The thread's kept configuration views an image's texts only for its own
// encode: an image whose texts are gone leaves nothing that a later one
// reads (under the sanitizers, a read of them fails).
TEST(ViewBuilders, KeepNothingOfAnEarlierImage) {
  for (bool arena : {false, true}) {
    std::optional<kvl::proto::detail::MessageArena> open;
    if (arena) open.emplace();
    {
      auto gone = std::make_unique<ImageCase>(ImageCase{{std::string(40, 'g'), "x"},
                                                        {{std::string(40, 'p'), std::string(40, 'd')}, {"q", "r"}},
                                                        true, false, {}, {}, true});
      EXPECT_EQ(view_bytes(*gone), owned_bytes(*gone));
    }
    const ImageCase later{{"sh"}, {{"m", "n"}}, false, true, 3, {}, false};
    EXPECT_EQ(view_bytes(later), owned_bytes(later));
  }
}

// An embedded resource's configuration is encoded once and lent; a part of
// it (the same start, fewer bytes) is other content and encoded as such.
TEST(ViewBuilders, EmbeddedContentIsKnownByItsStartAndSize) {
  const std::string_view script = kvl::resources::get("data_science/v9/env/creation_script");
  ASSERT_GT(script.size(), 10u);
  for (std::string_view content : {script, script.substr(0, 10), script, script.substr(0, 10)}) {
    EXPECT_EQ(static_view_bytes(content),
              kvl::proto::encode_length_delimited(
                  env::static_content_element("static_id", "node name", std::string(content), {"spec", 2})));
  }
  EXPECT_TRUE(env::static_content_configuration(script).is_lent());
  EXPECT_FALSE(env::static_content_configuration(script.substr(0, 10)).is_lent());
}

TEST(PythonCommand, ViewsMatchTheCommandAndMounts) {
  std::vector<compute_container::MountPoint> mounts;
  const auto command = env::get_python_command("environment", "activation", "script.py", mounts);
  const env::PythonCommand python("environment", "activation", "script.py");
  const auto views = python.command();
  EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), command);
  ASSERT_EQ(mounts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(python.mount_points()[i].path, mounts[i].path);
    EXPECT_EQ(python.mount_points()[i].dependency, mounts[i].dependency);
  }
}
