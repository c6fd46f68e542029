// The validation pipelines of every version: the elements they append for one
// and for two tables, how neighbouring versions differ, and what they refuse.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "kvl/error/error.hpp"
#include "kvl/resources/resources.hpp"
#include "kvl/validation/v10/validation.hpp"
#include "kvl/validation/v11/validation.hpp"
#include "kvl/validation/v12/validation.hpp"
#include "kvl/validation/v13/validation.hpp"
#include "kvl/validation/v14/validation.hpp"
#include "kvl/validation/v15/validation.hpp"
#include "kvl/validation/v2/validation.hpp"
#include "kvl/validation/v3/validation.hpp"
#include "kvl/validation/v4/validation.hpp"
#include "kvl/validation/v5/validation.hpp"
#include "kvl/validation/v6/validation.hpp"
#include "kvl/validation/v7/validation.hpp"
#include "kvl/validation/v8/validation.hpp"
#include "kvl/validation/v9/validation.hpp"
#include "node_view.hpp"

namespace {

namespace v = kvl::validation;
namespace vc = validation_config;
using kvl::test::Elements;
using kvl::test::Kind;
using kvl::test::Mounts;
using kvl::test::NodeView;
using Index = kvl::validation::ElementIndex;

vc::ValidationConfig plain_config() {
  vc::v0::ValidationConfigV0 config;
  auto& column = config.columns.emplace_back();
  column.name = "id";
  column.format_type = format_types::v0::FormatType::Integer;
  return vc::ValidationConfig(config);
}

// One call of a pipeline, whatever the version's parameter list.
struct Call {
  std::string input_node_id = "t_leaf";
  std::string node_id = "t";
  vc::ValidationConfig config = plain_config();
  bool parquet = false;
  bool spark = false;
  bool drop = false;
};

constexpr std::string_view kStatic = "driver-spec";
constexpr std::string_view kPython = "python-spec";
constexpr std::uint32_t kStaticProtocol = 3;
constexpr std::uint32_t kPythonProtocol = 7;

// Every version's entry point, called with its own parameter order.
using Entry = std::function<void(Elements&, Index&, const Call&)>;
const std::map<int, Entry> kEntries = {
    {2, [](Elements& e, Index& i, const Call& c) {
       v::v2::add_nodes_for_validation(e, i, c.node_id, c.input_node_id, c.config, kStatic, kStaticProtocol, kPython,
                                       kPythonProtocol);
     }},
    {3, [](Elements& e, Index& i, const Call& c) {
       v::v3::add_nodes_for_validation(e, i, c.node_id, c.input_node_id, c.config, kStatic, kStaticProtocol, kPython,
                                       kPythonProtocol);
     }},
    {4, [](Elements& e, Index& i, const Call& c) {
       v::v4::add_nodes_for_validation(e, i, c.node_id, c.input_node_id, c.config, kStatic, kStaticProtocol, kPython,
                                       kPythonProtocol, c.parquet);
     }},
    {5, [](Elements& e, Index& i, const Call& c) {
       v::v5::add_nodes_for_validation(e, i, c.node_id, c.input_node_id, c.config, kStatic, kStaticProtocol, kPython,
                                       kPythonProtocol, c.parquet, c.spark);
     }},
    {6, [](Elements& e, Index& i, const Call& c) {
       v::v6::add_nodes_for_validation(e, i, c.node_id, c.input_node_id, c.config, kStatic, kStaticProtocol, kPython,
                                       kPythonProtocol, c.parquet, c.spark);
     }},
    {7, [](Elements& e, Index& i, const Call& c) {
       v::v7::add_nodes_for_validation(e, i, c.node_id, c.input_node_id, c.config, kStatic, kStaticProtocol, kPython,
                                       kPythonProtocol, c.parquet, c.spark);
     }},
    {8, [](Elements& e, Index& i, const Call& c) {
       v::v8::add_nodes_for_validation(e, i, c.node_id, c.input_node_id, c.config, kStatic, kStaticProtocol, kPython,
                                       kPythonProtocol, c.parquet, c.spark, c.drop);
     }},
#define KVL_NEW_ORDER(N)                                                                                           \
  {N, [](Elements& e, Index& i, const Call& c) {                                                                   \
     v::v##N::add_nodes_for_validation(e, i, c.input_node_id, c.node_id, c.config, kStatic, kStaticProtocol, kPython, \
                                       kPythonProtocol, c.parquet, c.spark, c.drop);                               \
   }}
    KVL_NEW_ORDER(9),
    KVL_NEW_ORDER(10),
    KVL_NEW_ORDER(11),
    KVL_NEW_ORDER(12),
    KVL_NEW_ORDER(13),
    KVL_NEW_ORDER(14),
    KVL_NEW_ORDER(15),
#undef KVL_NEW_ORDER
};

