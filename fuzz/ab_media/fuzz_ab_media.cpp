// Feeds arbitrary bytes to the audience builder front end: as a request with
// credentials, as a request with a driver answer, as a stored room and as an
// audience list walked from its first audience. Every input must either work
// or fail with the operation's own error, never crash or hang.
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

namespace {

using kvl::ab_media::audience::Audience;

// The input split at its first NUL: text, then bytes.
std::pair<std::string_view, std::string_view> split(std::string_view data) {
  auto cut = data.find('\0');
  if (cut == std::string_view::npos) return {data, {}};
  return {data.substr(0, cut), data.substr(cut + 1)};
}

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
  auto [text, binary] = split(data);
  try {
    switch (bytes[0] % 4) {
      case 0: kvl::ab_media::request::compile_serialized(text, binary); break;
      case 1: kvl::ab_media::response::decompile_serialized(text, binary); break;
      case 2: {
        using kvl::ab_media::data_room::FrontEnd;
        auto vud = FrontEnd::read(text);
        FrontEnd::write(FrontEnd::convert_any_to_latest(std::move(vud)));
        break;
      }
      default: audiences(text); break;
    }
  } catch (const kvl::error::CompileError&) {
  }
  return 0;
}
