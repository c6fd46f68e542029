#include <gtest/gtest.h>

#include "shared_types/json_case.hpp"
#include "kvl/codec/base64.hpp"
#include "kvl/error/error.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/advertiser_validation_config.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::media::records {
namespace {

using kvl::testing::err;
using kvl::testing::ok;
using kvl::testing::same;

TEST(EnclaveSpecificationV0, Reading) {
  const kvl::testing::JsonCase cases[] = {
      same(R"({"id":"","attestationProtoBase64":"","workerProtocol":0})"),
      ok(R"({"workerProtocol":4294967295,"id":"d","extra":[{"a":[]}],"attestationProtoBase64":"AA=="})",
         R"({"id":"d","attestationProtoBase64":"AA==","workerProtocol":4294967295})"),
      ok(R"(["a","b",7])", R"({"id":"a","attestationProtoBase64":"b","workerProtocol":7})"),
      err(R"("d")", R"(invalid type: string "d", expected struct EnclaveSpecificationV0 at line 1 column 3)"),
      err(R"(["a","b"])", "invalid length 2, expected struct EnclaveSpecificationV0 with 3 elements at line 1 column 9"),
      err(R"(["a","b",1,2])", "trailing characters at line 1 column 12"),
      err(R"({"ID":"d","attestationProtoBase64":"","workerProtocol":1})", "missing field `id` at line 1 column 57"),
      err(R"({"workerProtocol":1})", "missing field `id` at line 1 column 20"),
      err(R"({"id":"d","workerProtocol":1})", "missing field `attestationProtoBase64` at line 1 column 29"),
      err(R"({"id":"d","attestationProtoBase64":""})", "missing field `workerProtocol` at line 1 column 38"),
      err(R"({"id":"d","id":"e"})", "duplicate field `id` at line 1 column 14"),
      err(R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"),
      err(R"({"id":"d","attestationProtoBase64":1})", "invalid type: integer `1`, expected a string at line 1 column 36"),
      err(R"(["d","",4294967296])", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"),
      err(R"(["d","",-1])", "invalid value: integer `-1`, expected u32 at line 1 column 10"),
      err(R"(["d","",2.0])", "invalid type: floating point `2.0`, expected u32 at line 1 column 11"),
      err(R"(["d","","1"])", R"(invalid type: string "1", expected u32 at line 1 column 11)"),
  };
  for (const auto& c : cases) kvl::testing::expect_json_case<EnclaveSpecificationV0>(c);
}

std::string decode_error(std::string base64) {
  EnclaveSpecificationV0 spec{"d", std::move(base64), 3};
  try {
    spec.decode_attestation();
  } catch (const error::CompileError& e) {
    return e.message();
  }
  return "";
}

TEST(EnclaveSpecificationV0, AttestationDecodingErrors) {
  const struct {
    const char* base64;
    const char* error;
  } cases[] = {
      {"", "failed to decode Protobuf message: invalid varint"},
      {"AB==", "Failed to decode attestation specification: Invalid last symbol 66, offset 1."},
      {"AAB=", "Failed to decode attestation specification: Invalid last symbol 66, offset 2."},
      {"AA=A", "Failed to decode attestation specification: Invalid byte 61, offset 2."},
      {"=AAA", "Failed to decode attestation specification: Invalid byte 61, offset 0."},
      {"A*AAA", "Failed to decode attestation specification: Encoded text cannot have a 6-bit remainder."},
      {"AAAA*", "Failed to decode attestation specification: Invalid byte 42, offset 4."},
      {"AA AA", "Failed to decode attestation specification: Encoded text cannot have a 6-bit remainder."},
      {"AA A", "Failed to decode attestation specification: Invalid byte 32, offset 2."},
      {"AQ==", "failed to decode Protobuf message: buffer underflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.base64), c.error) << c.base64;
}

TEST(EnclaveSpecificationV0, PaddingIsOptionalAndTheElementCarriesTheId) {
  ::attestation::AttestationSpecification spec;
  const std::string framed = proto::encode_length_delimited(spec);
  const std::string padded = codec::base64_encode(framed + "x");  // bytes after the message are not examined
  std::string unpadded = padded;
  while (unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(padded, unpadded);
  for (const auto& text : {padded, unpadded}) {
    EnclaveSpecificationV0 record{"driver", text, 9};
    const auto element = record.attestation_element();
    EXPECT_EQ(element.id, "driver");
    ASSERT_NE(element.element.get_AttestationSpecification(), nullptr);
    EXPECT_EQ(*element.element.get_AttestationSpecification(), spec);
    EXPECT_EQ(record.protocol().version, 9u);
  }
  EnclaveSpecificationV0 one_byte{"d", "AA=", 0};  // two symbols and a pad decode to one byte
  EXPECT_NO_THROW(one_byte.decode_attestation());
}

}  // namespace
}  // namespace kvl::media::records

namespace kvl::media::records {
namespace {

TEST(AdvertiserValidationConfig, WrittenForm) {
  using format_types::v0::FormatType;
  const struct {
    FormatType format;
    const char* name;
  } cases[] = {{FormatType::HashSha256Hex, "HASH_SHA256_HEX"}, {FormatType::Email, "EMAIL"},
               {FormatType::String, "STRING"}};
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_string(advertiser_validation_config(c.format)),
              std::string(R"({"version":"v0","config":{"columns":[{"name":"matching_id","formatType":")") + c.name +
                  R"(","allowNull":false},{"name":"audience_type","formatType":"STRING","allowNull":false}],)"
                  R"("table":{}}})");
  }
}

}  // namespace
}  // namespace kvl::media::records
