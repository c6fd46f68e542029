// Commit compile and verify of versions 15 and 16: pins, merges, analysts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using namespace fixtures;

// A room whose owner alice owns leaf "a", after one commit that added leaf
// "n1" with the analysts bob (new to the room) and alice.
struct History {
  Configuration configuration;
  std::string commit1;
  ::data_room::ConfigurationCommit applied1;
  Context16 context;
  std::string pin0, pin1;
};

History history() {
  History h;
  h.configuration.nodes = raw_leaf("a");
  h.configuration.participants = R"({"user":"alice","permissions":[{"dataOwner":{"nodeId":"a"}}]})";
  h.pin0 = pin_after(kRoomIdBytes, {});
  h.commit1 = commit_json("c1", hex(h.pin0), raw_leaf("n1"), R"("bob","alice")");
  auto compiled = RoomCompile16::compile(room16(interactive_room(h.configuration, {h.commit1})));
  h.applied1 = compiled.commits.at(0);
  h.context = std::move(compiled.context);
  h.pin1 = pin_after(kRoomIdBytes, {h.applied1});
  return h;
}

// The participants of a context in short form: "user o:<owned> a:<analysed> m".
std::string participants_of(const Context16& context) {
  std::string out;
  for (const auto& participant : context.state().history.participants()) {
    out += (out.empty() ? "" : " | ") + participant.user;
    for (const auto& role : participant.permissions) {
      if (const auto* o = std::get_if<ds::shared::DataOwnerPermission>(&role)) out += " o:" + o->nodeId;
      if (const auto* a = std::get_if<ds::shared::AnalystPermission>(&role)) out += " a:" + a->nodeId;
      if (std::holds_alternative<ds::shared::ManagerPermission>(role)) out += " m";
    }
  }
  return out;
}

TEST(CommitCompile, FirstCommitNamesTheInitialPin) {
  const auto h = history();
  EXPECT_EQ(h.applied1.id, "c1");
  EXPECT_EQ(h.applied1.name, "c1-name");
  EXPECT_EQ(h.applied1.data_room_id, kRoomIdBytes);
  EXPECT_EQ(h.applied1.data_room_history_pin, h.pin0);
  EXPECT_EQ(describe(h.applied1), (std::vector<std::string>{"Add n1", "Add participant_bob E:n1 R:n1",
                                                            "Change participant_alice L:a E:a R:a E:n1 R:n1"}));
  const auto& state = h.context.state();
  EXPECT_EQ(state.all_pins(kRoomIdBytes), (std::vector<std::string>{h.pin0, h.pin1}));
  EXPECT_EQ(state.history.entries().at(0)->configuration_commit(), h.applied1);
  EXPECT_EQ(participants_of(h.context), "alice o:a a:n1 | bob a:n1");
  // The state before the commit is still known by its pin.
  EXPECT_FALSE(state.participant_at_history_pin(kRoomIdBytes, h.pin0, "bob").has_value());
  EXPECT_EQ(state.participant_at_history_pin(kRoomIdBytes, h.pin1, "bob")->permissions.size(), 1u);
}

TEST(CommitCompile, CommitsChainThroughTheReturnedContext) {
  const auto h = history();
  const std::string commit2 = commit_json("c2", hex(h.pin1), raw_leaf("n2"), "");
  auto second = CommitCompile16::compile(commit16(commit2), h.context);
  const std::string pin2 = pin_after(kRoomIdBytes, {h.applied1, second.configuration_commit});
  EXPECT_EQ(second.context.state().all_pins(kRoomIdBytes), (std::vector<std::string>{h.pin0, h.pin1, pin2}));

  // The room compile threads the same context through its commits.
  auto room = RoomCompile16::compile(room16(interactive_room(h.configuration, {h.commit1, commit2})));
  EXPECT_EQ(room.commits, (std::vector<::data_room::ConfigurationCommit>{h.applied1, second.configuration_commit}));
  EXPECT_EQ(room.context.state().all_pins(kRoomIdBytes), (std::vector<std::string>{h.pin0, h.pin1, pin2}));

  const std::string commit3 = commit_json("c3", hex(pin2), raw_leaf("n3"), R"("alice")");
  auto third = CommitCompile16::compile(commit16(commit3), second.context);
  EXPECT_EQ(third.configuration_commit.data_room_history_pin, pin2);
  EXPECT_EQ(participants_of(third.context), "alice o:a a:n1 a:n3 | bob a:n1");
}

