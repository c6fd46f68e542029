#include "kvl/ab_media/audience/payloads.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace kvl::ab_media::audience {
namespace {

// The audiences of the ids, sorted by id, without changeable data.
std::vector<Audience> payload_list(const Graph& graph, const std::vector<std::string_view>& ids) {
  std::vector<Audience> out;
  out.reserve(ids.size());
  for (std::string_view id : ids) {
    const Audience* a = graph.find(id);
    if (a == nullptr) throw DependencyError("Audience with id '" + std::string(id) + "' not found");
    out.push_back(a->without_mutable_fields());
  }
  std::sort(out.begin(), out.end(), [](const Audience& x, const Audience& y) { return x.id() < y.id(); });
  return out;
}

// The ids of the target's dependencies with the target in front.
std::vector<std::string_view> closure(const Graph& graph, std::string_view target, const IdSet& stop) {
  std::vector<std::string_view> ids{target};
  auto deps = graph.dependencies(target, stop);
  ids.insert(ids.end(), deps.begin(), deps.end());
  return ids;
}

}  // namespace

ParameterPayloads get_parameter_payloads(std::string_view target_ref, const std::vector<Audience>& audiences) {
  Graph graph(audiences);
  auto whole = closure(graph, target_ref, {});
  const LookalikeAudience* lookalike = nullptr;
  for (std::string_view id : whole) {
    const Audience* a = graph.find(id);
    if (a == nullptr) throw DependencyError("Audience with id '" + std::string(id) + "' not found");
    if ((lookalike = std::get_if<LookalikeAudience>(a)) != nullptr) break;
  }
  ParameterPayloads out;
  if (lookalike == nullptr) {
    out.generate = {std::string(target_ref), payload_list(graph, whole)};
    return out;
  }
  std::string_view seed = lookalike->source_ref;
  auto seed_ids = closure(graph, seed, {});
  // The target, the lookalike audience and what the target reaches around it.
  auto rest = closure(graph, target_ref, IdSet{std::string_view(lookalike->id)});
  if (std::find(rest.begin(), rest.end(), std::string_view(lookalike->id)) == rest.end()) {
    rest.push_back(lookalike->id);
  }
  out.generate = {std::string(seed), payload_list(graph, seed_ids)};
  out.lal = RequestedAudiencePayload{std::string(target_ref), payload_list(graph, rest)};
  return out;
}

}  // namespace kvl::ab_media::audience

// The JSON reading and writing steps of the records declared in payloads.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::RequestedAudiencePayload);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::ParameterPayloads);
