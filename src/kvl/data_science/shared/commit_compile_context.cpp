#include "kvl/data_science/shared/commit_compile_context.hpp"

#include <utility>

#include "kvl/data_science/shared/commit_compile_context_state.hpp"
#include "kvl/error/error.hpp"

namespace kvl::data_science::shared {

template <unsigned N>
VersionedCommitCompileContext<N>::VersionedCommitCompileContext()
    : state_(std::make_unique<CommitCompileContextState<N>>()) {}

template <unsigned N>
VersionedCommitCompileContext<N>::VersionedCommitCompileContext(CommitCompileContextState<N> state)
    : state_(std::make_unique<CommitCompileContextState<N>>(std::move(state))) {}

template <unsigned N>
VersionedCommitCompileContext<N>::VersionedCommitCompileContext(const VersionedCommitCompileContext& other)
    : state_(std::make_unique<CommitCompileContextState<N>>(other.state())) {}

template <unsigned N>
VersionedCommitCompileContext<N>::VersionedCommitCompileContext(VersionedCommitCompileContext&& other) noexcept =
    default;

template <unsigned N>
VersionedCommitCompileContext<N>& VersionedCommitCompileContext<N>::operator=(
    const VersionedCommitCompileContext& other) {
  if (this != &other) state_ = std::make_unique<CommitCompileContextState<N>>(other.state());
  return *this;
}

template <unsigned N>
VersionedCommitCompileContext<N>& VersionedCommitCompileContext<N>::operator=(
    VersionedCommitCompileContext&& other) noexcept = default;

template <unsigned N>
VersionedCommitCompileContext<N>::~VersionedCommitCompileContext() = default;

template <unsigned N>
CommitCompileContextState<N>& VersionedCommitCompileContext<N>::state() {
  if (!state_) throw error::Defect("commit compile context used after it was moved from");
  return *state_;
}

template <unsigned N>
const CommitCompileContextState<N>& VersionedCommitCompileContext<N>::state() const {
  if (!state_) throw error::Defect("commit compile context used after it was moved from");
  return *state_;
}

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
