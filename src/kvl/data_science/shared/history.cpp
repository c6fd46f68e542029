#include "kvl/data_science/shared/history.hpp"

#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::data_science::shared {

namespace {

codec::Sha256Digest commit_digest(const ::data_room::ConfigurationCommit& commit) {
  return codec::sha256(proto::encode(commit));
}

Pin finish(const codec::Sha256& state, const codec::Sha256Digest& last) {
  codec::Sha256 copy = state;
  copy.update(std::span<const std::uint8_t>(last));
  return codec::digest_bytes(copy.digest());
}

}  // namespace

ParticipantsByUser participants_by_user(const std::vector<Participant>& participants) {
  ParticipantsByUser out;
  out.reserve(participants.size());
  for (const auto& p : participants) out.insert_or_assign(p.user, p);
  return out;
}

const codec::Sha256& HistoryPinChain::running(std::string_view room_id) const {
  if (!room_id_ || *room_id_ != room_id) {
    // Another room id than last time: the state is rebuilt from the kept
    // digests; the commits are not encoded again.
    codec::Sha256 state;
    state.update(room_id);
    for (const auto& d : digests_) state.update(std::span<const std::uint8_t>(d));
    running_ = state;
    room_id_ = std::string(room_id);
  }
  return running_;
}

Pin HistoryPinChain::pin_after(std::string_view room_id, const ::data_room::ConfigurationCommit& commit) const {
  return finish(running(room_id), commit_digest(commit));
}

Pin HistoryPinChain::append(std::string_view room_id, const ::data_room::ConfigurationCommit& commit) {
  auto digest = commit_digest(commit);
  running(room_id);
  running_.update(std::span<const std::uint8_t>(digest));
  digests_.push_back(digest);
  return codec::digest_bytes(running_.digest());
}

void throw_unknown_history_pin() {
  throw error::CompileError("History pin does not refer to an existing history");
}

}  // namespace kvl::data_science::shared

namespace kvl::data_science::v4::shared {

Pin generate_history_pin(std::string_view room_id, std::span<const ::data_room::ConfigurationCommit> commits) {
  codec::Sha256 state;
  state.update(room_id);
  for (const auto& commit : commits) {
    auto digest = codec::sha256(proto::encode(commit));
    state.update(std::span<const std::uint8_t>(digest));
  }
  return codec::digest_bytes(state.digest());
}

}  // namespace kvl::data_science::v4::shared
