// The tables of computations of the lookalike versions (traits.hpp): compute
// version 0's, which the flat room "v2" shares and "v0" and "v1" vary, and
// that of compute versions 1 to 3.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "kvl/lookalike_media/engine/traits.hpp"

namespace kvl::lookalike_media::engine {

// Compute version 0: the views, the audience sizes and the modelled
// insights among them, and no training-data node of its own.
inline constexpr Computation kComputationsV0[] = {
    {"compute_relevant_users", {"ingest_embeddings", "ingest_segments"}, true, false},
    {"overlap_basic", {"ingest_matching", "ingest_audiences", "compute_relevant_users"}, true, false},
    {"consentless_overlap_insights",
     {"compute_relevant_users", "ingest_audiences", "ingest_matching", "ingest_demographics", "ingest_segments"},
     true, false},
    {"score_users",
     {"ingest_demographics", "ingest_segments", "ingest_embeddings", "compute_relevant_users", "ingest_matching",
      "overlap_basic"},
     true, true},
    {"create_activated_audiences", {"activated_audiences.json", "score_users"}, true, true},
    {"get_lookalike_audience", {"activated_audiences.json", "requested_audience.json", "create_activated_audiences"},
     true, true},
    {"modelled_audience_insights",
     {"create_activated_audiences", "ingest_segments", "ingest_demographics", "compute_relevant_users"}, true, false},
    {"modelled_audience_insights_view", {"modelled_audience_insights", "activated_audiences.json"}, false, true},
    {"view_activated_audiences", {"activated_audiences.json"}, false, true},
    {"view_published_activated_audiences", {"activated_audiences.json"}, false, true},
    {"compute_audience_sizes", {"score_users"}, true, true},
};

// Compute version 1 on: the training data are prepared by a node of their
// own, which "score_users" reads.
inline constexpr Computation kComputations[] = {
    kComputationsV0[0],
    kComputationsV0[1],
    kComputationsV0[2],
    {"prepare_training_data",
     {"ingest_demographics", "ingest_segments", "ingest_embeddings", "compute_relevant_users", "ingest_matching",
      "overlap_basic"},
     true, false},
    {"score_users", {"prepare_training_data"}, true, true},
    kComputationsV0[4],
    kComputationsV0[5],
    kComputationsV0[6],
    kComputationsV0[7],
    kComputationsV0[8],
    kComputationsV0[9],
    kComputationsV0[10],
};

// `base` with each row of `replacements` in place of the row of its name.
template <std::size_t N, std::size_t M>
constexpr std::array<Computation, N> with_rows(const Computation (&base)[N], const Computation (&replacements)[M]) {
  std::array<Computation, N> rows{};
  for (std::size_t i = 0; i < N; ++i) {
    rows[i] = base[i];
    for (const Computation& replacement : replacements)
      if (std::string_view(replacement.name) == base[i].name) rows[i] = replacement;
  }
  return rows;
}

}  // namespace kvl::lookalike_media::engine
