// The data-lab compile that writes its room through the element stream,
// with the parts each version makes once added whole, gives exactly the
// bytes of encoding the room built as messages: for every version, every
// set of provided datasets and switches and every argument the parts made
// once must not keep; and refuses with the same texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kvl/data_lab/compiler/data_lab.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/codec.hpp"

namespace {

namespace front_end = kvl::data_lab::compiler;

const char* const kAttestation =
    "ZhJkCiA00s5XndNTTO4/TrOseE2cR3HRA3E3wxwFCfIQVVO8xxJADqDXK9JCbSM7/o0ABwrjlvcQF1OJm5bnJy60fYmVGImbbwciEeMTpRP15TtG"
    "h1JqZgBcj/Nik81sY+5nPm+gqQ==";

// The compute fields of a stored data lab (JSON values), with changes in
// place of the defaults they name.
struct Compute {
  std::string_view id = "\"lab-1\"";
  std::string_view email = "\"pub@x.io\"";
  std::string_view embeddings = "3";
  std::string_view format = "\"EMAIL\"";
  std::string_view hashing = "null";
  std::string_view driver = "\"driver\"";
  std::string_view driver_protocol = "1";
  std::string_view python = "\"python\"";
  std::string_view python_protocol = "2";
  std::string_view python_attestation = kAttestation;
};

std::string data_lab(unsigned version, const Compute& c, const std::string& provides, const std::string& features) {
  std::string out = "{\"v0\":{\"features\":";
  out.append(features).append(",\"provides\":").append(provides).append(",\"compute\":{\"v");
  out.append(std::to_string(version)).append("\":{\"id\":").append(c.id);
  out.append(",\"name\":\"Lab\",\"publisherEmail\":").append(c.email);
  out.append(",\"numEmbeddings\":").append(c.embeddings).append(",\"matchingIdFormat\":").append(c.format);
  out.append(",\"matchingIdHashingAlgorithm\":").append(c.hashing);
  out.append(",\"authenticationRootCertificatePem\":\"pem\",\"driverEnclaveSpecification\":{\"id\":");
  out.append(c.driver).append(",\"attestationProtoBase64\":\"").append(kAttestation);
  out.append("\",\"workerProtocol\":").append(c.driver_protocol);
  out.append("},\"pythonEnclaveSpecification\":{\"id\":").append(c.python);
  out.append(",\"attestationProtoBase64\":\"").append(c.python_attestation);
  out.append("\",\"workerProtocol\":").append(c.python_protocol).append("}}}}}");
  return out;
}

// The provided datasets `bits` selects (segments, demographics, embeddings),
// as optional flags or, with `required`, as required ones.
std::string provides(unsigned bits, bool required) {
  const char* const names[] = {"SEGMENTS_DATA", "DEMOGRAPHICS_DATA", "EMBEDDINGS_DATA"};
  std::string flags;
  for (unsigned i = 0; i < 3; ++i) {
    if (!((bits >> i) & 1)) continue;
    if (!flags.empty()) flags += ",";
    flags += std::string("{\"name\":\"") + names[i] + "\",\"details\":{\"type\":\"DATASET\"}}";
  }
  return required ? "{\"optional\":[],\"required\":[" + flags + "]}" : "{\"optional\":[" + flags + "],\"required\":[]}";
}

// The encoding of the room built as messages, or the compile's error text.
std::string built(const std::string& text) {
  try {
    return kvl::proto::encode_length_delimited(front_end::compile_data_lab(front_end::parse_data_lab(text)));
  } catch (const kvl::error::CompileError& e) {
    return std::string("error: ") + e.what();
  }
}

std::string written(const std::string& text) {
  try {
    return front_end::compile_data_lab_serialized(text);
  } catch (const kvl::error::CompileError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(DataLabEncodedCompile, WritesTheBytesOfTheEncodedRoomForEveryVersionAndSwitch) {
  const char* const feature_lists[] = {"[]", "[\"FORCE_SPARK_VALIDATION\"]", "[\"DROP_INVALID_ROWS\"]",
                                       "[\"DROP_INVALID_ROWS\",\"OTHER\",\"FORCE_SPARK_VALIDATION\"]"};
  for (unsigned version = 0; version < 16; ++version) {
    for (unsigned bits = 0; bits < 8; ++bits) {
      for (bool required : {false, true}) {
        for (const char* features : feature_lists) {
          const std::string text = data_lab(version, Compute{}, provides(bits, required), features);
          SCOPED_TRACE(text.substr(0, 200));
          const std::string expected = built(text);
          ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
          ASSERT_TRUE(written(text) == expected);
        }
      }
    }
  }
}

TEST(DataLabEncodedCompile, DataLabsGetTheirOwnArgumentsAndErrors) {
  struct Change {
    const char* name;
    void (*apply)(Compute&);
  };
  const Change changes[] = {
      {"as made", [](Compute&) {}},
      {"hashed matching ids",
       [](Compute& c) {
         c.format = "\"STRING\"";
         c.hashing = "\"SHA256_HEX\"";
       }},
      {"many embeddings", [](Compute& c) { c.embeddings = "300"; }},
      {"no embeddings", [](Compute& c) { c.embeddings = "0"; }},
      {"too many embeddings", [](Compute& c) { c.embeddings = "65537"; }},
      {"long texts",
       [](Compute& c) {
         static const std::string id = "\"" + std::string(300, 'i') + "\"";
         static const std::string email = "\"" + std::string(200, 'e') + "\"";
         static const std::string driver = "\"" + std::string(150, 'd') + "\"";
         c.id = id;
         c.email = email;
         c.driver = driver;
       }},
      {"empty texts",
       [](Compute& c) {
         c.id = c.email = "\"\"";
         c.python = "\"\"";
       }},
      {"protocols",
       [](Compute& c) {
         c.driver_protocol = "0";
         c.python_protocol = "4000000000";
       }},
      {"undecodable attestation", [](Compute& c) { c.python_attestation = "!!"; }},
      {"undecodable attestation and too many embeddings",
       [](Compute& c) {
         c.python_attestation = "AAAA";
         c.embeddings = "65537";
       }},
  };
  for (unsigned version = 0; version < 16; ++version) {
    for (const Change& change : changes) {
      Compute c;
      change.apply(c);
      const std::string text = data_lab(version, c, provides(7, false), "[\"DROP_INVALID_ROWS\"]");
      SCOPED_TRACE(std::to_string(version) + ": " + change.name);
      EXPECT_TRUE(written(text) == built(text));
    }
  }
}

}  // namespace
