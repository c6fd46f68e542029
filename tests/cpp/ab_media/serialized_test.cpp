// The compile that writes its output through the element stream, with the
// steps each version makes once added whole, must give exactly the bytes
// of encoding the room that compile builds as messages: for every version,
// every combination of the features that shape the graph, every
// participant shape and every argument the steps made once must not keep;
// and refuse with the same texts.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kvl/ab_media/engine/version.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::ab_media::engine {
namespace {

const char* const kAttestation =
    "ZhJkCiA00s5XndNTTO4/TrOseE2cR3HRA3E3wxwFCfIQVVO8xxJADqDXK9JCbSM7/o0ABwrjlvcQF1OJm5bnJy60fYmVGImbbwciEeMTpRP15TtG"
    "h1JqZgBcj/Nik81sY+5nPm+gqQ==";

using Record = data_room::AbMediaComputeOf<7>;
using Features = std::vector<std::string>;

Record record() {
  Record r;
  r.id = "room-1";
  r.name = "Room one";
  r.driverEnclaveSpecification.id = "driver";
  r.driverEnclaveSpecification.attestationProtoBase64 = kAttestation;
  r.driverEnclaveSpecification.workerProtocol = 1;
  r.pythonEnclaveSpecification.id = "python";
  r.pythonEnclaveSpecification.attestationProtoBase64 = kAttestation;
  r.pythonEnclaveSpecification.workerProtocol = 2;
  r.authenticationRootCertificatePem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  r.mainAdvertiserEmail = "adv@x.io";
  r.mainPublisherEmail = "pub@x.io";
  r.advertiserEmails = {"adv@x.io"};
  r.publisherEmails = {"pub@x.io"};
  r.dataPartnerEmails = std::vector<std::string>{"dp@x.io"};
  return r;
}

constexpr unsigned kVersions = 8;

// The features that change the graph or its grants.
const char* const kShaping[] = {"ENABLE_DEBUG_MODE",
                                "ENABLE_INSIGHTS",
                                "ENABLE_LOOKALIKE_AUDIENCES",
                                "ENABLE_REMARKETING",
                                "ENABLE_RULE_BASED_AUDIENCES",
                                "ENABLE_DATA_PARTNER",
                                "ENABLE_DROP_INVALID_ROWS",
                                "ENABLE_MODEL_PERFORMANCE_EVALUATION",
                                "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD",
                                "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"};

std::string expected_bytes(const VersionTraits& traits, const Record& r, const Features& features) {
  const media::records::ConsumerRequirements consumes;
  return proto::encode_length_delimited(compile(traits, ComputeView::of(r), features, consumes));
}

std::string written_bytes(const VersionTraits& traits, const Record& r, const Features& features) {
  const media::records::ConsumerRequirements consumes;
  return compile_serialized(traits, ComputeView::of(r), features, consumes);
}

// One test per version (so that they run side by side).
class AbMediaSerializedVersion : public ::testing::TestWithParam<unsigned> {};

TEST_P(AbMediaSerializedVersion, WritesTheBytesOfTheEncodedRoomForEveryCombinationOfFeatures) {
  const Record r = record();
  const unsigned version = GetParam();
  const VersionTraits& traits = version_traits(version);
  for (unsigned bits = 0; bits < (1u << std::size(kShaping)); ++bits) {
    Features features;
    for (std::size_t i = 0; i < std::size(kShaping); ++i)
      if ((bits >> i) & 1) features.emplace_back(kShaping[i]);
    std::string trace = "v";  // appended to: GCC 12 flags "v" + std::to_string(n) with a false -Wrestrict
    trace += std::to_string(version);
    trace.append(", features ").append(std::to_string(bits));
    SCOPED_TRACE(trace);
    const std::string expected = expected_bytes(traits, r, features);
    ASSERT_TRUE(written_bytes(traits, r, features) == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, AbMediaSerializedVersion, ::testing::Values(0u, 2u, 7u));

// Every version, with the arguments a room makes its own: participants of
// every role, enclave ids and protocols, the matching ids' format and
// hashing, the rate limits, the model evaluation, long and empty texts.
TEST(AbMediaSerializedCompile, RoomsGetTheirOwnArgumentsInEveryVersion) {
  struct Change {
    const char* name;
    void (*apply)(Record&);
  };
  const Change changes[] = {
      {"as made", [](Record&) {}},
      {"every role",
       [](Record& r) {
         r.advertiserEmails = {"adv@x.io", "adv2@x.io", "adv@x.io"};
         r.publisherEmails = {"pub2@x.io", "pub@x.io"};
         r.observerEmails = {"obs@x.io"};
         r.agencyEmails = {"agy@x.io", "agy2@x.io"};
         r.dataPartnerEmails = std::vector<std::string>{"dp@x.io", "dp2@x.io"};
       }},
      {"enclaves",
       [](Record& r) {
         r.driverEnclaveSpecification.id = std::string(300, 'd');
         r.driverEnclaveSpecification.workerProtocol = 0;
         r.pythonEnclaveSpecification.id = "";
         r.pythonEnclaveSpecification.workerProtocol = 70000;
       }},
      {"hashed e-mails",
       [](Record& r) {
         r.matchingIdFormat = format_types::v0::FormatType::Email;
         r.hashMatchingIdWith = format_types::v0::HashingAlgorithm::Sha256Hex;
       }},
      {"phone numbers", [](Record& r) { r.matchingIdFormat = format_types::v0::FormatType::PhoneNumberE164; }},
      {"rate limits",
       [](Record& r) {
         r.rateLimitPublishDataWindowSeconds = 60;
         r.rateLimitPublishDataNumPerWindow = 300;
       }},
      {"model evaluation",
       [](Record& r) {
         r.modelEvaluation = media::records::ModelEvaluationConfig{};
       }},
      {"texts",
       [](Record& r) {
         r.id = std::string(200, 'i');
         r.name = "";
         r.authenticationRootCertificatePem = "other";
         r.observerEmails = {std::string(300, 'o') + "@x.io"};
       }},
  };
  const std::vector<Features> feature_lists = {
      {},
      {"ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_DEBUG_MODE", "ENABLE_LOOKALIKE_AUDIENCES",
       "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DATA_PARTNER", "ENABLE_INSIGHTS", "ENABLE_REMARKETING",
       "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_DROP_INVALID_ROWS", "ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES"},
  };
  for (unsigned version = 0; version < kVersions; ++version) {
    const VersionTraits& traits = version_traits(version);
    for (const Features& features : feature_lists) {
      for (const Change& change : changes) {
        std::string trace = "v";  // appended to: GCC 12 flags "v" + std::to_string(n) with a false -Wrestrict
        trace += std::to_string(version);
        trace.append(", ").append(change.name).append(", ").append(std::to_string(features.size())).append(" features");
        SCOPED_TRACE(trace);
        Record r = record();
        change.apply(r);
        const std::string expected = expected_bytes(traits, r, features);
        EXPECT_TRUE(written_bytes(traits, r, features) == expected);
      }
    }
  }
}

TEST(AbMediaSerializedCompile, RefusesWithTheTextsOfCompile) {
  struct Case {
    const char* name;
    void (*apply)(Record&);
    Features features;
  };
  const Case cases[] = {
      {"main advertiser not listed", [](Record& r) { r.advertiserEmails = {"other@x.io"}; }, {}},
      {"two roles", [](Record& r) { r.agencyEmails = {"pub@x.io"}; }, {"ENABLE_DEBUG_MODE"}},
      {"no data partners", [](Record& r) { r.dataPartnerEmails.reset(); }, {"ENABLE_DATA_PARTNER"}},
      {"attestation", [](Record& r) { r.pythonEnclaveSpecification.attestationProtoBase64 = "@@"; }, {}},
  };
  for (unsigned version = 0; version < kVersions; ++version) {
    const VersionTraits& traits = version_traits(version);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("v").append(std::to_string(version)).append(", ").append(c.name));
      Record r = record();
      c.apply(r);
      std::string built, written;
      try {
        expected_bytes(traits, r, c.features);
      } catch (const error::CompileError& e) {
        built = e.what();
      }
      try {
        written_bytes(traits, r, c.features);
      } catch (const error::CompileError& e) {
        written = e.what();
      }
      EXPECT_FALSE(built.empty());
      EXPECT_EQ(written, built);
    }
  }
}

}  // namespace
}  // namespace kvl::ab_media::engine
