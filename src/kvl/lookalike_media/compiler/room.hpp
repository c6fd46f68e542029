// The stored lookalike media room in all its versions, its creation input,
// the queries answered without compiling it, and the dispatch of its
// compilation to the compiler of its version.
//
// The versioned envelope ({"v0": ...} to {"v3": ...}) of the stored room and
// of the creation input, and the version dispatch, live here alone.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kvl/feature/requirements.hpp"
#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/legacy/rooms.hpp"
#include "kvl/lookalike_media/v3/compute/compute.hpp"
#include "kvl/lookalike_media/v3/wrapper.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::lookalike_media::compiler {

struct CreateLookalikeMediaDataRoom
    : std::variant<v0::LookalikeMediaDataRoomV0, v1::LookalikeMediaDataRoomV1, v2::LookalikeMediaDataRoomV2,
                   v3::compute::CreateLookalikeMediaVudCompute> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<CreateLookalikeMediaDataRoom>("CreateLookalikeMediaDataRoom", newtype_variant("v0", "V0"),
                                                           newtype_variant("v1", "V1"), newtype_variant("v2", "V2"),
                                                           newtype_variant("v3", "V3"));
  }
};

struct LookalikeMediaDataRoom
    : std::variant<v0::LookalikeMediaDataRoomV0, v1::LookalikeMediaDataRoomV1, v2::LookalikeMediaDataRoomV2,
                   v3::LookalikeMediaVudWrapper> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<LookalikeMediaDataRoom>("LookalikeMediaDataRoom", newtype_variant("v0", "V0"),
                                                     newtype_variant("v1", "V1"), newtype_variant("v2", "V2"),
                                                     newtype_variant("v3", "V3"));
  }

  // Creation: a legacy input is stored as it is; a "v3" input yields the
  // feature list, the consumes and the stored compute.
  static LookalikeMediaDataRoom create(CreateLookalikeMediaDataRoom input);

  std::vector<std::string> get_features() const;
  feature::Requirements get_requirements() const;
  feature::RequirementList get_consumed_datasets() const;
};

// The requirements of a legacy room (and of a room created with compute
// version 0): the four datasets and the matching-id format and hashing.
feature::Requirements legacy_consumer_list(format_types::v0::FormatType format,
                                           std::optional<format_types::v0::HashingAlgorithm> hashing);

// Throws kvl::error::CompileError.
data_room::DataRoom compile_lookalike_media_data_room(const LookalikeMediaDataRoom& room);

// Reads a stored room from JSON text; a reading error becomes a CompileError
// carrying the reader's message.
LookalikeMediaDataRoom read_room(std::string_view text);

// The entry operations of the Python functions; each throws CompileError.
std::string create_lookalike_media_data_room_serialized(std::string_view input);
std::string compile_lookalike_media_data_room_serialized(std::string_view input);
std::vector<std::string> get_lookalike_media_data_room_features_serialized(std::string_view input);
std::string get_lookalike_media_data_room_consumed_datasets_serialized(std::string_view input);

}  // namespace kvl::lookalike_media::compiler
