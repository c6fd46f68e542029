// The compile that writes its output through the element stream, with each
// version's fixed parts copied whole, must give exactly the bytes of
// encoding the room that compile builds as messages, for every version (the
// computes and the flat rooms), feature combination and participant shape,
// and refuse with the same texts; and a stored compute is read whole first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvl/error/error.hpp"
#include "kvl/lookalike_media/engine/context.hpp"
#include "kvl/lookalike_media/data_room/data_room.hpp"
#include "kvl/lookalike_media/legacy/compiler.hpp"
#include "kvl/proto/codec.hpp"

namespace {

namespace engine = kvl::lookalike_media::engine;
namespace lm = kvl::lookalike_media::data_room;

const char* const kAttestation =
    "ZhJkCiA00s5XndNTTO4/TrOseE2cR3HRA3E3wxwFCfIQVVO8xxJADqDXK9JCbSM7/o0ABwrjlvcQF1OJm5bnJy60fYmVGImbbwciEeMTpRP15TtG"
    "h1JqZgBcj/Nik81sY+5nPm+gqQ==";

lm::LookalikeComputeOf<3> record() {
  lm::LookalikeComputeOf<3> r;
  r.id = "room-1";
  r.name = "Room one";
  r.driverEnclaveSpecification = {"driver", kAttestation, 1};
  r.pythonEnclaveSpecification = {"python", kAttestation, 2};
  r.authenticationRootCertificatePem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  r.mainAdvertiserEmail = "adv@x.io";
  r.mainPublisherEmail = "pub@x.io";
  r.advertiserEmails = {"adv@x.io"};
  r.publisherEmails = {"pub@x.io"};
  r.modelEvaluation = kvl::media::records::ModelEvaluationConfig{{}, {}};
  r.enableDebugMode = true;
  return r;
}

using Features = std::vector<std::string>;
const std::vector<Features> kCombinations = {
    {},
    {"ENABLE_DEBUG_MODE"},
    {"ENABLE_MODEL_PERFORMANCE_EVALUATION"},
    {"ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_DATA_PARTNER"},
    {"ENABLE_AUDIT_LOG_RETRIEVAL", "ENABLE_DEV_COMPUTATIONS"},
    {"ENABLE_DEBUG_MODE", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET",
     "ENABLE_AUDIT_LOG_RETRIEVAL", "ENABLE_DEV_COMPUTATIONS"},
};

struct Shape {
  const char* name;
  void (*apply)(lm::LookalikeComputeOf<3>&);
};
const Shape kShapes[] = {
    {"single users", [](lm::LookalikeComputeOf<3>&) {}},
    {"every role",
     [](lm::LookalikeComputeOf<3>& r) {
       r.advertiserEmails = {"adv@x.io", "adv2@x.io", "adv@x.io"};
       r.publisherEmails = {"pub2@x.io", "pub@x.io"};
       r.observerEmails = {"obs@x.io"};
       r.agencyEmails = {"agy@x.io", std::string(300, 'g') + "@x.io"};
     }},
    {"no one in two roles", [](lm::LookalikeComputeOf<3>& r) { r.observerEmails = {"pub@x.io"}; }},
    {"main advertiser missing", [](lm::LookalikeComputeOf<3>& r) { r.mainAdvertiserEmail = "gone@x.io"; }},
};

// The room, or the refusal's text.
template <class Fn>
std::string outcome(Fn&& fn) {
  try {
    return "room " + fn();
  } catch (const kvl::error::CompileError& e) {
    return "refused " + e.message();
  }
}

TEST(LookalikeSerializedCompile, WritesTheBytesOfTheEncodedRoom) {
  std::vector<std::pair<std::string, const engine::VersionTraits*>> rows;
  for (unsigned v = 0; v < 4; ++v) rows.emplace_back("compute v" + std::to_string(v), &engine::version_traits(v));
  for (unsigned v = 0; v < 3; ++v)
    rows.emplace_back("flat v" + std::to_string(v), &kvl::lookalike_media::legacy::version_traits(v));
  for (const auto& [row, row_traits] : rows) {
    const engine::VersionTraits* traits = row_traits;
    for (const Shape& shape : kShapes) {
      lm::LookalikeComputeOf<3> r = record();
      shape.apply(r);
      const engine::ComputeView view = engine::ComputeView::of(r);
      for (const Features& features : kCombinations) {
        std::string trace = row;
        trace.append(", ").append(shape.name).append(", ").append(std::to_string(features.size())).append(" features");
        SCOPED_TRACE(trace);
        const std::string expected =
            outcome([&] { return kvl::proto::encode_length_delimited(engine::compile(*traits, view, features)); });
        EXPECT_EQ(outcome([&] { return engine::compile_serialized(*traits, view, features).to_string(); }), expected);
        // The fixed parts stay the same from one room to the next.
        EXPECT_EQ(outcome([&] { return engine::compile_serialized(*traits, view, features).to_string(); }), expected);
      }
    }
  }
}

TEST(LookalikeStoredCompute, IsReadWholeBeforeItIsRead) {
  const std::string compute =
      R"({"id":"r","name":"n","mainPublisherEmail":"p","mainAdvertiserEmail":"a","publisherEmails":["p"],)"
      R"("advertiserEmails":["a"],"observerEmails":[],"agencyEmails":[],"enableDebugMode":false,)"
      R"("matchingIdFormat":"STRING","hashMatchingIdWith":null,"modelEvaluation":null,)"
      R"("authenticationRootCertificatePem":"pem","driverEnclaveSpecification":{"id":"d",)"
      R"("attestationProtoBase64":"AA==","workerProtocol":1},"pythonEnclaveSpecification":{"id":"d",)"
      R"("attestationProtoBase64":"AA==","workerProtocol":1}})";
  const auto room = [](const std::string& value) {
    return R"({"v3":{"features":[],"consumes":{"optional":[],"required":[]},"compute":)" + value + "}}";
  };
  // A repeated key keeps its last value, as a JSON value does; a compute
  // that does not read as one is unknown, and written back as null.
  const struct {
    std::string compute;
    const char* id;  // nullptr: unknown
  } cases[] = {
      {R"({"v3":)" + compute + "}", "r"},
      {R"({"v3":{"id":"first"},"v3":)" + compute + "}", "r"},
      {R"({"v3":)" + compute.substr(0, compute.size() - 1) + R"(,"id":"last"}})", "last"},
      {R"({"v3":)" + compute + R"(,"v2":)" + compute + "}", nullptr},
      {R"({"v4":)" + compute + "}", nullptr},
      {R"("v3")", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compute);
    const lm::LookalikeMediaDataRoom read = lm::read_room(room(c.compute));
    const auto* known = read.wrapper()->compute.known();
    ASSERT_EQ(known != nullptr, c.id != nullptr);
    if (known == nullptr) {
      EXPECT_EQ(kvl::json::to_string(read), room("null"));
      continue;
    }
    EXPECT_EQ(std::get<3>(*known).id, c.id);
  }
}

}  // namespace
