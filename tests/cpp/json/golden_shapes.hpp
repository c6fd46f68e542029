// The shapes of the golden JSON corpus, declared with the toolkit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/json/json.hpp"

namespace golden {

using kvl::json::Value;

enum class Kind { String, Integer, Float, Email, DateIso8601, PhoneNumberE164, HashSha256Hex };
constexpr auto kvl_json(kvl::json::type_tag<Kind>) {
  using namespace kvl::json;
  return unit_enum<Kind>("Kind", unit_value("STRING", Kind::String, "String"),
                         unit_value("INTEGER", Kind::Integer, "Integer"), unit_value("FLOAT", Kind::Float, "Float"),
                         unit_value("EMAIL", Kind::Email, "Email"),
                         unit_value("DATE_ISO8601", Kind::DateIso8601, "DateIso8601"),
                         unit_value("PHONE_NUMBER_E164", Kind::PhoneNumberE164, "PhoneNumberE164"),
                         unit_value("HASH_SHA256_HEX", Kind::HashSha256Hex, "HashSha256Hex"));
}

struct Inner {
  uint8_t a = 0;
  std::vector<uint32_t> b;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Inner>("Inner", field("a", &Inner::a), field("b", &Inner::b));
  }
};

struct Rec {
  std::string id;
  uint32_t count = 0;
  uint64_t big_count = 0;
  int64_t delta = 0;
  uint8_t small = 0;
  int32_t offset = 0;
  float ratio = 0;
  double precise = 0;
  bool flag = false;
  std::optional<std::string> maybe_name;
  std::optional<uint32_t> maybe_size;
  bool extra = false;
  bool enabled = true;
  std::vector<std::string> tags;
  Inner inner;
  std::optional<Inner> opt_inner;
  Kind kind = Kind::String;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Rec>("Rec", field("id", &Rec::id), field("count", &Rec::count), field("bigCount", &Rec::big_count),
                       field("delta", &Rec::delta), field("small", &Rec::small), field("offset", &Rec::offset),
                       field("ratio", &Rec::ratio), field("precise", &Rec::precise), field("flag", &Rec::flag),
                       field("maybeName", &Rec::maybe_name),
                       field("maybeSize", &Rec::maybe_size, omit_if_absent),
                       field("extra", &Rec::extra, defaulted), field("enabled", &Rec::enabled, defaulted),
                       field("tags", &Rec::tags), field("inner", &Rec::inner), field("optInner", &Rec::opt_inner),
                       field("kind", &Rec::kind));
  }
};

struct Pair {
  uint32_t a = 0;
  std::string b;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Pair>("Pair", field("a", &Pair::a), field("b", &Pair::b));
  }
};

struct Single {
  bool only = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Single>("Single", field("only", &Single::only));
  }
};

struct Empty {
  static constexpr auto kvl_json() { return kvl::json::record<Empty>("Empty"); }
};

struct EnvelopeV2 {
  uint32_t x = 0;
  std::optional<std::string> y;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<EnvelopeV2>("V2", field("x", &EnvelopeV2::x), field("y", &EnvelopeV2::y));
  }
};

struct EnvelopeV4 {
  uint32_t n = 0;
  std::string s;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<EnvelopeV4>("V4", field("0", &EnvelopeV4::n), field("1", &EnvelopeV4::s));
  }
};

struct EnvelopeV5 {
  static constexpr auto kvl_json() { return kvl::json::record<EnvelopeV5>("V5"); }
};

struct Envelope : std::variant<Rec, EnvelopeV2, std::monostate, EnvelopeV4, EnvelopeV5, Kind> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<Envelope>("Envelope", newtype_variant("v1", "V1"), struct_variant("v2", "V2"),
                                       unit_variant("v3", "V3"), tuple_variant("v4", "V4"),
                                       tuple_variant("v5", "V5"), newtype_variant("v6", "V6"));
  }
};

struct Alpha {
  uint32_t x = 0;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Alpha>("Alpha", field("x", &Alpha::x));
  }
};

struct Beta {
  std::optional<std::string> y;
  std::vector<uint8_t> z;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Beta>("Beta", field("y", &Beta::y), field("z", &Beta::z));
  }
};

struct Tagged : std::variant<Alpha, Beta, std::monostate> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return internally_tagged<Tagged>("Tagged", "kind", struct_variant("alpha", "Alpha"),
                                     struct_variant("beta", "Beta"), unit_variant("gamma", "Gamma"));
  }
};

struct HolderPair {
  Pair pair;
  Kind k = Kind::String;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<HolderPair>("Pair", field("pair", &HolderPair::pair), field("k", &HolderPair::k));
  }
};

struct Holder : std::variant<Rec, HolderPair> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return internally_tagged<Holder>("Holder", "type", newtype_variant("rec", "Rec"), struct_variant("pair", "Pair"));
  }
};

struct Adjacent : std::variant<std::monostate, std::monostate, std::string> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return adjacently_tagged<Adjacent>("Adjacent", "type", "value", unit_variant("SUPPORTED", "Supported"),
                                       unit_variant("DATASET", "Dataset"), newtype_variant("PROPERTY", "Property"));
  }
};

struct Loose : std::variant<Rec, uint32_t, std::string> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return untagged<Loose>("Loose", newtype_variant("", "Rec"), newtype_variant("", "Number"),
                           newtype_variant("", "Text"));
  }
};

struct Detail : std::variant<Adjacent, kvl::json::Ignored> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return untagged<Detail>("Detail", newtype_variant("", "Known"), newtype_variant("", "Unknown"));
  }
};

struct Stored : std::variant<Envelope, kvl::json::Ignored> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return untagged<Stored>("Stored", newtype_variant("", "Known"), newtype_variant("", "Unknown"));
  }
};

struct Batch {
  std::vector<Tagged> items;
  std::optional<Holder> holder;
  std::optional<Adjacent> adj;
  std::optional<Loose> loose;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Batch>("Batch", field("items", &Batch::items), field("holder", &Batch::holder),
                         field("adj", &Batch::adj), field("loose", &Batch::loose));
  }
};

using Dict = std::map<std::string, uint32_t>;

}  // namespace golden