Elements run(int version, const std::vector<Call>& calls, Elements elements = {}) {
  Index index;
  for (const Call& call : calls) kEntries.at(version)(elements, index, call);
  return elements;
}

NodeView static_node(std::string id, std::string_view content, std::string node_name = "") {
  NodeView n;
  n.id = id;
  n.node_name = node_name.empty() ? id : node_name;
  n.kind = Kind::Static;
  n.content = std::string(content);
  n.output_format = 0;
  n.protocol = kStaticProtocol;
  n.specification = std::string(kStatic);
  return n;
}

NodeView container(std::string id, std::vector<std::string> command, Mounts mounts,
                   std::vector<std::string> dependencies, bool logs_on_success) {
  NodeView n;
  n.node_name = n.id = std::move(id);
  n.kind = Kind::Container;
  n.command = std::move(command);
  n.mounts = std::move(mounts);
  n.dependencies = std::move(dependencies);
  n.output_format = 1;
  n.protocol = kPythonProtocol;
  n.specification = std::string(kPython);
  n.output_path = "/output";
  n.logs_on_error = true;
  n.logs_on_success = logs_on_success;
  return n;
}

std::string resource(std::string_view name) { return std::string(kvl::resources::get(name)); }

const std::string kPlainConfigJson =
    R"({"version":"v0","config":{"columns":[{"name":"id","formatType":"INTEGER","allowNull":false}]}})";
const std::string kArgsJson =
    R"({"should_write_parquet":false,"force_spark_validation":false,"should_drop_invalid_rows":false})";

// The nodes after the run node, the same in every version from 4 on.
std::vector<NodeView> tail_nodes(const std::string& t) {
  return {
      container(t + "_validation_log", {"sh", "-c", "cp /input/upstream/container.log /output/ 2> /dev/null || :"},
                {{"upstream", t + "_validation"}}, {t + "_validation"}, true),
      container(t + "_validation_report",
                {"cp", "/input/validation/validation-report.json", "/output/validation-report.json"},
                {{"validation", t + "_validation"}}, {t + "_validation"}, false),
      container(t + "_validation_check", {"python", "/input/check_validation.py"},
                {{"check_validation.py", "__validation_check"}, {"validation", t + "_validation"}},
                {t + "_validation", "__validation_check"}, false),
  };
}

std::vector<NodeView> environment(const std::string& e, std::string_view requirements) {
  NodeView create = container(e + "_env_create", {"python", "/input/env_creation.py"},
                              {{"env_creation.py", e + "_env_creation_script"},
                               {"requirements.txt", e + "_env_requirements"}},
                              {e + "_env_creation_script", e + "_env_requirements"}, true);
  create.any_proxy = create.open_proxy = true;
  return {
      static_node(e + "_env_creation_script", resource("data_science/v9/env/creation_script")),
      static_node(e + "_env_requirements", requirements),
      create,
      container(e + "_env_report", {"cp", "/input/custom_environment/report.json", "/output/report.json"},
                {{"custom_environment", e + "_env_create"}}, {e + "_env_create"}, true),
      static_node(e + "_env_activation_script", resource("data_science/v9/env/activation_script")),
  };
}

