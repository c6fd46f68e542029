// What the request compilers of the media families (media insights,
// lookalike media, audience builder) share: hexadecimal ids, the publish
// metadata message and the builders of the enclave driver requests they
// send. Every builder throws kvl::error::CompileError; hexadecimal fields
// are decoded in the order the builder lists them, and the first bad one
// ends the build.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "kvl/proto/data_room.pb.hpp"
#include "kvl/proto/gcg.pb.hpp"

namespace kvl::media::requests {

// The room kinds that the publish metadata carries.
inline constexpr std::int32_t kLookalikeMediaRoomType = 3;
inline constexpr std::int32_t kMediaInsightsRoomType = 4;
inline constexpr std::int32_t kAudienceBuilderRoomType = 5;

// Bytes of hexadecimal text (either case, an even number of digits).
// Failures: "Odd number of digits" (judged first), "Invalid character 'c' at
// position N".
std::string decode_hex(std::string_view text);
// Lower-case hexadecimal text, two digits per byte.
std::string encode_hex(std::string_view bytes);

// The DataRoomPublishMetadata message of a published room, encoded
// length-delimited; zero and false fields are not written.
std::string publish_metadata(bool show_organization_logo, bool require_password, std::int32_t room_type);

using DriverRequest = ::gcg::GcgRequest::GcgRequestOneof;

// The hexadecimal fields of a dataset publication.
struct PublishedDatasetHex {
  std::string_view data_room_id_hex;
  std::string_view dataset_hash_hex;
  std::string_view encryption_key_hex;
  std::string_view scope_id_hex;
};

// create-data-room: the compiled room, its high-level JSON and the publish
// metadata bytes; the last two are written even when empty.
DriverRequest create_data_room(::data_room::DataRoom room, std::string high_level_representation,
                               std::string publish_metadata_bytes);
// retrieve-data-room of the room id.
DriverRequest retrieve_data_room(std::string_view data_room_id_hex);
// retrieve-published-datasets of the room id.
DriverRequest retrieve_published_datasets(std::string_view data_room_id_hex);
// publish-dataset into the leaf; decodes the dataset hash, then the room
// id, the encryption key and the scope id.
DriverRequest publish_dataset(const PublishedDatasetHex& hex, std::string leaf_id);
// remove-published-dataset of the leaf.
DriverRequest remove_published_dataset(std::string_view data_room_id_hex, std::string leaf_id);
// execute-compute of one node: decodes the room id, then the scope id; not a
// dry run, no test datasets.
DriverRequest execute_compute(std::string_view data_room_id_hex, std::string compute_node_id,
                              std::string_view scope_id_hex, std::map<std::string, std::string> parameters = {});

// The driver request of the caller: decodes the length-delimited
// gcg::UserAuth (after the request was built, so a bad request is reported
// first; bytes after it are ignored) and returns the length-delimited
// gcg::GcgRequest.
std::string encode_request(DriverRequest request, std::string_view user_auth_serialized);

}  // namespace kvl::media::requests
