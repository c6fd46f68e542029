// Reading and writing of the high-level records: each row reads an input as
// one record type and expects either its canonical written form or the
// reader's error description.
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "kvl/data_science/commit/data_science_commit.hpp"
#include "kvl/data_science/data_room/data_science_data_room.hpp"
#include "kvl/data_science/shared/matching.hpp"
#include "kvl/data_science/node_model_v9/commit_kind.hpp"
#include "kvl/data_science/node_model_v9/node.hpp"

namespace {

namespace ds = kvl::data_science;

struct Case {
  const char* type;
  std::string input;
  // The written form, or "!" followed by the start of the error description.
  std::string expected;
};

template <class T>
std::string round_trip(const std::string& input) {
  try {
    return kvl::json::to_string(kvl::json::from_text<T>(input));
  } catch (const kvl::json::Error& e) {
    return "!" + e.description();
  }
}

const std::map<std::string, std::function<std::string(const std::string&)>>& readers() {
  static const std::map<std::string, std::function<std::string(const std::string&)>> table{
      {"Participant", round_trip<ds::shared::Participant>},
      {"EnclaveSpecification", round_trip<ds::shared::EnclaveSpecification>},
      {"S3Sink", round_trip<ds::shared::S3SinkComputationNode>},
      {"Sql", round_trip<ds::shared::SqlComputationNode>},
      {"SyntheticData", round_trip<ds::shared::SyntheticDataComputationNode>},
      {"SyntheticColumn", round_trip<ds::shared::SyntheticNodeColumn>},
      {"Scripting", round_trip<ds::shared::ScriptingComputationNode>},
      {"ScriptingV9", round_trip<ds::node_model_v9::ScriptingComputationNodeV9>},
      {"Matching", round_trip<ds::shared::MatchingComputationNode>},
      {"Expr", round_trip<ds::shared::Expr>},
      {"Leaf", round_trip<ds::node_model_v2::LeafNodeV2>},
      {"Sqlite", round_trip<ds::node_model_v2::SqliteComputationNode>},
      {"Post", round_trip<ds::node_model_v2::PostComputationNode>},
      {"Preview", round_trip<ds::node_model_v6::PreviewComputationNode>},
      {"DatasetSink", round_trip<ds::node_model_v6::DatasetSinkComputationNode>},
      {"InputDataType", round_trip<ds::node_model_v6::InputDataType>},
      {"Environment", round_trip<ds::node_model_v9::EnvironmentComputationNode>},
      {"Import", round_trip<ds::node_model_v9::ImportConnectorNodeV9>},
      {"ImportKind", round_trip<ds::node_model_v9::ImportConnectorKind>},
      {"ExportKind", round_trip<ds::node_model_v9::ExportConnectorKind>},
      {"Credentials", round_trip<ds::node_model_v9::CredentialsDependencyV9>},
      {"ExportType", round_trip<ds::node_model_v6::ExportType>},
      {"Node", round_trip<ds::node_model_v9::NodeV9>},
      {"CommitKind", round_trip<ds::node_model_v9::DataScienceCommitKindV9>},
      {"Room", round_trip<ds::data_room::DataScienceDataRoom>},
      {"Commit", round_trip<ds::commit::DataScienceCommit>},
      {"ConfigV10", round_trip<ds::node_model_v9::DataScienceDataRoomConfigurationModel<10>>},
  };
  return table;
}

const std::string kSpec = R"({"id":"e","attestationProtoBase64":"AA==","workerProtocol":1})";
const std::string kRawLeaf = R"({"isRequired":true,"kind":{"raw":{}}})";
const std::string kSqlNode = R"({"id":"q","name":"Q","kind":{"computation":{"kind":{"sql":{"specificationId":"s","statement":"SELECT 1","privacyFilter":null,"dependencies":[]}}}}})";
const std::string kConfig10 =
    R"({"id":"r","title":"t","description":"d","participants":[],"nodes":[],"enableDevelopment":false,)"
    R"("enclaveRootCertificatePem":"pem","enclaveSpecifications":[],"vudSecretIdBase64":null,)"
    R"("enableServersideWasmValidation":false,"enableTestDatasets":false,"enablePostWorker":false,)"
    R"("enableSqliteWorker":false,"enableSafePythonWorkerStacktrace":false,)"
    R"("enableAllowEmptyFilesInValidation":false,"enableAirlock":false,"enableForceSparkValidation":false})";
const std::string kCommit16 =
    R"({"id":"c","name":"n","enclaveDataRoomId":"0102","historyPin":"ab","kind":{"addComputation":{"node":)" +
    kSqlNode + R"(,"analysts":["a@x"],"enclaveSpecifications":[)" + kSpec + "]}}}";

const Case kCases[] = {
    // participants
    {"Participant", R"({"permissions":[{"manager":{"x":1}},{"analyst":["n"]},{"dataOwner":{"nodeId":"l"}}],"user":"u","k":0})",
     R"({"user":"u","permissions":[{"manager":{}},{"analyst":{"nodeId":"n"}},{"dataOwner":{"nodeId":"l"}}]})"},
    {"Participant", R"({"user":"u","permissions":[{"manager":[]}]})", R"({"user":"u","permissions":[{"manager":{}}]})"},
    {"Participant", R"({"user":"u","permissions":[{"manager":null}]})", "!invalid type: null"},
    {"Participant", R"({"user":"u","permissions":["manager"]})", "!invalid type"},
    {"Participant", R"({"user":"u","permissions":[{"manager":{},"analyst":{}}]})", "!"},
    {"Participant", R"({"user":"u","permissions":[{"owner":{}}]})",
     "!unknown variant `owner`, expected one of `dataOwner`, `analyst`, `manager`"},
    {"Participant", R"({"permissions":[]})", "!missing field `user`"},
    // enclave specifications
    {"EnclaveSpecification", R"(["e","AA==",4294967295])", R"({"id":"e","attestationProtoBase64":"AA==","workerProtocol":4294967295})"},
    {"EnclaveSpecification", R"({"id":"e","attestationProtoBase64":"!","workerProtocol":0})", R"({"id":"e","attestationProtoBase64":"!","workerProtocol":0})"},
    {"EnclaveSpecification", R"({"id":"e","attestationProtoBase64":"","workerProtocol":-1})", "!invalid value: integer `-1`"},
    {"EnclaveSpecification", R"({"id":"e","attestationProtoBase64":"","workerProtocol":4294967296})", "!invalid value: integer `4294967296`"},
    {"EnclaveSpecification", R"({"id":"e","attestationProtoBase64":"","workerProtocol":"1"})", "!invalid type: string \"1\""},
    // S3 sink
    {"S3Sink", R"({"specificationId":"s","endpoint":"e","credentialsDependencyId":"c","uploadDependencyId":"u"})",
     R"({"specificationId":"s","endpoint":"e","region":"","credentialsDependencyId":"c","uploadDependencyId":"u","s3Provider":"Aws"})"},
    {"S3Sink", R"(["s","e","r","c","u",{"Gcs":null}])",
     R"({"specificationId":"s","endpoint":"e","region":"r","credentialsDependencyId":"c","uploadDependencyId":"u","s3Provider":"Gcs"})"},
    {"S3Sink", R"(["s","e","r","c","u"])",
     R"({"specificationId":"s","endpoint":"e","region":"r","credentialsDependencyId":"c","uploadDependencyId":"u","s3Provider":"Aws"})"},
    {"S3Sink", R"(["s","e"])", "!invalid length 3, expected struct S3SinkComputationNode with 6 elements"},
    {"S3Sink", R"({"specificationId":"s","credentialsDependencyId":"c","uploadDependencyId":"u"})", "!missing field `endpoint`"},
    {"S3Sink", R"({"specificationId":"s","endpoint":"e","region":null,"credentialsDependencyId":"c","uploadDependencyId":"u"})", "!invalid type: null"},
    {"S3Sink", R"({"specificationId":"s","endpoint":"e","credentialsDependencyId":"c","uploadDependencyId":"u","s3Provider":"aws"})",
     "!unknown variant `aws`, expected `Aws` or `Gcs`"},
    // SQL
    {"Sql", R"({"dependencies":[{"nodeId":"x","tableName":"b"}],"statement":"","specificationId":"s"})",
     R"({"specificationId":"s","statement":"","privacyFilter":null,"dependencies":[{"tableName":"b","nodeId":"x"}]})"},
    {"Sql", R"(["s","q",{"minimumRowsCount":-5},[]])", R"({"specificationId":"s","statement":"q","privacyFilter":{"minimumRowsCount":-5},"dependencies":[]})"},
    {"Sql", R"(["s","q",null])", "!invalid length 3, expected struct SqlComputationNode with 4 elements"},
    {"Sql", R"({"specificationId":"s","statement":"q","privacyFilter":{"minimumRowsCount":2.5},"dependencies":[]})", "!invalid type: floating point `2.5`"},
    {"Sql", R"({"specificationId":"s","statement":"q","dependencies":[{}]})", "!missing field `tableName`"},
    // synthetic data
    {"SyntheticColumn", R"({"index":-1,"shouldMaskColumn":false,"dataFormat":{"isNullable":true,"dataType":{"integer":null}},"maskType":"iban"})",
     R"({"index":-1,"name":null,"shouldMaskColumn":false,"dataFormat":{"isNullable":true,"dataType":"integer"},"maskType":"iban"})"},
    {"SyntheticColumn", R"({"index":2147483648,"shouldMaskColumn":false,"dataFormat":{"isNullable":true,"dataType":"float"},"maskType":"iban"})", "!invalid value: integer `2147483648`"},
    {"SyntheticColumn", R"({"index":0,"shouldMaskColumn":false,"dataFormat":{"isNullable":true,"dataType":"Integer"},"maskType":"iban"})",
     "!unknown variant `Integer`, expected one of `integer`, `float`, `string`"},
    {"SyntheticColumn", R"({"index":0,"shouldMaskColumn":false,"dataFormat":{"isNullable":true,"dataType":"float"}})", "!missing field `maskType`"},
    {"SyntheticData", R"(["a","b",[],"d",true,1,false,true])",
     R"({"staticContentSpecificationId":"a","synthSpecificationId":"b","columns":[],"dependency":"d","outputOriginalDataStatistics":true,"epsilon":1.0,"enableLogsOnError":false,"enableLogsOnSuccess":true})"},
    {"SyntheticData", R"({"staticContentSpecificationId":"a","synthSpecificationId":"b","columns":[],"outputOriginalDataStatistics":true,"enableLogsOnError":false,"enableLogsOnSuccess":true})",
     "!missing field `dependency`"},
    // scripting before and from version 9
    {"Scripting", R"(["a","b",{"r":null},"o",["m","c"],[],[],false,true,null,2])",
     R"({"staticContentSpecificationId":"a","scriptingSpecificationId":"b","scriptingLanguage":"r","output":"o","mainScript":{"name":"m","content":"c"},"additionalScripts":[],"dependencies":[],"enableLogsOnError":false,"enableLogsOnSuccess":true,"extraChunkCacheSizeToAvailableMemoryRatio":2.0})"},
    {"Scripting", R"(["a","b","Python","o",["m","c"],[],[],false,true,null,null])", "!unknown variant `Python`, expected `python` or `r`"},
    {"ScriptingV9", R"({"staticContentSpecificationId":"a","scriptingSpecificationId":"b","scriptingLanguage":{"python":{}},"output":"o","mainScript":{"content":"c","name":"m","x":1},"additionalScripts":[],"dependencies":["d"],"enableLogsOnError":false,"enableLogsOnSuccess":true,"minimumContainerMemorySize":18446744073709551615,"extraChunkCacheSizeToAvailableMemoryRatio":3.4028235e38})",
     R"({"staticContentSpecificationId":"a","scriptingSpecificationId":"b","scriptingLanguage":{"python":{"customVirtualEnvironmentId":null}},"output":"o","mainScript":{"name":"m","content":"c"},"additionalScripts":[],"dependencies":["d"],"enableLogsOnError":false,"enableLogsOnSuccess":true,"minimumContainerMemorySize":18446744073709551615,"extraChunkCacheSizeToAvailableMemoryRatio":3.4028235e38})"},
    // A ratio beyond the 32-bit float range is refused, not read as infinite.
    {"ScriptingV9", R"(["a","b","r","o",["m","c"],[],[],false,true,null,1e300])",
     "!invalid value: floating point `1e300`, expected f32"},
    {"ScriptingV9", R"(["a","b","python","o",["m","c"],[],[],false,true,null,null])", "!invalid type"},
    {"ScriptingV9", R"(["a","b",{"python":null},"o",["m","c"],[],[],false,true,null,null])", "!invalid type: null"},
    {"ScriptingV9", R"(["a","b","r","o",["m","c"],[],[],false,true,-1,null])", "!invalid value: integer `-1`"},
    {"ScriptingV9", R"(["a","b",{"r":null},"o",["m","c"],[],[],false,true,0,0.25])",
     R"({"staticContentSpecificationId":"a","scriptingSpecificationId":"b","scriptingLanguage":"r","output":"o","mainScript":{"name":"m","content":"c"},"additionalScripts":[],"dependencies":[],"enableLogsOnError":false,"enableLogsOnSuccess":true,"minimumContainerMemorySize":0,"extraChunkCacheSizeToAvailableMemoryRatio":0.25})"},
    {"ScriptingV9", R"(["a","b",{"r":{}},"o",["m","c"],[],[],false,true,null,null])", "!invalid type: map"},
    {"ScriptingV9", R"(["a","b",{"Python":{}},"o",["m","c"],[],[],false,true,null,null])", "!unknown variant `Python`, expected `python` or `r`"},
    {"Credentials", R"({"vidovivDsp":1})", "!invalid type: integer `1`"},

    {"ScriptingV9", R"(["a","b","r","o",["m","c"],[],[],false,true,null])", "!invalid length 10, expected struct ScriptingComputationNodeV9 with 11 elements"},
    // matching
    {"Matching", R"({"staticContentSpecificationId":"a","specificationId":"b","dependencies":[],"enableLogsOnError":true,"enableLogsOnSuccess":true})", "!missing field `output`"},
    {"Matching", R"({"staticContentSpecificationId":"a","specificationId":"b","output":"o","dependencies":[],"config":{},"enableLogsOnError":true,"enableLogsOnSuccess":true})", "!invalid type: map"},
    {"Expr", R"({"or":[{"==":[{"var":"a"},{"var":"b"},{"var":"c"}]},{"and":[]}]})", R"({"or":[{"==":[{"var":"a"},{"var":"b"},{"var":"c"}]},{"and":[]}]})"},
    {"Expr", R"({"OR":[]})", "!unknown variant `OR`, expected one of `or`, `==`, `and`, `var`"},
    // leaves
    {"Leaf", R"({"kind":{"raw":{"a":[1,{"b":null}]}},"isRequired":false,"z":{}})", R"({"isRequired":false,"kind":{"raw":{}}})"},
    {"Leaf", R"([true,{"raw":[]}])", kRawLeaf},
    {"Leaf", R"([true,{"raw":[1]}])", "!"},
    {"Leaf", R"([true])", "!invalid length 1, expected struct LeafNodeV2 with 2 elements"},
    {"Leaf", R"({"isRequired":true,"kind":"raw"})", "!invalid type"},
    {"Leaf", R"({"isRequired":true,"kind":{"Raw":{}}})", "!unknown variant `Raw`, expected `raw` or `table`"},
    {"Leaf", R"({})", "!missing field `isRequired`"},
    {"Leaf", R"({"isRequired":true,"kind":{"table":{"columns":[],"validationNode":{"staticContentSpecificationId":"d","pythonSpecificationId":"p","validation":{},"dropInvalidRows":null}}}})",
     R"({"isRequired":true,"kind":{"table":{"columns":[],"validationNode":{"staticContentSpecificationId":"d","pythonSpecificationId":"p","validation":{}}}}})"},
    {"Leaf", R"({"isRequired":true,"kind":{"table":{"columns":[],"validationNode":["d","p",{},false]}}})",
     R"({"isRequired":true,"kind":{"table":{"columns":[],"validationNode":{"staticContentSpecificationId":"d","pythonSpecificationId":"p","validation":{},"dropInvalidRows":false}}}})"},
    {"Leaf", R"({"isRequired":true,"kind":{"table":{"columns":[],"validationNode":["d","p",{}]}}})", "!invalid length 3, expected struct ValidationNodeV2 with 4 elements"},
    {"Leaf", R"({"isRequired":true,"kind":{"table":{"columns":[{"name":"c"}],"validationNode":["d","p",{},null]}}})", "!missing field `dataFormat`"},
    {"Leaf", R"({"isRequired":true,"kind":{"table":{"columns":[{"name":"c","dataFormat":{"isNullable":false,"dataType":"string"},"validation":{"allowNull":true,"formatType":"STRING"}}],"validationNode":["d","p",{},null]}}})",
     R"({"isRequired":true,"kind":{"table":{"columns":[{"name":"c","dataFormat":{"isNullable":false,"dataType":"string"},"validation":{"formatType":"STRING","allowNull":true}}],"validationNode":{"staticContentSpecificationId":"d","pythonSpecificationId":"p","validation":{}}}}})"},
    // SQLite, post, preview
    {"Sqlite", R"(["a","b","s",[],true,false])", R"({"staticContentSpecificationId":"a","sqliteSpecificationId":"b","statement":"s","dependencies":[],"enableLogsOnError":true,"enableLogsOnSuccess":false})"},
    {"Sqlite", R"(["a","b","s",[],true])", "!invalid length 5, expected struct SqliteComputationNode with 6 elements"},
    {"Sqlite", R"({"staticContentSpecificationId":"a","sqliteSpecificationId":"b","dependencies":[]})", "!missing field `statement`"},
    {"Post", R"({"specificationId":"s","dependency":"d","useMockBackend":"true"})", "!invalid type: string \"true\""},
    {"Preview", R"({"quotaBytes":18446744073709551615,"dependency":"d","x":[]})", R"({"dependency":"d","quotaBytes":18446744073709551615})"},
    {"Preview", R"({"dependency":"d","quotaBytes":1e3})", "!invalid type: floating point `1000.0`"},
    {"Preview", R"({"quotaBytes":1})", "!missing field `dependency`"},
    // dataset sink
    {"DatasetSink", R"({"datasetImportId":null,"specificationId":"s","input":{"dependency":"d","datasetName":"n","inputDataType":{"zip":{"files":["a","a"]}}},"encryptionKeyDependency":{"dependency":"k","isKeyHexEncoded":false},"own":1})",
     R"({"input":{"dependency":"d","datasetName":"n","inputDataType":{"zip":{"files":["a","a"]}}},"encryptionKeyDependency":{"dependency":"k","isKeyHexEncoded":false},"specificationId":"s","datasetImportId":null})"},
    {"DatasetSink", R"([{"dependency":"d","datasetName":"n","inputDataType":{"raw":[]}},["k",true],"s","i"])",
     R"({"input":{"dependency":"d","datasetName":"n","inputDataType":{"raw":[]}},"encryptionKeyDependency":{"dependency":"k","isKeyHexEncoded":true},"specificationId":"s","datasetImportId":"i"})"},
    {"DatasetSink", R"({"specificationId":"s"})", "!missing field `input`"},
    {"InputDataType", R"({"zip":{"all":[]}})", R"({"zip":{"all":[]}})"},
    {"InputDataType", R"({"raw":{}})", "!invalid type: map, expected tuple variant InputDataType::Raw"},
    {"InputDataType", R"({"raw":null})", "!invalid type: null, expected tuple variant InputDataType::Raw"},
    {"InputDataType", R"("raw")", "!invalid type"},
    {"InputDataType", R"({"zip":{"All":[]}})", "!unknown variant `All`, expected `all` or `files`"},
    {"InputDataType", R"({"raw":[],"zip":{"all":[]}})", "!"},
    // environments
    {"Environment", R"([{"python":["a","b","x\ny",null,null]}])",
     R"({"kind":{"python":{"staticContentSpecificationId":"a","scriptingSpecificationId":"b","requirementsTxtContent":"x\ny"}}})"},
    {"Environment", R"({"kind":{"r":{}}})", "!unknown variant `r`, expected `python`"},
    {"Environment", R"([])", "!invalid length 0, expected struct EnvironmentComputationNode with 1 element"},
    // connectors
    {"Import", R"([{"azure":[]},{"user":"c"},"s"])", "!invalid type: map"},
    {"Import", R"([{"aws":{"bucket":"b","region":"r"}},"c","s"])",
     R"({"kind":{"aws":{"objectKey":null,"bucket":"b","region":"r"}},"credentialsDependency":"c","specificationId":"s"})"},
    {"Import", R"({"kind":{"azure":[]},"specificationId":"s"})", "!missing field `credentialsDependency`"},
    {"ImportKind", R"({"snowflake":{"stageName":"e","tableName":"d","schemaName":"c","databaseName":"b","warehouseName":"a"}})",
     R"({"snowflake":{"warehouseName":"a","databaseName":"b","schemaName":"c","tableName":"d","stageName":"e"}})"},
    {"ImportKind", R"({"azure":null})", "!invalid type: null"},
    {"ImportKind", R"("aws")", "!invalid type"},
    {"ImportKind", R"({"s3":{}})", "!unknown variant `s3`, expected one of `aws`, `azure`, `gcs`, `snowflake`"},
    {"ImportKind", R"({"gcs":{"bucket":"b","objectKey":null},"aws":{}})", "!"},
    {"ExportKind", R"({"snowflake":{}})", "!unknown variant `snowflake`, expected one of `aws`, `azure`, `gcs`"},
    {"ExportKind", R"({"gcs":{"bucket":"b"}})", R"({"gcs":{"objectKey":null,"bucket":"b"}})"},
    {"Credentials", R"({"vidovivDsp":null})", R"("vidovivDsp")"},
    {"Credentials", R"({"user":"n"})", R"({"user":"n"})"},
    {"Credentials", R"("user")", "!invalid type"},
    {"Credentials", R"({"user":null})", "!invalid type: null"},
    {"Credentials", R"("n")", "!unknown variant `n`, expected `user` or `vidovivDsp`"},
    {"ExportType", R"({"zipAllFiles":[]})", R"({"zipAllFiles":[]})"},
    {"ExportType", R"({"zipSingleFile":"f"})", R"({"zipSingleFile":"f"})"},
    {"ExportType", R"("raw")", "!invalid type"},
    {"ExportType", R"({"zipSingleFile":null})", "!invalid type: null"},
    // nodes
    {"Node", R"({"kind":{"leaf":{"isRequired":true,"kind":{"raw":{}}}},"name":"L","id":"l","extra":{"a":1}})",
     R"({"id":"l","name":"L","kind":{"leaf":{"isRequired":true,"kind":{"raw":{}}}}})"},
    {"Node", kSqlNode, kSqlNode},
    {"Node", R"(["l","L",{"leaf":[true,{"raw":{}}]}])", R"({"id":"l","name":"L","kind":{"leaf":{"isRequired":true,"kind":{"raw":{}}}}})"},
    {"Node", R"(["l","L"])", "!invalid length 2, expected struct NodeV9 with 3 elements"},
    {"Node", R"({"kind":{"leaf":{}}})", "!missing field `isRequired`"},
    {"Node", R"({"id":"l","kind":"leaf"})", "!invalid type"},
    {"Node", R"({"id":"l","id":"m"})", "!duplicate field `id`"},
    {"Node", R"({"id":"l","name":"L","kind":{"Leaf":{}}})", "!unknown variant `Leaf`, expected `leaf` or `computation`"},
    {"Node", R"({"id":"l","name":"L","kind":{"computation":{}}})", "!missing field `kind`"},
    {"Node", R"({"id":"q","name":"Q","kind":{"computation":{"kind":{"Sql":{}}}}})",
     "!unknown variant `Sql`, expected one of `sql`, `sqlite`, `scripting`, `syntheticData`, `s3Sink`, `match`, `post`, "
     "`preview`, `importConnector`, `exportConnector`, `datasetSink`, `environment`"},
    // commit kinds
    {"CommitKind", R"({"addComputation":{"enclaveSpecifications":[],"analysts":[],"node":)" + kSqlNode + "}}",
     R"({"addComputation":{"node":)" + kSqlNode + R"(,"analysts":[],"enclaveSpecifications":[]}})"},
    {"CommitKind", R"({"addComputation":{"node":)" + kSqlNode + "}}", "!missing field `analysts`"},
    {"CommitKind", R"({"addComputation":{"node":)" + kSqlNode + R"(,"analysts":[1],"enclaveSpecifications":[]}})", "!invalid type: integer `1`"},
    {"CommitKind", R"("addComputation")", "!invalid type"},
    {"CommitKind", R"({"AddComputation":{}})", "!unknown variant `AddComputation`, expected `addComputation`"},
    // configurations and the versioned envelopes
    {"ConfigV10", kConfig10.substr(0, kConfig10.find(R"(,"vudSecretIdBase64")")) + R"(,"enableServersideWasmValidation":false,"enableTestDatasets":false,"enablePostWorker":false,"enableSqliteWorker":false,"enableSafePythonWorkerStacktrace":false,"enableAllowEmptyFilesInValidation":false,"enableAirlock":false})",
     kConfig10},
    {"ConfigV10", R"(["r","t","d",[],[],false,"pem",[],null,false,false,false,false,false,false])",
     "!invalid length 15, expected struct DataScienceDataRoomConfigurationV10 with 17 elements"},
    {"Room", R"({"v16":{"static":)" + kConfig10 + "}}", R"({"v16":{"static":)" + kConfig10 + "}}"},
    {"Room", R"({"v12":{"static":)" + kConfig10.substr(0, kConfig10.find(R"(,"enableAirlock")")) + "}}}",
     "!missing field `enableAirlock`"},
    {"Room", R"({"v12":{"Static":{}}})", "!unknown variant `Static`, expected `static` or `interactive`"},
    {"Room", R"({"v13":{"interactive":{"initialConfiguration":)" + kConfig10 + R"(,"commits":[]}}})", "!missing field `enableAutomergeFeature`"},
    {"Room", R"({"v12":{"static":)" + kConfig10 + R"(,"interactive":{}}})", "!"},
    {"Room", R"({"v4":{"any":[1,"x"]}})", "!unknown variant `any`, expected `static` or `interactive`"},
    {"Room", R"({"v17":{}})",
     "!unknown variant `v17`, expected one of `v4`, `v5`, `v6`, `v7`, `v8`, `v9`, `v10`, `v11`, `v12`, `v13`, `v14`, "
     "`v15`, `v16`"},
    {"Room", R"({"V16":{}})", "!unknown variant `V16`"},
    {"Room", R"({" v16":{}})", "!unknown variant ` v16`"},
    {"Room", R"("v4")", "!invalid type"},
    {"Room", R"({"v4":{},"v5":{}})", "!"},
    {"Commit", R"({"v16":)" + kCommit16 + "}", R"({"v16":)" + kCommit16 + "}"},
    {"Commit", R"({"v9":{"id":"c","name":"n","enclaveDataRoomId":"","kind":{}}})", "!"},
    {"Commit", R"({"v9":{"id":"c","name":"n","enclaveDataRoomId":"","kind":{"addComputation":[)" + kSqlNode + R"(,[],[]]}}})",
     "!missing field `historyPin`"},
};

TEST(JsonForms, ReadAndWriteCanonically) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + ": " + c.input);
    auto it = readers().find(c.type);
    ASSERT_NE(it, readers().end());
    std::string got = it->second(c.input);
    if (!c.expected.empty() && c.expected[0] == '!') {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

}  // namespace
