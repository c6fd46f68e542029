// The shared room builder's switches (how the role checks quote lists and
// name a shared e-mail, whether containers keep their logs) and its fixed
// parts and element stream, which must write what its plain builders write.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "kvl/error/error.hpp"
#include "kvl/media/compile/permissions.hpp"
#include "kvl/media/compile/room_builder.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::media::compile {
namespace {

const char* const kAttestation =
    "ZhJkCiA00s5XndNTTO4/TrOseE2cR3HRA3E3wxwFCfIQVVO8xxJADqDXK9JCbSM7/o0ABwrjlvcQF1OJm5bnJy60fYmVGImbbwciEeMTpRP15TtG"
    "h1JqZgBcj/Nik81sY+5nPm+gqQ==";

struct Room {
  records::EnclaveSpecificationV0 driver{"driver", kAttestation, 1};
  records::EnclaveSpecificationV0 python{"python", kAttestation, 2};
  std::vector<std::string> advertisers{"adv@x.io"}, publishers{"pub@x.io"}, observers, agencies;
  ComputeView view() const {
    ComputeView v;
    v.id = "room";
    v.name = "Room";
    v.main_advertiser_email = "adv@x.io";
    v.main_publisher_email = "pub@x.io";
    v.advertiser_emails = &advertisers;
    v.publisher_emails = &publishers;
    v.observer_emails = &observers;
    v.agency_emails = &agencies;
    v.driver = &driver;
    v.python = &python;
    v.authentication_root_certificate_pem = "pem";
    return v;
  }
};

std::string refusal(RoomBuilder& builder) {
  try {
    builder.finish();
  } catch (const error::CompileError& e) {
    return e.message();
  }
  return "";
}

TEST(RoomBuilderChecks, ListsAreQuotedAsTheFamilySays) {
  // U+088F is escaped by the debug text's tables, not by the messages'.
  Room room;
  room.advertisers = {"a\xe0\xa2\x8f@x.io", "q\"@x.io"};
  const std::vector<std::string> features;
  const ComputeView view = room.view();
  RoomBuilder message(view, features, 4);
  EXPECT_EQ(refusal(message),
            "User adv@x.io is set as the main advertiser, however is not listed in the advertiser list "
            "[\"a\xe0\xa2\x8f@x.io\", \"q\\\"@x.io\"]");
  RoomBuilder debug_text(view, features, 4);
  debug_text.list_quoting = ListQuoting::DebugText;
  EXPECT_EQ(refusal(debug_text),
            "User adv@x.io is set as the main advertiser, however is not listed in the advertiser list "
            "[\"a\\u{88f}@x.io\", \"q\\\"@x.io\"]");
}

TEST(RoomBuilderChecks, TheSharedEmailIsNamedInTheFamilysOrder) {
  Room room;
  room.advertisers = {"adv@x.io", "s1@x.io", "s2@x.io", "s3@x.io", "s4@x.io", "s5@x.io"};
  room.observers = {"s5@x.io", "s4@x.io", "s3@x.io", "s2@x.io", "s1@x.io", "obs@x.io"};
  const std::vector<std::string> features;
  const ComputeView view = room.view();
  RoomBuilder list_order(view, features, 4);
  EXPECT_EQ(refusal(list_order), "User s1@x.io cannot have multiple roles");
  // The set order: the first shared e-mail met walking the advertisers'
  // hash set, built from their list.
  std::string first;
  for (std::string_view email : std::unordered_set<std::string_view>(room.advertisers.begin(), room.advertisers.end()))
    if (first.empty() && email != "adv@x.io") first = std::string(email);
  RoomBuilder set_order(view, features, 4);
  set_order.shared_email = SharedEmail::SetOrder;
  EXPECT_EQ(refusal(set_order), "User " + first + " cannot have multiple roles");
}

// Short lists and long ones (above the size from which the check goes
// through a hash set), sharing an e-mail or repeating one within a role
// only.
TEST(RoomBuilderChecks, OnlyAnEmailInTwoRolesIsRefusedWhateverTheListsLengths) {
  const std::vector<std::string> features;
  auto many = [](const char* prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i) + "@x.io");
    return out;
  };
  for (int n : {2, 40}) {
    SCOPED_TRACE(n);
    Room room;
    room.advertisers = many("a", n);
    room.advertisers.push_back("adv@x.io");
    room.agencies = many("g", n);
    room.observers = many("o", n);
    const ComputeView view = room.view();  // the lists by address: the changes below show
    {
      RoomBuilder none(view, features, 4);
      EXPECT_EQ(refusal(none), "");
    }
    room.agencies.push_back("g1@x.io");
    room.advertisers.push_back("a0@x.io");
    {
      RoomBuilder repeated(view, features, 4);
      EXPECT_EQ(refusal(repeated), "");
    }
    room.observers.push_back("g0@x.io");
    RoomBuilder shared(view, features, 4);
    EXPECT_EQ(refusal(shared), "User g0@x.io cannot have multiple roles");
  }
}

