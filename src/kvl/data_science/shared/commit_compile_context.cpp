#include "kvl/data_science/shared/commit_compile_context.hpp"

#include <atomic>
#include <utility>

#include "kvl/data_science/shared/commit_compile_context_state.hpp"
#include "kvl/error/error.hpp"

namespace kvl::data_science::shared {

namespace {

[[noreturn]] void throw_moved_from() { throw error::Defect("commit compile context used after it was moved from"); }

}  // namespace

template <unsigned N>
VersionedCommitCompileContext<N>::VersionedCommitCompileContext()
    : state_(std::make_shared<CommitCompileContextState<N>>()) {}

template <unsigned N>
VersionedCommitCompileContext<N>::VersionedCommitCompileContext(CommitCompileContextState<N> state)
    : state_(std::make_shared<CommitCompileContextState<N>>(std::move(state))) {}

template <unsigned N>
VersionedCommitCompileContext<N>::VersionedCommitCompileContext(const VersionedCommitCompileContext& other)
    : state_(other.state_) {
  // Copying a context that was moved from is the same fault as using it.
  if (!state_) throw_moved_from();
}

template <unsigned N>
VersionedCommitCompileContext<N>::VersionedCommitCompileContext(VersionedCommitCompileContext&& other) noexcept =
    default;

template <unsigned N>
VersionedCommitCompileContext<N>& VersionedCommitCompileContext<N>::operator=(
    const VersionedCommitCompileContext& other) {
  if (!other.state_) throw_moved_from();
  state_ = other.state_;
  return *this;
}

template <unsigned N>
VersionedCommitCompileContext<N>& VersionedCommitCompileContext<N>::operator=(
    VersionedCommitCompileContext&& other) noexcept = default;

template <unsigned N>
VersionedCommitCompileContext<N>::~VersionedCommitCompileContext() = default;

template <unsigned N>
CommitCompileContextState<N>& VersionedCommitCompileContext<N>::state() {
  if (!state_) throw_moved_from();
  if (state_.use_count() != 1) {
    state_ = std::make_shared<CommitCompileContextState<N>>(std::as_const(*state_));
  } else {
    // A context that shared the state may have let go of it just now on
    // another thread; its reads of the state come before this change.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *state_;
}

template <unsigned N>
const CommitCompileContextState<N>& VersionedCommitCompileContext<N>::state() const {
  if (!state_) throw_moved_from();
  return *state_;
}

// The contexts of every version, one line each (explicit instantiation takes
// no pack).
static_assert(Versions::first == 4 && Versions::last == 16, "one line per version below");
template class VersionedCommitCompileContext<4>;
template class VersionedCommitCompileContext<5>;
template class VersionedCommitCompileContext<6>;
template class VersionedCommitCompileContext<7>;
template class VersionedCommitCompileContext<8>;
template class VersionedCommitCompileContext<9>;
template class VersionedCommitCompileContext<10>;
template class VersionedCommitCompileContext<11>;
template class VersionedCommitCompileContext<12>;
template class VersionedCommitCompileContext<13>;
template class VersionedCommitCompileContext<14>;
template class VersionedCommitCompileContext<15>;
template class VersionedCommitCompileContext<16>;

}  // namespace kvl::data_science::shared
