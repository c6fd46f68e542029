// History pins against digests computed independently (hashlib) and against
// a plain SHA-256 over the concatenation, and the lookups by pin.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/codec/hex.hpp"
#include "kvl/codec/sha256.hpp"
#include "kvl/data_science/shared/commit_compile_context_state.hpp"
#include "kvl/data_science/shared/history.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"

namespace {

namespace ds = kvl::data_science;
using kvl::codec::hex_encode;

const std::string kRoom = std::string("\x01\x02\xab", 3);

::data_room::ConfigurationCommit commit(std::string id, std::string name = "", std::string room = "") {
  ::data_room::ConfigurationCommit c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.data_room_id = std::move(room);
  return c;
}

// Computed with Python's hashlib for R = 01 02 ab, C1 = {id "c1", name "n",
// data_room_id R}, C2 = {id "c2"} and the empty commit.
TEST(HistoryPin, MatchesIndependentDigests) {
  const auto c1 = commit("c1", "n", kRoom);
  const auto c2 = commit("c2");
  struct Row {
    std::vector<::data_room::ConfigurationCommit> commits;
    const char* pin;
  } rows[] = {
      {{}, "c704c29fc866957db1b311fa225fa2648b9bf26e4a6dcd931ff6aa88567f1a7c"},
      {{c1}, "0e118625052a509aa6228661759e03a82870e9dfc72021e812984fffc3e0697f"},
      {{c1, c2}, "2150a58805e22eb2ac47d7da733194a8bedf2fa14f4f3d8ff4f66d7a20e3bc09"},
      {{c2, c1}, "54823ed07005a02fa46d13e76ccb3bf366e351acdabecf6c8393b015dca9fc34"},
      {{::data_room::ConfigurationCommit{}}, "598e3080f4c10103c32df539d1b52874cf397f5ffa1819d05579716dc360c9ac"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(hex_encode(ds::shared::generate_history_pin(kRoom, row.commits)), row.pin);
    if (row.commits.empty()) continue;
    ds::shared::HistoryPinChain chain;
    std::string last;
    for (const auto& c : row.commits) last = chain.append(kRoom, c);
    EXPECT_EQ(hex_encode(last), row.pin);
  }
}

// A long chain, with the room id switching midway, agrees at every step
// with SHA-256 over R and the digests of all commits so far.
TEST(HistoryPin, RunningChainEqualsRecomputation) {
  ds::shared::HistoryPinChain chain;
  std::string digests;
  for (int i = 0; i < 40; ++i) {
    const std::string room = i < 25 ? kRoom : std::string("other");
    auto c = commit(std::string("c").append(std::to_string(i)), std::string(i, 'x'));
    auto expected_next = chain.pin_after(room, c);
    digests += kvl::codec::digest_bytes(kvl::codec::sha256(kvl::proto::encode(c)));
    auto pin = chain.append(room, c);
    EXPECT_EQ(pin, expected_next);
    EXPECT_EQ(pin, kvl::codec::digest_bytes(kvl::codec::sha256(room + digests))) << i;
  }
}

ds::shared::Participant participant(std::string user, std::vector<ds::shared::ParticipantPermission> roles) {
  return ds::shared::Participant{std::move(user), std::move(roles)};
}

TEST(HistoryPin, ParticipantsAtPins) {
  using ds::shared::AnalystPermission;
  using ds::shared::ManagerPermission;
  ds::shared::CommitCompileContextState<16> context;
  context.history.set_initial_participants(
      {participant("a", {ManagerPermission{}}), participant("a", {}), participant("b", {})});
  const auto p0 = kvl::codec::digest_bytes(kvl::codec::sha256(kRoom));

  // The permission goes to the first participant of a user; a new user is
  // added at the end.
  const auto& e1 = context.history.push(kRoom, {}, commit("c1"),
                                        {{"a", AnalystPermission{"n1"}}, {"c", AnalystPermission{"n1"}}});
  const auto p1 = e1.metadata.history_pin;
  const auto p2 = context.history.push(kRoom, {}, commit("c2"), {{"c", AnalystPermission{"n2"}}}).metadata.history_pin;
  EXPECT_EQ(context.history.participants(),
            (std::vector<ds::shared::Participant>{participant("a", {ManagerPermission{}, AnalystPermission{"n1"}}),
                                                  participant("a", {}), participant("b", {}),
                                                  participant("c", {AnalystPermission{"n1"}, AnalystPermission{"n2"}})}));
  EXPECT_EQ(context.history.participant("a"), participant("a", {ManagerPermission{}, AnalystPermission{"n1"}}));

  EXPECT_EQ(context.all_pins(kRoom), (std::vector<std::string>{p0, p1, p2}));
  EXPECT_EQ(context.all_pins("x").at(1), p1);  // stored pins do not depend on the id asked with

  // At a pin, the later of two participants with the same user is taken.
  EXPECT_EQ(context.participant_at_history_pin(kRoom, p0, "a"), participant("a", {}));
  EXPECT_EQ(context.participant_at_history_pin(kRoom, p0, "c"), std::nullopt);
  EXPECT_EQ(context.participant_at_history_pin(kRoom, p1, "b"), participant("b", {}));
  EXPECT_EQ(context.participant_at_history_pin(kRoom, p1, "c"), participant("c", {AnalystPermission{"n1"}}));
  EXPECT_EQ(context.participant_at_history_pin(kRoom, p2, "c"),
            participant("c", {AnalystPermission{"n1"}, AnalystPermission{"n2"}}));
  EXPECT_TRUE(context.is_known_pin(kRoom, p2));
  EXPECT_FALSE(context.is_known_pin(kRoom, std::string(32, '\0')));

  for (const std::string& bad : {p0.substr(0, 31), p0 + "x", std::string(32, '\0')}) {
    try {
      context.participant_at_history_pin(kRoom, bad, "a");
      ADD_FAILURE() << "accepted " << hex_encode(bad);
    } catch (const kvl::error::CompileError& e) {
      EXPECT_EQ(e.message(), "History pin does not refer to an existing history");
    }
  }
}

TEST(HistoryPin, ContextCopiesAreIndependent) {
  ds::shared::VersionedCommitCompileContext<16> original;
  original.state().history.push(kRoom, {}, commit("c1"), {{"a", ds::shared::ManagerPermission{}}});
  auto copy = original;
  copy.state().history.push(kRoom, {}, commit("c2"), {{"a", ds::shared::AnalystPermission{"n"}}, {"b", {}}});
  copy.state().enable_development = true;
  EXPECT_EQ(original.state().history.size(), 1u);
  EXPECT_FALSE(original.state().enable_development);
  EXPECT_EQ(original.state().history.participants(), (std::vector{participant("a", {ds::shared::ManagerPermission{}})}));
  EXPECT_EQ(copy.state().history.participants().size(), 2u);
  // Both continue the same chain from their own state.
  auto next = original.state().history.pin_after(kRoom, commit("c2"));
  EXPECT_EQ(next, copy.state().history.entries().back()->metadata.history_pin);
  // The original, left behind by the copy's push, takes a store of its own
  // with its prefix when it pushes in turn.
  original.state().history.push(kRoom, {}, commit("c3"), {{"c", ds::shared::ManagerPermission{}}});
  EXPECT_EQ(original.state().history.participants(),
            (std::vector{participant("a", {ds::shared::ManagerPermission{}}), participant("c", {ds::shared::ManagerPermission{}})}));
  EXPECT_EQ(copy.state().history.participant("c"), std::nullopt);
  EXPECT_EQ(copy.state().history.participant("a")->permissions.size(), 2u);
}

}  // namespace
