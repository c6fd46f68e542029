// The commit compile context: the state of a data science room between two
// commit compiles, one variant per room version.
//
// This header is kept light on purpose: holders of a context (the Python
// binding keeps one per PyCommitCompileContext and copies it on every read
// and use) need only this. Code that looks inside a context includes
// "kvl/data_science/shared/commit_compile_context_state.hpp".
#pragma once

#include <memory>
#include <variant>

namespace kvl::data_science::shared {

// The fields of the context of version N; defined in
// commit_compile_context_state.hpp.
template <unsigned N>
struct CommitCompileContextState;

// The context of one version: a plain value. A copy behaves as a deep copy:
// no change made through one context is ever seen through another.
//
// Copying costs O(1) whatever the room's size: the state is held behind a
// shared pointer, and copies share it until one of them is changed. The
// mutable state() first makes the state this context's own when any other
// context still shares it (copy on write); the const state() never copies.
// Within the state, the history entries and the node and enclave
// specification maps are shared in turn, so making the state one's own
// copies the participant list and pointers only; a commit then copies a
// map only when it adds to it, and the node map holds its nodes behind
// shared pointers to immutable values, so that copy takes pointers only.
//
// A reference returned by the mutable state() is for changes until the
// context is next copied; after that, call state() again.
template <unsigned N>
class VersionedCommitCompileContext {
 public:
  static constexpr unsigned version = N;

  VersionedCommitCompileContext();
  explicit VersionedCommitCompileContext(CommitCompileContextState<N> state);
  VersionedCommitCompileContext(const VersionedCommitCompileContext& other);
  VersionedCommitCompileContext(VersionedCommitCompileContext&& other) noexcept;
  VersionedCommitCompileContext& operator=(const VersionedCommitCompileContext& other);
  VersionedCommitCompileContext& operator=(VersionedCommitCompileContext&& other) noexcept;
  ~VersionedCommitCompileContext();

  CommitCompileContextState<N>& state();
  const CommitCompileContextState<N>& state() const;

 private:
  std::shared_ptr<CommitCompileContextState<N>> state_;
};

extern template class VersionedCommitCompileContext<4>;
extern template class VersionedCommitCompileContext<5>;
extern template class VersionedCommitCompileContext<6>;
extern template class VersionedCommitCompileContext<7>;
extern template class VersionedCommitCompileContext<8>;
extern template class VersionedCommitCompileContext<9>;
extern template class VersionedCommitCompileContext<10>;
extern template class VersionedCommitCompileContext<11>;
extern template class VersionedCommitCompileContext<12>;
extern template class VersionedCommitCompileContext<13>;
extern template class VersionedCommitCompileContext<14>;
extern template class VersionedCommitCompileContext<15>;
extern template class VersionedCommitCompileContext<16>;

}  // namespace kvl::data_science::shared

#define KVL_DS_CONTEXT_NAME(N)                                                                       \
  namespace kvl::data_science::v##N::shared {                                                      \
  using CommitCompileContextV##N = ::kvl::data_science::shared::VersionedCommitCompileContext<N>;  \
  }
KVL_DS_CONTEXT_NAME(4)
KVL_DS_CONTEXT_NAME(5)
KVL_DS_CONTEXT_NAME(6)
KVL_DS_CONTEXT_NAME(7)
KVL_DS_CONTEXT_NAME(8)
KVL_DS_CONTEXT_NAME(9)
KVL_DS_CONTEXT_NAME(10)
KVL_DS_CONTEXT_NAME(11)
KVL_DS_CONTEXT_NAME(12)
KVL_DS_CONTEXT_NAME(13)
KVL_DS_CONTEXT_NAME(14)
KVL_DS_CONTEXT_NAME(15)
KVL_DS_CONTEXT_NAME(16)
#undef KVL_DS_CONTEXT_NAME

namespace kvl::data_science::shared {

// Alternative i is the context of version 4 + i.
using CommitCompileContext =
    std::variant<v4::shared::CommitCompileContextV4, v5::shared::CommitCompileContextV5,
                 v6::shared::CommitCompileContextV6, v7::shared::CommitCompileContextV7,
                 v8::shared::CommitCompileContextV8, v9::shared::CommitCompileContextV9,
                 v10::shared::CommitCompileContextV10, v11::shared::CommitCompileContextV11,
                 v12::shared::CommitCompileContextV12, v13::shared::CommitCompileContextV13,
                 v14::shared::CommitCompileContextV14, v15::shared::CommitCompileContextV15,
                 v16::shared::CommitCompileContextV16>;

// The room version whose context the value holds (4 to 16).
inline unsigned context_version(const CommitCompileContext& context) {
  return static_cast<unsigned>(context.index()) + 4;
}

}  // namespace kvl::data_science::shared
