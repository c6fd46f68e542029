// Import and export connectors, S3 sinks and dataset sinks: kinds whose
// single branch tells one of the platform's transfer workers what to move.
// A Snowflake import instead compiles a Python environment and a Python
// scripting node of its own that run the download script.
#include <utility>

#include "kvl/data_science/engine/kinds.hpp"
#include "kvl/data_science/engine/resources.hpp"
#include "kvl/data_science/shared/errors.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/azure_blob_storage.pb.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/compute_s3_sink.pb.hpp"
#include "kvl/proto/data_source_s3.pb.hpp"
#include "kvl/proto/dataset_sink.pb.hpp"
#include "kvl/proto/utf8.hpp"

namespace kvl::data_science::engine::detail {

namespace {

constexpr std::string_view kDriverSpecificationId = "velmora.driver";
constexpr std::string_view kSnowflakeEnvironmentId = "snowflake-python-environment";

// Endpoints of the exports: the bucket's virtual host at the provider.
std::string aws_endpoint(const std::string& bucket, const std::string& region) {
  return "https://" + bucket + ".s3." + region + ".amazonaws.com";
}
std::string gcs_endpoint(const std::string& bucket) { return "https://" + bucket + ".storage.googleapis.com"; }

const std::string& required_object_key(const std::optional<std::string>& object_key) {
  if (!object_key) throw error::CompileError("Object key not provided");
  return *object_key;
}

// The embedded text as UTF-8, or the conversion fault named after `what`.
std::string embedded_text(std::string_view what, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t at = i;
    if (proto::next_code_point(bytes, i) < 0) {
      throw data_science::shared::failed_to_convert_to_string(
          what, "invalid utf-8 sequence of 1 bytes from index " + std::to_string(at));
    }
  }
  return std::string(bytes);
}

// The file "snowflake-config" that the download script reads; members in
// byte order of their keys.
struct SnowflakeImportConfig {
  std::string credentialsDependency;
  std::string databaseName;
  std::string schemaName;
  std::string stageName;
  std::string tableName;
  std::string warehouseName;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = SnowflakeImportConfig;
    return record<S>("SnowflakeImportConfig", field("credentialsDependency", &S::credentialsDependency),
                     field("databaseName", &S::databaseName), field("schemaName", &S::schemaName),
                     field("stageName", &S::stageName), field("tableName", &S::tableName),
                     field("warehouseName", &S::warehouseName));
  }
};

node_model_v9::NodeV9 computation_node(std::string id, std::string name, node_model_v9::ComputationNodeKindV9 kind) {
  node_model_v9::NodeV9 node;
  node.id = std::move(id);
  node.name = std::move(name);
  node.kind = node_model_v9::ComputationNodeV9{std::move(kind)};
  return node;
}

