// Small rooms, commits and readers of compiled rooms shared by the room and
// commit tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/codec/base64.hpp"
#include "kvl/codec/hex.hpp"
#include "kvl/codec/sha256.hpp"
#include "kvl/data_science/shared/commit_compile_context_state.hpp"
#include "kvl/data_science/shared/permissions.hpp"
#include "kvl/data_science/engine/version_compiler.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/attestation.pb.hpp"
#include "kvl/proto/codec.hpp"
#include "../data_science/room_checks.hpp"

namespace fixtures {

namespace ds = kvl::data_science;
using Room16 = ds::RoomOf<16>;
using Commit16 = ds::CommitOf<16>;
using Context16 = ds::ContextOf<16>;

// The error text of a compile, or none when it compiles.
template <class F>
std::optional<std::string> compile_failure(F&& f) {
  try {
    f();
  } catch (const kvl::error::CompileError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// The room and commit operations of version N; every room the room compile
// compiles is checked to depend only on its own elements. Every room and
// commit is compiled both as messages and straight to bytes, which must
// give the messages' encodings (or the same failure), and for a commit the
// same next pin.
template <unsigned N>
struct RoomCompile {
  static ds::RoomCompileResult<N> compile(ds::RoomOf<N> room) {
    std::optional<ds::EncodedRoomCompileResult<N>> encoded;
    const auto encoded_failure =
        compile_failure([&] { encoded.emplace(ds::VersionCompiler<N>::compile_encoded(ds::RoomOf<N>(room))); });
    std::optional<ds::RoomCompileResult<N>> compiled;
    try {
      compiled.emplace(ds::VersionCompiler<N>::compile(std::move(room)));
    } catch (const kvl::error::CompileError& e) {
      EXPECT_EQ(encoded_failure, std::string(e.what()));
      throw;
    }
    EXPECT_EQ(encoded_failure, std::nullopt);
    auto& result = *compiled;
    EXPECT_EQ(room_checks::unresolved_dependencies(result.data_room, result.commits), std::vector<std::string>{});
    if (encoded) {
      EXPECT_EQ(encoded->data_room.to_string(), kvl::proto::encode_length_delimited(result.data_room));
      std::vector<std::string> commits;
      for (const auto& commit : result.commits) commits.push_back(kvl::proto::encode_length_delimited(commit));
      EXPECT_EQ(encoded->commits, commits);
    }
    return std::move(result);
  }
  static ds::RoomOf<N> verify(ds::LowLevelDataRoom given, ds::RoomOf<N> room) {
    return ds::VersionCompiler<N>::verify(std::move(given), std::move(room));
  }
};
template <unsigned N>
struct CommitCompile {
  static ds::CommitCompileResult<N> compile(ds::CommitOf<N> commit, ds::ContextOf<N> context) {
    std::optional<ds::EncodedCommitCompileResult<N>> encoded;
    const auto encoded_failure = compile_failure(
        [&] { encoded.emplace(ds::VersionCompiler<N>::compile_commit_encoded(ds::CommitOf<N>(commit), context)); });
    std::optional<ds::CommitCompileResult<N>> compiled;
    try {
      compiled.emplace(ds::VersionCompiler<N>::compile_commit(std::move(commit), std::move(context)));
    } catch (const kvl::error::CompileError& e) {
      EXPECT_EQ(encoded_failure, std::string(e.what()));
      throw;
    }
    EXPECT_EQ(encoded_failure, std::nullopt);
    auto& result = *compiled;
    if (encoded) {
      EXPECT_EQ(encoded->configuration_commit, kvl::proto::encode_length_delimited(result.configuration_commit));
      EXPECT_EQ(encoded->context.state().history.entries().back()->metadata,
                result.context.state().history.entries().back()->metadata);
    }
    return std::move(result);
  }
  static ds::CommitOf<N> verify(ds::CommitOf<N> commit, ::data_room::ConfigurationCommit given,
                                ds::ContextOf<N> context) {
    return ds::VersionCompiler<N>::verify_commit(std::move(given), std::move(commit), std::move(context));
  }
};
using RoomCompile16 = RoomCompile<16>;
using CommitCompile16 = CommitCompile<16>;

// A Base64 attestation specification that decodes.
inline std::string attestation_base64(char fill = '\x01') {
  ::attestation::AttestationSpecification specification;
  specification.attestation_specification.set_IntelDcap().mrenclave = std::string(32, fill);
  return kvl::codec::base64_encode(kvl::proto::encode_length_delimited(specification));
}

inline std::string enclave_specification(const std::string& id, unsigned protocol = 1) {
  return R"({"id":")" + id + R"(","attestationProtoBase64":")" + attestation_base64() +
         R"(","workerProtocol":)" + std::to_string(protocol) + "}";
}

