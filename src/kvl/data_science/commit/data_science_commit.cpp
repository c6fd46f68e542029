#include "kvl/data_science/commit/data_science_commit.hpp"

#include <utility>

#include "kvl/data_science/engine/version_compiler.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/decode_error.hpp"

namespace kvl::data_science::commit {

DataScienceCommit DataScienceCommit::from_text(std::string_view text) { return json::from_text<DataScienceCommit>(text); }
DataScienceCommit DataScienceCommit::from_bytes(std::string_view bytes) { return json::from_bytes<DataScienceCommit>(bytes); }
std::string DataScienceCommit::to_json_text() const { return json::to_string(*this); }

}  // namespace kvl::data_science::commit

namespace kvl {

using data_science::VersionCompiler;
using data_science::Versions;
using data_science::commit::DataScienceCommit;
using data_science::commit::DataScienceCommitCompileOutput;
using data_science::shared::CommitCompileContext;

DataScienceCommitCompileOutput Compile<DataScienceCommit>::compile(DataScienceCommit commit,
                                                                   CommitCompileContext context) {
  DataScienceCommitCompileOutput output;
  try {
    output.high_level = commit.to_json_text();
  } catch (const json::Error& e) {
    throw error::CompileError("failed to serialize DataScienceCommit into JSON: " + e.debug());
  }
  if (commit.index() != context.index()) throw error::CompileError("Incompatible compile context");
  std::move(commit).visit_version([&](auto n, auto&& record) {
    constexpr std::size_t I = Versions::index_of(decltype(n)::value);
    proto::detail::MessageArena arena;
    auto result =
        VersionCompiler<decltype(n)::value>::compile_commit_encoded(std::move(record), std::get<I>(std::move(context)));
    output.commit = std::move(result.configuration_commit);
    output.commit_context.emplace<I>(std::move(result.context));
  });
  return output;
}

DataScienceCommit Compile<DataScienceCommit>::verify(std::string low_level, std::string high_level,
                                                     CommitCompileContext context) {
  using error::VerificationError;
  ::data_room::ConfigurationCommit configuration_commit;
  try {
    configuration_commit = proto::decode_length_delimited<::data_room::ConfigurationCommit>(low_level);
  } catch (const proto::DecodeError& e) {
    throw VerificationError::message("failed to decode ConfigurationCommit: " + e.debug());
  }
  DataScienceCommit commit;
  try {
    commit = DataScienceCommit::from_bytes(high_level);
  } catch (const json::Error& e) {
    throw VerificationError::message("Failed to decode input header: " + e.debug());
  }
  if (commit.index() != context.index()) throw VerificationError::message("Incompatible commit version");
  return std::move(commit).visit_version([&](auto n, auto&& record) -> DataScienceCommit {
    constexpr unsigned N = decltype(n)::value;
    return DataScienceCommit::of<N>(VersionCompiler<N>::verify_commit(
        std::move(configuration_commit), std::move(record), std::get<Versions::index_of(N)>(std::move(context))));
  });
}

}  // namespace kvl

// The JSON reading and writing steps of the records declared in data_science_commit.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::data_science::commit::DataScienceCommit);
