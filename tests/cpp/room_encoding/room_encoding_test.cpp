// The large-room helpers of the room writer: the encoding written once at its
// exact size is the codec's, so are the elements a stream writes from their
// parts, and the prefix comparison of the verify shortcut
// tells every kind of given frame apart as a byte comparison would.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/proto/codec.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/proto/static_content.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace {

namespace re = kvl::room_encoding;

::data_room::DataRoom room_with_name_of(std::size_t size) {
  ::data_room::DataRoom room;
  room.id = "room";
  room.name = std::string(size, 'n');
  auto& element = room.initial_configuration.emplace().elements.emplace_back();
  element.id = "leaf";
  element.element.set_ComputeNode().node_name = "Leaf";
  return room;
}

TEST(RoomEncoding, EncodesOnceAsTheCodecDoes) {
  // Small, one-byte and multi-byte length prefixes, and a buffer large
  // enough to be advised.
  for (std::size_t size : {0u, 100u, 100'000u, 40u << 20}) {
    const auto room = room_with_name_of(size);
    const std::string ours = re::encode_length_delimited_once(room);
    EXPECT_EQ(ours, kvl::proto::encode_length_delimited(room)) << size;
    EXPECT_TRUE(re::is_encoding_prefix(ours, room)) << size;
  }
}

// The same length as a varint of one byte more than it needs.
std::string padded_prefix(std::size_t n) {
  std::string prefix = re::length_prefix(n);
  prefix.back() = static_cast<char>(prefix.back() | 0x80);
  prefix.push_back('\0');
  return prefix;
}

TEST(RoomEncoding, PrefixComparisonAsBytes) {
  const auto room = room_with_name_of(300);  // a two-byte length prefix
  const std::string frame = kvl::proto::encode_length_delimited(room);
  const std::string plain = kvl::proto::encode(room);
  const struct {
    const char* name;
    std::string given;
    bool same;
  } cases[] = {
      {"the frame", frame, true},
      {"bytes after the frame", frame + "\x00junk", true},
      {"empty", "", false},
      {"an unfinished varint", "\x80", false},
      {"a varint of eleven bytes", std::string(10, '\x80') + "\x01", false},
      {"the frame cut short", frame.substr(0, frame.size() - 1), false},
      {"only the prefix", frame.substr(0, 2), false},
      {"a padded length prefix", padded_prefix(plain.size()) + plain, false},
      {"a shorter stated length", re::length_prefix(plain.size() - 1) + plain, false},
      {"a longer stated length", re::length_prefix(plain.size() + 1) + plain + "x", false},
      {"a huge stated length", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\x7f") + plain, false},
      {"another last byte", frame.substr(0, frame.size() - 1) + "X", false},
  };
  for (const auto& c : cases) EXPECT_EQ(re::is_encoding_prefix(c.given, room), c.same) << c.name;
}

TEST(RoomEncoding, ReadsLengthPrefixes) {
  std::size_t value = 0;
  std::size_t len = 0;
  for (std::size_t n : {0u, 127u, 128u, 300u, 1u << 28}) {
    const std::string prefix = re::length_prefix(n);
    ASSERT_TRUE(re::read_length_prefix(prefix + "rest", value, len)) << n;
    EXPECT_EQ(value, n);
    EXPECT_EQ(len, prefix.size());
  }
  EXPECT_FALSE(re::read_length_prefix("", value, len));
  EXPECT_FALSE(re::read_length_prefix("\xff\xff", value, len));
}

}  // namespace

namespace {

// A room of `count` elements, each with a text of `text` bytes.
::data_room::DataRoom room_of(std::size_t count, std::size_t text) {
  ::data_room::DataRoom room;
  room.id = "room";
  room.description = "streamed";
  room.governance_protocol.emplace().policy.set_StaticDataRoomPolicy();
  auto& elements = room.initial_configuration.emplace().elements;
  for (std::size_t i = 0; i < count; ++i) {
    auto& element = elements.emplace_back();
    element.id = "node_" + std::to_string(i);
    element.element.set_ComputeNode().node_name = std::string(text, static_cast<char>('a' + i % 26));
  }
  return room;
}

// Streams `room`'s elements in steps of `step`, as a compiler hands them
// over, checking that the ids stay and the contents go.
re::EncodedRoom stream(const ::data_room::DataRoom& room, std::size_t step) {
  re::ElementStream stream;
  std::vector<::data_room::ConfigurationElement> elements;
  const auto& given = room.initial_configuration->elements;
  for (std::size_t i = 0; i < given.size(); ++i) {
    elements.push_back(given[i]);
    if ((i + 1) % step == 0) stream.take(elements);
  }
  stream.take(elements);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(elements[i].id, given[i].id);
    EXPECT_FALSE(elements[i].element.has_value());
  }
  ::data_room::DataRoom header = room;
  header.initial_configuration.reset();
  EXPECT_EQ(stream.write_room(header), kvl::proto::encode_length_delimited(room));
  return std::move(stream).finish(header);
}

// Whether a comparing stream fed `room`'s elements in steps of `step` finds
// `given` to start with the room's encoding.
bool matches(const ::data_room::DataRoom& room, std::string_view given, std::size_t step) {
  re::ElementStream stream(re::ElementStream::Compare{given});
  std::vector<::data_room::ConfigurationElement> elements;
  const auto& listed = room.initial_configuration->elements;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    elements.push_back(listed[i]);
    if ((i + 1) % step == 0) stream.take(elements);
  }
  stream.take(elements);
  for (const auto& element : elements) EXPECT_FALSE(element.element.has_value());
  ::data_room::DataRoom header = room;
  header.initial_configuration.reset();
  return std::move(stream).finish_matches(header);
}

