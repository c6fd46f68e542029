#include "kvl/ab_media/audience/audience.hpp"

namespace kvl::ab_media::audience {

const std::string& Audience::id() const {
  return std::visit([](const auto& a) -> const std::string& { return a.id; }, static_cast<const variant&>(*this));
}

const std::string* Audience::own_source() const {
  if (const auto* l = std::get_if<LookalikeAudience>(this)) return &l->source_ref;
  if (const auto* r = std::get_if<RuleBasedAudience>(this)) return &r->source_ref;
  return nullptr;
}

std::vector<std::string_view> Audience::prerequisites() const {
  std::vector<std::string_view> out;
  if (const auto* l = std::get_if<LookalikeAudience>(this)) {
    out.emplace_back(l->source_ref);
  } else if (const auto* r = std::get_if<RuleBasedAudience>(this)) {
    out.reserve(1 + (r->combine ? r->combine->size() : 0));
    out.emplace_back(r->source_ref);
    if (r->combine) {
      for (const auto& c : *r->combine) out.emplace_back(c.source_ref);
    }
  }
  return out;
}

Audience Audience::without_mutable_fields() const {
  Audience copy = *this;
  std::visit([](auto& a) { a.mutable_data.reset(); }, static_cast<variant&>(copy));
  return copy;
}

std::vector<Audience> strip_mutable_entries_from_audiences(std::vector<Audience> audiences) {
  for (auto& a : audiences) std::visit([](auto& x) { x.mutable_data.reset(); }, static_cast<Audience::variant&>(a));
  return audiences;
}

}  // namespace kvl::ab_media::audience

// The JSON reading and writing steps of the records declared in audience.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::FilterOperator);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::BooleanOp);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::CombineOperator);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::AudienceFilter);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::AudienceFilters);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::AudienceCombinator);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::Status);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::MutableAudienceData);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::AdvertiserAudience);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::LookalikeAudience);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::RuleBasedAudience);
KVL_JSON_STEPS_HERE(kvl::ab_media::audience::Audience);
