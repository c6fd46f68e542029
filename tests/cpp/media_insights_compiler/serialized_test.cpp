// The compile that writes its output directly must give exactly the bytes of
// encoding the room that compile builds as messages, for every feature
// combination and participant shape, and refuse with the same texts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvl/error/error.hpp"
#include "kvl/media_insights/engine/version.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::media_insights::engine {
namespace {

const char* const kAttestation =
    "ZhJkCiA00s5XndNTTO4/TrOseE2cR3HRA3E3wxwFCfIQVVO8xxJADqDXK9JCbSM7/o0ABwrjlvcQF1OJm5bnJy60fYmVGImbbwciEeMTpRP15TtG"
    "h1JqZgBcj/Nik81sY+5nPm+gqQ==";

data_room::MediaInsightsComputeOf<5> record() {
  data_room::MediaInsightsComputeOf<5> r;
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
  return r;
}

using Features = std::vector<std::string>;

const Features kEvery = {"ENABLE_LOOKALIKE",
                         "ENABLE_RETARGETING",
                         "ENABLE_EXCLUSION_TARGETING",
                         "ENABLE_INSIGHTS",
                         "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD",
                         "ENABLE_MODEL_PERFORMANCE_EVALUATION",
                         "ENABLE_DEBUG_MODE",
                         "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET",
                         "ENABLE_DATA_PARTNER",
                         "HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS"};

// The feature combinations the room tests compile, and a few more that
// switch the role lists (data partner, model quality, download).
const std::vector<Features> kCombinations = {
    {},
    {"ENABLE_INSIGHTS"},
    {"ENABLE_RETARGETING"},
    {"ENABLE_EXCLUSION_TARGETING"},
    {"ENABLE_LOOKALIKE"},
    {"ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"},
    {"ENABLE_DEBUG_MODE"},
    {"ENABLE_DATA_PARTNER"},
    {"ENABLE_LOOKALIKE", "ENABLE_MODEL_PERFORMANCE_EVALUATION"},
    {"ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_LOOKALIKE", "ENABLE_DEBUG_MODE"},
    {"ENABLE_RETARGETING", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"},
    kEvery,
};

// Participant shapes: single users, every role filled and repeated, an
// empty e-mail (a text field the encoder leaves out) and an e-mail long
// enough for multi-byte lengths.
struct Shape {
  const char* name;
  void (*apply)(data_room::MediaInsightsComputeOf<5>&);
};
const Shape kShapes[] = {
    {"single users", [](data_room::MediaInsightsComputeOf<5>&) {}},
    {"every role",
     [](data_room::MediaInsightsComputeOf<5>& r) {
       r.advertiserEmails = {"adv@x.io", "adv2@x.io", "adv@x.io"};
       r.publisherEmails = {"pub2@x.io", "pub@x.io"};
       r.observerEmails = {"obs@x.io"};
       r.agencyEmails = {"agy@x.io", "agy2@x.io"};
       r.dataPartnerEmails = std::vector<std::string>{"dp@x.io", "pub@x.io"};
     }},
    {"empty and long e-mails",
     [](data_room::MediaInsightsComputeOf<5>& r) {
       r.advertiserEmails = {"adv@x.io", ""};
       r.observerEmails = {std::string(300, 'o') + "@x.io"};
       r.dataPartnerEmails = std::vector<std::string>{};
       r.name = "";
     }},
};

TEST(MediaInsightsSerializedCompile, WritesTheBytesOfTheEncodedRoom) {
  for (std::uint32_t version : {0u, 1u, 2u, 3u, 4u, 5u}) {
    for (const Shape& shape : kShapes) {
      data_room::MediaInsightsComputeOf<5> r = record();
      shape.apply(r);
      const ComputeView view = ComputeView::of(r);
      for (const Features& features : kCombinations) {
        std::string trace = std::string(1, 'v');
        trace.append(std::to_string(version)).append(", ").append(shape.name).append(", ");
        trace.append(std::to_string(features.size())).append(" features");
        if (!features.empty()) trace.append(", first ").append(features.front());
        SCOPED_TRACE(trace);
        if (MediaInsightsCompiler::enable_data_partner(features) && !r.dataPartnerEmails) continue;
        const std::string expected = proto::encode_length_delimited(compile(version_traits(version), view, features));
        const std::string written = compile_serialized(version_traits(version), view, features);
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
        // The lent configurations stay the same from one room to the next.
        EXPECT_TRUE(compile_serialized(version_traits(version), view, features) == expected);
      }
    }
  }
}

// The steps each version makes once are made for every combination of the
// features they read: every combination of the features that shape the
// graph or its grants gives the bytes of the room built as messages.
TEST(MediaInsightsSerializedCompile, WritesTheBytesOfTheEncodedRoomForEveryCombinationOfFeatures) {
  const char* const shaping[] = {"ENABLE_DEBUG_MODE",
                                 "ENABLE_INSIGHTS",
                                 "ENABLE_LOOKALIKE",
                                 "ENABLE_RETARGETING",
                                 "ENABLE_EXCLUSION_TARGETING",
                                 "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD",
                                 "ENABLE_MODEL_PERFORMANCE_EVALUATION",
                                 "ENABLE_DATA_PARTNER",
                                 "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"};
  data_room::MediaInsightsComputeOf<5> r = record();
  r.dataPartnerEmails = std::vector<std::string>{"dp@x.io"};
  const ComputeView view = ComputeView::of(r);
  for (std::uint32_t version : {0u, 1u, 2u, 3u, 4u, 5u}) {
    for (unsigned bits = 0; bits < (1u << std::size(shaping)); ++bits) {
      Features features;
      for (std::size_t i = 0; i < std::size(shaping); ++i)
        if ((bits >> i) & 1) features.emplace_back(shaping[i]);
      std::string trace = std::string(1, 'v');
      trace.append(std::to_string(version)).append(", features ").append(std::to_string(bits));
      SCOPED_TRACE(trace);
      const std::string expected = proto::encode_length_delimited(compile(version_traits(version), view, features));
      ASSERT_TRUE(compile_serialized(version_traits(version), view, features) == expected);
    }
  }
}

// The body of a room is shared by the rooms that agree on everything it
// reads: a room that differs from a compiled one in any of those arguments
// still gets its own bytes.
TEST(MediaInsightsSerializedCompile, RoomsDifferingInWhatTheBodyReadsGetTheirOwnBytes) {
  struct Change {
    const char* name;
    void (*apply)(data_room::MediaInsightsComputeOf<5>&);
  };
  const Change changes[] = {
      {"as compiled first", [](data_room::MediaInsightsComputeOf<5>&) {}},
      {"driver id", [](data_room::MediaInsightsComputeOf<5>& r) { r.driverEnclaveSpecification.id = "driver-2"; }},
      {"python id", [](data_room::MediaInsightsComputeOf<5>& r) { r.pythonEnclaveSpecification.id = "python-2"; }},
      {"ids swapped", [](data_room::MediaInsightsComputeOf<5>& r) { std::swap(r.driverEnclaveSpecification.id,
                                                                    r.pythonEnclaveSpecification.id); }},
      {"driver protocol", [](data_room::MediaInsightsComputeOf<5>& r) { r.driverEnclaveSpecification.workerProtocol = 7; }},
      {"python protocol", [](data_room::MediaInsightsComputeOf<5>& r) { r.pythonEnclaveSpecification.workerProtocol = 300; }},
      {"matching id format", [](data_room::MediaInsightsComputeOf<5>& r) { r.matchingIdFormat = format_types::v0::FormatType::Email; }},
      {"hashed matching ids", [](data_room::MediaInsightsComputeOf<5>& r) {
         r.hashMatchingIdWith = decltype(r.hashMatchingIdWith)::value_type{};
       }},
      {"rate-limit window", [](data_room::MediaInsightsComputeOf<5>& r) { r.rateLimitPublishDataWindowSeconds = 60; }},
      {"rate-limit count", [](data_room::MediaInsightsComputeOf<5>& r) { r.rateLimitPublishDataNumPerWindow = 3; }},
      {"room texts", [](data_room::MediaInsightsComputeOf<5>& r) {
         r.id = "room-2";
         r.authenticationRootCertificatePem = "other";
       }},
  };
  const std::vector<Features> feature_lists = {
      {"ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_DEBUG_MODE"},
      {"ENABLE_DEBUG_MODE", "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"},  // the same set in another order
      {"ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_DEBUG_MODE", "ENABLE_INSIGHTS"},
      {"ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_DEBUG_MODEX"},
  };
  for (std::uint32_t version : {1u, 2u, 3u, 5u}) {
    for (const Features& features : feature_lists) {
      for (const Change& change : changes) {
        std::string trace = std::string(1, 'v');
        trace.append(std::to_string(version)).append(", ").append(change.name).append(", ");
        trace.append(std::to_string(features.size())).append(" features, last ").append(features.back());
        SCOPED_TRACE(trace);
        data_room::MediaInsightsComputeOf<5> r = record();
        change.apply(r);
        const ComputeView view = ComputeView::of(r);
        const std::string expected = proto::encode_length_delimited(compile(version_traits(version), view, features));
        EXPECT_TRUE(compile_serialized(version_traits(version), view, features) == expected);
      }
    }
  }
}

// Several threads compiling rooms at once each get the bytes of their own
// room.
TEST(MediaInsightsSerializedCompile, ThreadsCompilingAtOnceGetTheirOwnBytes) {
  std::vector<data_room::MediaInsightsComputeOf<5>> records;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    data_room::MediaInsightsComputeOf<5> r = record();
    r.driverEnclaveSpecification.id = "driver-" + std::to_string(i % 20);
    r.id = "room-" + std::to_string(i);
    r.dataPartnerEmails = std::vector<std::string>{"dp-" + std::to_string(i) + "@x.io"};
    records.push_back(r);
  }
  for (const auto& r : records)
    expected.push_back(proto::encode_length_delimited(compile(version_traits(5), ComputeView::of(r), kEvery)));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < records.size(); ++i) {
          const std::size_t k = (i * 7 + static_cast<std::size_t>(t) * 11) % records.size();
          if (compile_serialized(version_traits(5), ComputeView::of(records[k]), kEvery) != expected[k])
            ++mismatches[t];
        }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(MediaInsightsSerializedCompile, RefusesWithTheTextsOfCompile) {
  struct Case {
    const char* name;
    void (*apply)(data_room::MediaInsightsComputeOf<5>&);
    Features features;
  };
  const Case cases[] = {
      {"main advertiser not listed", [](data_room::MediaInsightsComputeOf<5>& r) { r.advertiserEmails = {"other@x.io"}; }, {}},
      {"two roles", [](data_room::MediaInsightsComputeOf<5>& r) { r.agencyEmails = {"pub@x.io"}; }, kEvery},
      {"no data partners", [](data_room::MediaInsightsComputeOf<5>&) {}, {"ENABLE_DATA_PARTNER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data_room::MediaInsightsComputeOf<5> r = record();
    c.apply(r);
    const ComputeView view = ComputeView::of(r);
    std::string built, written;
    try {
      compile(version_traits(5), view, c.features);
    } catch (const error::CompileError& e) {
      built = e.what();
    }
    try {
      compile_serialized(version_traits(5), view, c.features);
    } catch (const error::CompileError& e) {
      written = e.what();
    }
    EXPECT_FALSE(built.empty());
    EXPECT_EQ(written, built);
  }
}

}  // namespace
}  // namespace kvl::media_insights::engine