// The elements a builder added, encoded one by one.
std::vector<std::string> encoded(const RoomBuilder& builder) {
  std::vector<std::string> out;
  for (const auto& element : builder.elements) out.push_back(proto::encode_length_delimited(element));
  return out;
}

ContainerNode node() {
  ContainerNode n;
  n.name = "run";
  n.command = {"python3", "/input/run.py"};
  n.mount_points = {mount("run.py", "run_script"), mount("data", "data")};
  n.additional_dependencies = {"data_check"};
  n.memory_settings = true;
  return n;
}

TEST(RoomBuilderNodes, FixedContainersAreTheBuildersContainers) {
  const Room room;
  const ComputeView view = room.view();
  for (const bool debug : {false, true}) {
    const std::vector<std::string> features = debug ? std::vector<std::string>{"ENABLE_DEBUG_MODE"}
                                                    : std::vector<std::string>{};
    RoomBuilder built(view, features, 4);
    EXPECT_EQ(built.container_logs, debug);
    built.add_container_node(node());
    built.add_copy_node("run_log", "run", {"sh", "-c", "cp"});
    const FixedContainer fixed = fixed_container(node(), debug);
    const FixedContainer copy = fixed_copy_node("run_log", "run", {"sh", "-c", "cp"});
    RoomBuilder from_fixed(view, features, 4);
    from_fixed.add_fixed_container(fixed);
    from_fixed.add_fixed_container(copy);
    EXPECT_EQ(encoded(from_fixed), encoded(built));
    // A family that keeps no logs in debug mode says so.
    RoomBuilder without_logs(view, features, 4);
    without_logs.container_logs = false;
    without_logs.add_container_node(node());
    RoomBuilder fixed_without_logs(view, features, 4);
    const FixedContainer quiet = fixed_container(node(), false);
    fixed_without_logs.add_fixed_container(quiet);
    EXPECT_EQ(encoded(without_logs), encoded(fixed_without_logs));
  }
}

// A graph of every kind of element the builder writes, added by `add`.
template <class Add>
std::string room_bytes(const ComputeView& view, const std::vector<std::string>& features, bool stream, Add&& add) {
  RoomBuilder builder(view, features, 16);
  builder.encode_grants = true;
  if (stream) builder.stream_elements();
  add(builder);
  return builder.finish_serialized();
}

TEST(RoomBuilderNodes, TheElementStreamWritesTheBuiltRoom) {
  Room room;
  room.advertisers = {"adv@x.io", "adv2@x.io"};
  room.agencies = {std::string(200, 'a') + "@x.io"};
  const ComputeView view = room.view();
  const FixedContainer fixed = fixed_container(node(), false);
  const FixedGrants grants({Grant(P::execute_compute("run"), Roles{true, true, false, true, false, false}),
                            Grant(P::retrieve_data_room(), Roles{true, false, false, false, false, true})});
  const auto graph = [&](RoomBuilder& b) {
    b.add_attestation_elements();
    b.add_leaf("data", true, true);
    b.add_leaf("optional", false, false);
    b.add_static_node("run_script", "print(1)");
    b.add_parameter_node("parameter.json");
    b.add_container_node(node());
    b.add_fixed_container(fixed);
    b.add_copy_node("run_log", "run", {"sh"});
    b.add_permissions({Grant(P::leaf_crud("data"), Roles{false, true, false, false, false, false})});
    b.add_fixed_permissions(grants);
    b.add_authentication_method();
  };
  for (const auto& features : {std::vector<std::string>{}, std::vector<std::string>{"ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"}}) {
    RoomBuilder built(view, features, 16);
    graph(built);
    const std::string expected = proto::encode_length_delimited(built.finish());
    EXPECT_TRUE(room_bytes(view, features, false, graph) == expected);
    EXPECT_TRUE(room_bytes(view, features, true, graph) == expected);
  }
}

}  // namespace
}  // namespace kvl::media::compile
