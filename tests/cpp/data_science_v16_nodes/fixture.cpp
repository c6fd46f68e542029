#include "fixture.hpp"

#include <gtest/gtest.h>

#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/azure_blob_storage.pb.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/compute_s3_sink.pb.hpp"
#include "kvl/proto/compute_sql.pb.hpp"
#include "kvl/proto/data_source_s3.pb.hpp"
#include "kvl/proto/dataset_sink.pb.hpp"
#include "kvl/proto/static_content.pb.hpp"
#include "kvl/proto/synthetic_data.pb.hpp"

namespace nodes_test {

const ds::engine::NodeVersion& node_version(Version version) {
  return version == Version::V16 ? ds::engine::node_version<16>() : ds::engine::node_version<15>();
}

Room::Room(std::initializer_list<const char*> node_texts) {
  for (const char* text : node_texts) {
    auto node = kvl::json::from_text<NodeV9>(text);
    std::string id = node.id;
    if (!nodes.contains(id)) ids.push_back(id);
    nodes.emplace(std::move(id), std::make_shared<const NodeV9>(std::move(node)));
  }
  specifications = {{"static", {1}}, {"python", {2}}, {"sql", {3}}, {"container", {4}}, {"velmora.driver", {5}}};
}

std::vector<ConfigurationElement> Room::compile(const std::string& id, Version version, bool force_spark,
                                                std::optional<::compute_container::ProxyConfiguration> proxy) const {
  std::vector<ConfigurationElement> elements;
  kvl::validation::ElementIndex index;
  ds::engine::compile_node(node_version(version), *nodes.at(id), elements, index, specifications, nodes,
                           force_spark, std::move(proxy));
  return elements;
}

std::string Room::error(const std::string& id, std::size_t* appended, Version version) const {
  std::vector<ConfigurationElement> elements;
  kvl::validation::ElementIndex index;
  try {
    ds::engine::compile_node(node_version(version), *nodes.at(id), elements, index, specifications, nodes, false,
                             std::nullopt);
  } catch (const kvl::error::CompileError& e) {
    if (appended) *appended = elements.size();
    return e.message();
  }
  ADD_FAILURE() << "compiling " << id << " succeeded";
  return {};
}

std::string summary(const ConfigurationElement& element) {
  const auto* node = element.element.get_ComputeNode();
  if (node == nullptr) return element.id + " (not a compute node)";
  std::string out = element.id + " " + node->node_name + " ";
  if (const auto* leaf = node->node.get_Leaf()) return out + "leaf " + (leaf->is_required ? "required" : "optional");
  if (const auto* airlock = node->node.get_Airlock()) {
    return out + "airlock " + std::to_string(airlock->quota_bytes) + " " + airlock->airlocked_dependency;
  }
  const auto* branch = node->node.get_Branch();
  if (branch == nullptr) return out + "?";
  out += "branch " + branch->attestation_specification_id + "@" +
         (branch->protocol ? std::to_string(branch->protocol->version) : std::string("none")) + " " +
         (branch->output_format == ::data_room::ComputeNodeOutputFormat::Zip ? "Zip" : "Raw") + " [";
  for (std::size_t i = 0; i < branch->dependencies.size(); ++i) {
    out += (i ? "," : "") + branch->dependencies[i];
  }
  return out + "]";
}

std::vector<std::string> summaries(const std::vector<ConfigurationElement>& elements) {
  std::vector<std::string> out;
  for (const auto& element : elements) out.push_back(summary(element));
  return out;
}

std::vector<std::string> ids(const std::vector<ConfigurationElement>& elements) {
  std::vector<std::string> out;
  for (const auto& element : elements) out.push_back(element.id);
  return out;
}

const ConfigurationElement& find(const std::vector<ConfigurationElement>& elements, const std::string& id) {
  for (const auto& element : elements) {
    if (element.id == id) return element;
  }
  ADD_FAILURE() << "no element " << id;
  static const ConfigurationElement none{};
  return none;
}

template <class M>
M config(const ConfigurationElement& element) {
  const auto* node = element.element.get_ComputeNode();
  const auto* branch = node ? node->node.get_Branch() : nullptr;
  if (branch == nullptr) {
    ADD_FAILURE() << element.id << " is not a branch";
    return M{};
  }
  // The whole config is exactly one length-delimited message.
  auto decoded = kvl::proto::decode_length_delimited<M>(branch->config);
  EXPECT_EQ(kvl::proto::encode_length_delimited(decoded), branch->config) << element.id;
  return decoded;
}

template ::compute_sql::SqlWorkerConfiguration config(const ConfigurationElement&);
template ::compute_container::ContainerWorkerConfiguration config(const ConfigurationElement&);
template ::StaticContentWorkerConfiguration config(const ConfigurationElement&);
template ::data_source_s3::DataSourceS3WorkerConfiguration config(const ConfigurationElement&);
template ::azure_blob_storage::AzureBlobStorageWorkerConfiguration config(const ConfigurationElement&);
template ::compute_s3_sink::S3SinkWorkerConfiguration config(const ConfigurationElement&);
template ::dataset_sink::DatasetSinkWorkerConfiguration config(const ConfigurationElement&);

std::string static_content(const ConfigurationElement& element) {
  auto decoded = config<::StaticContentWorkerConfiguration>(element);
  const auto* content = decoded.source.get_content();
  if (content == nullptr) {
    ADD_FAILURE() << element.id << " holds no content";
    return {};
  }
  return std::string(content->content.str());
}

::compute_container::StaticImage image(const ConfigurationElement& element) {
  auto decoded = config<::compute_container::ContainerWorkerConfiguration>(element);
  const auto* found = decoded.configuration.get_static_image();
  if (found == nullptr) {
    ADD_FAILURE() << element.id << " holds no static image";
    return {};
  }
  return *found;
}

std::vector<std::string> mounts(const ::compute_container::StaticImage& image) {
  std::vector<std::string> out;
  for (const auto& point : image.mount_points) out.push_back(point.path + "<-" + point.dependency);
  return out;
}

}  // namespace nodes_test
