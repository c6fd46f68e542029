// The typed message API: building values, canonical bytes of built values,
// value semantics and the error forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "kvl/error/error.hpp"
#include "kvl/proto/proto.hpp"
#include "kvl/proto/utf8.hpp"

namespace {

using namespace std::string_literals;

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

struct BuiltCase {
  const char* what;
  std::function<std::string()> encode;  // length-delimited bytes of a built value
  const char* expected_hex;
};

template <class M>
std::string framed(const M& m) {
  return kvl::proto::encode_length_delimited(m);
}

const BuiltCase kBuiltCases[] = {
    {"compute node writes node_name, the node member, then rate_limiting",
     [] {
       data_room::ComputeNode n;
       n.node_name = "p";
       n.rate_limiting.emplace().method.set_window().time_window_seconds = 60;
       auto& airlock = n.node.set_Airlock();
       airlock.quota_bytes = 1;
       return framed(n);
     },
     "0d0a0170320208012a040a02083c"},
    {"present rate limit without method",
     [] {
       data_room::ComputeNode n;
       n.rate_limiting.emplace();
       return framed(n);
     },
     "022a00"},
    {"branch with Zip and an unnamed output format",
     [] {
       data_room::ComputeNodeBranch b;
       b.output_format = data_room::ComputeNodeOutputFormat::Zip;
       data_room::ComputeNodeBranch c;
       c.output_format = static_cast<data_room::ComputeNodeOutputFormat>(-1);
       return framed(b) + framed(c);
     },
     "021801" "0b18ffffffffffffffffff01"},
    {"request envelope with retrieve_data_room",
     [] {
       gcg::GcgRequest r;
       r.gcg_request.set_retrieve_data_room().data_room_id = "\xAB\xCD"s;
       return framed(r);
     },
     "061a040a02abcd"},
    {"set empty credentials are written",
     [] {
       gcg::GcgRequest r;
       r.user_auth.emplace();
       r.gcg_request.set_retrieve_data_room();
       return framed(r);
     },
     "040a001a00"},
    {"publish metadata of an audience builder room",
     [] {
       DataRoomPublishMetadata m;
       m.room_type = 5;
       DataRoomPublishMetadata on = m;
       on.show_organization_logo = true;
       on.require_password = true;
       return framed(m) + framed(on);
     },
     "022005" "06100118012005"},
    {"parameters come out sorted by key",
     [] {
       gcg::ExecuteComputeRequest r;
       r.parameters["b"] = "2";
       r.parameters["a"] = "1";
       r.parameters[""] = "";
       return framed(r);
     },
     "122a002a060a01611201312a060a0162120132"},
    {"test dataset values are written only when not default",
     [] {
       gcg::ExecuteComputeRequest r;
       r.test_datasets["t"];
       r.test_datasets["u"].second_value = "x";
       return framed(r);
     },
     "0f32030a017432080a01751203120178"},
    {"static content with and without content",
     [] {
       StaticContentWorkerConfiguration a;
       a.source.set_content().content = "abc";
       StaticContentWorkerConfiguration b;
       b.source.set_content();
       return framed(a) + framed(b);
     },
     "0712050a03616263021200"},
    {"container without member, static image with explicit zeros",
     [] {
       compute_container::ContainerWorkerConfiguration empty;
       compute_container::StaticImage image;
       image.minimum_container_memory_size = 0;
       image.extra_chunk_cache_size_to_available_memory_ratio = 0.0f;
       image.enable_logs_on_error = false;
       image.proxy_configuration.emplace().mode.set_open_proxy();
       return framed(empty) + framed(image);
     },
     "00" "0b30003d0000000042020a00"},
    {"epsilon: zero and negative zero left out, NaN written",
     [] {
       SyntheticDataWorkerConfiguration zero;
       SyntheticDataWorkerConfiguration negative;
       negative.epsilon = -0.0f;
       SyntheticDataWorkerConfiguration nan;
       nan.epsilon = std::numeric_limits<float>::quiet_NaN();
       return framed(zero) + framed(negative) + framed(nan);
     },
     "0000051d0000c07f"},
    {"privacy filter with a zero count",
     [] {
       compute_sql::SqlWorkerConfiguration c;
       c.configuration.set_computation().privacy_filter.emplace();
       return framed(c);
     },
     "0412021200"},
    {"dataset sink inputs of all files and raw",
     [] {
       dataset_sink::SinkInput all;
       all.file.set_zip().selection.set_all();
       dataset_sink::SinkInput raw;
       raw.file.set_raw();
       return framed(all) + framed(raw);
     },
     "0422020a00021a00"},
    {"S3 zip of all files, Azure import",
     [] {
       compute_s3_sink::S3ZipFormat zip;
       zip.selection.set_all_files();
       azure_blob_storage::AzureBlobStorageWorkerConfiguration azure;
       azure.operation.set_import();
       return framed(zip) + framed(azure);
     },
     "021200021200"},
    {"an unset permission still takes an entry; an add without element",
     [] {
       data_room::UserPermission u;
       u.permissions.emplace_back();
       data_room::ConfigurationCommit c;
       c.modifications.emplace_back().modification.set_Add();
       return framed(u) + framed(c);
     },
     "021200" "042a020a00"},
};

}  // namespace

