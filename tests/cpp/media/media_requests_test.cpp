#include <gtest/gtest.h>

#include <string>

#include "kvl/error/error.hpp"
#include "kvl/media/requests/pretty_text.hpp"
#include "kvl/media/requests/requests.hpp"
#include "kvl/media/requests/responses.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::media::requests {
namespace {

std::string hex(const std::string& bytes) { return encode_hex(bytes); }

TEST(MediaRequests, PublishMetadata) {
  EXPECT_EQ(hex(publish_metadata(false, false, kMediaInsightsRoomType)), "022004");
  EXPECT_EQ(hex(publish_metadata(true, true, kMediaInsightsRoomType)), "06100118012004");
  EXPECT_EQ(hex(publish_metadata(false, true, kAudienceBuilderRoomType)), "04180120" "05");
}

TEST(MediaRequests, PublishDatasetDecodesItsFieldsInOrder) {
  auto error_of = [](PublishedDatasetHex h) {
    try {
      publish_dataset(h, "leaf");
    } catch (const error::CompileError& e) {
      return e.message();
    }
    return std::string();
  };
  EXPECT_EQ(error_of({"x", "yy", "", ""}), "Invalid character 'y' at position 0");
  EXPECT_EQ(error_of({"x", "00", "", ""}), "Odd number of digits");
  EXPECT_EQ(error_of({"00", "00", "0g", "zz"}), "Invalid character 'g' at position 1");
  EXPECT_EQ(error_of({"00", "00", "", "0"}), "Odd number of digits");
  const auto request = publish_dataset({"01", "02", "", "04"}, "matching");
  EXPECT_EQ(hex(encode_request(request, std::string(1, '\0'))),
            "170a00421" "30a0102120101" "1a086d61746368696e67" "2a0104");
}

::data_room::DataRoom room_named(const std::string& name) {
  ::data_room::DataRoom room;
  room.id = "id";
  room.name = name;
  room.governance_protocol.emplace().policy.set_StaticDataRoomPolicy();
  room.initial_configuration.emplace().elements.emplace_back().id = "e \"q\", {x}";
  return room;
}

TEST(MediaRequests, MultiLineDebugText) {
  EXPECT_EQ(pretty_debug_text(room_named("n")),
            "DataRoom {\n"
            "    id: \"id\",\n"
            "    name: \"n\",\n"
            "    description: \"\",\n"
            "    governance_protocol: Some(\n"
            "        GovernanceProtocol {\n"
            "            policy: Some(\n"
            "                StaticDataRoomPolicy(\n"
            "                    StaticDataRoomPolicy,\n"
            "                ),\n"
            "            ),\n"
            "        },\n"
            "    ),\n"
            "    initial_configuration: Some(\n"
            "        DataRoomConfiguration {\n"
            "            elements: [\n"
            "                ConfigurationElement {\n"
            "                    id: \"e \\\"q\\\", {x}\",\n"
            "                    element: None,\n"
            "                },\n"
            "            ],\n"
            "        },\n"
            "    ),\n"
            "}");
  EXPECT_EQ(multi_line_debug_text("M { a: [], b: {}, c: Some([1, 2]) }"),
            "M {\n    a: [],\n    b: {},\n    c: Some(\n        [\n            1,\n            2,\n        ],\n    ),\n}");
}

::gcg::RetrieveDataRoomResponse retrieved(const ::data_room::DataRoom& room, std::string high_level) {
  ::gcg::RetrieveDataRoomResponse response;
  response.data_room = room;
  response.high_level_representation = std::move(high_level);
  return response;
}

// A family whose "high-level room" is the room's name and whose compiler
// makes a room of that name.
auto read_name = [](const std::string& text) { return text; };
auto compile_name = [](const std::string& name) { return room_named(name); };

TEST(MediaRequests, ARetrievedRoomVerifiesWhenItReproduces) {
  EXPECT_EQ(verify_retrieved_room(retrieved(room_named("n"), "n"), "Media VUD", read_name, compile_name), "n");
}

TEST(MediaRequests, AChangedRoomFailsWithBothRenderings) {
  try {
    verify_retrieved_room(retrieved(room_named("sent"), "n"), "Audience Builder VUD", read_name, compile_name);
    FAIL();
  } catch (const error::CompileError& e) {
    EXPECT_EQ(e.message(), "The recompiled Audience Builder VUD representation did not reproduce, verification "
                           "failed\nGot:\n" +
                               pretty_debug_text(room_named("sent")) + "\nRecompiled:\n" +
                               pretty_debug_text(room_named("n")));
  }
}

TEST(MediaRequests, ARetrievedRoomNeedsBothParts) {
  ::gcg::RetrieveDataRoomResponse response;
  EXPECT_THROW(
      {
        try {
          retrieved_high_level(response);
        } catch (const error::CompileError& e) {
          EXPECT_EQ(e.message(), "data_room not set");
          throw;
        }
      },
      error::CompileError);
  response.data_room.emplace();
  try {
    retrieved_high_level(response);
    FAIL();
  } catch (const error::CompileError& e) {
    EXPECT_EQ(e.message(), "High-level representation not set in VUD, cannot interpret as Media VUD");
  }
  response.high_level_representation = "";
  EXPECT_EQ(retrieved_high_level(response), "");
}

TEST(MediaRequests, ExpectKind) {
  ::gcg::GcgResponse response;
  auto error_of = [&](ResponseKind kind, const char* name) {
    try {
      expect_kind(response, kind, name);
    } catch (const error::CompileError& e) {
      return e.message();
    }
    return std::string();
  };
  EXPECT_EQ(error_of(ResponseKind::execute_compute, "MediaResponse"), "gcg_response not set");
  response.gcg_response.set_failure("");
  EXPECT_EQ(error_of(ResponseKind::execute_compute, "MediaResponse"), "");
  response.gcg_response.set_failure("no");
  EXPECT_EQ(error_of(ResponseKind::create_data_room, "MediaResponse"), "no");
  response.gcg_response.set_execute_compute();
  EXPECT_EQ(error_of(ResponseKind::execute_compute, "MediaResponse"), "");
  EXPECT_EQ(error_of(ResponseKind::create_data_room, "AbMediaResponse"),
            "Unexpected GcgResponse, cannot decompile as AbMediaResponse");
}

}  // namespace
}  // namespace kvl::media::requests