// Contexts share their state until one changes: every commit made through
// one context or a copy of it leaves all others as they were, in whatever
// order the chains grow.
TEST(CommitCompile, ContextCopiesStayIndependentAcrossCommits) {
  const auto h = history();
  const auto copy = h.context;
  auto alice = CommitCompile16::compile(commit16(commit_json("c2", hex(h.pin1), raw_leaf("n2"), R"("alice")")), h.context);
  auto carol = CommitCompile16::compile(commit16(commit_json("c2", hex(h.pin1), raw_leaf("n2"), R"("carol")")), copy);
  const std::string alice_pin = pin_after(kRoomIdBytes, {h.applied1, alice.configuration_commit});
  const std::string carol_pin = pin_after(kRoomIdBytes, {h.applied1, carol.configuration_commit});
  ASSERT_NE(alice_pin, carol_pin);
  auto further = CommitCompile16::compile(commit16(commit_json("c3", hex(alice_pin), raw_leaf("n3"), R"("bob")")),
                                          alice.context);

  for (const Context16* context : {&h.context, &copy}) {
    EXPECT_EQ(context->state().all_pins(kRoomIdBytes), (std::vector<std::string>{h.pin0, h.pin1}));
    EXPECT_FALSE(context->state().nodes->contains("n2"));
    EXPECT_EQ(participants_of(*context), "alice o:a a:n1 | bob a:n1");
  }
  EXPECT_EQ(alice.context.state().all_pins(kRoomIdBytes), (std::vector<std::string>{h.pin0, h.pin1, alice_pin}));
  EXPECT_EQ(participants_of(alice.context), "alice o:a a:n1 a:n2 | bob a:n1");
  EXPECT_FALSE(alice.context.state().nodes->contains("n3"));
  // A commit that adds a node shares the nodes it keeps rather than copying them.
  EXPECT_EQ(alice.context.state().nodes->at("n1").get(), h.context.state().nodes->at("n1").get());
  EXPECT_EQ(further.context.state().nodes->at("n2").get(), alice.context.state().nodes->at("n2").get());
  EXPECT_EQ(carol.context.state().all_pins(kRoomIdBytes), (std::vector<std::string>{h.pin0, h.pin1, carol_pin}));
  EXPECT_EQ(participants_of(carol.context), "alice o:a a:n1 | bob a:n1 | carol a:n2");
  EXPECT_FALSE(carol.context.state().is_known_pin(kRoomIdBytes, alice_pin));
  EXPECT_EQ(carol.context.state().participant_at_history_pin(kRoomIdBytes, carol_pin, "alice")->permissions.size(), 2u);
  EXPECT_EQ(participants_of(further.context), "alice o:a a:n1 a:n2 | bob a:n1 a:n3");

  // A context left behind by a longer chain still continues its own.
  auto again = CommitCompile16::compile(commit16(commit_json("c2", hex(h.pin1), raw_leaf("n2"), "")), h.context);
  EXPECT_EQ(again.context.state().history.size(), 2u);
  EXPECT_EQ(again.context.state().history.at(1).configuration_commit(), again.configuration_commit);
  EXPECT_EQ(further.context.state().history.size(), 3u);
  EXPECT_EQ(further.context.state().history.at(1).configuration_commit(), alice.configuration_commit);
}

