#include "kvl/validation/element_index.hpp"

namespace kvl::validation {

void ElementIndex::catch_up(const std::vector<data_room::ConfigurationElement>& elements) {
  const bool same_prefix = list_ == &elements && indexed_ <= elements.size() &&
                           (indexed_ == 0 || elements[indexed_ - 1].id == last_id_);
  if (!same_prefix) {
    ids_.clear();
    indexed_ = 0;
    list_ = &elements;
  }
  for (; indexed_ < elements.size(); ++indexed_) ids_.insert(elements[indexed_].id);
  if (indexed_ > 0) last_id_ = elements[indexed_ - 1].id;
}

bool ElementIndex::contains(const std::vector<data_room::ConfigurationElement>& elements, std::string_view id) {
  catch_up(elements);
  return ids_.find(id) != ids_.end();
}

}  // namespace kvl::validation
