// The data science room functions. Their bodies call the data-science front
// end (room and commit dispatch); until it is part of the build each body
// converts its arguments and reports that the operation is not available.
#include "functions.hpp"

namespace kvl::binding {
namespace {

constexpr const char* kDecodeInput = "Failed to decode input: ";
constexpr const char* kCompile = "Failed to compile: ";
constexpr const char* kVerify = "Failed to verify: ";
constexpr const char* kEncodeResult = "Failed to encode result: ";

// input: JSON of a DataScienceCommit; context: the context returned last.
CommitCompileOutput compile_commit(const Stages& s, std::string input, CommitContextValue context) {
  s.not_available();
}
constexpr Function<result::CommitOutput, arg::Text, arg::CommitContext> kCompileCommit{
    "compile_data_science_commit", {"input", "context"}, {.decode = kDecodeInput, .fails = kCompile}, compile_commit};

// input: JSON of a DataScienceDataRoom.
DataRoomCompileOutput compile_data_room(const Stages& s, std::string input) { s.not_available(); }
constexpr Function<result::DataRoomOutput, arg::Text> kCompileDataRoom{
    "compile_data_science_data_room", {"input"}, {.decode = kDecodeInput, .fails = kCompile}, compile_data_room};

// input: JSON of a DataScienceDataRoom of any version; the upgrade itself
// cannot fail, so the function has no operation prefix.
std::string upgrade_data_room(const Stages& s, std::string input) { s.not_available(); }
constexpr Function<result::Text, arg::Text> kUpgradeDataRoom{"upgrade_data_science_data_room_to_latest",
                                                             {"input"},
                                                             {.decode = kDecodeInput, .encode = kEncodeResult},
                                                             upgrade_data_room};

// low_level: a length-delimited ConfigurationCommit; high_level: the
// commit's JSON as UTF-8 bytes.
std::string verify_commit(const Stages& s, std::string low_level, std::string high_level, CommitContextValue context) {
  s.not_available();
}
constexpr Function<result::Text, arg::ByteSequence, arg::ByteSequence, arg::CommitContext> kVerifyCommit{
    "verify_configuration_commit",
    {"low_level", "high_level", "context"},
    {.fails = kVerify, .encode = kEncodeResult},
    verify_commit};

// The room and its commits as compile_data_science_data_room returns them.
std::string verify_data_room(const Stages& s, std::string low_level_data_room,
                             std::vector<std::string> low_level_commits, std::string high_level) {
  s.not_available();
}
constexpr Function<result::Text, arg::ByteSequence, arg::ByteSequenceList, arg::ByteSequence> kVerifyDataRoom{
    "verify_data_room",
    {"low_level_data_room", "low_level_commits", "high_level"},
    {.fails = kVerify, .encode = kEncodeResult},
    verify_data_room};

}  // namespace

void add_data_science_functions(Registry& r) {
  r.add<kCompileCommit>();
  r.add<kCompileDataRoom>();
  r.add<kUpgradeDataRoom>();
  r.add<kVerifyCommit>();
  r.add<kVerifyDataRoom>();
}

}  // namespace kvl::binding
