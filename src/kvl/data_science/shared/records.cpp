#include "kvl/data_science/shared/records.hpp"

// The JSON reading and writing steps of the records declared in records.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::data_science::shared::DataOwnerPermission);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::AnalystPermission);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::ManagerPermission);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::ParticipantPermission);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::Participant);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::EnclaveSpecification);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::S3Provider);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::S3SinkComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::TableMapping);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::SqlNodePrivacyFilter);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::SqlComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::ColumnDataType);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::MaskType);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::ColumnDataFormat);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::SyntheticNodeColumn);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::SyntheticDataComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::ScriptingLanguage);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::Script);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::ScriptingComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::MatchingComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::RawLeafNode);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::EmptyTuple);