namespace {

TEST(ProtoMessages, BuiltValuesEncodeCanonically) {
  for (const BuiltCase& c : kBuiltCases) {
    EXPECT_EQ(hex(c.encode()), c.expected_hex) << c.what;
  }
}

data_room::DataRoom sample_room() {
  data_room::DataRoom room;
  room.id = "room";
  room.governance_protocol.emplace().policy.set_AffectedDataOwnersApprovePolicy();
  auto& elements = room.initial_configuration.emplace().elements;
  auto& node = elements.emplace_back();
  node.id = "n";
  auto& branch = node.element.set_ComputeNode().node.set_Branch();
  branch.dependencies = {"a", "b"};
  branch.config = std::string(300, 'x');
  auto& perm = elements.emplace_back();
  perm.id = "participant_u";
  auto& up = perm.element.set_UserPermission();
  up.email = "u@example.com";
  up.permissions.emplace_back().permission.set_ExecuteComputePermission().compute_node_id = "n";
  up.authentication_method_id = "authentication_method";
  return room;
}

TEST(ProtoMessages, CopiesAreDeepAndCompareByValue) {
  data_room::DataRoom room = sample_room();
  data_room::DataRoom copy = room;
  EXPECT_EQ(copy, room);
  copy.initial_configuration->elements[0].element.get_ComputeNode()->node.get_Branch()->dependencies.push_back("c");
  EXPECT_NE(copy, room);
  EXPECT_EQ(room.initial_configuration->elements[0].element.get_ComputeNode()->node.get_Branch()->dependencies.size(), 2u);
  copy = room;
  EXPECT_EQ(copy, room);

  data_room::DataRoom moved = std::move(copy);
  EXPECT_EQ(moved, room);

  // Absent equals only absent; present-but-empty differs from absent.
  data_room::DataRoom a, b;
  b.governance_protocol.emplace();
  EXPECT_NE(a, b);
  b.governance_protocol.reset();
  EXPECT_EQ(a, b);
}

TEST(ProtoMessages, OneofMembersReplaceEachOther) {
  data_room::ConfigurationElement el;
  using Case = data_room::ConfigurationElement::ElementOneof::Case;
  EXPECT_EQ(el.element.which(), Case::None);
  EXPECT_FALSE(el.element.has_value());
  el.element.set_ComputeNode().node_name = "x";
  EXPECT_EQ(el.element.which(), Case::ComputeNode);
  EXPECT_TRUE(el.element.has_ComputeNode());
  data_room::UserPermission up;
  up.email = "e";
  el.element.set_UserPermission(up);
  EXPECT_EQ(el.element.get_ComputeNode(), nullptr);
  ASSERT_NE(el.element.get_UserPermission(), nullptr);
  EXPECT_EQ(el.element.get_UserPermission()->email, "e");
  EXPECT_EQ(el.element.number(), 4u);
  el.element.clear();
  EXPECT_EQ(el.element.which(), Case::None);

  // A member may be set from a value it holds itself.
  gcg::GcgResponse r;
  r.gcg_response.set_failure("boom");
  r.gcg_response.set_failure(*r.gcg_response.get_failure());
  EXPECT_EQ(*r.gcg_response.get_failure(), "boom");
  r.gcg_response.set_failure(std::move(*r.gcg_response.get_failure()));
  EXPECT_EQ(*r.gcg_response.get_failure(), "boom");

  // The names in the form package::message_in_snake_case::Oneof also work.
  dataset_sink::sink_input::File file;
  file.set_raw();
  EXPECT_TRUE(file.has_raw());
}

TEST(ProtoMessages, LentBlobsReadLikeOwnedOnes) {
  static const std::string* const shared = new std::string(300, 'x');
  data_room::DataRoom owned = sample_room();
  data_room::DataRoom lent = sample_room();
  auto branch_of = [](data_room::DataRoom& room) -> data_room::ComputeNodeBranch& {
    return *room.initial_configuration->elements[0].element.get_ComputeNode()->node.get_Branch();
  };
  branch_of(lent).config = kvl::proto::Blob::lend(*shared);
  EXPECT_TRUE(branch_of(lent).config.is_lent());
  EXPECT_EQ(lent, owned);
  EXPECT_EQ(kvl::proto::encode(lent), kvl::proto::encode(owned));
  EXPECT_EQ(kvl::proto::debug_text(lent), kvl::proto::debug_text(owned));

  // Copies lend too; writing makes a Blob own its bytes and leaves the lent ones alone.
  data_room::DataRoom copy = lent;
  EXPECT_TRUE(branch_of(copy).config.is_lent());
  branch_of(copy).config.owned().push_back('y');
  EXPECT_FALSE(branch_of(copy).config.is_lent());
  EXPECT_EQ(branch_of(copy).config.size(), 301u);
  EXPECT_EQ(*shared, std::string(300, 'x'));
  EXPECT_NE(copy, lent);

  // Decoded contents are owned.
  auto decoded = kvl::proto::decode<data_room::DataRoom>(kvl::proto::encode(lent));
  EXPECT_FALSE(branch_of(decoded).config.is_lent());
  EXPECT_EQ(decoded, lent);
}

TEST(ProtoMessages, TextsOfEveryLengthAreCheckedAsUtf8) {
  // The validator reads words and overlapping blocks: a fault or a valid
  // multi-byte sequence at any position of texts of every length around
  // those sizes is judged as decoding one code point at a time judges it.
  auto reference = [](std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      if (kvl::proto::next_code_point(s, i) < 0) return false;
    }
    return true;
  };
  const std::string inserts[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xED\xA0\x80", "\xC0\xAF", "\x80"};
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string ascii(n, 'a');
    EXPECT_TRUE(kvl::proto::valid_utf8(ascii)) << n;
    for (std::size_t at = 0; at <= n; ++at) {
      for (const std::string& insert : inserts) {
        std::string s = ascii.substr(0, at) + insert + ascii.substr(at);
        EXPECT_EQ(kvl::proto::valid_utf8(s), reference(s)) << n << " " << at << " " << insert.size();
      }
    }
  }
  // And through the decoder, with its error text.
  data_room::DataRoom room;
  room.id = std::string(20, 'a') + "\xE9";
  try {
    (void)kvl::proto::decode<data_room::DataRoom>(kvl::proto::encode(room));
    ADD_FAILURE() << "no error";
  } catch (const kvl::proto::DecodeError& e) {
    EXPECT_EQ(e.display(), "failed to decode Protobuf message: DataRoom.id: invalid string value: data is not UTF-8 encoded");
  }
}

