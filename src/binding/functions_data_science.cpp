// The data science room functions. Each body reads its JSON input, hands it
// to the data-science front end (room and commit dispatch over the versions)
// and converts the outcome.
#include "functions.hpp"

#include <new>

#include "classes.hpp"
#include "kvl/data_science/commit/data_science_commit.hpp"
#include "kvl/data_science/data_room/data_science_data_room.hpp"
#include "kvl/json/error.hpp"

namespace kvl::binding {
namespace {

using kvl::data_science::commit::DataScienceCommit;
using kvl::data_science::data_room::DataScienceDataRoom;

constexpr const char* kDecodeInput = "Failed to decode input: ";
constexpr const char* kCompile = "Failed to compile: ";
constexpr const char* kVerify = "Failed to verify: ";
constexpr const char* kUpgrade = "Failed to upgrade: ";
constexpr const char* kEncodeResult = "Failed to encode result: ";

// input: JSON of a DataScienceCommit; context: the context returned last.
CommitCompileOutput compile_commit(const Stages& s, std::string input, CommitContextValue context) {
  auto commit = s.decode<kvl::json::Error>([&] { return DataScienceCommit::from_text(input); });
  auto out = kvl::Compile<DataScienceCommit>::compile(std::move(commit), std::move(context));
  return {std::move(out.commit), std::move(out.high_level), std::move(out.commit_context)};
}
constexpr Function<result::CommitOutput, arg::Text, arg::CommitContext> kCompileCommit{
    "compile_data_science_commit", {"input", "context"}, {.decode = kDecodeInput, .fails = kCompile}, compile_commit};

// About how many bytes of compiled room a byte of a data science room's
// JSON gives (rooms of many small nodes give about 5): the size a first
// room's bytes object starts at; it grows or shrinks to the room's size.
constexpr std::size_t kExpectedOutputPerInputByte = 6;

// input: JSON of a DataScienceDataRoom. The room is written straight into
// the bytes object that the output hands out, which starts at the size of
// the last room compiled here (rooms compiled one after another are often
// alike), its pages made present before it is written.
DataRoomCompileOutput compile_data_room(const Stages& s, std::string_view input) {
  static std::size_t last_room = 0;  // under the GIL
  auto room = s.decode<kvl::json::Error>([&] { return DataScienceDataRoom::from_text(input); });
  LentBytes bytes(last_room != 0);
  kvl::room_encoding::LendOutput lend(bytes, last_room != 0 ? last_room : kExpectedOutputPerInputByte * input.size());
  auto out = kvl::Compile<DataScienceDataRoom>::compile(std::move(room), input.size());
  OwnedObject data_room(bytes.take(std::move(out.data_room)));
  if (data_room.get() == nullptr) throw std::bad_alloc();
  last_room = static_cast<std::size_t>(PyBytes_GET_SIZE(data_room.get()));
  return {std::move(data_room), std::move(out.commits), std::move(out.high_level), std::move(out.commit_context)};
}
constexpr Function<result::DataRoomOutput, arg::TextView> kCompileDataRoom{
    "compile_data_science_data_room", {"input"}, {.decode = kDecodeInput, .fails = kCompile}, compile_data_room};

// input: JSON of a DataScienceDataRoom of any version. Upgrading a built
// version never fails; a version whose compiler is not part of the build
// refuses to upgrade ("Data science rooms of version vN cannot be upgraded
// yet"), reported behind the upgrade prefix.
std::string upgrade_data_room(const Stages& s, std::string input) {
  auto room = s.decode<kvl::json::Error>([&] { return DataScienceDataRoom::from_text(input); });
  auto upgraded = DataScienceDataRoom::upgrade_to_latest(std::move(room));
  return s.encode<kvl::json::Error>([&] { return upgraded.to_json_text(); });
}
constexpr Function<result::Text, arg::Text> kUpgradeDataRoom{"upgrade_data_science_data_room_to_latest",
                                                             {"input"},
                                                             {.decode = kDecodeInput, .fails = kUpgrade,
                                                              .encode = kEncodeResult},
                                                             upgrade_data_room};

// low_level: a length-delimited ConfigurationCommit; high_level: the
// commit's JSON as UTF-8 bytes.
std::string verify_commit(const Stages& s, std::string low_level, std::string high_level, CommitContextValue context) {
  auto commit = kvl::Compile<DataScienceCommit>::verify(std::move(low_level), std::move(high_level), std::move(context));
  return s.encode<kvl::json::Error>([&] { return commit.to_json_text(); });
}
constexpr Function<result::Text, arg::ByteSequence, arg::ByteSequence, arg::CommitContext> kVerifyCommit{
    "verify_configuration_commit",
    {"low_level", "high_level", "context"},
    {.fails = kVerify, .encode = kEncodeResult},
    verify_commit};

// The room and its commits as compile_data_science_data_room returns them.
// The returned text, about as long as the given one, is written into a
// buffer the thread keeps, so that a repeated verify takes no fresh memory
// for it before it becomes a str.
kvl::room_encoding::KeptText verify_data_room(const Stages& s, arg::ByteSequenceView::value low_level_data_room,
                                              std::vector<std::string> low_level_commits,
                                              arg::ByteSequenceView::value high_level) {
  const std::size_t given_size = high_level.view().size();
  auto room = kvl::Compile<DataScienceDataRoom>::verify(low_level_data_room.view(), std::move(low_level_commits),
                                                        high_level.view());
  return s.encode<kvl::json::Error>([&] {
    std::string text = kvl::room_encoding::KeptText::storage(given_size + given_size / 16 + 256);
    room.append_json_text(text);
    return kvl::room_encoding::KeptText(std::move(text));
  });
}
constexpr Function<result::KeptText, arg::ByteSequenceView, arg::ByteSequenceList, arg::ByteSequenceView> kVerifyDataRoom{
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
