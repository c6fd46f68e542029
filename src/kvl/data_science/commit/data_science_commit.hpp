// A commit of an interactive data science room of any version:
// {"v4": commit} to {"v16": commit}.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "kvl/data_science/compile.hpp"
#include "kvl/data_science/shared/commit_compile_context.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/json/json.hpp"

namespace kvl::data_science::commit {

// Alternative i is the commit of version 4 + i.
struct DataScienceCommit
    : std::variant<v4::commit::DataScienceCommitV4, v5::commit::DataScienceCommitV5,
                   v6::commit::DataScienceCommitV6, v7::commit::DataScienceCommitV7,
                   v8::commit::DataScienceCommitV8, v9::commit::DataScienceCommitV9,
                   v10::commit::DataScienceCommitV10, v11::commit::DataScienceCommitV11,
                   v12::commit::DataScienceCommitV12, v13::commit::DataScienceCommitV13,
                   v14::commit::DataScienceCommitV14, v15::commit::DataScienceCommitV15,
                   v16::commit::DataScienceCommitV16> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<DataScienceCommit>("DataScienceCommit",
        newtype_variant("v4", "V4"), newtype_variant("v5", "V5"), newtype_variant("v6", "V6"),
        newtype_variant("v7", "V7"), newtype_variant("v8", "V8"), newtype_variant("v9", "V9"),
        newtype_variant("v10", "V10"), newtype_variant("v11", "V11"), newtype_variant("v12", "V12"),
        newtype_variant("v13", "V13"), newtype_variant("v14", "V14"), newtype_variant("v15", "V15"),
        newtype_variant("v16", "V16"));
  }

  unsigned version() const { return static_cast<unsigned>(index()) + kOldestVersion; }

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
