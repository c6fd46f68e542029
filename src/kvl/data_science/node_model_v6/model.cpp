#include "kvl/data_science/node_model_v6/node.hpp"
#include "kvl/data_science/node_model_v6/model.hpp"

// The JSON reading and writing steps of the records declared in node.hpp, model.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::PreviewComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::AwsConfig);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::ExportType);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::ExportNodeDependency);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::ZipInputDataType);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::InputDataType);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::DatasetSinkInput);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::DatasetSinkEncryptionKeyDependency);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::DatasetSinkComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::AwsConnectorKind);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::ImportConnectorNode);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::ExportConnectorNode);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::ComputationNodeKindV6);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::ComputationNodeV6);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::NodeKindV6);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::NodeV6);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::AddComputationCommitV6);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v6::DataScienceCommitKindV6);
