// Text fields (strings marked `[ctype = STRING_PIECE]`): a copying decode
// keeps their bytes in its arena, a viewing one in its input, both check
// UTF-8 as for any string, and the type reads and writes like a string.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kvl/proto/proto.hpp"

namespace {

using kvl::proto::Text;
using kvl::proto::TextList;

data_room::DataRoom room_with_texts(std::size_t count) {
  data_room::DataRoom room;
  room.id = "room";
  auto& elements = room.initial_configuration.emplace().elements;
  for (std::size_t i = 0; i < count; ++i) {
    auto& el = elements.emplace_back();
    el.id = i % 5 == 0 ? std::string() : "node_with_a_longer_identifier_" + std::to_string(i);
    auto& node = el.element.set_ComputeNode();
    node.node_name = i % 3 == 0 ? "n" + std::to_string(i) : std::string(20000 + i, 'x');  // short and past a chunk cut
    auto& branch = node.node.set_Branch();
    branch.dependencies = std::vector<std::string>{"dep_" + std::to_string(i), "", "d\xC3\xA9pendance_" + std::to_string(i)};
    branch.attestation_specification_id = "velmora.python-ml-worker-32-64:v21";
  }
  return room;
}

// Every Text of the room's elements.
std::vector<const Text*> texts_of(const data_room::DataRoom& room) {
  std::vector<const Text*> out;
  for (const auto& el : room.initial_configuration->elements) {
    out.push_back(&el.id);
    const auto* node = el.element.get_ComputeNode();
    out.push_back(&node->node_name);
    const auto* branch = node->node.get_Branch();
    for (const Text& d : branch->dependencies) out.push_back(&d);
    out.push_back(&branch->attestation_specification_id);
  }
  return out;
}

bool inside(const Text& t, std::string_view input) {
  return t.data() >= input.data() && t.data() + t.size() <= input.data() + input.size();
}

TEST(ProtoText, CopyingDecodeOwnsViewingDecodeViewsTheInput) {
  const data_room::DataRoom original = room_with_texts(30);
  auto input = std::make_unique<std::string>(kvl::proto::encode_length_delimited(original));

  auto copied = kvl::proto::decode_length_delimited<data_room::DataRoom>(*input);
  auto viewed = kvl::proto::decode_length_delimited<data_room::DataRoom>(*input, {.blobs_view_input = true});
  ASSERT_EQ(copied, original);
  ASSERT_EQ(viewed, original);
  EXPECT_EQ(kvl::proto::debug_text(viewed), kvl::proto::debug_text(original));
  EXPECT_EQ(kvl::proto::encode_length_delimited(viewed), *input);

  for (const Text* t : texts_of(copied)) {
    EXPECT_FALSE(t->is_view());
    EXPECT_FALSE(t->is_lent());
    EXPECT_FALSE(!t->empty() && inside(*t, *input));
  }
  std::size_t views = 0;
  for (const Text* t : texts_of(viewed)) {
    EXPECT_EQ(t->is_view(), !t->empty());
    EXPECT_TRUE(t->empty() || inside(*t, *input));
    views += t->is_view();
  }
  EXPECT_GT(views, 100u);

  // Writing to a viewed Text copies it out; a copy of the tree owns its
  // texts and outlives the input.
  auto& el = viewed.initial_configuration->elements[1];
  el.id += "!";
  EXPECT_FALSE(el.id.is_view());
  EXPECT_EQ(el.id, "node_with_a_longer_identifier_1!");
  el.id.owned().pop_back();
  data_room::DataRoom copy = viewed;
  for (const Text* t : texts_of(copy)) EXPECT_FALSE(t->is_view());
  input.reset();
  viewed = {};
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copied, original);
}

TEST(ProtoText, InvalidUtf8FailsAsInAnyStringField) {
  struct Case {
    const char* what;
    data_room::ConfigurationElement element;
  };
  std::vector<Case> cases;
  cases.push_back({"plain Text", {}});
  cases.back().element.id = "ok";
  cases.push_back({"TextList", {}});
  cases.back().element.element.set_ComputeNode().node.set_Branch().dependencies.push_back("ok");
  cases.push_back({"std::string", {}});
  cases.back().element.element.set_UserPermission().authentication_method_id = "ok";
  for (auto& c : cases) {
    std::string bytes = kvl::proto::encode(c.element);
    std::size_t at = bytes.find("ok");
    ASSERT_NE(at, std::string::npos) << c.what;
    bytes[at] = '\xFF';
    for (bool view : {false, true}) {
      try {
        (void)kvl::proto::decode<data_room::ConfigurationElement>(bytes, {.blobs_view_input = view});
        ADD_FAILURE() << c.what << " decoded";
      } catch (const kvl::proto::DecodeError& e) {
        EXPECT_EQ(e.description(), "invalid string value: data is not UTF-8 encoded") << c.what;
      }
    }
  }
}

TEST(ProtoText, ReadsAndWritesLikeAString) {
  Text t = "abc";
  std::string s = t;
  std::string_view v = t;
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(v, "abc");
  EXPECT_TRUE(t == "abc" && "abc" == t && t == s && s == t && t == v && v == t);
  EXPECT_TRUE(t != "abd" && t < "abd" && std::string("abb") < t && t <= Text("abc"));
  EXPECT_EQ(t + "d", "abcd");
  EXPECT_EQ("z" + t, "zabc");
  EXPECT_EQ(s + t + '!', "abcabc!");
  EXPECT_EQ(std::string(t), "abc");
  EXPECT_EQ(t.substr(1), "bc");
  EXPECT_TRUE(t.starts_with("ab") && t.ends_with("bc"));
  EXPECT_EQ(t.find('c'), 2u);
  EXPECT_EQ(t.size(), 3u);
  std::ostringstream os;
  os << t;
  EXPECT_EQ(os.str(), "abc");

  t = std::string("a long text that does not fit a small string");
  t = std::string_view("xyz");
  EXPECT_EQ(t, "xyz");
  t.clear();
  EXPECT_TRUE(t.empty());

  std::unordered_set<Text> set{Text("a"), Text("b")};
  EXPECT_EQ(set.count(Text("a")), 1u);
  std::map<std::string, int> by_name{{"abc", 1}};
  EXPECT_EQ(by_name.at(Text("abc")), 1);

  TextList list = std::vector<std::string>{"x", "y"};
  EXPECT_TRUE(list == std::vector<std::string>({"x", "y"}));
  std::vector<std::string> back = list;
  EXPECT_EQ(back, std::vector<std::string>({"x", "y"}));
  list.push_back("z");
  EXPECT_FALSE(list == back);
}

}  // namespace
