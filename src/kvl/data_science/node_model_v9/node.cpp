#include "kvl/data_science/node_model_v9/node.hpp"
#include "kvl/data_science/node_model_v9/commit_kind.hpp"

// The JSON reading and writing steps of the records declared in node.hpp, commit_kind.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::PythonOptions);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::ScriptingLanguageV9);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::ScriptingComputationNodeV9);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::PythonEnvironmentComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::EnvironmentComputationNodeKind);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::EnvironmentComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::GcsConfig);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::SnowflakeConfig);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::ImportConnectorKind);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::ImportConnectorNodeV9);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::ExportConnectorKind);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::CredentialsDependencyV9);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::ExportConnectorNodeV9);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::ComputationNodeKindV9);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::ComputationNodeV9);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::NodeKindV9);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::NodeV9);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::AddComputationCommitV9);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v9::DataScienceCommitKindV9);
