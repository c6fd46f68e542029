// One room with a node of every kind, shared by the tests.
#pragma once

#include "fixture.hpp"

namespace nodes_test {

inline const Room& sample_room() {
  static const Room room{
      // leaves
      R"json({"id":"r","name":"Raw","kind":{"leaf":{"isRequired":true,"kind":{"raw":{}}}}})json",
      R"json({"id":"t","name":"T","kind":{"leaf":{"isRequired":false,"kind":{"table":{
          "columns":[{"name":"a","dataFormat":{"isNullable":false,"dataType":"string"},
                      "validation":{"name":"a","formatType":"STRING","allowNull":false}}],
          "validationNode":{"staticContentSpecificationId":"nowhere","pythonSpecificationId":"python",
                            "validation":{}}}}}}})json",
      R"json({"id":"td","name":"TD","kind":{"leaf":{"isRequired":true,"kind":{"table":{"columns":[],
          "validationNode":{"staticContentSpecificationId":"static","pythonSpecificationId":"python",
                            "validation":{},"dropInvalidRows":true}}}}}})json",
      R"json({"id":"tx","name":"TX","kind":{"leaf":{"isRequired":true,"kind":{"table":{"columns":[],
          "validationNode":{"staticContentSpecificationId":"static","pythonSpecificationId":"missing",
                            "validation":{}}}}}}})json",
      // SQL
      R"json({"id":"q","name":"Q","kind":{"computation":{"kind":{"sql":{"specificationId":"sql","statement":"SELECT 1",
          "privacyFilter":{"minimumRowsCount":5},
          "dependencies":[{"tableName":"tab","nodeId":"t"},{"tableName":"raw","nodeId":"r"},
                          {"tableName":"again","nodeId":"t"}]}}}}})json",
      R"json({"id":"q0","name":"Q0","kind":{"computation":{"kind":{"sql":{"specificationId":"sql","statement":"",
          "privacyFilter":{"minimumRowsCount":0},"dependencies":[]}}}}})json",
      R"json({"id":"qx","name":"QX","kind":{"computation":{"kind":{"sql":{"specificationId":"missing","statement":"",
          "privacyFilter":null,"dependencies":[{"tableName":"x","nodeId":"ghost"}]}}}}})json",
      R"json({"id":"s","name":"S","kind":{"computation":{"kind":{"sqlite":{"staticContentSpecificationId":"static",
          "sqliteSpecificationId":"container","statement":"SELECT * FROM a",
          "dependencies":[{"tableName":"a","nodeId":"t"},{"tableName":"b","nodeId":"q"}],
          "enableLogsOnError":true,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"s0","name":"S0","kind":{"computation":{"kind":{"sqlite":{"staticContentSpecificationId":"static",
          "sqliteSpecificationId":"container","statement":"SELECT 1","dependencies":[],
          "enableLogsOnError":false,"enableLogsOnSuccess":true}}}}})json",
      R"json({"id":"sx","name":"SX","kind":{"computation":{"kind":{"sqlite":{"staticContentSpecificationId":"static",
          "sqliteSpecificationId":"missing","statement":"","dependencies":[],
          "enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      // scripting
      R"json({"id":"n","name":"Analysis","kind":{"computation":{"kind":{"scripting":{
          "staticContentSpecificationId":"static","scriptingSpecificationId":"container",
          "scriptingLanguage":{"python":{"customVirtualEnvironmentId":"env"}},"output":"/output",
          "mainScript":{"name":"main.py","content":"print(2 + 2)\n"},
          "additionalScripts":[{"name":"a.py","content":"A"},{"name":"b.py","content":"B"}],
          "dependencies":["s"],"enableLogsOnError":true,"enableLogsOnSuccess":true,
          "minimumContainerMemorySize":1024,"extraChunkCacheSizeToAvailableMemoryRatio":0.5}}}}})json",
      R"json({"id":"p","name":"P","kind":{"computation":{"kind":{"scripting":{
          "staticContentSpecificationId":"static","scriptingSpecificationId":"container",
          "scriptingLanguage":{"python":{}},"output":"",
          "mainScript":{"name":"m.py","content":"x"},"additionalScripts":[],
          "dependencies":["t","t"],"enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"pe","name":"PE","kind":{"computation":{"kind":{"scripting":{
          "staticContentSpecificationId":"static","scriptingSpecificationId":"container",
          "scriptingLanguage":{"python":{"customVirtualEnvironmentId":"nowhere"}},"output":"",
          "mainScript":{"name":"m.py","content":"x"},"additionalScripts":[],
          "dependencies":[],"enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"rs","name":"RS","kind":{"computation":{"kind":{"scripting":{
          "staticContentSpecificationId":"static","scriptingSpecificationId":"container",
          "scriptingLanguage":"r","output":"",
          "mainScript":{"name":"m.R","content":"y"},"additionalScripts":[{"name":"u.R","content":"u"}],
          "dependencies":[],"enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"px","name":"PX","kind":{"computation":{"kind":{"scripting":{
          "staticContentSpecificationId":"static","scriptingSpecificationId":"missing",
          "scriptingLanguage":{"python":{}},"output":"",
          "mainScript":{"name":"m.py","content":"x"},"additionalScripts":[],
          "dependencies":["ghost"],"enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"py","name":"PY","kind":{"computation":{"kind":{"scripting":{
          "staticContentSpecificationId":"static","scriptingSpecificationId":"missing",
          "scriptingLanguage":{"python":{}},"output":"",
          "mainScript":{"name":"m.py","content":"x"},"additionalScripts":[],
          "dependencies":[],"enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      // environments
      R"json({"id":"env","name":"Env","kind":{"computation":{"kind":{"environment":{"kind":{"python":{
          "staticContentSpecificationId":"static","scriptingSpecificationId":"container",
          "requirementsTxtContent":"pandas==2.2.2"}}}}}}})json",
      R"json({"id":"envx","name":"EnvX","kind":{"computation":{"kind":{"environment":{"kind":{"python":{
          "staticContentSpecificationId":"nope","scriptingSpecificationId":"missing",
          "requirementsTxtContent":""}}}}}}})json",
      // synthetic data
      R"json({"id":"syn","name":"Syn","kind":{"computation":{"kind":{"syntheticData":{
          "staticContentSpecificationId":"static","synthSpecificationId":"container",
          "columns":[{"index":0,"name":"a","shouldMaskColumn":true,
                      "dataFormat":{"isNullable":false,"dataType":"integer"},"maskType":"genericString"},
                     {"index":1,"name":"b","shouldMaskColumn":false,
                      "dataFormat":{"isNullable":true,"dataType":"string"},"maskType":"email"},
                     {"index":2,"shouldMaskColumn":true,
                      "dataFormat":{"isNullable":true,"dataType":"float"},"maskType":"iban"}],
          "dependency":"t","outputOriginalDataStatistics":true,"epsilon":0.5,
          "enableLogsOnError":true,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"synx","name":"SynX","kind":{"computation":{"kind":{"syntheticData":{
          "staticContentSpecificationId":"static","synthSpecificationId":"missing","columns":[],
          "dependency":"ghost","outputOriginalDataStatistics":false,"epsilon":0,
          "enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      // matching
      R"json({"id":"m","name":"Match","kind":{"computation":{"kind":{"match":{
          "staticContentSpecificationId":"static","specificationId":"container","output":"",
          "dependencies":["t","r"],
          "config":"{\"round\":7,\"query\":{\"==\":[{\"var\":\"a\"},{\"var\":\"b\"}]}}",
          "enableLogsOnError":true,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"mx","name":"MX","kind":{"computation":{"kind":{"match":{
          "staticContentSpecificationId":"static","specificationId":"missing","output":"",
          "dependencies":[],"config":"{\"query\":{\"var\":\"a\"}}",
          "enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"mc","name":"MC","kind":{"computation":{"kind":{"match":{
          "staticContentSpecificationId":"static","specificationId":"missing","output":"",
          "dependencies":[],"config":"{\"round\":1}",
          "enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"md","name":"MD","kind":{"computation":{"kind":{"match":{
          "staticContentSpecificationId":"missing","specificationId":"container","output":"",
          "dependencies":["ghost"],"config":"",
          "enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      // post and preview
      R"json({"id":"post","name":"Post","kind":{"computation":{"kind":{"post":{"specificationId":"sql",
          "dependency":"t","useMockBackend":false}}}}})json",
      R"json({"id":"pv","name":"PV","kind":{"computation":{"kind":{"preview":{"dependency":"t",
          "quotaBytes":18446744073709551615}}}}})json",
      R"json({"id":"pm","name":"PM","kind":{"computation":{"kind":{"preview":{"dependency":"m","quotaBytes":0}}}}})json",
      R"json({"id":"pp","name":"PP","kind":{"computation":{"kind":{"preview":{"dependency":"post","quotaBytes":9}}}}})json",
      R"json({"id":"pg","name":"PG","kind":{"computation":{"kind":{"preview":{"dependency":"ghost","quotaBytes":9}}}}})json",
      // imports
      R"json({"id":"ia","name":"IA","kind":{"computation":{"kind":{"importConnector":{
          "kind":{"aws":{"objectKey":"k","bucket":"b","region":"eu-1"}},
          "credentialsDependency":"t","specificationId":"sql"}}}}})json",
      R"json({"id":"ig","name":"IG","kind":{"computation":{"kind":{"importConnector":{
          "kind":{"gcs":{"objectKey":"k","bucket":"b"}},"credentialsDependency":"r","specificationId":"sql"}}}}})json",
      R"json({"id":"iz","name":"IZ","kind":{"computation":{"kind":{"importConnector":{
          "kind":{"azure":[]},"credentialsDependency":"r","specificationId":"sql"}}}}})json",
      R"json({"id":"ik","name":"IK","kind":{"computation":{"kind":{"importConnector":{
          "kind":{"aws":{"objectKey":null,"bucket":"b","region":"eu-1"}},
          "credentialsDependency":"r","specificationId":"sql"}}}}})json",
      R"json({"id":"ic","name":"IC","kind":{"computation":{"kind":{"importConnector":{
          "kind":{"gcs":{"objectKey":null,"bucket":"b"}},"credentialsDependency":"ghost","specificationId":"missing"}}}}})json",
      R"json({"id":"is","name":"IS","kind":{"computation":{"kind":{"importConnector":{
          "kind":{"aws":{"objectKey":null,"bucket":"b","region":""}},
          "credentialsDependency":"r","specificationId":"missing"}}}}})json",
      R"json({"id":"sf","name":"Snow","kind":{"computation":{"kind":{"importConnector":{
          "kind":{"snowflake":{"warehouseName":"w","databaseName":"d","schemaName":"s",
                               "tableName":"t\"q","stageName":"st"}},
          "credentialsDependency":"r","specificationId":"container"}}}}})json",
      // exports
      R"json({"id":"ea","name":"EA","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"aws":{"objectKey":"out.csv","bucket":"bk","region":"eu-1"}},
          "credentialsDependency":{"user":"r"},"specificationId":"sql",
          "dependency":{"name":"t","exportType":{"raw":[]}}}}}}})json",
      R"json({"id":"eas","name":"EAS","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"aws":{"objectKey":"k","bucket":"bk","region":""}},
          "credentialsDependency":"vidovivDsp","specificationId":"sql",
          "dependency":{"name":"t","exportType":{"zipSingleFile":"f.csv"}}}}}}})json",
      R"json({"id":"eaa","name":"EAA","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"aws":{"objectKey":null,"bucket":"bk","region":"us-2"}},
          "credentialsDependency":{"user":"r"},"specificationId":"sql",
          "dependency":{"name":"s","exportType":{"zipAllFiles":[]}}}}}}})json",
      R"json({"id":"eg","name":"EG","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"gcs":{"objectKey":"k","bucket":"gb"}},
          "credentialsDependency":"vidovivDsp","specificationId":"sql",
          "dependency":{"name":"t","exportType":{"raw":[]}}}}}}})json",
      R"json({"id":"egk","name":"EGK","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"gcs":{"objectKey":null,"bucket":"gb"}},
          "credentialsDependency":{"user":"r"},"specificationId":"sql",
          "dependency":{"name":"t","exportType":{"zipSingleFile":"f"}}}}}}})json",
      R"json({"id":"ez","name":"EZ","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"azure":[]},"credentialsDependency":{"user":"t"},"specificationId":"sql",
          "dependency":{"name":"s","exportType":{"zipSingleFile":"f.csv"}}}}}}})json",
      R"json({"id":"ezr","name":"EZR","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"azure":[]},"credentialsDependency":{"user":"r"},"specificationId":"sql",
          "dependency":{"name":"r","exportType":{"raw":[]}}}}}}})json",
      R"json({"id":"eza","name":"EZA","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"azure":[]},"credentialsDependency":"vidovivDsp","specificationId":"sql",
          "dependency":{"name":"r","exportType":{"zipAllFiles":[]}}}}}}})json",
      R"json({"id":"ezv","name":"EZV","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"azure":[]},"credentialsDependency":"vidovivDsp","specificationId":"sql",
          "dependency":{"name":"r","exportType":{"raw":[]}}}}}}})json",
      R"json({"id":"ex","name":"EX","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"aws":{"objectKey":null,"bucket":"bk","region":"eu-1"}},
          "credentialsDependency":{"user":"r"},"specificationId":"missing",
          "dependency":{"name":"ghost","exportType":{"raw":[]}}}}}}})json",
      // S3 sinks
      R"json({"id":"s3","name":"S3","kind":{"computation":{"kind":{"s3Sink":{"specificationId":"sql",
          "endpoint":"https://example.test/x","region":"","credentialsDependencyId":"r",
          "uploadDependencyId":"t","s3Provider":"Gcs"}}}}})json",
      R"json({"id":"s3a","name":"S3A","kind":{"computation":{"kind":{"s3Sink":{"specificationId":"missing",
          "endpoint":"e","region":"","credentialsDependencyId":"r","uploadDependencyId":"t","s3Provider":"Aws"}}}}})json",
      R"json({"id":"s3x","name":"S3X","kind":{"computation":{"kind":{"s3Sink":{"specificationId":"missing",
          "endpoint":"e","region":"eu","credentialsDependencyId":"r","uploadDependencyId":"t","s3Provider":"Aws"}}}}})json",
      // dataset sinks
      R"json({"id":"dsr","name":"DSR","kind":{"computation":{"kind":{"datasetSink":{
          "input":{"dependency":"t","datasetName":"n","inputDataType":{"raw":[]}},
          "encryptionKeyDependency":{"dependency":"r","isKeyHexEncoded":true},
          "specificationId":"sql","datasetImportId":""}}}}})json",
      R"json({"id":"ds1","name":"DS1","kind":{"computation":{"kind":{"datasetSink":{
          "input":{"dependency":"r","datasetName":"n","inputDataType":{"zip":{"files":["f"]}}},
          "encryptionKeyDependency":{"dependency":"r","isKeyHexEncoded":false},
          "specificationId":"sql","datasetImportId":null}}}}})json",
      R"json({"id":"ds2","name":"DS2","kind":{"computation":{"kind":{"datasetSink":{
          "input":{"dependency":"s","datasetName":"n","inputDataType":{"zip":{"files":["f","g"]}}},
          "encryptionKeyDependency":{"dependency":"r","isKeyHexEncoded":false},
          "specificationId":"sql","datasetImportId":"imp"}}}}})json",
      R"json({"id":"ds0","name":"DS0","kind":{"computation":{"kind":{"datasetSink":{
          "input":{"dependency":"s","datasetName":"n","inputDataType":{"zip":{"files":[]}}},
          "encryptionKeyDependency":{"dependency":"r","isKeyHexEncoded":false},
          "specificationId":"sql","datasetImportId":null}}}}})json",
      R"json({"id":"dsa","name":"DSA","kind":{"computation":{"kind":{"datasetSink":{
          "input":{"dependency":"s","datasetName":"n","inputDataType":{"zip":{"all":[]}}},
          "encryptionKeyDependency":{"dependency":"r","isKeyHexEncoded":false},
          "specificationId":"sql","datasetImportId":null}}}}})json",
      R"json({"id":"dsx","name":"DSX","kind":{"computation":{"kind":{"datasetSink":{
          "input":{"dependency":"ghost2","datasetName":"n","inputDataType":{"raw":[]}},
          "encryptionKeyDependency":{"dependency":"ghost1","isKeyHexEncoded":false},
          "specificationId":"missing","datasetImportId":null}}}}})json",
  };
  return room;
}

}  // namespace nodes_test