// The whole first call of a package-based version (8 to 15) for table "t".
std::vector<NodeView> package_pipeline(int version, const std::string& e, std::string_view requirements) {
  std::vector<NodeView> nodes = environment(e, requirements);
  nodes.push_back(static_node("__validation_script", resource("validation/v15/run_script")));
  nodes.push_back(static_node("__validation_check", resource("validation/v15/check_script")));
  nodes.push_back(static_node("t_validation_args", kArgsJson, "t_validation_config"));
  nodes.push_back(static_node("t_validation_config", kPlainConfigJson));
  nodes.push_back(container("t_validation", {"bash", "/input/env_activation.sh", "/input/run_validation.py"},
                            {{"run_validation.py", "__validation_script"},
                             {"validation_config", "t_validation_config"},
                             {"input_data", "t_leaf"},
                             {"args.json", "t_validation_args"},
                             {"custom_environment", e + "_env_create"},
                             {"env_activation.sh", e + "_env_activation_script"}},
                            {"t_leaf", "__validation_script", "t_validation_config", "t_validation_args",
                             e + "_env_create", e + "_env_activation_script"},
                            true));
  for (auto& n : tail_nodes("t")) nodes.push_back(std::move(n));
  return nodes;
}

// The whole first call of a driver version (2 to 7) for table "t".
std::vector<NodeView> driver_pipeline(int version) {
  const bool oldest = version <= 3;
  std::vector<NodeView> nodes = {
      static_node("__validation_script", resource("validation/v" + std::to_string(version) + "/run_script")),
      static_node("__validation_check", resource("validation/v15/check_script")),
      static_node("t_validation_config", kPlainConfigJson),
      container("t_validation",
                {"python", "/input/run_validation.py", "--input", "/input/input_data", "--config",
                 "/input/validation_config", "--bin", "/bin/validate", "--output", "/output/dataset.csv", "--report",
                 "/output/validation-report.json", "--types", "/output/types"},
                {{"run_validation.py", "__validation_script"},
                 {"validation_config", "t_validation_config"},
                 {"input_data", "t_leaf"}},
                {"t_leaf", "__validation_script", "t_validation_config"}, !oldest),
  };
  auto tail = tail_nodes("t");
  if (oldest) tail.erase(tail.begin());  // no log node
  for (auto& n : tail) nodes.push_back(std::move(n));
  return nodes;
}

const std::map<int, std::string> kRequirements = {
    {8, "zv_validation==0.1.1-rc2\n"}, {9, "zv_validation==0.1.2\n"},  {10, "zv_validation==0.1.3"},
    {11, "zv_validation==0.1.4"},      {12, "zv_validation==0.1.5\n"}, {13, "zv_validation==0.1.7\n"},
    {14, "zv_validation==0.1.8\n"},    {15, "zv_validation==0.2.1\n"},
};

std::vector<NodeView> first_call(int version) {
  if (version <= 7) return driver_pipeline(version);
  return package_pipeline(version, version == 8 ? "t_validation" : "__validation_python_env",
                          kRequirements.at(version));
}