TEST(CommitCompile, AnalystsOnTheLatestOrAnOlderState) {
  struct Case {
    const char* name;
    bool latest;
    std::string analysts, specifications;
    std::vector<std::string> modifications;
    std::string participants_after;
  };
  const Case cases[] = {
      {"existing participant, latest", true, R"("alice")", "",
       {"Add n2", "Change participant_alice L:a E:a R:a E:n1 R:n1 E:n2 R:n2"}, "alice o:a a:n1 a:n2 | bob a:n1"},
      {"existing participant, older", false, R"("alice")", "",
       {"Add n2", "Change participant_alice L:a E:a R:a E:n2 R:n2"}, "alice o:a a:n1 a:n2 | bob a:n1"},
      {"joined after the pin", false, R"("bob")", "", {"Add n2", "Add participant_bob E:n2 R:n2"},
       "alice o:a a:n1 | bob a:n1 a:n2"},
      {"new twice, latest", true, R"("carol","carol")", "",
       {"Add n2", "Add participant_carol E:n2 R:n2", "Change participant_carol E:n2 R:n2 E:n2 R:n2"},
       "alice o:a a:n1 | bob a:n1 | carol a:n2 a:n2"},
      {"new twice, older", false, R"("carol","carol")", "",
       {"Add n2", "Add participant_carol E:n2 R:n2", "Add participant_carol E:n2 R:n2"},
       "alice o:a a:n1 | bob a:n1 | carol a:n2 a:n2"},
      {"no analysts", true, "", "", {"Add n2"}, "alice o:a a:n1 | bob a:n1"},
      {"enclave specifications first", false, R"("dave")", enclave_specification("spec-c", 7),
       {"Add spec-c", "Add n2", "Add participant_dave E:n2 R:n2"}, "alice o:a a:n1 | bob a:n1 | dave a:n2"},
  };
  const auto h = history();
  for (const auto& c : cases) {
    const std::string pin = c.latest ? h.pin1 : h.pin0;
    auto result = CommitCompile16::compile(commit16(commit_json("c2", hex(pin), raw_leaf("n2"), c.analysts, c.specifications)),
                                           h.context);
    EXPECT_EQ(describe(result.configuration_commit), c.modifications) << c.name;
    EXPECT_EQ(participants_of(result.context), c.participants_after) << c.name;
    EXPECT_EQ(result.configuration_commit.data_room_history_pin, pin) << c.name;
    // Whatever state the commit names, it is applied after every commit.
    EXPECT_EQ(result.context.state().history.entries().back()->metadata.history_pin,
              pin_after(kRoomIdBytes, {h.applied1, result.configuration_commit}))
        << c.name;
  }
  auto with_specification = CommitCompile16::compile(
      commit16(commit_json("c2", hex(h.pin1), raw_leaf("n2"), "", enclave_specification("spec-c", 7))), h.context);
  EXPECT_EQ(with_specification.context.state().enclave_specifications->at("spec-c").worker_protocol, 7u);
}

TEST(CommitCompile, RefusesPinsAndIdsThatNameNoState) {
  const auto h = history();
  const std::string pin0 = hex(h.pin0);
  const std::string other_room = hex(std::string(32, '\xcd'));
  struct Case {
    std::string room_id, pin, error;
  };
  const Case cases[] = {
      {"abz", pin0, "Failed to decode enclave_data_room_id: Odd number of digits"},
      {"zz", pin0, "Failed to decode enclave_data_room_id: Invalid character 'z' at position 0"},
      {kRoomIdHex, pin0.substr(1), "Failed to decode history_pin: Odd number of digits"},
      {kRoomIdHex, pin0.substr(0, 62) + "g0", "Failed to decode history_pin: Invalid character 'g' at position 62"},
      {kRoomIdHex, pin0.substr(2), "History pin does not refer to an existing history"},
      {kRoomIdHex, pin0 + "00", "History pin does not refer to an existing history"},
      {kRoomIdHex, std::string(64, '0'), "History pin does not refer to an existing history"},
      {kRoomIdHex, "", "History pin does not refer to an existing history"},
      // Another room id gives another initial pin.
      {other_room, pin0, "History pin does not refer to an existing history"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compile_error([&] {
                CommitCompile16::compile(commit16(commit_json("c2", c.pin, raw_leaf("n2"), "", "", c.room_id)), h.context);
              }),
              c.error)
        << c.room_id << " " << c.pin;
  }
  // Upper-case digits name the same pin.
  std::string upper = hex(h.pin1);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_NO_THROW(CommitCompile16::compile(commit16(commit_json("c2", upper, raw_leaf("n2"), "")), h.context));
}

TEST(CommitCompile, RefusesNodesThatExistAlready) {
  const auto h = history();
  struct Case {
    std::string node;
    bool latest;
    std::string error;
  };
  const Case cases[] = {
      {"a", true, "Node with id a already exists"},
      {"n1", true, "Node with id n1 already exists"},
      {"a", false, "Merge conflict: Trying to add node that was added previously"},
      {"n1", false, "Merge conflict: Trying to add node that was added previously"},
  };
  for (const auto& c : cases) {
    const std::string pin = hex(c.latest ? h.pin1 : h.pin0);
    EXPECT_EQ(compile_error([&] { CommitCompile16::compile(commit16(commit_json("c2", pin, raw_leaf(c.node), "")), h.context); }),
              c.error);
  }
  // The room compile fails with the error of its first failing commit.
  const std::string failing = commit_json("c2", hex(h.pin1), raw_leaf("a"), "");
  EXPECT_EQ(compile_error([&] { RoomCompile16::compile(room16(interactive_room(h.configuration, {h.commit1, failing}))); }),
            "Node with id a already exists");
}

