// The versioned dispatch of rooms and commits: canonical high-level texts,
// the order of verify's checks, version mismatches and the refusal of
// versions whose compiler is not available.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/data_science/commit/data_science_commit.hpp"
#include "kvl/data_science/data_room/data_science_data_room.hpp"
#include "kvl/data_science/shared/commit_compile_context_state.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"

namespace {

namespace ds = kvl::data_science;
using ds::commit::DataScienceCommit;
using ds::data_room::DataScienceDataRoom;
using RoomCompile = kvl::Compile<DataScienceDataRoom>;
using CommitCompile = kvl::Compile<DataScienceCommit>;

const std::string kConfig =
    R"({"id":"r","title":"t","description":"d","participants":[],"nodes":[],"enableDevelopment":false,)"
    R"("enclaveRootCertificatePem":"pem","enclaveSpecifications":[],"vudSecretIdBase64":null,)"
    R"("enableServersideWasmValidation":false,"enableTestDatasets":false,"enablePostWorker":false,)"
    R"("enableSqliteWorker":false,"enableSafePythonWorkerStacktrace":false,)"
    R"("enableAllowEmptyFilesInValidation":false,"enableAirlock":false,"enableForceSparkValidation":false})";

std::string commit_text(const std::string& tag) {
  return R"({")" + tag +
         R"(":{"id":"c","name":"n","enclaveDataRoomId":"00","historyPin":"00","kind":{"addComputation":{"node":)"
         R"({"id":"l","name":"L","kind":{"leaf":{"isRequired":true,"kind":{"raw":{}}}}},"analysts":[],"enclaveSpecifications":[]}}}})";
}

std::string compile_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const kvl::error::CompileError& e) {
    return e.message();
  }
  return "no error";
}

std::string verify_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const kvl::error::VerificationError& e) {
    return e.display();
  }
  return "no error";
}

TEST(RoomDispatch, VersionsWithoutCompilerRefuse) {
  struct Row {
    std::string room;
    unsigned version;
  } rows[] = {
      {R"({"v4":{"static":{}}})", 4},
      {R"({"v8":{"interactive":[]}})", 8},
      {R"({"v5":{"static":{}}})", 5},
      {R"({"v7":{"static":{}}})", 7},
  };
  for (const auto& row : rows) {
    auto room = DataScienceDataRoom::from_text(row.room);
    EXPECT_EQ(room.version(), row.version);
    const std::string tag = std::string("v").append(std::to_string(row.version));
    EXPECT_EQ(compile_error([&] { RoomCompile::compile(room); }),
              "Data science rooms of version " + tag + " cannot be compiled yet");
    EXPECT_EQ(verify_error([&] { RoomCompile::verify(std::string("\x00", 1), {}, row.room); }),
              "encoding to encoded type failed: Data science rooms of version " + tag + " cannot be compiled yet");
    EXPECT_EQ(compile_error([&] { DataScienceDataRoom::upgrade_to_latest(room); }),
              "Data science rooms of version " + tag + " cannot be upgraded yet");
  }
  // The newest version needs no upgrade.
  const std::string newest_text = R"({"v16":{"static":)" + kConfig + "}}";
  auto newest = DataScienceDataRoom::from_text(newest_text);
  EXPECT_EQ(DataScienceDataRoom::upgrade_to_latest(newest).to_json_text(), newest_text);
}

TEST(RoomDispatch, VerifyChecksInOrder) {
  const std::string good_room = kvl::proto::encode_length_delimited(::data_room::DataRoom{});
  const std::string good_commit = kvl::proto::encode_length_delimited(::data_room::ConfigurationCommit{});
  const std::string broken = "\x05\x0a";
  const std::string room_json = R"({"v16":{"static":)" + kConfig + "}}";
  EXPECT_EQ(verify_error([&] { RoomCompile::verify(broken, {broken}, "{"); }).rfind("failed to decode DataRoom: DecodeError {", 0), 0u);
  EXPECT_EQ(verify_error([&] { RoomCompile::verify(good_room, {good_commit, broken}, "{"); })
                .rfind("failed to decode ConfigurationCommit: DecodeError {", 0),
            0u);
  EXPECT_EQ(verify_error([&] { RoomCompile::verify(good_room, {good_commit}, "{\"v3\":{}}"); })
                .rfind("Failed to decode input: Error(\"unknown variant `v3`", 0),
            0u);
}

TEST(CommitDispatch, CheckOrderAndVersionMatch) {
  ds::shared::CommitCompileContext v15{std::in_place_index<11>};
  auto commit = DataScienceCommit::from_text(commit_text("v11"));
  EXPECT_EQ(compile_error([&] { CommitCompile::compile(commit, v15); }), "Incompatible compile context");
  ds::shared::CommitCompileContext v8{std::in_place_index<4>};
  EXPECT_EQ(ds::shared::context_version(v8), 8u);
  auto commit8 = DataScienceCommit::from_text(commit_text("v8"));
  EXPECT_EQ(compile_error([&] { CommitCompile::compile(commit8, v8); }),
            "Data science commits of version v8 cannot be compiled yet");

  const std::string good = kvl::proto::encode_length_delimited(::data_room::ConfigurationCommit{});
  const std::string broken = "\x05\x0a";
  EXPECT_EQ(verify_error([&] { CommitCompile::verify(broken, "{", v15); }).rfind("failed to decode ConfigurationCommit: ", 0), 0u);
  EXPECT_EQ(verify_error([&] { CommitCompile::verify(good, "{", v15); }).rfind("Failed to decode input header: Error(", 0), 0u);
  EXPECT_EQ(verify_error([&] { CommitCompile::verify(good, commit_text("v11"), v15); }), "Incompatible commit version");
  EXPECT_EQ(verify_error([&] { CommitCompile::verify(good, commit_text("v8"), v8); }),
            "encoding to encoded type failed: Data science commits of version v8 cannot be compiled yet");
}

TEST(CommitDispatch, HighLevelTextIsCanonical) {
  // Whitespace, key order and unknown keys do not reach the written form.
  const std::string messy = R"( { "v12" : { "kind" : {"addComputation":{"enclaveSpecifications":[],"analysts":[],)"
                            R"("node":{"kind":{"leaf":{"kind":{"raw":{"x":1}},"isRequired":true}},"name":"L","id":"l"}}},)"
                            R"( "historyPin":"00","enclaveDataRoomId":"00","name":"n","id":"c","other":[1,2] } } )";
  EXPECT_EQ(DataScienceCommit::from_text(messy).to_json_text(), DataScienceCommit::from_text(commit_text("v12")).to_json_text());
}

}  // namespace
