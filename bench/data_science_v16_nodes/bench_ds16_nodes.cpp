// Compile time per node of a room of 1,000 and of 10,000 nodes (leaves,
// table leaves, SQL, Python, matching and previews, each reading an earlier
// node), through one element index as the room compiler keeps it. The time
// per node should not grow with the room.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kvl/data_science/engine/node_compiler.hpp"
#include "kvl/json/json.hpp"

namespace {

namespace ds = kvl::data_science;
using ds::engine::NodeV9;

std::string node_json(int i) {
  const std::string head = R"({"id":"n)" + std::to_string(i) + R"(","name":"N)" + std::to_string(i) + R"(","kind":)";
  std::string input = "n";  // appended to: GCC 12 flags "n" + std::to_string(k) with a false -Wrestrict
  input += std::to_string(i > 3 ? i - 3 : 0);
  switch (i % 6) {
    case 0: return head + R"({"leaf":{"isRequired":true,"kind":{"raw":{}}}}})";
    case 1:
      return head + R"({"leaf":{"isRequired":true,"kind":{"table":{"columns":[],"validationNode":{)"
                    R"("staticContentSpecificationId":"static","pythonSpecificationId":"python","validation":{}}}}}}})";
    case 2:
      return head + R"({"computation":{"kind":{"sql":{"specificationId":"sql","statement":"SELECT 1",)"
                    R"("privacyFilter":null,"dependencies":[{"tableName":"a","nodeId":")" + input + R"("}]}}}}})";
    case 3:
      return head + R"({"computation":{"kind":{"scripting":{"staticContentSpecificationId":"static",)"
                    R"("scriptingSpecificationId":"container","scriptingLanguage":{"python":{}},"output":"",)"
                    R"("mainScript":{"name":"m.py","content":"x"},"additionalScripts":[],"dependencies":[")" +
             input + R"("],"enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})";
    case 4:
      return head + R"({"computation":{"kind":{"match":{"staticContentSpecificationId":"static",)"
                    R"("specificationId":"container","output":"","dependencies":[")" + input +
             R"("],"config":"{\"query\":{\"var\":\"a\"}}","enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})";
    default:
      return head + R"({"computation":{"kind":{"preview":{"dependency":")" + input + R"(","quotaBytes":5}}}}})";
  }
}

double microseconds_per_node(int count) {
  ds::engine::NodeMap nodes;
  std::vector<NodeV9> order;
  for (int i = 0; i < count; ++i) {
    auto node = kvl::json::from_text<NodeV9>(node_json(i));
    order.push_back(node);
    std::string id = node.id;
    nodes.emplace(std::move(id), std::make_shared<const NodeV9>(std::move(node)));
  }
  const ds::engine::EnclaveSpecificationContexts specifications{
      {"static", {1}}, {"python", {2}}, {"sql", {3}}, {"container", {4}}};
  double best = 1e300;
  for (int repetition = 0; repetition < 3; ++repetition) {
    std::vector<::data_room::ConfigurationElement> elements;
    kvl::validation::ElementIndex index;
    auto batch = order;
    const auto start = std::chrono::steady_clock::now();
    for (auto& node : batch) {
      ds::engine::compile_node(ds::engine::node_version<16>(), std::move(node), elements, index, specifications, nodes,
                               false, std::nullopt);
    }
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::micro>(stop - start).count());
  }
  return best / count;
}

}  // namespace

int main() {
  const double small = microseconds_per_node(1000);
  const double large = microseconds_per_node(10000);
  std::printf("compile time per node: %.2f us at 1,000 nodes, %.2f us at 10,000 nodes (ratio %.2f)\n", small, large,
              large / small);
}