void compile_snowflake_import(NodeContext& ctx, std::string id, std::string name, const std::string& specification_id,
                              std::string credentials, node_model_v9::SnowflakeConfig config) {
  const auto& resources = ctx.version.resources;
  std::string requirements = embedded_text("REQUIREMENTS_TXT", resources.snowflake_requirements.text());

  node_model_v9::PythonEnvironmentComputationNode environment;
  environment.staticContentSpecificationId = std::string(kDriverSpecificationId);
  environment.scriptingSpecificationId = specification_id;
  environment.requirementsTxtContent = std::move(requirements);
  ctx.compile(computation_node(std::string(kSnowflakeEnvironmentId), std::string(kSnowflakeEnvironmentId),
                               node_model_v9::EnvironmentComputationNode{std::move(environment)}),
              std::nullopt);

  std::string script = embedded_text("SNOWFLAKE_IMPORT_PY", resources.snowflake_import_script.text());
  // The script reads its credentials at "/input/" + credentialsDependency:
  // where the scripting node mounts the credentials node, under its name.
  auto mounted = ctx.nodes.find(credentials);
  std::string credentials_path = mounted ? std::string(mounted->name) : credentials;
  std::string config_text;
  try {
    config_text = json::to_string(SnowflakeImportConfig{std::move(credentials_path), std::move(config.databaseName),
                                                        std::move(config.schemaName), std::move(config.stageName),
                                                        std::move(config.tableName),
                                                        std::move(config.warehouseName)});
  } catch (const json::Error& e) {
    throw data_science::shared::failed_to_convert_to_string("snowflake-config", e.display());
  }
  std::string schema = embedded_text("protobuf schema", resources.compute_sql_pb2.text());

  node_model_v9::ScriptingComputationNodeV9 scripting;
  scripting.staticContentSpecificationId = std::string(kDriverSpecificationId);
  scripting.scriptingSpecificationId = specification_id;
  scripting.scriptingLanguage = node_model_v9::PythonOptions{std::string(kSnowflakeEnvironmentId)};
  scripting.output = "/output";
  scripting.mainScript = {"snowflake_import", std::move(script)};
  scripting.additionalScripts = {{"snowflake-config", std::move(config_text)},
                                 {"compute_sql_pb2.py", std::move(schema)}};
  scripting.dependencies = {std::move(credentials)};
  scripting.enableLogsOnError = true;
  scripting.enableLogsOnSuccess = false;
  ::compute_container::ProxyConfiguration proxy;
  proxy.mode.set_open_proxy();
  ctx.compile(computation_node(std::move(id), std::move(name), std::move(scripting)), std::move(proxy));
}

}  // namespace

void compile_import_connector(NodeContext& ctx, std::string_view id, std::string_view name,
                              const node_model_v9::ImportConnectorNodeV9& node) {
  using Kind = node_model_v9::ImportConnectorKind;
  std::string credentials = ctx.dependency(node.credentialsDependency).node_id;
  const Enclave enclave{node.specificationId, ctx.protocol(node.specificationId)};

  const std::string_view dependencies[] = {credentials};
  switch (node.kind.index()) {
    case Kind::kAws:
    case Kind::kGcs: {
      const bool aws = node.kind.index() == Kind::kAws;
      const std::optional<std::string>& object_key =
          aws ? std::get<Kind::kAws>(node.kind).objectKey : std::get<Kind::kGcs>(node.kind).objectKey;
      ::data_source_s3::DataSourceS3WorkerConfiguration source;
      auto& location = source.source.emplace();
      location.object_key = required_object_key(object_key);
      if (aws) {
        auto& aws_config = std::get<Kind::kAws>(node.kind);
        location.bucket = std::move(aws_config.bucket);
        location.region = std::move(aws_config.region);
      } else {
        location.bucket = std::move(std::get<Kind::kGcs>(node.kind).bucket);
      }
      source.credentials_dependency = credentials;
      source.s3_provider = aws ? 0 : 1;
      append_branch(ctx, id, name, source, dependencies, ::data_room::ComputeNodeOutputFormat::Raw, enclave);
      return;
    }
    case Kind::kAzure: {
      ::azure_blob_storage::AzureBlobStorageWorkerConfiguration azure;
      azure.credentials_dependency = credentials;
      azure.operation.set_import();
      append_branch(ctx, id, name, azure, dependencies, ::data_room::ComputeNodeOutputFormat::Raw, enclave);
      return;
    }
    default:
      if (!ctx.version.snowflake_import_refusal.empty()) {
        throw error::CompileError(std::string(ctx.version.snowflake_import_refusal));
      }
      compile_snowflake_import(ctx, std::string(id), std::string(name), node.specificationId, std::move(credentials),
                               std::move(std::get<Kind::kSnowflake>(node.kind)));
      return;
  }
}

