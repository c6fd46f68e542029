// History pins of a long chain of commits: the cost of the pin of each new
// commit, early in the chain and late in it, as a commit compile pays it
// (one history entry appended to a context), beside the cost of computing
// the same pin afresh over the whole chain.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kvl/data_science/shared/commit_compile_context_state.hpp"
#include "kvl/data_science/shared/history.hpp"
#include "kvl/proto/codec.hpp"

namespace {

namespace ds = kvl::data_science;
using Clock = std::chrono::steady_clock;

// A configuration commit of realistic size: one added compute node.
::data_room::ConfigurationCommit make_commit(int i, const std::string& room_id) {
  ::data_room::ConfigurationCommit c;
  c.id = "commit-" + std::to_string(i);
  c.name = "Add computation " + std::to_string(i);
  c.data_room_id = room_id;
  c.data_room_history_pin = std::string(32, static_cast<char>(i));
  auto& add = c.modifications.emplace_back().modification.set_Add();
  auto& element = add.element.emplace();
  element.id = "node-" + std::to_string(i) + "_container";
  auto& node = element.element.set_ComputeNode();
  node.node_name = element.id;
  auto& branch = node.node.set_Branch();
  branch.config = std::string(600, 'x');
  for (int d = 0; d < 4; ++d) branch.dependencies.push_back("dep-" + std::to_string(d));
  branch.attestation_specification_id = "python-spec";
  return c;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main() {
  constexpr int kChain = 10000;
  constexpr int kWindow = 100;
  const std::string room_id(32, '\x5a');

  std::vector<::data_room::ConfigurationCommit> commits;
  commits.reserve(kChain);
  for (int i = 0; i < kChain; ++i) commits.push_back(make_commit(i, room_id));

  {  // warm up the allocator on a chain of other commits that is thrown away
    ds::shared::CommitCompileContextState<16> warm_up;
    for (int i = 0; i < 1000; ++i) warm_up.history.push(room_id, {}, make_commit(-i, room_id), {});
  }

  // Each commit is handed over as a commit compile hands over the commit it
  // has just built.
  std::vector<::data_room::ConfigurationCommit> handed_over = commits;
  ds::shared::CommitCompileContextState<16> context;
  std::vector<double> per_commit(kChain);
  for (int i = 0; i < kChain; ++i) {
    auto start = Clock::now();
    context.history.push(room_id, {}, std::move(handed_over[i]), {});
    per_commit[i] = micros(Clock::now() - start);
  }
  // Median of the 100 commits that end at `end`: robust against the odd
  // reallocation of the history's vectors and maps.
  auto window_median = [&](int end) {
    std::vector<double> window(per_commit.begin() + (end - kWindow), per_commit.begin() + end);
    std::nth_element(window.begin(), window.begin() + kWindow / 2, window.end());
    return window[kWindow / 2];
  };

  // The same pins computed afresh over the whole chain, sampled.
  auto fresh = [&](int length, int samples) {
    auto start = Clock::now();
    std::string pin;
    for (int s = 0; s < samples; ++s) {
      pin = ds::shared::generate_history_pin(room_id, std::span(commits.data(), length));
    }
    if (pin != context.history.entries()[length - 1]->metadata.history_pin) std::printf("MISMATCH at %d\n", length);
    return micros(Clock::now() - start) / samples;
  };

  std::printf("history pins of a chain of %d commits (%zu-byte commits)\n", kChain,
              kvl::proto::encode(commits[0]).size());
  std::printf("%-44s %14s %14s\n", "", "at 100", "at 10000");
  std::printf("%-44s %11.2f us %11.2f us\n", "per commit, running state (median of 100)", window_median(kWindow),
              window_median(kChain));
  std::printf("%-44s %11.2f us %11.2f us\n", "per commit, computed afresh over the chain", fresh(kWindow, 200),
              fresh(kChain, 5));
  return 0;
}
