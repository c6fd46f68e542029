#include "kvl/media_insights/data_room/data_room.hpp"

#include "kvl/media/family.hpp"

namespace kvl::media_insights::data_room {

namespace {

// The version table of versions.hpp, for the operations every family with
// a versioned compute shares.
struct Family {
  using Vud = MediaInsightsVud;
  using Compute = MediaInsightsCompute;
  using Create = CreateMediaInsightsVud;
  template <std::size_t N>
  using Version = Traits<N>;
  static constexpr const char* kUnknownCompute = "Unknown media insights computation definition";
};
using Operations = media::StoredRoomOperations<Family>;

}  // namespace

MediaInsightsVud read_vud(std::string_view text) { return Operations::read(text); }
MediaInsightsVud read_vud_bytes(std::string_view bytes) { return Operations::read_bytes(bytes); }
std::string write_vud(const MediaInsightsVud& vud) { return Operations::write(vud); }

MediaInsightsVud create(CreateMediaInsightsVud payload) { return Operations::create(std::move(payload)); }
std::string create_serialized(std::string_view input) { return Operations::create_serialized(input); }

::data_room::DataRoom compile(const MediaInsightsVud& vud) { return Operations::compile(vud); }
std::string compile_serialized(std::string_view input) { return Operations::compile_serialized(input); }

std::vector<std::string> get_features_serialized(std::string_view input) {
  return Operations::features_serialized(input);
}
std::string get_requirements_serialized(std::string_view input) { return Operations::requirements_serialized(input); }

MediaInsightsVud convert_any_to_latest(MediaInsightsVud vud) { return Operations::convert_any_to_latest(std::move(vud)); }

}  // namespace kvl::media_insights::data_room

// The JSON reading and writing steps of the records declared in vud.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::media_insights::data_room::MediaInsightsCompute);
KVL_JSON_STEPS_HERE(kvl::media_insights::data_room::MediaInsightsComputeOrUnknown);
KVL_JSON_STEPS_HERE(kvl::media_insights::data_room::MediaInsightsVudInner);
KVL_JSON_STEPS_HERE(kvl::media_insights::data_room::MediaInsightsVud);