TEST(CommitCompile, CommitsValidateTablesWithoutForcedSpark) {
  auto commit_of = [](bool force) {
    Configuration c;
    c.specifications = enclave_specification("python");
    c.force_spark_validation = force;
    auto room = RoomCompile16::compile(room16(interactive_room(c, {})));
    return CommitCompile16::compile(commit16(commit_json("c1", hex(pin_after(kRoomIdBytes, {})), table_leaf("t"), "")),
                                    room.context)
        .configuration_commit;
  };
  const auto commit = commit_of(true);
  EXPECT_EQ(commit, commit_of(false));
  ASSERT_GT(commit.modifications.size(), 1u);
  EXPECT_EQ(describe(commit.modifications[0]), "Add t_leaf");
}

TEST(CommitCompile, StaticRoomContextGivesNoMergePermissions) {
  Configuration configuration;
  configuration.nodes = raw_leaf("a");
  auto room = RoomCompile16::compile(room16(static_room(configuration)));
  auto result = CommitCompile16::compile(commit16(commit_json("c1", hex(pin_after(kRoomIdBytes, {})), raw_leaf("n1"), R"("bob")")),
                                         room.context);
  EXPECT_EQ(describe(result.configuration_commit, false),
            (std::vector<std::string>{"Add n1", "Add participant_bob E:n1 R:n1"}));
}

TEST(CommitCompile, Version15CompilesLikeVersion16) {
  using Room15 = ds::RoomOf<15>;
  using Commit15 = ds::CommitOf<15>;
  const auto h = history();
  auto room15 = RoomCompile<15>::compile(kvl::json::from_text<Room15>(interactive_room(h.configuration, {h.commit1})));
  EXPECT_EQ(room15.commits, std::vector<::data_room::ConfigurationCommit>{h.applied1});
  const std::string commit2 = commit_json("c2", hex(h.pin0), raw_leaf("n2"), R"("alice","bob")");
  auto v15 = CommitCompile<15>::compile(kvl::json::from_text<Commit15>(commit2), room15.context);
  auto v16 = CommitCompile16::compile(commit16(commit2), h.context);
  EXPECT_EQ(kvl::proto::encode(v15.configuration_commit), kvl::proto::encode(v16.configuration_commit));
}

// ---- verify -----------------------------------------------------------

TEST(CommitVerify, AcceptsWhatTheCompileGivesAndRefusesAnyDifference) {
  const auto h = history();
  const std::string json = commit_json("c2", hex(h.pin1), raw_leaf("n2"), R"("alice","erin")");
  const auto compiled = CommitCompile16::compile(commit16(json), h.context).configuration_commit;
  EXPECT_EQ(CommitCompile16::verify(commit16(json), compiled, h.context), commit16(json));

  using Mutation = std::function<void(::data_room::ConfigurationCommit&)>;
  const std::pair<const char*, Mutation> cases[] = {
      {"name", [](auto& c) { c.name = "other"; }},
      {"pin", [&](auto& c) { c.data_room_history_pin = h.pin0; }},
      {"swapped modifications", [](auto& c) { std::swap(c.modifications[0], c.modifications[1]); }},
      {"missing modification", [](auto& c) { c.modifications.pop_back(); }},
  };
  for (const auto& [name, mutate] : cases) {
    auto given = compiled;
    mutate(given);
    EXPECT_EQ(verification_error([&] { CommitCompile16::verify(commit16(json), given, h.context); }),
              "Expected: " + kvl::proto::debug_text(given) + " but got: " + kvl::proto::debug_text(compiled))
        << name;
  }
  const std::string failing = commit_json("c2", hex(h.pin1), raw_leaf("n1"), "");
  EXPECT_EQ(verification_error([&] { CommitCompile16::verify(commit16(failing), compiled, h.context); }),
            "encoding to encoded type failed: Node with id n1 already exists");
}

TEST(CommitVerify, RoomVerifyComparesEveryCommit) {
  const auto h = history();
  const std::string commit2 = commit_json("c2", hex(h.pin1), raw_leaf("n2"), R"("alice")");
  const std::string json = interactive_room(h.configuration, {h.commit1, commit2});
  const auto compiled = RoomCompile16::compile(room16(json));
  EXPECT_NO_THROW(RoomCompile16::verify({compiled.data_room, compiled.commits}, room16(json)));
  auto one_fewer = compiled.commits;
  one_fewer.pop_back();
  EXPECT_EQ(verification_error([&] { RoomCompile16::verify({compiled.data_room, one_fewer}, room16(json)); })
                .rfind("Expected: (DataRoom { ", 0),
            0u);
  auto reordered = compiled.commits;
  std::swap(reordered[0], reordered[1]);
  EXPECT_NE(verification_error([&] { RoomCompile16::verify({compiled.data_room, reordered}, room16(json)); }),
            "<no error>");
}

}  // namespace
