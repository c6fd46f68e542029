// History pins: the 32-byte names of the states of an interactive room.
//
// The pin of the state after k applied commits C1..Ck of the room with id R
// is SHA-256(R || SHA-256(E(C1)) || ... || SHA-256(E(Ck))), E being the
// plain protobuf encoding; the initial pin is SHA-256(R).
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kvl/codec/sha256.hpp"
#include "kvl/data_science/shared/copy_on_write.hpp"
#include "kvl/data_science/shared/layered_map.hpp"
#include "kvl/data_science/shared/records.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::data_science::shared {

// A history pin: 32 bytes.
using Pin = std::string;

// What the room keeps of each applied commit.
struct DataScienceCommitMergeMetadata {
  Pin history_pin;  // the pin of the state after the commit
  friend bool operator==(const DataScienceCommitMergeMetadata&, const DataScienceCommitMergeMetadata&) = default;
};

// One change a commit makes to the participants: the permission is added to
// the first participant of the user, who is added at the end of the list
// when the room has none yet.
struct ParticipantChange {
  std::string user;
  ParticipantPermission permission;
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

// The pin of the state after `commits`, in order, for the room id given.
Pin generate_history_pin(std::string_view room_id, std::span<const ::data_room::ConfigurationCommit> commits);

}  // namespace kvl::data_science::shared

namespace kvl::data_science::shared {

// The running hash state over the room id and the digests given.
codec::Sha256 running_pin_state(std::string_view room_id, std::span<const codec::Sha256Digest> digests);
// The digest of a commit as the pin chain takes it in.
codec::Sha256Digest commit_pin_digest(const ::data_room::ConfigurationCommit& commit);
// The pin of the state the running state covers, followed by one more digest.
Pin pin_with(const codec::Sha256& running, const codec::Sha256Digest& last);
[[noreturn]] void throw_entry_out_of_range();
[[noreturn]] void throw_initial_participants_after_commits();

// The applied commits of a room with their merge metadata and the room's
// participants after each of them, and the lookups that commit compiles
// make by pin.
//
// Entries never change once pushed, and participants are only ever added
// or given more permissions. A history is therefore a prefix of a store
// that its copies share: each participant and each permission in the store
// is tagged with the history length at which it appeared, and a history of
// length k sees what is tagged k or less. Copying a history copies one
// pointer, and pushing onto the history that ends where its store ends
// appends to the store, whatever the chain's length or the number of
// participants. A history that no longer ends there (a copy that a later
// push of another holder has left behind) first takes a store of its own
// with its prefix, so no holder sees another's pushes. Calls never run
// concurrently (every call runs under the interpreter lock and the core
// starts no threads), so the shared store needs no lock.
template <class Commit>
class CommitHistory {
 public:
  struct Entry {
    Commit commit;
    // The configuration commit's plain encoding (what its pin covers).
    std::string configuration_commit_encoding;
    DataScienceCommitMergeMetadata metadata;

    ::data_room::ConfigurationCommit configuration_commit() const {
      return proto::decode<::data_room::ConfigurationCommit>(configuration_commit_encoding);
    }
  };
  using EntryPointer = std::shared_ptr<const Entry>;

  CommitHistory() : store_(std::make_shared<Store>()) {}
  // A move is a copy, so that no history is ever left without a store.
  CommitHistory(const CommitHistory&) = default;
  CommitHistory& operator=(const CommitHistory&) = default;

  std::size_t size() const noexcept { return size_; }

  // The entries in order.
  std::vector<EntryPointer> entries() const {
    return {store_->entries.begin(), store_->entries.begin() + static_cast<std::ptrdiff_t>(size_)};
  }

  // The entry at the position given (0 for the first applied commit).
  const Entry& at(std::size_t position) const {
    if (position >= size_) throw_entry_out_of_range();
    return *store_->entries[position];
  }

  // The participants of the initial configuration, in list order; the
  // history must be empty.
  void set_initial_participants(const std::vector<Participant>& participants) {
    set_initial_participants(std::vector<Participant>(participants));
  }
  // The same, taking the participants' texts and lists over.
  void set_initial_participants(std::vector<Participant>&& participants) {
    if (size_ != 0) throw_initial_participants_after_commits();
    auto own = std::make_shared<Store>();
    own->first_row.reserve(participants.size());
    for (auto& participant : participants) {
      own->add_row(std::move(participant.user), 0);
      auto& row = own->rows.back();
      row.at_since = participant.permissions.size();
      row.permissions = std::move(participant.permissions);
    }
    store_ = std::move(own);
  }

  // The participants after the last applied commit, in list order.
  std::vector<Participant> participants() const {
    std::vector<Participant> out;
    for (const auto& row : store_->rows) {
      if (row.since <= size_) out.push_back(row.at(size_));
    }
    return out;
  }