class EveryVersion : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(V, EveryVersion, testing::Range(2, 16),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST_P(EveryVersion, FirstTableGetsTheRoomWideAndItsOwnNodes) {
  EXPECT_EQ(kvl::test::views(run(GetParam(), {Call{}})), first_call(GetParam()));
}

// A second table adds only its own nodes (and, in version 8, its own
// environment); the room-wide ones are found again.
TEST_P(EveryVersion, SecondTableAddsItsOwnNodesOnly) {
  const int version = GetParam();
  Call second;
  second.node_id = "u";
  second.input_node_id = "u_leaf";
  Elements elements = run(version, {Call{}, second});
  const std::size_t first = first_call(version).size();
  std::vector<std::string> expected;
  if (version == 8)
    for (const char* s : {"_env_creation_script", "_env_requirements", "_env_create", "_env_report",
                          "_env_activation_script"})
      expected.push_back(std::string("u_validation") + s);
  if (version >= 8) expected.push_back("u_validation_args");
  expected.push_back("u_validation_config");
  expected.push_back("u_validation");
  if (version >= 4) expected.push_back("u_validation_log");
  expected.push_back("u_validation_report");
  expected.push_back("u_validation_check");
  EXPECT_EQ(kvl::test::ids(elements, first), expected);

  // Its run node reads its own table and, from version 9 on, the room's environment.
  const NodeView run_node = kvl::test::view(elements[first + (version == 8 ? 7 : version >= 9 ? 2 : 1)]);
  ASSERT_EQ(run_node.id, "u_validation");
  EXPECT_EQ(run_node.dependencies[0], "u_leaf");
  if (version >= 8) {
    EXPECT_EQ(run_node.dependencies[4],
              version == 8 ? "u_validation_env_create" : "__validation_python_env_env_create");
  }
}

// Neighbouring versions, same inputs: the elements in which they differ.
struct Neighbours {
  int older;
  int newer;
  std::set<std::string> differing;  // element ids of the older version
};

class NeighbourVersions : public testing::TestWithParam<Neighbours> {};

TEST_P(NeighbourVersions, DifferOnlyIn) {
  const auto& [older, newer, differing] = GetParam();
  const auto a = kvl::test::views(run(older, {Call{}}));
  const auto b = kvl::test::views(run(newer, {Call{}}));
  ASSERT_EQ(a.size(), b.size());
  std::set<std::string> found;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) found.insert(a[i].id);
  EXPECT_EQ(found, differing);
}

const std::set<std::string> kRequirementsNode = {"__validation_python_env_env_requirements"};
INSTANTIATE_TEST_SUITE_P(
    Pairs, NeighbourVersions,
    testing::Values(Neighbours{2, 3, {"__validation_script"}}, Neighbours{4, 5, {"__validation_script"}},
                    Neighbours{5, 6, {"__validation_script"}}, Neighbours{6, 7, {"__validation_script"}},
                    // Version 8 names the environment after the table.
                    Neighbours{8, 9,
                               {"t_validation_env_creation_script", "t_validation_env_requirements",
                                "t_validation_env_create", "t_validation_env_report",
                                "t_validation_env_activation_script", "t_validation"}},
                    Neighbours{9, 10, kRequirementsNode}, Neighbours{10, 11, kRequirementsNode},
                    Neighbours{11, 12, kRequirementsNode}, Neighbours{12, 13, kRequirementsNode},
                    Neighbours{13, 14, kRequirementsNode}, Neighbours{14, 15, kRequirementsNode}));

// The switches: where each one shows, per version.
struct Switches {
  int version;
  bool parquet, spark, drop;
  std::vector<std::string> run_command_tail;  // driver versions: the command from "--output" on
  std::string args;                           // package versions: the args file
};

class SwitchesShow : public testing::TestWithParam<Switches> {};