TEST(ElementStream, WritesTheRoomTheCodecWrites) {
  // No element, one-byte and multi-byte configuration lengths, a room large
  // enough for the huge-page advice; repeated, so that later rooms reuse
  // the buffer the earlier ones gave back.
  for (int round = 0; round < 2; ++round) {
    for (auto [count, text] : {std::pair<std::size_t, std::size_t>{0, 0}, {1, 3}, {50, 10}, {3, 20u << 20}}) {
      const auto room = room_of(count, text);
      const std::string expected = kvl::proto::encode_length_delimited(room);
      auto encoded = stream(room, 2);
      ASSERT_EQ(encoded.size(), expected.size()) << count;
      EXPECT_EQ(encoded.to_string(), expected) << count;
      std::string written(expected.size(), '\0');
      encoded.write_to(written.data());
      EXPECT_EQ(written, expected) << count;
      EXPECT_TRUE(matches(room, expected + "tail", 2)) << count;
      if (!expected.empty()) {
        EXPECT_FALSE(matches(room, expected.substr(0, expected.size() - 1), 2)) << count;
        std::string changed = expected;
        changed.back() = static_cast<char>(changed.back() ^ 1);
        EXPECT_FALSE(matches(room, changed, 2)) << count;
      }
    }
  }
}

TEST(ElementStream, ComparesWithAGivenRoomAsItTakes) {
  const auto room = room_of(40, 30);
  const std::string expected = kvl::proto::encode_length_delimited(room);
  auto changed_at = [&](std::size_t at) {
    std::string changed = expected;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    return changed;
  };
  auto other = room;
  other.description = "other";
  auto fewer = room;
  fewer.initial_configuration->elements.pop_back();
  struct Case {
    const char* name;
    std::string given;
    bool same;
  };
  const std::vector<Case> cases = {
      {"the same room", expected, true},
      {"bytes after the frame", expected + "tail", true},
      {"one byte short", expected.substr(0, expected.size() - 1), false},
      {"another last byte", changed_at(expected.size() - 1), false},
      {"another byte in the first element", changed_at(expected.size() - 40 * 38 + 5), false},
      {"another byte in the header", changed_at(3), false},
      {"another header", kvl::proto::encode_length_delimited(other), false},
      {"one element fewer", kvl::proto::encode_length_delimited(fewer), false},
      {"nothing", "", false},
      {"not a room", std::string("\x05\x0f\xff\xff\xff"), false},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1u, 7u, 100u}) EXPECT_EQ(matches(room, c.given, step), c.same) << c.name << " " << step;
  }
  // A given room with more elements than the compiled one.
  EXPECT_FALSE(matches(fewer, expected, 3));
  // No elements at all.
  const auto empty = room_of(0, 0);
  EXPECT_TRUE(matches(empty, kvl::proto::encode_length_delimited(empty), 1));
}

