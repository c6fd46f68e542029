// The version-15 and version-16 JSON forms and the upgrade from 15 to 16.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using namespace fixtures;
using Room15 = ds::RoomOf<15>;

std::string json_error(const std::function<void()>& run) { return error_of<kvl::json::Error>(run); }

// A configuration as an array of its first n values.
std::string configuration_array(std::size_t n) {
  const std::vector<std::string> values{R"("id")", R"("t")", R"("d")", "[]", "[]", "false", R"("pem")", "[]", "null",
                                        "false",   "false",  "false",  "false", "false", "false", "false", "false",
                                        "false"};
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + values[i];
  return out + "]";
}

TEST(Forms, ErrorTextsNameTheVersion) {
  struct Case {
    std::string room, error;
  };
  const Case cases[] = {
      {R"({"static":)" + configuration_array(15) + "}",
       "invalid length 15, expected struct DataScienceDataRoomConfigurationV16 with 17 elements at line 1 column 86"},
      {R"({"static":)" + configuration_array(8) + "}",
       "invalid length 8, expected struct DataScienceDataRoomConfigurationV16 with 17 elements at line 1 column 45"},
      {R"({"static":)" + configuration_array(18) + "}", "trailing characters at line 1 column 99"},
      {R"({"static":3})", "invalid type: integer `3`, expected struct DataScienceDataRoomConfigurationV16 at line 1 column 11"},
      {R"({"interactive":[)" + configuration_array(16) + R"(,[]]})",
       "invalid length 2, expected struct InteractiveDataScienceDataRoomV16 with 3 elements at line 1 column 102"},
      {R"({"interactive":[)" + configuration_array(16) + R"(,[["i","n","00","00"]],true]})",
       "invalid length 4, expected struct DataScienceCommitV16 with 5 elements at line 1 column 119"},
      {R"("static")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Static":{}})", "unknown variant `Static`, expected `static` or `interactive` at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error([&] { room16(c.room); }), c.error) << c.room;

  // Object form: the configuration's keys as a fixture writes them, edited.
  auto edited = [](const std::string& from, const std::string& to) {
    std::string json = static_room(Configuration{});
    json.replace(json.find(from), from.size(), to);
    return json;
  };
  const std::pair<std::string, std::string> object_cases[] = {
      {edited(R"(,"enableAirlock":false)", ""), "missing field `enableAirlock`"},
      {[&] {
         std::string json = edited(R"("title":"Title",)", "");
         const std::string nodes = R"("nodes":[],)";
         return json.replace(json.find(nodes), nodes.size(), "");
       }(),
       "missing field `title`"},
      {edited(R"("enableDevelopment":false)", R"("enableDevelopment":"true")"),
       "invalid type: string \"true\", expected a boolean"},
      {edited(R"("nodes":[],)", R"("nodes":[],"nodes":[],)"), "duplicate field `nodes`"},
  };
  for (const auto& [json, error] : object_cases) {
    const std::string found = json_error([&json = json] { room16(json); });
    EXPECT_EQ(found.substr(0, found.find(" at line")), error) << json;
  }
  // Unknown keys are skipped and not written back.
  const auto with_unknown = room16(edited(R"("title":"Title",)", R"("title":"Title","x":[1,{"y":null}],"x":2,)"));
  EXPECT_EQ(kvl::json::to_string(with_unknown), kvl::json::to_string(room16(static_room(Configuration{}))));
  EXPECT_EQ(json_error([&] { kvl::json::from_text<Room15>(R"({"static":3})"); }),
            "invalid type: integer `3`, expected struct DataScienceDataRoomConfigurationV15 at line 1 column 11");
}

TEST(Forms, ArrayOf16ValuesReadsWithSparkValidationOffAndIsWrittenInFull) {
  auto room = room16(R"({"static":)" + configuration_array(16) + "}");
  const std::string written = kvl::json::to_string(room);
  EXPECT_NE(written.find(R"("vudSecretIdBase64":null)"), std::string::npos);
  EXPECT_TRUE(written.ends_with(R"(,"enableForceSparkValidation":false}})")) << written;
  EXPECT_EQ(kvl::json::to_string(room16(written)), written);
}

TEST(Forms, UpgradeCarriesEverythingOver) {
  Configuration configuration;
  configuration.nodes = raw_leaf("a");
  configuration.participants = R"({"user":"alice","permissions":[{"manager":{}}]})";
  const std::string pin = hex(pin_after(kRoomIdBytes, {}));
  const std::vector<std::string> commits{commit_json("c1", pin, raw_leaf("n1"), R"("bob")"),
                                         commit_json("c2", pin, raw_leaf("n2"), ""),
                                         commit_json("c3", pin, raw_leaf("n3"), R"("alice")")};
  for (const auto& json : {interactive_room(configuration, commits), static_room(configuration)}) {
    auto upgraded = ds::VersionCompiler<15>::upgrade(kvl::json::from_text<Room15>(json));
    // The two versions have the same form, so the texts are equal.
    EXPECT_EQ(kvl::json::to_string(upgraded), kvl::json::to_string(room16(json)));
  }
  auto configuration_with_secret = configuration;
  configuration_with_secret.secret = R"("aGk=")";
  auto upgraded = ds::VersionCompiler<15>::upgrade(kvl::json::from_text<Room15>(static_room(configuration_with_secret)));
  EXPECT_EQ(std::get<0>(upgraded).vudSecretIdBase64, "aGk=");
}

}  // namespace