TEST_P(SwitchesShow, InTheCommandOrTheArgsFile) {
  const Switches& s = GetParam();
  Call call;
  call.parquet = s.parquet;
  call.spark = s.spark;
  call.drop = s.drop;
  int checked = 0;
  for (const auto& n : kvl::test::views(run(s.version, {call}))) {
    if (n.id == "t_validation" && s.version <= 7) {
      EXPECT_EQ(std::vector<std::string>(n.command.begin() + 8, n.command.end()), s.run_command_tail);
      ++checked;
    }
    if (n.id == "t_validation_args") {
      EXPECT_EQ(n.content, s.args);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 1);
}

const std::vector<std::string> kCsvTail = {"--output", "/output/dataset.csv", "--report",
                                           "/output/validation-report.json", "--types", "/output/types"};
const std::vector<std::string> kParquetTail = {"--output", "/output/dataset.parquet", "--report",
                                               "/output/validation-report.json", "--types", "/output/types"};
std::vector<std::string> with_spark(std::vector<std::string> tail) {
  tail.push_back("--force-spark");
  return tail;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchesShow,
    testing::Values(
        Switches{2, true, true, true, kCsvTail, ""}, Switches{3, true, true, true, kCsvTail, ""},
        Switches{4, true, true, true, kParquetTail, ""}, Switches{4, false, true, false, kCsvTail, ""},
        Switches{5, true, false, false, kParquetTail, ""}, Switches{5, false, true, false, with_spark(kCsvTail), ""},
        Switches{7, true, true, false, with_spark(kParquetTail), ""},
        Switches{8, true, false, true, {},
                 R"({"should_write_parquet":true,"force_spark_validation":false,"should_drop_invalid_rows":true})"},
        Switches{15, false, false, true, {},
                 R"({"should_write_parquet":false,"force_spark_validation":false,"should_drop_invalid_rows":true})"},
        Switches{12, false, true, false, {},
                 R"({"should_write_parquet":false,"force_spark_validation":true,"should_drop_invalid_rows":false})"}));

TEST_P(EveryVersion, HashedColumnsAreWrittenInTheirHashedFormat) {
  Call call;
  vc::v0::ValidationConfigV0 config;
  auto& hashed = config.columns.emplace_back();
  hashed.name = "email";
  hashed.hash_with = format_types::v0::HashingAlgorithm::Sha256Hex;
  auto& plain = config.columns.emplace_back();
  plain.format_type = format_types::v0::FormatType::Email;
  plain.allow_null = true;
  config.table.emplace();
  call.config = vc::ValidationConfig(config);
  const vc::ValidationConfig before = call.config;

  int checked = 0;
  for (const auto& n : kvl::test::views(run(GetParam(), {call}))) {
    if (n.id == "t_validation_config" && ++checked) {
      EXPECT_EQ(n.content,
                R"({"version":"v0","config":{"columns":[{"name":"email","formatType":"HASH_SHA256_HEX",)"
                R"("allowNull":false},{"formatType":"EMAIL","allowNull":true}],"table":{}}})");
    }
  }
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(call.config, before);
}

// Caller texts become element ids and dependencies, never a command or a path.
TEST_P(EveryVersion, CallerIdsNeverReachCommandsOrPaths) {
  Call hostile;
  hostile.node_id = "a b/../\"$(rm -rf /)\";'";
  hostile.input_node_id = "/input/x y`id`";
  const auto plain = kvl::test::views(run(GetParam(), {Call{}}));
  const auto odd = kvl::test::views(run(GetParam(), {hostile}));
  ASSERT_EQ(plain.size(), odd.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].command, odd[i].command) << plain[i].id;
    ASSERT_EQ(plain[i].mounts.size(), odd[i].mounts.size());
    for (std::size_t m = 0; m < plain[i].mounts.size(); ++m)
      EXPECT_EQ(plain[i].mounts[m].first, odd[i].mounts[m].first) << plain[i].id;
  }
}

// An environment that is half there is refused by the versions with a
// room-wide environment, and nothing is appended.
struct HalfEnvironment {
  int version;
  std::string present;
};

class HalfEnvironments : public testing::TestWithParam<HalfEnvironment> {};

TEST_P(HalfEnvironments, AreRefused) {
  Elements elements(2);
  elements[0].id = "other";
  elements[1].id = GetParam().present;
  try {
    run(GetParam().version, {Call{}}, elements);
    FAIL() << "accepted";
  } catch (const kvl::error::CompileError& error) {
    EXPECT_EQ(error.message(),
              "The python environment for the validation was not constructed correctly. The environment needs to "
              "have both a creation and an activation node!");
  }
  Index index;
  const auto before = elements;
  EXPECT_THROW(kEntries.at(GetParam().version)(elements, index, Call{}), kvl::error::CompileError);
  EXPECT_EQ(elements, before);
}