  // The first participant of the user after the last applied commit, or
  // nothing when the user is none.
  std::optional<Participant> participant(std::string_view user) const {
    return store_->find(store_->first_row, user, size_);
  }

  // The participant of the user in the state after `length` applied
  // commits (0: the initial state), or nothing when the user is none there.
  // Of two participants with the same user the later one in list order is
  // taken.
  std::optional<Participant> participant_after(std::size_t length, std::string_view user) const {
    if (length > size_) throw_entry_out_of_range();
    return store_->find_last(user, length);
  }

  // Appends an applied commit and the changes it makes to the participants,
  // in order: its pin is computed for the room id given, over every earlier
  // commit and this one. Returns the new entry.
  const Entry& push(std::string_view room_id, Commit commit, const ::data_room::ConfigurationCommit& configuration_commit,
                    const std::vector<ParticipantChange>& changes = {}) {
    return push_encoded(room_id, std::move(commit), proto::encode(configuration_commit), changes);
  }

  // The same with the configuration commit given as its plain encoding.
  const Entry& push_encoded(std::string_view room_id, Commit commit, std::string configuration_commit,
                            const std::vector<ParticipantChange>& changes = {}) {
    auto digest = codec::sha256(configuration_commit);
    if (store_->entries.size() != size_) store_ = prefix_store();
    const bool same_room = room_id_ && *room_id_ == room_id;
    codec::Sha256 running = same_room ? running_ : running_pin_state(room_id, std::span(store_->digests.data(), size_));
    running.update(std::span<const std::uint8_t>(digest));
    Pin pin = codec::digest_bytes(running.digest());
    auto entry = std::make_shared<const Entry>(
        Entry{std::move(commit), std::move(configuration_commit), DataScienceCommitMergeMetadata{pin}});
    Store& store = *store_;
    const std::size_t rows_before = store.rows.size();
    std::vector<std::size_t> grown;  // rows given a permission, in order
    const std::size_t tag = size_ + 1;
    try {
      for (const auto& change : changes) {
        auto found = store.first_row.find(change.user);
        if (found == store.first_row.end()) {
          store.add_row(change.user, tag);
          found = store.first_row.find(change.user);
        }
        auto& row = store.rows[found->second];
        row.permissions.push_back(change.permission);
        try {
          row.added.push_back(tag);
        } catch (...) {
          row.permissions.pop_back();
          throw;
        }
        grown.push_back(found->second);
      }
      store.entries.push_back(entry);
      store.digests.push_back(digest);
      store.first_entry_by_pin.try_emplace(std::move(pin), size_);
    } catch (...) {
      for (auto row = grown.rbegin(); row != grown.rend(); ++row) {
        if (*row < rows_before) {
          store.rows[*row].permissions.pop_back();
          store.rows[*row].added.pop_back();
        }
      }
      while (store.rows.size() > rows_before) store.drop_last_row();
      store.entries.resize(size_);
      store.digests.resize(size_);
      throw;
    }
    if (!same_room) room_id_ = std::string(room_id);
    running_ = running;
    ++size_;
    return *entry;
  }

  // The pin that the next commit would give, without applying it.
  Pin pin_after(std::string_view room_id, const ::data_room::ConfigurationCommit& commit) const {
    auto digest = commit_pin_digest(commit);
    if (room_id_ && *room_id_ == room_id) return pin_with(running_, digest);
    return pin_with(running_pin_state(room_id, std::span(store_->digests.data(), size_)), digest);
  }

  // The position of the first entry whose pin is the one given.
  std::optional<std::size_t> position_by_pin(std::string_view pin) const {
    auto it = store_->first_entry_by_pin.find(pin);
    if (it == store_->first_entry_by_pin.end() || it->second >= size_) return std::nullopt;
    return it->second;
  }

  // The first entry whose pin is the one given.
  const Entry* find_by_pin(std::string_view pin) const {
    auto position = position_by_pin(pin);
    return position ? &at(*position) : nullptr;
  }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  // Keyed by the user of a row (a view of the row's own text: rows never
  // move, see Store::rows).
  using RowIndex = std::unordered_map<std::string_view, std::size_t, TextHash>;

  // A participant of the store: it appears at history length `since`; its
  // first `at_since` permissions appear with it, and its permission
  // at_since + i at history length added[i] (never decreasing).
  struct Row {
    std::string user;
    std::size_t since = 0;
    std::vector<ParticipantPermission> permissions;
    std::size_t at_since = 0;
    std::vector<std::size_t> added;

    // How many permissions the row has at history length `length`, which
    // is at least `since`.
    std::size_t count_at(std::size_t length) const {
      return at_since + static_cast<std::size_t>(std::upper_bound(added.begin(), added.end(), length) - added.begin());
    }
    Participant at(std::size_t length) const {
      const auto count = static_cast<std::ptrdiff_t>(count_at(length));
      return Participant{user, {permissions.begin(), permissions.begin() + count}};
    }
  };

