// A small room to compile nodes in, and readable forms of what the node
// compiler appends.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "kvl/data_science/engine/node_compiler.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace nodes_test {

namespace ds = kvl::data_science;
using ::data_room::ConfigurationElement;
using ds::engine::NodeMap;
using ds::engine::NodeV9;

enum class Version { V15, V16 };

// The node compiler's facts of the version.
const ds::engine::NodeVersion& node_version(Version version);

// Enclave specifications of every room below: id -> worker protocol.
//   "static" 1, "python" 2, "sql" 3, "container" 4, "velmora.driver" 5.
struct Room {
  Room(std::initializer_list<const char*> node_texts);

  NodeMap nodes;
  std::vector<std::string> ids;  // the node ids in order
  ds::engine::EnclaveSpecificationContexts specifications;

  // The elements that compiling node `id` appends to an empty list.
  std::vector<ConfigurationElement> compile(
      const std::string& id, Version version = Version::V16, bool force_spark = false,
      std::optional<::compute_container::ProxyConfiguration> proxy = std::nullopt) const;
  // The message of the CompileError that compiling node `id` throws, and the
  // number of elements appended before it (through `appended`).
  std::string error(const std::string& id, std::size_t* appended = nullptr, Version version = Version::V16) const;
};

// "id name leaf required" | "id name branch <spec>@<protocol> Raw|Zip [deps]"
// | "id name airlock <quota> <dependency>".
std::string summary(const ConfigurationElement& element);
std::vector<std::string> summaries(const std::vector<ConfigurationElement>& elements);
std::vector<std::string> ids(const std::vector<ConfigurationElement>& elements);

// The element with this id (fails the test when absent).
const ConfigurationElement& find(const std::vector<ConfigurationElement>& elements, const std::string& id);
// The branch's config bytes, decoded as M (length-delimited).
template <class M>
M config(const ConfigurationElement& element);
// The content of a static-content branch.
std::string static_content(const ConfigurationElement& element);
// The static image of a container branch.
::compute_container::StaticImage image(const ConfigurationElement& element);
// "path<-dependency" per mount point.
std::vector<std::string> mounts(const ::compute_container::StaticImage& image);

}  // namespace nodes_test