// Elements whose configurations are lent contents of the splicing
// threshold's size, one byte shorter, and larger, or owned.
::data_room::DataRoom room_with_lent_configurations() {
  static const auto* contents = new std::array<std::string, 3>{
      std::string(kvl::proto::kSpliceMin, 'x'), std::string(kvl::proto::kSpliceMin - 1, 'y'),
      std::string(3 * kvl::proto::kSpliceMin + 5, 'z')};
  ::data_room::DataRoom room = room_of(0, 0);
  auto& elements = room.initial_configuration->elements;
  for (std::size_t i = 0; i < 12; ++i) {
    auto& element = elements.emplace_back();
    element.id = "lent_" + std::to_string(i);
    auto& branch = element.element.set_ComputeNode().node.set_Branch();
    if (i % 4 == 3) {
      branch.config = std::string(5000, 'o');
    } else {
      branch.config = kvl::proto::Blob::lend((*contents)[i % 4]);
    }
    branch.dependencies = {"a", "b"};
  }
  return room;
}

TEST(ElementStream, LentContentsLeftOutAreWrittenBackInPlace) {
  const auto room = room_with_lent_configurations();
  const std::string expected = kvl::proto::encode_length_delimited(room);
  for (std::size_t step : {1u, 5u, 100u}) {
    auto encoded = stream(room, step);
    ASSERT_EQ(encoded.size(), expected.size()) << step;
    EXPECT_EQ(encoded.to_string(), expected) << step;
    std::string written(expected.size(), '\0');
    encoded.write_to(written.data());
    EXPECT_EQ(written, expected) << step;
    EXPECT_TRUE(matches(room, expected + "tail", step)) << step;
    EXPECT_FALSE(matches(room, expected.substr(0, expected.size() - 1), step)) << step;
    // A byte changed inside the first lent contents.
    std::string changed = expected;
    const std::size_t at = expected.find(std::string(64, 'x')) + 10;
    changed[at] = 'X';
    EXPECT_FALSE(matches(room, changed, step)) << step;
  }
}

// Storage a caller lends, grown as a bytes object is: contents kept, the
// start possibly moved.
class GrowingStorage final : public re::LentStorage {
 public:
  char* resize(std::size_t capacity, std::size_t keep) override {
    EXPECT_LE(keep, bytes.size());
    std::string grown(capacity, '?');
    grown.replace(0, keep, bytes, 0, keep);
    bytes.swap(grown);
    ++resizes;
    return bytes.data();
  }
  std::string bytes;
  int resizes = 0;
};

TEST(ElementStream, RoomWrittenInPlaceIntoLentStorage) {
  // Rooms with and without lent contents, with none and many elements; the
  // storage starts smaller than the room, so that it grows while streamed.
  for (const auto& room : {room_of(0, 0), room_of(50, 10), room_of(3, 300000), room_with_lent_configurations()}) {
    const std::string expected = kvl::proto::encode_length_delimited(room);
    for (std::size_t expected_size : {std::size_t{0}, expected.size() * 2}) {
      GrowingStorage storage;
      re::EncodedRoom encoded;
      {
        re::LendOutput lend(storage, expected_size);
        encoded = stream(room, 3);
      }
      ASSERT_TRUE(encoded.entries_lent());
      ASSERT_EQ(encoded.write_in_place(), expected.size());
      EXPECT_EQ(storage.bytes.substr(0, expected.size()), expected);
      // Only the first stream of the scope writes into the storage.
      EXPECT_FALSE(stream(room, 3).entries_lent());
    }
  }
  // A scope that no stream took lends nothing once it ends.
  GrowingStorage unused;
  { re::LendOutput lend(unused); }
  EXPECT_FALSE(stream(room_of(5, 5), 1).entries_lent());
  EXPECT_EQ(unused.resizes, 0);
}

