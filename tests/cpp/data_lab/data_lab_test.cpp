// The data-lab core: the version table against the pins the family is
// built on, and the front end's handling of creation payloads and unknown
// computes.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "kvl/data_lab/compiler/data_lab.hpp"
#include "kvl/data_lab/versions.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/resources/resources.hpp"

namespace {

using kvl::data_lab::version_traits;
namespace front_end = kvl::data_lab::compiler;

// The validation pipeline each compute version is pinned to.
constexpr std::array<unsigned, 16> kValidationPins = {2, 2, 2, 4, 5, 6, 6, 8, 9, 10, 11, 12, 13, 13, 14, 15};

TEST(DataLabVersions, PinsAndResources) {
  for (unsigned v = 0; v < kValidationPins.size(); ++v) {
    const auto& t = version_traits(v);
    EXPECT_EQ(t.version, v);
    EXPECT_EQ(t.validation, kValidationPins[v]) << v;
    EXPECT_EQ(t.package_archive.empty(), v < 3) << v;
    EXPECT_EQ(t.api_archive.empty(), v < 13) << v;
    EXPECT_EQ(t.python_environment, v >= 13) << v;
    for (auto name : {t.package_archive, t.api_archive, t.statistics_script}) {
      if (!name.empty()) {
        EXPECT_TRUE(kvl::resources::find(name).has_value()) << name;
      }
    }
  }
  EXPECT_THROW(version_traits(16), kvl::error::Defect);
}

TEST(DataLabFrontEnd, PayloadVersionGivesComputeVersion) {
  for (unsigned v = 0; v < 16; ++v) {
    const std::string payload = "{\"v" + std::to_string(v) +
                                "\":{\"id\":\"i\",\"name\":\"n\",\"publisherEmail\":\"e\",\"numEmbeddings\":1,"
                                "\"matchingIdFormat\":\"STRING\",\"matchingIdHashingAlgorithm\":null,"
                                "\"authenticationRootCertificatePem\":\"p\","
                                "\"driverEnclaveSpecification\":{\"id\":\"d\",\"attestationProtoBase64\":\"\","
                                "\"workerProtocol\":1},"
                                "\"pythonEnclaveSpecification\":{\"id\":\"p\",\"attestationProtoBase64\":\"\","
                                "\"workerProtocol\":2},\"forceSparkValidation\":true,\"dropInvalidRows\":true}}";
    const auto lab = front_end::new_data_lab(kvl::json::from_text<front_end::CreateDataLab>(payload));
    const auto* compute = lab.inner().compute.known();
    ASSERT_NE(compute, nullptr);
    EXPECT_EQ(compute->version(), v);
    EXPECT_EQ(compute->fields().pythonEnclaveSpecification.workerProtocol, 2u);
    EXPECT_EQ(lab.inner().features.size(), (v >= 4 ? 1u : 0u) + (v >= 7 ? 1u : 0u)) << v;
    // The stored form reads back as the same version.
    const auto again = kvl::json::from_text<front_end::DataLab>(kvl::json::to_string(lab));
    ASSERT_NE(again.inner().compute.known(), nullptr);
    EXPECT_EQ(again.inner().compute.known()->version(), v);
  }
}

TEST(DataLabFrontEnd, UnknownComputeIsWrittenAsNullAndRefused) {
  auto lab = kvl::json::from_text<front_end::DataLab>(
      R"({"v0":{"features":["F"],"provides":{"optional":[],"required":[]},"compute":{"v99":{}}}})");
  EXPECT_EQ(lab.inner().compute.known(), nullptr);
  EXPECT_EQ(kvl::json::to_string(lab),
            R"({"v0":{"features":["F"],"provides":{"optional":[],"required":[]},"compute":null}})");
  try {
    front_end::compile_data_lab(lab);
    FAIL();
  } catch (const kvl::error::CompileError& e) {
    EXPECT_EQ(e.message(), front_end::kUnknownComputeVersion);
  }
  EXPECT_THROW(front_end::update_enclave_specifications(lab, {}, {}, "pem"), kvl::error::CompileError);
}

}  // namespace
