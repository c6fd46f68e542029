// Reads arbitrary bytes as a generic value and as a few declared records;
// every input must either read or fail with a JSON error, never crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/json/json.hpp"
#include "fuzz_common.hpp"

namespace {

enum class Color { Red, Green };
constexpr auto kvl_json(kvl::json::type_tag<Color>) {
  using namespace kvl::json;
  return unit_enum<Color>("Color", unit_value("RED", Color::Red, "Red"), unit_value("GREEN", Color::Green, "Green"));
}

struct Leaf {
  uint8_t a = 0;
  std::vector<int64_t> b;
  std::optional<float> c;
  bool d = true;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Leaf>("Leaf", field("a", &Leaf::a), field("b", &Leaf::b), field("c", &Leaf::c, omit_if_absent),
                        field("d", &Leaf::d, defaulted));
  }
};

struct Shape : std::variant<Leaf, std::monostate, std::string> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return internally_tagged<Shape>("Shape", "kind", newtype_variant("leaf", "Leaf"), unit_variant("none", "None"),
                                    newtype_variant("text", "Text"));
  }
};

struct Any : std::variant<Leaf, uint32_t, kvl::json::Ignored> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return untagged<Any>("Any", newtype_variant("", "Leaf"), newtype_variant("", "Number"),
                         newtype_variant("", "Other"));
  }
};

struct Side : std::variant<std::monostate, Leaf> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return adjacently_tagged<Side>("Side", "t", "c", unit_variant("U", "U"), newtype_variant("L", "L"));
  }
};

struct Top {
  std::vector<Shape> shapes;
  std::optional<Any> any;
  std::map<std::string, Side> sides;
  Color color = Color::Red;
  kvl::json::Value raw;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Top>("Top", field("shapes", &Top::shapes), field("any", &Top::any),
                       field("sides", &Top::sides, defaulted), field("color", &Top::color, defaulted),
                       field("raw", &Top::raw, defaulted));
  }
};

template <class T>
void attempt(std::string_view input) {
  try {
    T value = kvl::json::from_bytes<T>(input);
    std::string text = kvl::json::to_string(value);
    // What was written reads back.
    (void)kvl::json::from_text<T>(text);
  } catch (const kvl::json::Error& e) {
    (void)e.debug();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    kvl::json::Value v = kvl::json::parse_value_bytes(input);
    (void)kvl::json::from_value<Top>(v);
  } catch (const kvl::json::Error&) {
  }
  attempt<kvl::json::Value>(input);
  attempt<Top>(input);
  attempt<Shape>(input);
  return 0;
}
