// Feeds arbitrary bytes to the audience builder front end: as a request with
// credentials, as a request with a driver answer, as a stored room (read and
// upgraded, or compiled into a room that must decode) and as an audience list
// walked from its first audience. Every input must either work or fail with
// the operation's own error, never crash or hang. Seeded from the family's
// test inputs (seeds/, written by fuzz/make_seeds.py): rooms of every version.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/ab_media/audience/dependencies.hpp"
#include "kvl/ab_media/audience/payloads.hpp"
#include "kvl/ab_media/data_room/data_room.hpp"
#include "kvl/ab_media/request/compile.hpp"
#include "kvl/ab_media/response/response.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/proto/proto.hpp"
#include "kvl/proto/utf8.hpp"
#include "fuzz_common.hpp"

namespace {

using kvl::ab_media::audience::Audience;

void audiences(std::string_view text) {
  std::vector<Audience> list;
  try {
    auto value = kvl::json::parse_value(text);
    if (!value.is_array()) return;
    for (const auto& item : value.as_array()) list.push_back(kvl::json::from_value<Audience>(item));
  } catch (const kvl::json::Error&) {
    return;
  }
  if (list.empty()) return;
  const std::string target = list.front().id();
  try {
    kvl::ab_media::audience::get_audience_dependencies(target, list);
    kvl::ab_media::audience::does_audience_depend_on_lookalike_audience(target, list);
    kvl::json::to_string(kvl::ab_media::audience::get_parameter_payloads(target, list));
  } catch (const kvl::ab_media::audience::DependencyError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  auto [text, binary] = split_at_nul(data);
  // The entries take text, which callers hand over as UTF-8.
  if (!kvl::proto::valid_utf8(text)) return 0;
  using kvl::ab_media::data_room::FrontEnd;
  try {
    switch (bytes[0] % 5) {
      case 0: kvl::ab_media::request::compile_serialized(text, binary); break;
      case 1: kvl::ab_media::response::decompile_serialized(text, binary); break;
      case 2: {
        auto vud = FrontEnd::read(text);
        FrontEnd::write(FrontEnd::convert_any_to_latest(std::move(vud)));
        break;
      }
      case 3: audiences(text); break;
      default:
        kvl::proto::decode_length_delimited<data_room::DataRoom>(FrontEnd::compile_serialized(text).to_string());
        break;
    }
  } catch (const kvl::error::CompileError&) {
  }
  return 0;
}