TEST(ProtoMessages, RoundTripsAndLengths) {
  data_room::DataRoom room = sample_room();
  std::string plain = kvl::proto::encode(room);
  EXPECT_EQ(kvl::proto::encoded_len(room), plain.size());
  std::string framed_bytes = kvl::proto::encode_length_delimited(room);
  ASSERT_GT(plain.size(), 300u);
  EXPECT_EQ(framed_bytes.substr(framed_bytes.size() - plain.size()), plain);
  EXPECT_EQ(framed_bytes.size(), plain.size() + 2);  // a two-byte length prefix
  EXPECT_EQ(kvl::proto::decode_length_delimited<data_room::DataRoom>(framed_bytes + "trailing"), room);
  EXPECT_EQ(kvl::proto::decode<data_room::DataRoom>(plain), room);
  std::string appended = "x";
  kvl::proto::encode_append(room, appended);
  EXPECT_EQ(appended, "x" + plain);
}

TEST(ProtoMessages, DecodeErrorForms) {
  try {
    (void)kvl::proto::decode_length_delimited<data_room::DataRoom>("");
    FAIL();
  } catch (const kvl::proto::DecodeError& e) {
    EXPECT_EQ(e.debug(), R"(DecodeError { description: "invalid varint", stack: [] })");
    EXPECT_EQ(e.display(), "failed to decode Protobuf message: invalid varint");
    EXPECT_STREQ(e.what(), "failed to decode Protobuf message: invalid varint");
    EXPECT_EQ(kvl::error::CompileError(e).message(), e.display());
  }
  // A credentials chain cut short names the innermost field first.
  std::string auth = "\x05\x0a\x03\x0a\x05\x41"s;
  try {
    (void)kvl::proto::decode_length_delimited<gcg::UserAuth>(auth);
    FAIL();
  } catch (const kvl::proto::DecodeError& e) {
    EXPECT_EQ(e.display(), "failed to decode Protobuf message: Pki.cert_chain_pem: UserAuth.pki: buffer underflow");
  }
}

TEST(ProtoMessages, DebugTextOfListsAndFloats) {
  std::vector<data_room::DeleteModification> list(2);
  list[1].id = "x";
  EXPECT_EQ(kvl::proto::debug_text(list), R"([DeleteModification { id: "" }, DeleteModification { id: "x" }])");
  struct {
    float value;
    const char* text;
  } floats[] = {
      {1.0f, "1.0"}, {0.5f, "0.5"}, {0.1f, "0.1"}, {0.0001f, "0.0001"}, {2147483648.0f, "2147483600.0"},
      {-123.456f, "-123.456"}, {1e-5f, "1e-5"}, {1e16f, "1e16"}, {1.5e16f, "1.5e16"},
      {3.4028235e38f, "3.4028235e38"}, {1e-45f, "1e-45"}, {-0.0f, "-0.0"},
      {std::numeric_limits<float>::infinity(), "inf"}, {-std::numeric_limits<float>::infinity(), "-inf"},
      {123456.0f, "123456.0"}, {0.00012345f, "0.00012345"},
  };
  for (const auto& f : floats) {
    std::string out;
    kvl::proto::append_float(out, f.value);
    EXPECT_EQ(out, f.text) << f.text;
  }
}

}  // namespace
