#include "kvl/ab_media/request/compute_request.hpp"

#include <map>
#include <string>

#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"

namespace kvl::ab_media::request {
namespace {

std::string write_payload(const audience::RequestedAudiencePayload& payload) {
  try {
    return kvl::json::to_string(payload);
  } catch (const kvl::json::Error& e) {
    throw error::CompileError(e);
  }
}

}  // namespace

media::requests::DriverRequest mk_compute_request(std::string_view compute_node_id, std::string_view data_room_id_hex,
                                                 std::string_view scope_id_hex,
                                                 const audience::RequestedAudiencePayload* generate,
                                                 const audience::RequestedAudiencePayload* lal) {
  std::map<std::string, std::string> parameters;
  if (generate != nullptr) parameters.emplace(kGenerateAudienceFile, write_payload(*generate));
  if (lal != nullptr) parameters.emplace(kLalAudienceFile, write_payload(*lal));
  return media::requests::execute_compute(data_room_id_hex, std::string(compute_node_id), scope_id_hex,
                                         std::move(parameters));
}

}  // namespace kvl::ab_media::request