std::vector<HalfEnvironment> half_environments() {
  std::vector<HalfEnvironment> cases;
  for (int version = 9; version <= 15; ++version)
    for (const char* id : {"__validation_python_env_env_create", "__validation_python_env_env_activation_script"})
      cases.push_back({version, id});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(V, HalfEnvironments, testing::ValuesIn(half_environments()));

// What counts as an existing room-wide node: an element of exactly that id.
struct Existing {
  int version;
  std::vector<std::string> present;  // ids of elements already in the list
  std::vector<std::string> appended;  // ids appended before the table's own nodes
};

class ExistingNodes : public testing::TestWithParam<Existing> {};

TEST_P(ExistingNodes, AreReusedByExactId) {
  const Existing& c = GetParam();
  Elements elements;
  for (const auto& id : c.present) elements.emplace_back().id = id;
  // A compute node named like the run script inside another element does not count.
  data_room::ConfigurationElement decoy;
  decoy.id = "decoy";
  decoy.element.set_ComputeNode().node_name = "__validation_script";
  elements.push_back(decoy);
  const std::size_t before = elements.size();
  elements = run(c.version, {Call{}}, elements);
  std::vector<std::string> appended = kvl::test::ids(elements, before);
  const std::size_t own = c.version >= 8 ? 6 : c.version >= 4 ? 5 : 4;
  ASSERT_GE(appended.size(), own);
  appended.resize(appended.size() - own);
  EXPECT_EQ(appended, c.appended);
}

const std::string kE = "__validation_python_env";
INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingNodes,
    testing::Values(
        Existing{15, {kE + "_env_create", kE + "_env_activation_script"}, {"__validation_script", "__validation_check"}},
        Existing{10,
                 {kE + "_env_create", kE + "_env_activation_script", "__Validation_script", "__validation_check"},
                 {"__validation_script"}},
        Existing{7, {"__validation_script"}, {"__validation_check"}},
        Existing{2, {"__validation_check", "__validation_script"}, {}},
        // Version 8 looks for the activation script of the table's environment only.
        Existing{8, {"t_validation_env_activation_script"}, {"__validation_script", "__validation_check"}},
        Existing{8,
                 {"t_validation_env_create"},
                 {"t_validation_env_creation_script", "t_validation_env_requirements", "t_validation_env_create",
                  "t_validation_env_report", "t_validation_env_activation_script", "__validation_script",
                  "__validation_check"}}));

// A repeated table appends its own nodes again; version 8 does not build its
// environment twice.
TEST_P(EveryVersion, RepeatedTableAppendsItsNodesAgain) {
  const int version = GetParam();
  const std::vector<NodeView> once = first_call(version);
  const std::size_t own = version >= 8 ? 6 : version >= 4 ? 5 : 4;
  Elements elements = run(version, {Call{}, Call{}});
  ASSERT_EQ(elements.size(), once.size() + own);
  EXPECT_EQ(kvl::test::views(elements, once.size()), std::vector<NodeView>(once.end() - own, once.end()));
}

struct ReportIds {
  std::string report;
  std::string env_report;
};

TEST(ReportIds, PerVersion) {
  const std::vector<std::pair<ReportIds, ReportIds>> cases = {
      {{v::v15::get_validation_report_id("t"), v::v15::get_validation_env_report_id()},
       {"t_validation_report", "__validation_python_env_env_report"}},
      {{v::v11::get_validation_report_id("t"), v::v12::get_validation_env_report_id()},
       {"t_validation_report", "__validation_python_env_env_report"}},
      {{v::v9::get_validation_report_id("t"), v::v10::get_validation_env_report_id()},
       {"t_validation_report", "__validation_python_env_env_report"}},
      {{v::v5::get_validation_report_id("t"), v::v9::get_validation_env_report_id()},
       {"t_validation_report", "__validation_python_env_env_report"}},
      {{v::v7::get_validation_report_id("x"), v::v8::get_validation_env_report_id("x")},
       {"x_validation_report", "x_validation_env_report"}},
      {{v::v6::get_validation_report_id("y"), v::v11::get_validation_env_report_id()},
       {"y_validation_report", "__validation_python_env_env_report"}},
  };
  for (const auto& [got, want] : cases) {
    EXPECT_EQ(got.report, want.report);
    EXPECT_EQ(got.env_report, want.env_report);
  }
  EXPECT_EQ(v::v15::VALIDATION_REPORT_FILENAME, "validation-report.json");
  EXPECT_EQ(v::v2::VALIDATION_REPORT_FILENAME, "validation-report.json");
}