TEST(ElementStream, StreamsOpenTogetherAndEncodingsHeldOnAreIndependent) {
  const auto a = room_of(20, 5);
  const auto b = room_of(7, 300);
  // An encoding kept while further rooms are streamed on the thread, and a
  // stream opened while another one is open.
  auto kept = stream(a, 3);
  re::ElementStream outer;
  auto inner = stream(b, 1);
  auto again = stream(a, 20);
  EXPECT_EQ(kept.to_string(), kvl::proto::encode_length_delimited(a));
  EXPECT_EQ(inner.to_string(), kvl::proto::encode_length_delimited(b));
  EXPECT_EQ(again.to_string(), kvl::proto::encode_length_delimited(a));
  re::EncodedRoom moved;
  moved = std::move(kept);
  EXPECT_EQ(moved.to_string(), kvl::proto::encode_length_delimited(a));
}

// Compute nodes written from their parts, between elements taken as
// messages: every optional field present and absent, one- and two-byte
// lengths, lent configurations above and below the splicing threshold.
TEST(ElementStream, ComputeNodesWrittenFromTheirPartsAreTheCodecsBytes) {
  static const auto* lent = new std::array<std::string, 4>{
      std::string(kvl::proto::kSpliceMin + 7, 'l'), std::string(kvl::proto::kSpliceMin - 1, 's'),
      std::string(re::kSplicedConfigMin, 'k'), std::string(re::kSplicedConfigMin - 1, 'j')};
  struct Branch {
    kvl::proto::Blob config;
    std::vector<std::string> dependencies;
    ::data_room::ComputeNodeOutputFormat format;
    std::uint32_t protocol;
    std::string specification;
  };
  struct Case {
    std::string id;
    std::string name;
    std::optional<bool> leaf;  // none: a branch
    Branch branch;
  };
  const auto Zip = ::data_room::ComputeNodeOutputFormat::Zip;
  const auto Raw = ::data_room::ComputeNodeOutputFormat::Raw;
  const std::vector<Case> cases = {
      {"leaf", "Leaf", true, {}},
      {"optional", "", false, {}},
      {"", std::string(200, 'n'), true, {}},
      {"branch", "B", std::nullopt, {std::string("cfg"), {"a", "", "c"}, Zip, 3, "spec"}},
      {"bare", "", std::nullopt, {{}, {}, Raw, 0, ""}},
      {"lent", "L", std::nullopt, {kvl::proto::Blob::lend((*lent)[0]), {"x"}, Raw, 300, "static"}},
      {"short lent", "S", std::nullopt, {kvl::proto::Blob::lend((*lent)[1]), {}, Zip, 1, "s"}},
      {"lent at the threshold", "K", std::nullopt, {kvl::proto::Blob::lend((*lent)[2]), {"k"}, Raw, 1, "s"}},
      {"lent below the threshold", "J", std::nullopt, {kvl::proto::Blob::lend((*lent)[3]), {}, Raw, 1, "s"}},
      {std::string(130, 'i'), "owned", std::nullopt, {std::string(kvl::proto::kSpliceMin + 1, 'o'), {}, Raw, 2, ""}},
  };
  ::data_room::DataRoom room = room_of(0, 0);
  ::data_room::DataRoom header = room;
  header.initial_configuration.reset();
  auto& expected = room.initial_configuration->elements;
  re::ElementStream stream;
  auto& elements = stream.elements();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A message element before each, left for the stream to take first.
    auto& before = elements.emplace_back();
    before.id = "m" + std::to_string(i);
    before.element.set_ComputeNode().node_name = "message";
    expected.push_back(before);
    auto& element = expected.emplace_back();
    element.id = c.id;
    auto& node = element.element.set_ComputeNode();
    node.node_name = c.name;
    if (c.leaf) {
      node.node.set_Leaf().is_required = *c.leaf;
      stream.add_leaf(elements, std::string(c.id), c.name, *c.leaf);
    } else {
      auto& branch = node.node.set_Branch();
      branch.config = c.branch.config;
      branch.dependencies = c.branch.dependencies;
      branch.output_format = c.branch.format;
      branch.protocol.emplace().version = c.branch.protocol;
      branch.attestation_specification_id = c.branch.specification;
      const kvl::proto::TextList dependencies(c.branch.dependencies);
      stream.add_branch(elements, std::string(c.id), c.name,
                        {c.branch.config, dependencies, c.branch.format, c.branch.protocol, c.branch.specification});
    }
  }
  stream.take(elements);
  ASSERT_EQ(elements.size(), expected.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(elements[i].id, expected[i].id);
    EXPECT_FALSE(elements[i].element.has_value());
  }
  const std::string bytes = kvl::proto::encode_length_delimited(room);
  EXPECT_EQ(stream.write_room(header), bytes);
  EXPECT_EQ(std::move(stream).finish(header).to_string(), bytes);

  // A comparing stream fed the same parts finds the room, and not a room
  // changed inside a written branch.
  auto compare = [&](std::string_view given) {
    re::ElementStream comparing(re::ElementStream::Compare{given});
    std::vector<::data_room::ConfigurationElement> listed;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      listed.push_back(expected[2 * i]);
      const Case& c = cases[i];
      if (c.leaf) {
        comparing.add_leaf(listed, std::string(c.id), c.name, *c.leaf);
      } else {
        const kvl::proto::TextList dependencies(c.branch.dependencies);
        comparing.add_branch(listed, std::string(c.id), c.name,
                             {c.branch.config, dependencies, c.branch.format, c.branch.protocol, c.branch.specification});
      }
    }
    comparing.take(listed);
    return std::move(comparing).finish_matches(header);
  };
  EXPECT_TRUE(compare(bytes));
  std::string changed = bytes;
  changed[changed.find("spec") + 1] = 'P';
  EXPECT_FALSE(compare(changed));
}