void compile_export_connector(NodeContext& ctx, std::string_view id, std::string_view name,
                              const node_model_v9::ExportConnectorNodeV9& node) {
  using Kind = node_model_v9::ExportConnectorKind;
  using Type = node_model_v6::ExportType;
  ViewList dependencies;
  std::optional<InputIds> credentials;
  if (node.credentialsDependency.index() == node_model_v9::CredentialsDependencyV9::kUser) {
    const auto& user = std::get<node_model_v9::CredentialsDependencyV9::kUser>(node.credentialsDependency);
    credentials = ctx.input(user);
    credentials->add_to(dependencies);
  }
  const InputIds source_ids = ctx.input(node.dependency.name);
  source_ids.add_to(dependencies);
  const std::string_view source = source_ids.node_id;
  const Enclave enclave{node.specificationId, ctx.protocol(node.specificationId)};
  const auto& type = node.dependency.exportType;

  if (node.kind.index() == Kind::kAzure) {
    if (type.index() == Type::kZipAllFiles) {
      throw error::CompileError("Exporting multiple zip files to Azure is not supported");
    }
    if (!credentials) {
      throw error::CompileError("Azure export worker requires credentials to be specified in terms of a dependency id");
    }
    ::azure_blob_storage::AzureBlobStorageWorkerConfiguration azure;
    azure.credentials_dependency = credentials->node_id.str();
    auto& object = azure.operation.set_export().object.emplace();
    object.dependency = source;
    if (type.index() == Type::kRaw) {
      object.format.set_raw();
    } else {
      object.format.set_zip().single_file.emplace().name = std::get<Type::kZipSingleFile>(type);
    }
    append_branch(ctx, id, name, azure, dependencies, ::data_room::ComputeNodeOutputFormat::Raw, enclave);
  } else {
    const bool aws = node.kind.index() == Kind::kAws;
    const std::optional<std::string>& object_key =
        aws ? std::get<Kind::kAws>(node.kind).objectKey : std::get<Kind::kGcs>(node.kind).objectKey;
    ::compute_s3_sink::S3SinkWorkerConfiguration sink;
    auto& object = sink.objects.emplace_back();
    object.dependency = source;
    switch (type.index()) {
      case Type::kRaw:
        object.format.set_raw().object_key = required_object_key(object_key);
        break;
      case Type::kZipSingleFile: {
        auto& single = object.format.set_zip().selection.set_single_file();
        single.object_key = required_object_key(object_key);
        single.file_name = std::get<Type::kZipSingleFile>(type);
        break;
      }
      default:
        object.format.set_zip().selection.set_all_files();
        break;
    }
    // An S3 export of the whole result lists the source's ids a second time.
    if (aws && type.index() != Type::kZipSingleFile) source_ids.add_to(dependencies);
    if (aws) {
      const auto& aws_config = std::get<Kind::kAws>(node.kind);
      sink.endpoint = aws_endpoint(aws_config.bucket, aws_config.region);
      sink.region = aws_config.region;
      sink.s3_provider = 0;
    } else {
      sink.endpoint = gcs_endpoint(std::get<Kind::kGcs>(node.kind).bucket);
      sink.s3_provider = 1;
    }
    if (credentials) {
      sink.credentials.set_user_credentials().dependency = credentials->node_id.str();
    } else {
      sink.credentials.set_vidoviv_dsp_credentials();
    }
    append_branch(ctx, id, name, sink, dependencies, ::data_room::ComputeNodeOutputFormat::Raw, enclave);
  }
}

// The AWS import of the version-6 model is the version-9 model's AWS
// import, checked in the same order.
void compile_import_connector(NodeContext& ctx, std::string_view id, std::string_view name,
                              const node_model_v6::ImportConnectorNode& node) {
  compile_import_connector(
      ctx, id, name,
      node_model_v9::ImportConnectorNodeV9{node_model_v9::ImportConnectorKind(std::get<0>(node.kind)),
                                           node.credentialsDependency, node.specificationId});
}