inline std::string raw_leaf(const std::string& id) {
  return R"({"id":")" + id + R"(","name":")" + id + R"(-name","kind":{"leaf":{"isRequired":true,"kind":{"raw":{}}}}})";
}

// A table leaf with one column, validated with the enclave specification
// "python".
inline std::string table_leaf(const std::string& id) {
  return R"({"id":")" + id + R"(","name":")" + id +
         R"(-name","kind":{"leaf":{"isRequired":true,"kind":{"table":{"columns":[{"name":"email","dataFormat":)"
         R"({"isNullable":false,"dataType":"string"},"validation":{"formatType":"EMAIL","allowNull":false}}],)"
         R"("validationNode":["static","python",{},null]}}}}})";
}

inline std::string sql_node(const std::string& id, const std::string& table, const std::string& dependency) {
  return R"({"id":")" + id + R"(","name":")" + id + R"(-name","kind":{"computation":{"kind":{"sql":{"specificationId":"sql",)"
         R"("statement":"SELECT * FROM )" + table + R"(","dependencies":[{"tableName":")" + table + R"(","nodeId":")" +
         dependency + R"("}]}}}}})";
}

// The configuration of a room, as JSON; every switch the compile ignores is
// off.
struct Configuration {
  std::string id = "room-1";
  std::string specifications;  // JSON array elements
  std::string nodes;
  std::string participants;
  std::string secret = "null";
  bool development = false;
  bool force_spark_validation = false;
  std::string json() const {
    return R"({"id":")" + id + R"(","title":"Title","description":"About","participants":[)" + participants +
           R"(],"nodes":[)" + nodes + R"(],"enableDevelopment":)" + (development ? "true" : "false") +
           R"(,"enclaveRootCertificatePem":"-----PEM-----","enclaveSpecifications":[)" + specifications +
           R"(],"vudSecretIdBase64":)" + secret +
           R"(,"enableServersideWasmValidation":false,"enableTestDatasets":false,"enablePostWorker":false,)"
           R"("enableSqliteWorker":false,"enableSafePythonWorkerStacktrace":false,)"
           R"("enableAllowEmptyFilesInValidation":false,"enableAirlock":false,"enableForceSparkValidation":)" +
           (force_spark_validation ? "true" : "false") + "}";
  }
};

inline std::string static_room(const Configuration& configuration) {
  return R"({"static":)" + configuration.json() + "}";
}
inline std::string interactive_room(const Configuration& configuration, const std::vector<std::string>& commits) {
  std::string list;
  for (const auto& commit : commits) list += (list.empty() ? "" : ",") + commit;
  return R"({"interactive":{"initialConfiguration":)" + configuration.json() + R"(,"commits":[)" + list +
         R"(],"enableAutomergeFeature":true}})";
}

// The enclave data room id that commits name, and its hexadecimal form.
inline const std::string kRoomIdBytes = std::string(32, '\xab');
inline const std::string kRoomIdHex = kvl::codec::hex_encode(kRoomIdBytes);

// The pin of the state after the given configuration commits.
inline std::string pin_after(const std::string& room_id, const std::vector<::data_room::ConfigurationCommit>& commits) {
  std::string input = room_id;
  for (const auto& commit : commits) {
    input += kvl::codec::digest_bytes(kvl::codec::sha256(kvl::proto::encode(commit)));
  }
  return kvl::codec::digest_bytes(kvl::codec::sha256(input));
}
inline std::string hex(const std::string& bytes) { return kvl::codec::hex_encode(bytes); }

