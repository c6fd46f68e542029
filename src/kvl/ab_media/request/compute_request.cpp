#include "kvl/ab_media/request/compute_request.hpp"

#include <string>

#include "kvl/codec/hex.hpp"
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

std::string decode_hex_id(std::string_view text) {
  try {
    return codec::hex_decode(text);
  } catch (const codec::HexError& e) {
    throw error::CompileError(e);
  }
}

gcg::ExecuteComputeRequest mk_compute_request(std::string_view compute_node_id, std::string_view data_room_id_hex,
                                              std::string_view scope_id_hex,
                                              const audience::RequestedAudiencePayload* generate,
                                              const audience::RequestedAudiencePayload* lal) {
  gcg::ExecuteComputeRequest out;
  if (generate != nullptr) out.parameters.emplace(kGenerateAudienceFile, write_payload(*generate));
  if (lal != nullptr) out.parameters.emplace(kLalAudienceFile, write_payload(*lal));
  out.data_room_id = decode_hex_id(data_room_id_hex);
  out.compute_node_ids.emplace_back(compute_node_id);
  out.is_dry_run = false;
  out.scope = decode_hex_id(scope_id_hex);
  return out;
}

}  // namespace kvl::ab_media::request