// The AWS export of the version-6 model: the specification is looked up
// before the exported node, and the exported node's ids are listed once.
void compile_export_connector(NodeContext& ctx, std::string_view id, std::string_view name,
                              const node_model_v6::ExportConnectorNode& node) {
  using Type = node_model_v6::ExportType;
  ViewList dependencies;
  const InputIds credentials = ctx.input(node.credentialsDependency);
  credentials.add_to(dependencies);
  const Enclave enclave{node.specificationId, ctx.protocol(node.specificationId)};
  const InputIds source = ctx.input(node.dependency.name);
  source.add_to(dependencies);

  const auto& aws = std::get<0>(node.kind);
  const auto& type = node.dependency.exportType;
  ::compute_s3_sink::S3SinkWorkerConfiguration sink;
  auto& object = sink.objects.emplace_back();
  object.dependency = source.node_id.str();
  switch (type.index()) {
    case Type::kRaw:
      object.format.set_raw().object_key = required_object_key(aws.objectKey);
      break;
    case Type::kZipSingleFile: {
      auto& single = object.format.set_zip().selection.set_single_file();
      single.object_key = required_object_key(aws.objectKey);
      single.file_name = std::get<Type::kZipSingleFile>(type);
      break;
    }
    default:
      object.format.set_zip().selection.set_all_files();
      break;
  }
  sink.endpoint = aws_endpoint(aws.bucket, aws.region);
  sink.region = aws.region;
  sink.credentials.set_user_credentials().dependency = credentials.node_id.str();
  append_branch(ctx, id, name, sink, dependencies, ::data_room::ComputeNodeOutputFormat::Raw, enclave);
}

void compile_s3_sink(NodeContext& ctx, std::string_view id, std::string_view name,
                     const data_science::shared::S3SinkComputationNode& node) {
  const InputIds credentials = ctx.input(node.credentialsDependencyId);
  const InputIds upload = ctx.input(node.uploadDependencyId);
  const bool aws = node.s3Provider == data_science::shared::S3Provider::Aws;
  if (aws && node.region.empty()) throw error::CompileError("AWS S3Sink Computation requires region to be set");

  ::compute_s3_sink::S3SinkWorkerConfiguration sink;
  sink.endpoint = std::move(node.endpoint);
  sink.region = std::move(node.region);
  auto& object = sink.objects.emplace_back();
  object.dependency = upload.node_id.str();
  object.format.set_zip().selection.set_all_files();
  sink.s3_provider = aws ? 0 : 1;
  sink.credentials.set_user_credentials().dependency = credentials.node_id.str();

  const Enclave enclave{node.specificationId, ctx.protocol(node.specificationId)};
  const std::string_view dependencies[] = {credentials.node_id, upload.node_id};
  append_branch(ctx, id, name, sink, dependencies, ::data_room::ComputeNodeOutputFormat::Raw, enclave);
}

void compile_dataset_sink(NodeContext& ctx, std::string_view id, std::string_view name,
                          const node_model_v6::DatasetSinkComputationNode& node) {
  ViewList dependencies;
  const InputIds key = ctx.input(node.encryptionKeyDependency.dependency);
  key.add_to(dependencies);
  const InputIds input = ctx.input(node.input.dependency);
  input.add_to(dependencies);

  ::dataset_sink::DatasetSinkWorkerConfiguration sink;
  sink.inputs.push_back(ctx.version.sink_input(std::move(node.input), ctx.nodes));
  sink.encryption_key_dependency = key.node_id.str();
  sink.dataset_import_id = std::move(node.datasetImportId);
  sink.is_key_hex_encoded = node.encryptionKeyDependency.isKeyHexEncoded;

  const Enclave enclave{node.specificationId, ctx.protocol(node.specificationId)};
  append_branch(ctx, id, name, sink, dependencies, ::data_room::ComputeNodeOutputFormat::Raw, enclave);
}

}  // namespace kvl::data_science::engine::detail
