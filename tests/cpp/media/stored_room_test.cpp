#include <gtest/gtest.h>

#include <string>

#include "kvl/json/json.hpp"
#include "kvl/media_insights/data_room/data_room.hpp"
#include "kvl/media_insights/data_room/vud.hpp"

namespace kvl::media_insights::data_room {
namespace {

constexpr const char* kSpec = R"({"id":"d","attestationProtoBase64":"AA==","workerProtocol":1})";

std::string compute_v5() {
  return std::string(R"({"id":"r","name":"n","mainPublisherEmail":"p","mainAdvertiserEmail":"a",)"
                     R"("publisherEmails":["p"],"advertiserEmails":["a"],"observerEmails":[],"agencyEmails":[],)"
                     R"("dataPartnerEmails":null,"matchingIdFormat":"EMAIL","hashMatchingIdWith":"SHA256_HEX",)"
                     R"("modelEvaluation":null,"authenticationRootCertificatePem":"pem","driverEnclaveSpecification":)") +
         kSpec + R"(,"pythonEnclaveSpecification":)" + kSpec +
         R"(,"rateLimitPublishDataWindowSeconds":60,"rateLimitPublishDataNumPerWindow":2})";
}

std::string room(const std::string& compute) {
  return R"({"v0":{"features":["F"],"consumes":{"optional":[],"required":null},"compute":)" + compute + "}}";
}

TEST(StoredRoom, AKnownComputeIsWrittenBackAsRead) {
  const std::string text = room(R"({"v5":)" + compute_v5() + "}");
  const auto vud = FrontEnd::read(text);
  ASSERT_NE(vud.inner().compute.known(), nullptr);
  EXPECT_EQ(vud.inner().compute.known()->index(), 5u);
  EXPECT_EQ(FrontEnd::write(vud), text);
}

TEST(StoredRoom, AnUnknownComputeKeepsNothingAndIsWrittenAsNull) {
  for (const std::string& compute :
       {std::string("null"), R"({"v6":)" + compute_v5() + "}", R"({"v4":)" + compute_v5() + R"(,"v5":{}})",
        std::string(R"({"v5":{"id":"r"}})"), std::string(R"([{"v5":1}])")}) {
    const auto vud = FrontEnd::read(room(compute));
    EXPECT_EQ(vud.inner().compute.known(), nullptr) << compute;
    EXPECT_EQ(FrontEnd::write(vud), room("null"));
    // The room written back reads back the same way.
    EXPECT_EQ(FrontEnd::write(FrontEnd::read(FrontEnd::write(vud))), room("null"));
  }
}

TEST(StoredRoom, UpgradeFromTheOldestVersionAddsAbsentDataPartners) {
  std::string v0 = compute_v5();
  v0.replace(v0.find(R"("dataPartnerEmails":null,)"), std::string(R"("dataPartnerEmails":null,)").size(), "");
  const auto upgraded = FrontEnd::convert_any_to_latest(FrontEnd::read(room(R"({"v0":)" + v0 + "}")));
  EXPECT_EQ(FrontEnd::write(upgraded), room(R"({"v5":)" + compute_v5() + "}"));
}

}  // namespace
}  // namespace kvl::media_insights::data_room