// Every shape a sink writes, built as messages and written by a stream
// (between elements taken as messages), gives the same room, and a
// comparing stream fed the same finds it: leaves, branches whose
// configuration is bytes or a message encoded in place (with lent contents
// above the splicing threshold inside it, and none), airlocks, attestation
// specifications and authentication methods; short and long ids and names.
TEST(ElementSink, WritesAsAStreamWhatItBuildsAsMessages) {
  static const auto* lent = new std::string(kvl::proto::kSpliceMin + 3, 'c');
  auto put_all = [](const re::ElementSink& out) {
    const std::string long_id(140, 'i');
    const std::string_view dependencies[] = {"a", std::string_view(*lent).substr(0, 200), ""};
    out.add_leaf("leaf", "Leaf", true);
    out.add_leaf(long_id, "", false);
    const kvl::proto::Blob bytes = std::string("configuration");
    out.add_branch("bytes", "B", {bytes, dependencies, ::data_room::ComputeNodeOutputFormat::Zip, 4, "spec"});
    StaticContentWorkerConfiguration large;
    large.source.set_content().content = kvl::proto::Blob::lend(*lent);
    out.add_branch(long_id, "large", {large, {}, ::data_room::ComputeNodeOutputFormat::Raw, 0, ""});
    StaticContentWorkerConfiguration small;
    small.source.set_content().content = std::string("small");
    out.add_branch("small", std::string(300, 'n'), {small, dependencies, ::data_room::ComputeNodeOutputFormat::Raw, 1, "s"});
    out.add_airlock("airlock", "Airlock", 1u << 20, "dependency");
    out.add_airlock("airlock_zero", "", 0, "");
    ::attestation::AttestationSpecification specification;
    auto& epid = specification.attestation_specification.set_IntelEpid();
    epid.mrenclave = std::string(32, 'm');
    epid.accept_debug = true;
    out.add_attestation_specification("attestation", std::move(specification));
    ::data_room::AuthenticationMethod method;
    method.zv_pki.emplace().root_certificate_pem = "-----BEGIN CERTIFICATE-----";
    method.vud_secret.emplace();
    out.add_authentication_method("authentication_method", std::move(method));
  };
  // The elements between message elements, which the stream takes first.
  auto interleaved = [&](std::vector<::data_room::ConfigurationElement>& list, re::ElementStream* stream) {
    auto message = [&list] {
      auto& element = list.emplace_back();
      element.id = "m" + std::to_string(list.size());
      element.element.set_ComputeNode().node_name = "message";
    };
    message();
    put_all(re::ElementSink(list, stream));
    message();
  };
  ::data_room::DataRoom room = room_of(0, 0);
  ::data_room::DataRoom header = room;
  header.initial_configuration.reset();
  auto& built = room.initial_configuration->elements;
  std::vector<::data_room::ConfigurationElement> made;
  interleaved(made, nullptr);
  for (auto& element : made) built.push_back(std::move(element));
  const std::string expected = kvl::proto::encode_length_delimited(room);

  re::ElementStream stream;
  interleaved(stream.elements(), &stream);
  stream.take(stream.elements());
  ASSERT_EQ(stream.elements().size(), built.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    EXPECT_EQ(stream.elements()[i].id, built[i].id);
    EXPECT_FALSE(stream.elements()[i].element.has_value());
  }
  EXPECT_EQ(stream.write_room(header), expected);
  EXPECT_EQ(std::move(stream).finish(header).to_string(), expected);

  auto compare = [&](std::string_view given) {
    re::ElementStream comparing(re::ElementStream::Compare{given});
    std::vector<::data_room::ConfigurationElement> list;
    interleaved(list, &comparing);
    comparing.take(list);
    return std::move(comparing).finish_matches(header);
  };
  EXPECT_TRUE(compare(expected));
  for (std::string_view inside : {std::string_view("small"), std::string_view("dependency"), std::string_view("mmmm")}) {
    std::string changed = expected;
    changed[changed.find(inside) + 1] ^= 1;
    EXPECT_FALSE(compare(changed)) << inside;
  }
  // A byte inside the lent contents, which the stream leaves out of its
  // own bytes and compares where they belong.
  std::string changed = expected;
  changed[changed.rfind(std::string(64, 'c')) + 10] = 'C';
  EXPECT_FALSE(compare(changed));
}

}  // namespace

// A large text's storage serves the thread's next text once the text dies;
// texts alive at once never share storage, and small ones are not kept.
TEST(KeptText, StorageGoesBackToTheThreadOnceTheTextDies) {
  using kvl::room_encoding::KeptText;
  constexpr std::size_t kLarge = std::size_t{3} << 20;
  std::string first = KeptText::storage(kLarge);
  ASSERT_GE(first.capacity(), kLarge);
  const char* storage = first.data();
  first.assign(kLarge, 'a');
  {
    KeptText text(std::move(first));
    EXPECT_EQ(text.str().size(), kLarge);
    // While the text lives, another gets storage of its own.
    std::string other = KeptText::storage(kLarge);
    EXPECT_NE(other.data(), storage);
    EXPECT_TRUE(other.empty());
  }
  std::string again = KeptText::storage(kLarge / 2);
  EXPECT_EQ(again.data(), storage);
  EXPECT_TRUE(again.empty());
  // A request larger than every kept buffer gets a new one.
  KeptText kept(std::move(again));
  std::string larger = KeptText::storage(2 * kLarge);
  EXPECT_GE(larger.capacity(), 2 * kLarge);
  EXPECT_NE(larger.data(), storage);
}