TEST(ElementIndex, SeesElementsAppendedByTheCallerBetweenCalls) {
  Elements elements;
  Index index;
  EXPECT_FALSE(index.contains(elements, "__validation_a"));
  elements.emplace_back().id = "__validation_a";
  EXPECT_TRUE(index.contains(elements, "__validation_a"));
  // Most elements are of ids no pipeline asks for; they sit among the others.
  for (int i = 0; i < 1000; ++i) {
    elements.emplace_back().id = std::string("n").append(std::to_string(i));
    elements.emplace_back().id = std::string("n").append(std::to_string(i)).append("_env_activation_script");
  }
  EXPECT_TRUE(index.contains(elements, "n999_env_activation_script"));
  EXPECT_TRUE(index.contains(elements, "n0_env_activation_script"));
  EXPECT_FALSE(index.contains(elements, "N999_env_activation_script"));
  // A list that was cut back or rewritten is indexed again.
  elements.resize(1);
  EXPECT_FALSE(index.contains(elements, "n999_env_activation_script"));
  elements[0].id = "__validation_b";
  EXPECT_FALSE(index.contains(elements, "__validation_a"));
  EXPECT_TRUE(index.contains(elements, "__validation_b"));
  Elements other(1);
  other[0].id = "__validation_c";
  EXPECT_TRUE(index.contains(other, "__validation_c"));
  EXPECT_FALSE(index.contains(other, "__validation_b"));
}

TEST(ElementIndex, KeepsOnlyTheIdsPipelinesAskFor) {
  for (std::string_view id : {"__validation_script", "__validation_python_env_env_create", "t_env_activation_script"})
    EXPECT_TRUE(Index::may_be_asked_for(id)) << id;
  for (std::string_view id : {"", "t", "t_env_create", "_validation_script", "t_env_activation_script_"})
    EXPECT_FALSE(Index::may_be_asked_for(id)) << id;
  // Asking for any other id is a fault of the caller, not a miss.
  Elements elements(1);
  elements[0].id = "t";
  Index index;
  EXPECT_THROW(index.contains(elements, "t"), kvl::error::Defect);
}

// An id found once is found again through its element; once that element
// bears another id, or the list is another one, the hit is not taken.
TEST(ElementIndex, RemembersHitsOnlyWhileTheirElementBearsTheId) {
  Elements elements;
  Index index;
  for (const char* id : {"x", "__validation_room_wide", "y"}) elements.emplace_back().id = id;
  EXPECT_TRUE(index.contains(elements, "__validation_room_wide"));
  for (int i = 0; i < 100; ++i) elements.emplace_back().id = "t" + std::to_string(i) + "_env_activation_script";
  EXPECT_TRUE(index.contains(elements, "__validation_room_wide"));
  EXPECT_TRUE(index.contains(elements, "t99_env_activation_script"));
  // (Changing an element other than the last is outside the index's
  // contract; a remembered hit is still not taken through it.)
  elements[1].id = "renamed";
  EXPECT_FALSE(index.contains(elements, "__validation_room_wide"));
  elements.emplace_back().id = "__validation_room_wide";
  EXPECT_TRUE(index.contains(elements, "__validation_room_wide"));
  Elements other(3);
  EXPECT_FALSE(index.contains(other, "__validation_room_wide"));
  EXPECT_FALSE(index.contains(other, "t99_env_activation_script"));
}

}  // namespace
