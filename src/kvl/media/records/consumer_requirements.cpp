#include "kvl/media/records/consumer_requirements.hpp"

namespace kvl::media::records {

const std::vector<RequirementOp>* RequirementOp::children() const noexcept {
  switch (kind()) {
    case Or: return &std::get<Or>(*this);
    case And: return &std::get<And>(*this);
    case ExclusiveOr: return &std::get<ExclusiveOr>(*this);
    case Has: break;
  }
  return nullptr;
}

bool RequirementOp::does_match(std::span<const feature::RequirementFlag* const> offered) const {
  switch (kind()) {
    case Or:
      for (const auto& child : std::get<Or>(*this)) {
        if (child.does_match(offered)) return true;
      }
      return false;
    case And:
      for (const auto& child : std::get<And>(*this)) {
        if (!child.does_match(offered)) return false;
      }
      return true;
    case ExclusiveOr: {
      std::size_t count = 0;
      for (const auto& child : std::get<ExclusiveOr>(*this)) {
        if (child.does_match(offered)) ++count;
      }
      return count == 1;
    }
    case Has: {
      const auto& flag = std::get<Has>(*this);
      if (offered.empty() || flag.details.known() == nullptr) return false;
      for (const feature::RequirementFlag* candidate : offered) {
        if (flag.matches(*candidate)) return true;
      }
      return false;
    }
  }
  return false;
}

namespace {

// The branches of the room that can name a flag the data lab requires: each
// optional flag, and each top-level branch of the required tree. A branch
// names a flag when it holds for that flag alone.
bool names_flag(const ConsumerRequirements& consumes, const feature::RequirementFlag& flag) {
  const feature::RequirementFlag* alone[] = {&flag};
  for (const auto& optional : consumes.optional) {
    if (optional.matches(flag)) return true;  // what a "has" of it gives for the flag alone
  }
  if (!consumes.required) return false;
  if (const auto* branches = consumes.required->children()) {
    for (const auto& branch : *branches) {
      if (branch.does_match(alone)) return true;
    }
    return false;
  }
  return consumes.required->does_match(alone);
}

}  // namespace

bool ConsumerRequirements::is_compatible_with(const feature::Requirements& provided) const {
  if (required) {
    std::vector<const feature::RequirementFlag*> offered;
    offered.reserve(provided.required.size() + provided.optional.size());
    for (const auto& flag : provided.required) offered.push_back(&flag);
    for (const auto& flag : provided.optional) offered.push_back(&flag);
    if (!required->does_match(offered)) return false;
  }
  for (const auto& flag : provided.required) {
    if (!names_flag(*this, flag)) return false;
  }
  return true;
}

}  // namespace kvl::media::records

// The JSON reading and writing steps of the records declared in consumer_requirements.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::media::records::RequirementOp);
KVL_JSON_STEPS_HERE(kvl::media::records::ConsumerRequirements);
