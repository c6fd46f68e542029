#include "kvl/data_science/shared/history.hpp"

#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::data_science::shared {

codec::Sha256Digest commit_pin_digest(const ::data_room::ConfigurationCommit& commit) {
  return codec::sha256(proto::encode(commit));
}

Pin pin_with(const codec::Sha256& running, const codec::Sha256Digest& last) {
  codec::Sha256 copy = running;
  copy.update(std::span<const std::uint8_t>(last));
  return codec::digest_bytes(copy.digest());
}

codec::Sha256 running_pin_state(std::string_view room_id, std::span<const codec::Sha256Digest> digests) {
  codec::Sha256 state;
  state.update(room_id);
  for (const auto& d : digests) state.update(std::span<const std::uint8_t>(d));
  return state;
}

const codec::Sha256& HistoryPinChain::running(std::string_view room_id) const {
  if (!room_id_ || *room_id_ != room_id) {
    // Another room id than last time: the state is rebuilt from the kept
    // digests; the commits are not encoded again.
    running_ = running_pin_state(room_id, digests_);
    room_id_ = std::string(room_id);
  }
  return running_;
}

Pin HistoryPinChain::pin_after(std::string_view room_id, const ::data_room::ConfigurationCommit& commit) const {
  return pin_with(running(room_id), commit_pin_digest(commit));
}

Pin HistoryPinChain::append(std::string_view room_id, const ::data_room::ConfigurationCommit& commit) {
  auto digest = commit_pin_digest(commit);
  running(room_id);
  running_.update(std::span<const std::uint8_t>(digest));
  digests_.push_back(digest);
  return codec::digest_bytes(running_.digest());
}

void throw_entry_out_of_range() { throw error::Defect("commit history read past its end"); }

void throw_initial_participants_after_commits() {
  throw error::Defect("initial participants set on a commit history that has commits");
}

void throw_unknown_history_pin() {
  throw error::CompileError("History pin does not refer to an existing history");
}

Pin generate_history_pin(std::string_view room_id, std::span<const ::data_room::ConfigurationCommit> commits) {
  codec::Sha256 state;
  state.update(room_id);
  for (const auto& commit : commits) {
    auto digest = codec::sha256(proto::encode(commit));
    state.update(std::span<const std::uint8_t>(digest));
  }
  return codec::digest_bytes(state.digest());
}

}  // namespace kvl::data_science::shared
