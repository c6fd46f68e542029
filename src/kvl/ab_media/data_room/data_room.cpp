#include "kvl/ab_media/data_room/data_room.hpp"

#include "kvl/media/family.hpp"

namespace kvl::ab_media::data_room {

namespace {

// The version table of versions.hpp, for the operations every family with
// a versioned compute shares.
struct Family {
  using Vud = AbMediaVud;
  using Compute = AbMediaCompute;
  using Create = CreateAbMediaVud;
  template <std::size_t N>
  using Version = Traits<N>;
  // The media insights text, which audience builder rooms have kept.
  static constexpr const char* kUnknownCompute = "Unknown media insights computation definition";
};
using Operations = media::StoredRoomOperations<Family>;

}  // namespace

AbMediaVud read_vud(std::string_view text) { return Operations::read(text); }
AbMediaVud read_vud_bytes(std::string_view bytes) { return Operations::read_bytes(bytes); }
std::string write_vud(const AbMediaVud& vud) { return Operations::write(vud); }

AbMediaVud create(CreateAbMediaVud payload) { return Operations::create(std::move(payload)); }
std::string create_serialized(std::string_view input) { return Operations::create_serialized(input); }

::data_room::DataRoom compile(const AbMediaVud& vud) { return Operations::compile(vud); }
std::string compile_serialized(std::string_view input) { return Operations::compile_serialized(input); }

std::vector<std::string> get_features_serialized(std::string_view input) {
  return Operations::features_serialized(input);
}
std::string get_requirements_serialized(std::string_view input) { return Operations::requirements_serialized(input); }

AbMediaVud convert_any_to_latest(AbMediaVud vud) { return Operations::convert_any_to_latest(std::move(vud)); }

}  // namespace kvl::ab_media::data_room

// The JSON reading and writing steps of the records declared in vud.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::ab_media::data_room::AbMediaCompute);
KVL_JSON_STEPS_HERE(kvl::ab_media::data_room::AbMediaComputeOrUnknown);
KVL_JSON_STEPS_HERE(kvl::ab_media::data_room::AbMediaVudInner);
KVL_JSON_STEPS_HERE(kvl::ab_media::data_room::AbMediaVud);
