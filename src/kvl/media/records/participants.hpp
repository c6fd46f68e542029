// The room's id and name and its participants by role: the first eight keys
// of every media room's compute record and creation payload and of the flat
// lookalike rooms, in this order. Those records derive from it.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "kvl/json/json.hpp"

namespace kvl::media::records {

struct RoomParticipants {
  std::string id;
  std::string name;
  std::string mainPublisherEmail;
  std::string mainAdvertiserEmail;
  std::vector<std::string> publisherEmails;
  std::vector<std::string> advertiserEmails;
  std::vector<std::string> observerEmails;
  std::vector<std::string> agencyEmails;

  friend bool operator==(const RoomParticipants&, const RoomParticipants&) = default;

  // The eight keys, as the first fields of the record R that derives from it.
  template <class R>
  static constexpr auto fields() {
    using namespace kvl::json;
    return std::tuple(field("id", &R::id), field("name", &R::name),
                      field("mainPublisherEmail", &R::mainPublisherEmail),
                      field("mainAdvertiserEmail", &R::mainAdvertiserEmail),
                      field("publisherEmails", &R::publisherEmails), field("advertiserEmails", &R::advertiserEmails),
                      field("observerEmails", &R::observerEmails), field("agencyEmails", &R::agencyEmails));
  }
};

}  // namespace kvl::media::records
