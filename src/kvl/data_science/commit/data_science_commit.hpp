// A commit of an interactive data science room of any version:
// {"v4": commit} to {"v16": commit}.
#pragma once

#include <string>
#include <string_view>

#include "kvl/data_science/compile.hpp"
#include "kvl/data_science/shared/commit_compile_context.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/json/json.hpp"
#include "kvl/versioned/versioned.hpp"

namespace kvl::data_science::commit {

// Alternative i is the commit of version 4 + i.
struct DataScienceCommit : versioned::Versioned<DataScienceCommit, Versions, CommitOf> {
  using Versioned::Versioned;
  static constexpr auto kvl_json() { return json_form("DataScienceCommit"); }

  // The JSON reader and writer, compiled once here so that callers need not
  // instantiate the whole model (kvl::json::from_text<DataScienceCommit> etc. work too).
  // Whole text; only whitespace may follow. Throw kvl::json::Error.
  static DataScienceCommit from_text(std::string_view text);
  static DataScienceCommit from_bytes(std::string_view bytes);
  std::string to_json_text() const;
};

// The three values of a commit compile.
struct DataScienceCommitCompileOutput {
  std::string commit;      // length-delimited data_room::ConfigurationCommit
  std::string high_level;  // the commit's JSON as the writer writes it
  shared::CommitCompileContext commit_context;
};

}  // namespace kvl::data_science::commit

namespace kvl {

template <>
struct Compile<data_science::commit::DataScienceCommit> {
  using Commit = data_science::commit::DataScienceCommit;
  using Output = data_science::commit::DataScienceCommitCompileOutput;
  using Context = data_science::shared::CommitCompileContext;

  // Compiles the commit against the context of its room. Throws
  // CompileError ("Incompatible compile context" for a context of another
  // version).
  static Output compile(Commit commit, Context context);

  // Decodes the low-level commit (length-delimited), reads the high-level
  // JSON and has the version compare them against the context the commit
  // was compiled with. Throws VerificationError; gives the commit as read.
  static Commit verify(std::string low_level, std::string high_level, Context context);
};

}  // namespace kvl

// Read and written by the steps made in data_science_commit.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::commit::DataScienceCommit);