inline std::string commit_json(const std::string& id, const std::string& pin_hex, const std::string& node,
                               const std::string& analysts, const std::string& specifications = "",
                               const std::string& room_id_hex = kRoomIdHex) {
  return R"({"id":")" + id + R"(","name":")" + id + R"(-name","enclaveDataRoomId":")" + room_id_hex +
         R"(","historyPin":")" + pin_hex + R"(","kind":{"addComputation":{"node":)" + node + R"(,"analysts":[)" +
         analysts + R"(],"enclaveSpecifications":[)" + specifications + "]}}}";
}

inline Room16 room16(const std::string& json) { return kvl::json::from_text<Room16>(json); }
inline Commit16 commit16(const std::string& json) { return kvl::json::from_text<Commit16>(json); }

inline std::vector<std::string> element_ids(const ::data_room::DataRoom& room) {
  std::vector<std::string> ids;
  for (const auto& element : room.initial_configuration->elements) ids.push_back(element.id);
  return ids;
}

// A permission in short form: "E:id", "R:id", "L:id", "M"; the basic
// permissions that every participant holds as "basic".
inline std::string describe(const ::data_room::Permission& permission) {
  const auto& p = permission.permission;
  if (const auto* e = p.get_ExecuteComputePermission()) return "E:" + e->compute_node_id;
  if (const auto* r = p.get_RetrieveComputeResultPermission()) return "R:" + r->compute_node_id;
  if (const auto* l = p.get_LeafCrudPermission()) return "L:" + l->leaf_node_id;
  if (p.has_UpdateDataRoomStatusPermission()) return "M";
  return "basic";
}

// A user-permission element in short form: "<id> <permissions after the
// basic ones>"; fails the test if the element does not start with exactly
// the basic permissions of the room.
inline std::string describe_user(const ::data_room::ConfigurationElement& element, bool development, bool interactive) {
  const auto* user = element.element.get_UserPermission();
  if (user == nullptr) return "not a user permission: " + element.id;
  auto basic = ds::shared::get_basic_permissions(development, interactive);
  EXPECT_GE(user->permissions.size(), basic.size());
  EXPECT_TRUE(std::equal(basic.begin(), basic.end(), user->permissions.begin())) << element.id;
  EXPECT_EQ(user->email, element.id.substr(std::string("participant_").size()));
  EXPECT_EQ(user->authentication_method_id, "authentication_method");
  std::string out = element.id;
  for (std::size_t i = basic.size(); i < user->permissions.size(); ++i) out += " " + describe(user->permissions[i]);
  return out;
}

// A modification in short form: "Add <element>" or "Change <element>", the
// element a user permission as above or the id of any other element.
inline std::string describe(const ::data_room::ConfigurationModification& modification, bool interactive = true) {
  const auto& m = modification.modification;
  const ::data_room::ConfigurationElement* element = nullptr;
  std::string kind;
  if (const auto* add = m.get_Add()) {
    kind = "Add ";
    element = &*add->element;
  } else if (const auto* change = m.get_Change()) {
    kind = "Change ";
    element = &*change->element;
  } else {
    return "Delete";
  }
  if (element->element.has_UserPermission()) return kind + describe_user(*element, false, interactive);
  return kind + element->id;
}

inline std::vector<std::string> describe(const ::data_room::ConfigurationCommit& commit, bool interactive = true) {
  std::vector<std::string> out;
  for (const auto& modification : commit.modifications) out.push_back(describe(modification, interactive));
  return out;
}

template <class Error>
std::string error_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const Error& e) {
    return e.display();
  }
  return "<no error>";
}
inline std::string compile_error(const std::function<void()>& run) { return error_of<kvl::error::CompileError>(run); }
inline std::string verification_error(const std::function<void()>& run) {
  return error_of<kvl::error::VerificationError>(run);
}

}  // namespace fixtures
