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

#include "kvl/data_science/version_range.hpp"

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

}  // namespace kvl::data_science::shared

namespace kvl::data_science::shared {

// Alternative i is the context of version 4 + i.
using CommitCompileContext = versioned::Alternatives<Versions, VersionedCommitCompileContext>;

// The room version whose context the value holds (4 to 16).
inline unsigned context_version(const CommitCompileContext& context) {
  return static_cast<unsigned>(context.index()) + Versions::first;
}

}  // namespace kvl::data_science::shared