  struct Store {
    std::vector<EntryPointer> entries;
    std::vector<codec::Sha256Digest> digests;
    std::unordered_map<Pin, std::size_t, TextHash, std::equal_to<>> first_entry_by_pin;
    // Every user appears in one row, or in several rows that all appear at
    // length 0 (an initial configuration may list a user twice): a commit
    // adds a row only for a user the store has none of. Rows are only
    // added and dropped at the end, so they never move (the indexes view
    // their users).
    std::deque<Row> rows;
    // The first row of each user, and the last row of each user that has
    // more than one (the first is the last for every other user).
    RowIndex first_row;
    RowIndex last_row;

    void add_row(std::string user, std::size_t since) {
      rows.push_back(Row{std::move(user), since, {}, 0, {}});
      try {
        const std::string_view key = rows.back().user;
        if (!first_row.try_emplace(key, rows.size() - 1).second) last_row.insert_or_assign(key, rows.size() - 1);
      } catch (...) {
        drop_last_row();
        throw;
      }
    }

    // Undoes the last add_row of a user the store had no row of.
    void drop_last_row() {
      const std::size_t last = rows.size() - 1;
      const std::string_view user = rows[last].user;
      if (auto it = first_row.find(user); it != first_row.end() && it->second == last) first_row.erase(it);
      if (auto it = last_row.find(user); it != last_row.end() && it->second == last) last_row.erase(it);
      rows.pop_back();
    }

    std::optional<Participant> find(const RowIndex& index, std::string_view user, std::size_t length) const {
      auto it = index.find(user);
      if (it == index.end() || rows[it->second].since > length) return std::nullopt;
      return rows[it->second].at(length);
    }
    std::optional<Participant> find_last(std::string_view user, std::size_t length) const {
      return find(last_row.contains(user) ? last_row : first_row, user, length);
    }
  };

  // A store of this history's own holding its prefix of the shared one.
  std::shared_ptr<Store> prefix_store() const {
    auto own = std::make_shared<Store>();
    const auto end = static_cast<std::ptrdiff_t>(size_);
    own->entries.assign(store_->entries.begin(), store_->entries.begin() + end);
    own->digests.assign(store_->digests.begin(), store_->digests.begin() + end);
    own->first_entry_by_pin.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) own->first_entry_by_pin.try_emplace(own->entries[i]->metadata.history_pin, i);
    for (const auto& row : store_->rows) {
      if (row.since > size_) continue;
      own->add_row(row.user, row.since);
      auto& copy = own->rows.back();
      const auto count = static_cast<std::ptrdiff_t>(row.count_at(size_));
      copy.permissions.assign(row.permissions.begin(), row.permissions.begin() + count);
      copy.at_since = row.at_since;
      copy.added.assign(row.added.begin(), row.added.begin() + (count - static_cast<std::ptrdiff_t>(row.at_since)));
    }
    return own;
  }

  std::shared_ptr<Store> store_;
  std::size_t size_ = 0;
  // The running state over room_id_ and the digests of this history.
  std::optional<std::string> room_id_;
  codec::Sha256 running_;
};

[[noreturn]] void throw_unknown_history_pin();

// The state a commit compile context keeps of the room between commits.
template <class Commit, class Node>
struct CommitCompileContextFields {
  // The applied commits and the participants after each of them, shared
  // with the contexts copied from this one (see CommitHistory).
  CommitHistory<Commit> history;
  // Node id to node; the nodes themselves never change, and copies of the
  // map share its layers, so a commit that adds a node copies pointers. The
  // specification map is shared until a commit adds to it.
  CopyOnWrite<LayeredMap<std::shared_ptr<const Node>>> nodes;
  CopyOnWrite<std::unordered_map<std::string, EnclaveSpecificationContext>> enclave_specifications;
  bool enable_development = false;
  bool interactive = false;

  // The pins a commit may name: the initial pin, then the pin of every
  // applied commit in order.
  std::vector<Pin> all_pins(std::string_view room_id) const {
    std::vector<Pin> pins;
    pins.reserve(history.size() + 1);
    pins.push_back(codec::digest_bytes(codec::sha256(room_id)));
    for (const auto& entry : history.entries()) pins.push_back(entry->metadata.history_pin);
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
    if (pin.size() != 32) throw_unknown_history_pin();
    if (pin == codec::digest_bytes(codec::sha256(room_id))) return history.participant_after(0, user);
    const auto position = history.position_by_pin(pin);
    if (!position) throw_unknown_history_pin();
    return history.participant_after(*position + 1, user);
  }
};

}  // namespace kvl::data_science::shared
