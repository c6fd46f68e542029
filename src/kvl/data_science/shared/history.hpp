// History pins: the 32-byte names of the states of an interactive room.
//
// The pin of the state after k applied commits C1..Ck of the room with id R
// is SHA-256(R || SHA-256(E(C1)) || ... || SHA-256(E(Ck))), E being the
// plain protobuf encoding; the initial pin is SHA-256(R).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kvl/codec/sha256.hpp"
#include "kvl/data_science/shared/records.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::data_science::shared {

// A history pin: 32 bytes.
using Pin = std::string;

// Participants by user. Of two participants with the same user the later
// one in list order is kept.
using ParticipantsByUser = std::unordered_map<std::string, Participant>;
ParticipantsByUser participants_by_user(const std::vector<Participant>& participants);

// What the room keeps of each applied commit.
struct DataScienceCommitMergeMetadata {
  ParticipantsByUser participants;  // the participants after the commit
  Pin history_pin;                  // the pin of the state after the commit
  friend bool operator==(const DataScienceCommitMergeMetadata&, const DataScienceCommitMergeMetadata&) = default;
};

// The pins of a chain of applied commits, kept so that the pin of each new
// state costs one encoding and two digests, whatever the chain's length:
// the digest of every applied commit is kept, and so is the running hash
// state over the room id and those digests.
class HistoryPinChain {
 public:
  // The pin of the state after the given commit is applied to the chain,
  // for the room id given. Nothing changes.
  Pin pin_after(std::string_view room_id, const ::data_room::ConfigurationCommit& commit) const;

  // Applies the commit and returns the pin of the new state.
  Pin append(std::string_view room_id, const ::data_room::ConfigurationCommit& commit);

  std::size_t size() const noexcept { return digests_.size(); }

 private:
  // The running state over R and every digest, for the room id R last used.
  const codec::Sha256& running(std::string_view room_id) const;

  std::vector<codec::Sha256Digest> digests_;
  mutable std::optional<std::string> room_id_;
  mutable codec::Sha256 running_;
};

}  // namespace kvl::data_science::shared

namespace kvl::data_science::v4::shared {

using data_science::shared::Pin;

// The pin of the state after `commits`, in order, for the room id given.
Pin generate_history_pin(std::string_view room_id, std::span<const ::data_room::ConfigurationCommit> commits);

}  // namespace kvl::data_science::v4::shared

namespace kvl::data_science::shared {

// The applied commits of a room with their merge metadata, and the lookups
// that commit compiles make by pin.
template <class Commit>
class CommitHistory {
 public:
  struct Entry {
    Commit commit;
    ::data_room::ConfigurationCommit configuration_commit;
    DataScienceCommitMergeMetadata metadata;
  };

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }

  // Appends an applied commit: its pin is computed for the room id given,
  // over every earlier commit and this one. Returns the new entry.
  const Entry& push(std::string_view room_id, Commit commit, ::data_room::ConfigurationCommit configuration_commit,
                    ParticipantsByUser participants) {
    Pin pin = chain_.append(room_id, configuration_commit);
    first_entry_by_pin_.try_emplace(pin, entries_.size());
    entries_.push_back(Entry{std::move(commit), std::move(configuration_commit),
                             DataScienceCommitMergeMetadata{std::move(participants), std::move(pin)}});
    return entries_.back();
  }

  // The pin that the next commit would give, without applying it.
  Pin pin_after(std::string_view room_id, const ::data_room::ConfigurationCommit& commit) const {
    return chain_.pin_after(room_id, commit);
  }

  // The first entry whose pin is the one given.
  const Entry* find_by_pin(std::string_view pin) const {
    auto it = first_entry_by_pin_.find(pin);
    return it == first_entry_by_pin_.end() ? nullptr : &entries_[it->second];
  }

 private:
  std::vector<Entry> entries_;
  struct PinHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view pin) const noexcept { return std::hash<std::string_view>{}(pin); }
  };
  std::unordered_map<Pin, std::size_t, PinHash, std::equal_to<>> first_entry_by_pin_;
  HistoryPinChain chain_;
};

// The state a commit compile context keeps of the room between commits.
template <class Commit, class Node>
struct CommitCompileContextFields {
  // The participants after the last applied commit, in list order.
  std::vector<Participant> participants;
  CommitHistory<Commit> history;
  std::unordered_map<std::string, Node> nodes;
  std::unordered_map<std::string, EnclaveSpecificationContext> enclave_specifications;
  // The initial configuration's participants by user.
  ParticipantsByUser initial_participants;
  bool enable_development = false;
  bool interactive = false;

  // The pins a commit may name: the initial pin, then the pin of every
  // applied commit in order.
  std::vector<Pin> all_pins(std::string_view room_id) const {
    std::vector<Pin> pins;
    pins.reserve(history.size() + 1);
    pins.push_back(codec::digest_bytes(codec::sha256(room_id)));
    for (const auto& entry : history.entries()) pins.push_back(entry.metadata.history_pin);
    return pins;
  }

  // Whether the pin names a state of the room; the same test as a search of
  // all_pins, without building the list.
  bool is_known_pin(std::string_view room_id, std::string_view pin) const {
    return pin == codec::digest_bytes(codec::sha256(room_id)) || history.find_by_pin(pin) != nullptr;
  }

  // The participant of the user in the state the pin names, or nothing when
  // the user is not a participant there. Throws CompileError "History pin
  // does not refer to an existing history".
  std::optional<Participant> participant_at_history_pin(std::string_view room_id, std::string_view pin,
                                                        const std::string& user) const {
    const ParticipantsByUser* table = participants_at(room_id, pin);
    auto it = table->find(user);
    if (it == table->end()) return std::nullopt;
    return it->second;
  }

 private:
  const ParticipantsByUser* participants_at(std::string_view room_id, std::string_view pin) const;
};

[[noreturn]] void throw_unknown_history_pin();

template <class Commit, class Node>
const ParticipantsByUser* CommitCompileContextFields<Commit, Node>::participants_at(std::string_view room_id,
                                                                                     std::string_view pin) const {
  if (pin.size() != 32) throw_unknown_history_pin();
  if (pin == codec::digest_bytes(codec::sha256(room_id))) return &initial_participants;
  const auto* entry = history.find_by_pin(pin);
  if (entry == nullptr) throw_unknown_history_pin();
  return &entry->metadata.participants;
}

}  // namespace kvl::data_science::shared
