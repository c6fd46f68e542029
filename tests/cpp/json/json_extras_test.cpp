// Behaviour the golden corpus does not reach: aliases, own conversions,
// member order of generic values, conversions to and from Value, hash maps.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kvl/json/json.hpp"

namespace extras {

using kvl::json::Value;

// Keeps a string; anything else reads as "unknown" (never fails) unless
// it is a number, which is refused by its own conversion.
struct Flag {
  std::string detail;
  static constexpr auto kvl_json() { return kvl::json::custom<Flag>(); }
  static Flag from_json(const Value& v) {
    if (v.is_number()) throw kvl::json::Error::data("flag must not be a number");
    return Flag{v.is_string() ? v.as_string() : "unknown"};
  }
  Value to_json() const { return Value(detail); }
};

struct Settings {
  uint32_t limit = 0;
  std::optional<Flag> flag;
  std::unordered_map<std::string, int32_t> weights;
  std::vector<std::string> notes;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Settings>("Settings", field("limit", &Settings::limit, alias("max") | alias("cap")),
                            field("flag", &Settings::flag, omit_if_absent),
                            field("weights", &Settings::weights, defaulted),
                            field("notes", &Settings::notes, defaulted | omit_if_empty));
  }
};

// 32-bit floats, required and optional.
struct Ratios {
  float x = 0;
  std::optional<float> y;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Ratios>("Ratios", field("x", &Ratios::x), field("y", &Ratios::y, omit_if_absent));
  }
};

// Keys whose written form `"key":` is shorter than, exactly or longer than
// sixteen bytes (the reader compares the expected key that way).
struct KeyLengths {
  uint32_t k = 0, twelve = 0, thirteen = 0, fourteen = 0;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<KeyLengths>("KeyLengths", field("k", &KeyLengths::k), field("twelve_chars", &KeyLengths::twelve),
                              field("thirteen_char", &KeyLengths::thirteen),
                              field("fourteen_chars", &KeyLengths::fourteen));
  }
};

// More than eight names, several sharing their first letters.
enum class Greek { Al, Alpha, Alps, Beta, Bet, Gamma, Delta, Epsilon, Eta, Zeta };
constexpr auto kvl_json(kvl::json::type_tag<Greek>) {
  using namespace kvl::json;
  return unit_enum<Greek>("Greek", unit_value("al", Greek::Al, "Al"), unit_value("alpha", Greek::Alpha, "Alpha"),
                          unit_value("alps", Greek::Alps, "Alps"), unit_value("beta", Greek::Beta, "Beta"),
                          unit_value("bet", Greek::Bet, "Bet"), unit_value("gamma", Greek::Gamma, "Gamma"),
                          unit_value("delta", Greek::Delta, "Delta"), unit_value("epsilon", Greek::Epsilon, "Epsilon"),
                          unit_value("eta", Greek::Eta, "Eta"), unit_value("zeta", Greek::Zeta, "Zeta"));
}

// Written with its members' keys and bodies in every length.
struct Written {
  std::string s;
  bool b = false;
  std::vector<std::string> v;
  std::optional<std::string> o;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Written>("Written", field("s", &Written::s), field("flag", &Written::b),
                           field("a_key_of_twenty_chars", &Written::v), field("o", &Written::o, omit_if_absent));
  }
};

// Keys whose written form `"key":` is around 32 bytes (compared in two
// blocks of sixteen) and longer.
struct KeysAround32 {
  uint32_t a = 0, b = 0, c = 0;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<KeysAround32>("KeysAround32", field("key_of_twenty_eight_chars_xy", &KeysAround32::a),
                                field("key_of_twenty_nine_characters", &KeysAround32::b),
                                field("key_of_thirty_characters_xyzw", &KeysAround32::c));
  }
};

// A record read through its field steps: a string, an optional string and
// a boolean.
struct Part {
  std::string name;
  std::optional<std::string> note;
  bool on = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Part>("Part", field("name", &Part::name), field("note", &Part::note), field("on", &Part::on));
  }
};

// An externally tagged enum holding a record, a unit and a long name.
struct PartKind : std::variant<Part, std::monostate, Part> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<PartKind>("PartKind", newtype_variant("part", "Part"), unit_variant("none", "None"),
                                       newtype_variant("a_variant_name_of_thirty_chars", "Long"));
  }
};

struct Assembly {
  PartKind kind;
  Part main;
  std::vector<Part> parts;
  std::vector<PartKind> kinds;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Assembly>("Assembly", field("kind", &Assembly::kind), field("main", &Assembly::main),
                            field("parts", &Assembly::parts), field("kinds", &Assembly::kinds, defaulted));
  }
};

// Keys and names that are written escaped, and members left out when
// absent or empty (before and after members that are always written).
struct Escaped {
  std::optional<uint32_t> lead;
  std::string text;
  std::vector<uint8_t> bytes;
  uint32_t n = 0;
  std::optional<std::string> tail;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Escaped>("Escaped", field("le\"ad", &Escaped::lead, omit_if_absent | defaulted),
                           field("te\\xt", &Escaped::text, omit_if_empty | defaulted),
                           field("by\ttes", &Escaped::bytes, omit_if_empty | defaulted), field("n\x01", &Escaped::n),
                           field("tail", &Escaped::tail, omit_if_empty | defaulted));
  }
};

struct EscapedKind : std::variant<std::monostate, Escaped, uint32_t> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<EscapedKind>("EscapedKind", unit_variant("u\"nit", "Unit"),
                                          newtype_variant("rec\n", "Rec"), newtype_variant("num", "Num"));
  }
};

}  // namespace extras

namespace {

using kvl::json::Error;
using kvl::json::Value;

struct Case {
  const char* what;
  std::function<std::string(const std::string&)> run;
  const char* input;
  const char* expected;  // the written output, or the error's display text
};

std::string settings(const std::string& in) { return kvl::json::to_string(kvl::json::from_text<extras::Settings>(in)); }
std::string value(const std::string& in) { return kvl::json::to_string(kvl::json::parse_value(in)); }
std::string via_value(const std::string& in) {
  Value v = kvl::json::to_value(kvl::json::from_text<extras::Settings>(in));
  return kvl::json::to_string(kvl::json::from_value<extras::Settings>(v));
}

std::string key_lengths(const std::string& in) {
  return kvl::json::to_string(kvl::json::from_text<extras::KeyLengths>(in));
}
std::string greek(const std::string& in) {
  return kvl::json::to_string(kvl::json::from_text<std::vector<extras::Greek>>(in));
}

std::string around32(const std::string& in) {
  return kvl::json::to_string(kvl::json::from_text<extras::KeysAround32>(in));
}
std::string assembly(const std::string& in) {
  return kvl::json::to_string(kvl::json::from_text<extras::Assembly>(in));
}

std::string run_case(const Case& c) {
  try {
    return c.run(c.input);
  } catch (const Error& e) {
    return e.display();
  }
}

// Keys in and out of declaration order, keys compared in two blocks of
// sixteen, records, optional strings, enums and lists read by their steps,
// and where each of those gives up.
TEST(JsonExtras, StepsOfRecordsAndEnums) {
  const Case cases[] = {
      {"keys of 31, 32 and 33 written bytes", around32, R"({"key_of_twenty_eight_chars_xy":1,"key_of_twenty_nine_characters":2,"key_of_thirty_characters_xyzw":3})", R"({"key_of_twenty_eight_chars_xy":1,"key_of_twenty_nine_characters":2,"key_of_thirty_characters_xyzw":3})"},
      {"keys around 32 bytes after comma and space", around32, R"({"key_of_twenty_eight_chars_xy": 1, "key_of_twenty_nine_characters": 2, "key_of_thirty_characters_xyzw": 3})", R"({"key_of_twenty_eight_chars_xy":1,"key_of_twenty_nine_characters":2,"key_of_thirty_characters_xyzw":3})"},
      {"32-byte key differing in its last byte", around32, R"({"key_of_twenty_eight_chars_xy":1,"key_of_twenty_nine_characterz":2,"key_of_thirty_characters_xyzw":3})", "missing field `key_of_twenty_nine_characters` at line 1 column 102"},
      {"32-byte key differing in its first half", around32, R"({"key_of_twenty_eight_chars_xy":1,"kez_of_twenty_nine_characters":2,"key_of_thirty_characters_xyzw":3})", "missing field `key_of_twenty_nine_characters` at line 1 column 102"},
      {"32-byte key cut short at the end", around32, R"({"key_of_twenty_eight_chars_xy":1,"key_of_twenty_nine_chara)", "EOF while parsing a string at line 1 column 59"},
      {"32-byte key at the very end", around32, R"({"key_of_twenty_eight_chars_xy":1,"key_of_twenty_nine_characters")", "EOF while parsing an object at line 1 column 65"},
      {"32-byte key ending the input with its colon", around32, R"({"key_of_twenty_eight_chars_xy":1,"key_of_twenty_nine_characters":)", "EOF while parsing a value at line 1 column 66"},
      {"32-byte key repeated", around32, R"({"key_of_twenty_nine_characters":1,"key_of_twenty_nine_characters":2})", "duplicate field `key_of_twenty_nine_characters` at line 1 column 66"},
      {"keys around 32 bytes in reverse order", around32, R"({"key_of_thirty_characters_xyzw":3,"key_of_twenty_nine_characters":2,"key_of_twenty_eight_chars_xy":1})", R"({"key_of_twenty_eight_chars_xy":1,"key_of_twenty_nine_characters":2,"key_of_thirty_characters_xyzw":3})"},
      {"nested records, enums and lists in order", assembly, R"({"kind":{"part":{"name":"a","note":null,"on":true}},"main":{"name":"b","note":"n","on":false},"parts":[{"name":"c","note":null,"on":true},{"name":"d","note":"e","on":false}],"kinds":["none",{"a_variant_name_of_thirty_chars":{"name":"f","note":null,"on":true}}]})", R"({"kind":{"part":{"name":"a","note":null,"on":true}},"main":{"name":"b","note":"n","on":false},"parts":[{"name":"c","note":null,"on":true},{"name":"d","note":"e","on":false}],"kinds":["none",{"a_variant_name_of_thirty_chars":{"name":"f","note":null,"on":true}}]})"},
      {"nested, with spaces as Python writes them", assembly, R"({"kind": {"part": {"name": "a", "note": null, "on": true}}, "main": {"name": "b", "note": "n", "on": false}, "parts": [{"name": "c", "note": null, "on": true}]})", R"({"kind":{"part":{"name":"a","note":null,"on":true}},"main":{"name":"b","note":"n","on":false},"parts":[{"name":"c","note":null,"on":true}],"kinds":[]})"},
      {"enum name after a space", assembly, R"({"kind":{ "part":{"name":"a","note":null,"on":true}},"main":{"name":"b","note":null,"on":true},"parts":[]})", R"({"kind":{"part":{"name":"a","note":null,"on":true}},"main":{"name":"b","note":null,"on":true},"parts":[],"kinds":[]})"},
      {"enum name with a space before its colon", assembly, R"({"kind":{"part" :{"name":"a","note":null,"on":true}},"main":{"name":"b","note":null,"on":true},"parts":[]})", R"({"kind":{"part":{"name":"a","note":null,"on":true}},"main":{"name":"b","note":null,"on":true},"parts":[],"kinds":[]})"},
      {"enum name without its colon", assembly, R"({"kind":{"part"{"name":"a"}}})", "expected `:` at line 1 column 16"},
      {"enum name cut short at the end", assembly, R"({"kind":{"par)", "EOF while parsing a string at line 1 column 13"},
      {"enum name at the very end", assembly, R"({"kind":{"part")", "EOF while parsing an object at line 1 column 15"},
      {"enum name that only starts like a variant", assembly, R"({"kind":{"parts":{}}})", "unknown variant `parts`, expected one of `part`, `none`, `a_variant_name_of_thirty_chars` at line 1 column 16"},
      {"unit variant given as an object", assembly, R"({"kind":{"none":null},"main":{"name":"b","note":null,"on":true},"parts":[]})", R"({"kind":"none","main":{"name":"b","note":null,"on":true},"parts":[],"kinds":[]})"},
      {"unit name for a newtype variant", assembly, R"({"kind":"part","main":{"name":"b","note":null,"on":true},"parts":[]})", "invalid type: unit variant, expected newtype variant at line 1 column 14"},
      {"enum with a second key", assembly, R"({"kind":{"none":null,"part":{}}})", "expected value at line 1 column 20"},
      {"all fields read, then an unknown key", assembly, R"({"kind":"none","main":{"name":"b","note":null,"on":true,"extra":[1]},"parts":[]})", R"({"kind":"none","main":{"name":"b","note":null,"on":true},"parts":[],"kinds":[]})"},
      {"all fields read, then a space before the brace", assembly, R"({"kind":"none","main":{"name":"b","note":null,"on":true },"parts":[] })", R"({"kind":"none","main":{"name":"b","note":null,"on":true},"parts":[],"kinds":[]})"},
      {"all fields read, then a repeated key", assembly, R"({"kind":"none","main":{"name":"b","note":null,"on":true,"name":"c"},"parts":[]})", "duplicate field `name` at line 1 column 62"},
      {"all fields read, then a trailing comma", assembly, R"({"kind":"none","main":{"name":"b","note":null,"on":true,},"parts":[]})", "trailing comma at line 1 column 57"},
      {"fields in order but the last missing", assembly, R"({"kind":"none","main":{"name":"b","note":null},"parts":[]})", "missing field `on` at line 1 column 46"},
      {"optional string given a number", assembly, R"({"kind":"none","main":{"name":"b","note":5,"on":true},"parts":[]})", "invalid type: integer `5`, expected a string at line 1 column 42"},
      {"string given null", assembly, R"({"kind":"none","main":{"name":null,"note":null,"on":true},"parts":[]})", "invalid type: null, expected a string at line 1 column 34"},
      {"string at the end of the input", assembly, R"({"kind":"none","main":{"name":"abc)", "EOF while parsing a string at line 1 column 34"},
      {"string of sixteen bytes then the end", assembly, R"({"kind":"none","main":{"name":"0123456789abcdef)", "EOF while parsing a string at line 1 column 47"},
      {"list element of the wrong kind", assembly, R"({"kind":"none","main":{"name":"b","note":null,"on":true},"parts":[{"name":"c","note":null,"on":true},7]})", "invalid type: integer `7`, expected struct Part at line 1 column 102"},
      {"record given as a list", assembly, R"({"kind":"none","main":["b",null,true],"parts":[["c","d",false]]})", R"({"kind":"none","main":{"name":"b","note":null,"on":true},"parts":[{"name":"c","note":"d","on":false}],"kinds":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_case(c), c.expected) << c.what;
}

TEST(JsonExtras, Table) {
  const Case cases[] = {
      {"keys around sixteen written bytes", key_lengths,
       R"({"k":1,"twelve_chars":2,"thirteen_char":3,"fourteen_chars":4})",
       R"({"k":1,"twelve_chars":2,"thirteen_char":3,"fourteen_chars":4})"},
      {"keys after comma and space", key_lengths,
       R"({"k": 1, "twelve_chars": 2, "thirteen_char": 3, "fourteen_chars": 4})",
       R"({"k":1,"twelve_chars":2,"thirteen_char":3,"fourteen_chars":4})"},
      {"keys after other whitespace", key_lengths,
       "{\n\"k\":1,\t\"twelve_chars\" :2,  \"thirteen_char\":3,\r\n\"fourteen_chars\":4}",
       R"({"k":1,"twelve_chars":2,"thirteen_char":3,"fourteen_chars":4})"},
      {"sixteen-byte key repeated", key_lengths, R"({"thirteen_char":1,"thirteen_char":2})",
       "duplicate field `thirteen_char` at line 1 column 34"},
      {"sixteen-byte key repeated before its colon's space", key_lengths, R"({"thirteen_char":1,"thirteen_char" :2})",
       "duplicate field `thirteen_char` at line 1 column 35"},
      {"expected key cut short at the end", key_lengths, R"({"k":1,"twelve_cha)", "EOF while parsing a string at line 1 column 18"},
      {"expected key without its colon", key_lengths, R"({"k":1,"twelve_chars"2})", "expected `:` at line 1 column 22"},
      {"missing after a short key", key_lengths, R"({"k":1})", "missing field `twelve_chars` at line 1 column 7"},
      {"long key cut short at the end", key_lengths, R"({"k":1,"twelve_chars":2,"thirteen_char":3,"fourteen_cha)",
       "EOF while parsing a string at line 1 column 55"},
      {"long key without its colon", key_lengths, R"({"k":1,"twelve_chars":2,"thirteen_char":3,"fourteen_chars" 4})",
       "expected `:` at line 1 column 60"},
      {"long key at the very end", key_lengths, R"({"k":1,"twelve_chars":2,"thirteen_char":3,"fourteen_chars")",
       "EOF while parsing an object at line 1 column 58"},
      {"long key repeated", key_lengths, R"({"fourteen_chars":1, "fourteen_chars":2})",
       "duplicate field `fourteen_chars` at line 1 column 37"},
      {"long key differing in its last byte", key_lengths,
       R"({"k":1,"twelve_chars":2,"thirteen_char":3,"fourteen_charz":4})",
       "missing field `fourteen_chars` at line 1 column 61"},
      {"names sharing first letters", greek, R"(["alps","al","alpha","bet","beta","zeta"])",
       R"(["alps","al","alpha","bet","beta","zeta"])"},
      {"name that only starts like others", greek, R"(["alp"])",
       "unknown variant `alp`, expected one of `al`, `alpha`, `alps`, `beta`, `bet`, `gamma`, `delta`, `epsilon`, "
       "`eta`, `zeta` at line 1 column 6"},
      {"name written with an escape", greek, R"(["\u0061lps"])", R"(["alps"])"},
      {"alias accepted", settings, R"({"max":3})", R"({"limit":3,"weights":{}})"},
      {"second alias accepted", settings, R"({"cap":4})", R"({"limit":4,"weights":{}})"},
      {"alias counts as the field", settings, R"({"limit":1,"cap":2})", "duplicate field `limit` at line 1 column 16"},
      {"own conversion keeps text", settings, R"({"limit":1,"flag":"on"})", R"({"limit":1,"flag":"on","weights":{}})"},
      {"own conversion is lenient", settings, R"({"limit":1,"flag":{"x":[1,2]}})",
       R"({"limit":1,"flag":"unknown","weights":{}})"},
      {"own conversion error positioned by the record", settings, R"({"flag":7,"limit":1})",
       "flag must not be a number at line 1 column 9"},
      {"own conversion still checks syntax", settings, R"({"flag":[1,}})", "expected value at line 1 column 12"},
      {"hash map written in key order", settings, R"({"limit":0,"weights":{"b":2,"a":-1,"c":0}})",
       R"({"limit":0,"weights":{"a":-1,"b":2,"c":0}})"},
      {"non-empty list written", settings, R"({"limit":0,"notes":["n"]})", R"({"limit":0,"weights":{},"notes":["n"]})"},
      {"value keeps member order", value, R"({"b":1,"a":2,"c":{"z":1,"y":2}})", R"({"b":1,"a":2,"c":{"z":1,"y":2}})"},
      {"repeated key keeps first place, last value", value, R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {"repeated keys in a large object", value,
       R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k3":33,"k17":17,"k16":66})",
       R"({"k0":0,"k1":1,"k2":2,"k3":33,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":66,"k17":17})"},
      {"fields in reverse order", settings, R"({"notes":["n"],"weights":{"w":1},"flag":"f","limit":2})",
       R"({"limit":2,"flag":"f","weights":{"w":1},"notes":["n"]})"},
      {"unknown keys between fields", settings, R"({"limit":1,"zzz":[1],"flag":"f","limit2":0})",
       R"({"limit":1,"flag":"f","weights":{}})"},
      {"field repeated right after itself", settings, R"({"limit":1,"flag":"a","flag":"b"})",
       "duplicate field `flag` at line 1 column 28"},
      {"field repeated where the next field is expected", settings, R"({"flag":"a","limit":1,"flag":"b"})",
       "duplicate field `flag` at line 1 column 28"},
      {"alias where the next field is expected", settings, R"({"flag":"a","max":1,"weights":{}})",
       R"({"limit":1,"flag":"a","weights":{}})"},
      {"key written with an escape names the field", settings, R"({"lim\u0069t":5,"fl\u0061g":"f"})",
       R"({"limit":5,"flag":"f","weights":{}})"},
      {"key that only starts like the next field", settings, R"({"limit":1,"fla":"x","flagg":"y"})",
       R"({"limit":1,"weights":{}})"},
      {"spaces around keys, values and commas", settings,
       "{ \"limit\" : 1 , \"notes\" : [ \"a\" , \"b\" ],\n\t\"flag\":\"f\" }",
       R"({"limit":1,"flag":"f","weights":{},"notes":["a","b"]})"},
      {"trailing comma after a space in a list", settings, R"({"limit":1,"notes":["a", ]})",
       "trailing comma at line 1 column 26"},
      {"trailing comma after a space in an object", settings, R"({"limit":1, })", "trailing comma at line 1 column 13"},
      {"comma and space then a key that is not a string", settings, R"({"limit":1, 2:3})",
       "key must be a string at line 1 column 13"},
      {"literal cut short", settings, R"({"limit":1,"flag":nul})", "expected ident at line 1 column 22"},
      {"record through a value", via_value, R"({"cap":9,"flag":"x","weights":{"q":1}})",
       R"({"limit":9,"flag":"x","weights":{"q":1}})"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = c.run(c.input);
    } catch (const Error& e) {
      got = e.display();
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// A number whose nearest f32 would be infinite is refused like an integer
// outside its width; everything up to the largest finite f32 (including
// values that round down to it) reads, and tiny values still round to zero.
TEST(JsonExtras, F32BeyondItsRangeIsRefused) {
  auto ratios = [](const std::string& in) { return kvl::json::to_string(kvl::json::from_text<extras::Ratios>(in)); };
  auto ratios_via_value = [](const std::string& in) {
    return kvl::json::to_string(kvl::json::from_value<extras::Ratios>(kvl::json::parse_value(in)));
  };
  auto list = [](const std::string& in) { return kvl::json::to_string(kvl::json::from_text<std::vector<float>>(in)); };
  const Case cases[] = {
      {"largest finite", ratios, R"({"x":3.4028235e38})", R"({"x":3.4028235e38})"},
      {"rounds down to the largest", ratios, R"({"x":3.40282356e38,"y":-3.40282356e38})",
       R"({"x":3.4028235e38,"y":-3.4028235e38})"},
      {"rounds up to infinity", ratios, R"({"x":3.40282357e38})",
       "invalid value: floating point `3.4028235700000002e38`, expected f32 at line 1 column 18"},
      {"negative beyond", ratios, R"({"x":-3.40282357e38})",
       "invalid value: floating point `-3.4028235700000002e38`, expected f32 at line 1 column 19"},
      {"far beyond", ratios, R"({"x":1.7976931348623157e308})",
       "invalid value: floating point `1.7976931348623157e308`, expected f32 at line 1 column 27"},
      {"integer beyond", ratios, R"({"x":1000000000000000000000000000000000000000})",
       "invalid value: floating point `1e39`, expected f32 at line 1 column 45"},
      {"optional beyond", ratios, R"({"x":0,"y":1e39})",
       "invalid value: floating point `1e39`, expected f32 at line 1 column 15"},
      {"beyond f64 as before", ratios, R"({"x":1e400})", "number out of range at line 1 column 10"},
      {"tiny rounds to zero", ratios, R"({"x":1e-50,"y":-1e-50})", R"({"x":0.0,"y":-0.0})"},
      {"in a list", list, "[0.5, 1e39]", "invalid value: floating point `1e39`, expected f32 at line 1 column 10"},
      {"through a value", ratios_via_value, R"({"x":1e39})", "invalid value: floating point `1e39`, expected f32"},
      {"through a value, largest", ratios_via_value, R"({"y":3.4028235e38,"x":1})", R"({"x":1.0,"y":3.4028235e38})"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = c.run(c.input);
    } catch (const Error& e) {
      got = e.display();
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// Strings are scanned several bytes at a time: a quote, backslash, control
// character or non-ASCII byte must be found at every offset in and across
// those words, in values and keys alike (read as bytes, so that UTF-8 is
// checked).
TEST(JsonExtras, StringsEndAndEscapeAtEveryOffset) {
  for (std::size_t before = 0; before < 20; ++before) {
    for (std::size_t after : {0, 1, 7, 8, 9, 17}) {
      const std::string a(before, 'a'), b(after, 'b');
      const std::string at = " (" + std::to_string(before) + " before, " + std::to_string(after) + " after)";
      const std::string column = std::to_string(before + 3);  // of the byte after `["` and `before` bytes
      struct Probe {
        std::string input, expected;
      };
      const Probe probes[] = {
          {"[\"" + a + "\"]", "[\"" + a + "\"]"},
          {"[\"" + a + "\\n" + b + "\"]", "[\"" + a + "\\n" + b + "\"]"},
          {"[\"" + a + "\\\"" + b + "\"]", "[\"" + a + "\\\"" + b + "\"]"},
          {"[\"" + a + "\u00e9" + b + "\"]", "[\"" + a + "\u00e9" + b + "\"]"},
          {"{\"" + a + "\\t" + b + "\":1}", "{\"" + a + "\\t" + b + "\":1}"},
          {"[\"" + a + "\x01" + b + "\"]",
           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column},
          {"[\"" + a + "\x1f" + b + "\"]",
           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column},
          {"[\"" + a + "\xff" + b + "\"]", "invalid unicode code point at line 1 column " +
                                               std::to_string(before + after + 4)},
          {"[\"" + a + b, "EOF while parsing a string at line 1 column " + std::to_string(before + after + 2)},
      };
      for (const Probe& probe : probes) {
        std::string got;
        try {
          got = kvl::json::to_string(kvl::json::parse_value_bytes(probe.input));
        } catch (const Error& e) {
          got = e.display();
        }
        EXPECT_EQ(got, probe.expected) << probe.input << at;
      }
    }
  }
}

// Typed strings are decoded straight into their member, and plain text after
// an escape is copied in blocks while it is scanned: escapes, ends and bad
// bytes must be found at every offset after an escape too, also right at
// the end of the input (a top-level string has nothing after it). Texts
// (and Lists of them) read alike.
TEST(JsonExtras, TypedStringsWithEscapesAtEveryOffset) {
  auto list = [](const std::string& in) {
    const std::string strings = kvl::json::to_string(kvl::json::from_bytes<std::vector<std::string>>(in));
    EXPECT_EQ(kvl::json::to_string(kvl::json::from_bytes<kvl::proto::List<kvl::proto::Text>>(in)), strings) << in;
    return strings;
  };
  auto text = [](const std::string& in) {
    const std::string string = kvl::json::to_string(kvl::json::from_text<std::string>(in));
    EXPECT_EQ(kvl::json::to_string(kvl::json::from_text<kvl::proto::Text>(in)), string) << in;
    return string;
  };
  for (std::size_t before = 0; before < 20; ++before) {
    for (std::size_t after = 0; after < 36; ++after) {
      const std::string a(before, 'a'), b(after, 'b');
      const std::string at = " (" + std::to_string(before) + " before, " + std::to_string(after) + " after)";
      const std::string end = std::to_string(before + after + 4);  // column of the byte after `"`, a, `\n`, b
      struct Probe {
        std::function<std::string(const std::string&)> run;
        std::string input, expected;
      };
      const Probe probes[] = {
          {list, "[\"" + a + "\\n" + b + "\\t\"]", "[\"" + a + "\\n" + b + "\\t\"]"},
          {list, "[\"" + a + "\\n" + b + "\\u00e9" + b + "\", \"x\"]",
           "[\"" + a + "\\n" + b + "\u00e9" + b + "\",\"x\"]"},
          {list, "[\"" + a + "\\\\" + b + "\u00fc\\/\"]", "[\"" + a + "\\\\" + b + "\u00fc/\"]"},
          {text, "\"" + a + "\\\"" + b + "\"", "\"" + a + "\\\"" + b + "\""},
          {text, "\"" + a + "\\n" + b + "\\r\"  ", "\"" + a + "\\n" + b + "\\r\""},
          {text, "\"" + a + "\\n" + b, "EOF while parsing a string at line 1 column " + std::to_string(before + after + 3)},
          {text, "\"" + a + "\\n" + b + "\x01\"",
           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + end},
          {text, "\"" + a + "\\n" + b + "\\q\"", "invalid escape at line 1 column " + std::to_string(before + after + 5)},
          {list, "[\"" + a + "\\n" + b + "\xff\"]", "invalid unicode code point at line 1 column " +
                                                       std::to_string(before + after + 6)},
      };
      for (const Probe& probe : probes) {
        std::string got;
        try {
          got = probe.run(probe.input);
        } catch (const Error& e) {
          got = e.display();
          // The same error from the Text types.
          auto again = [&] {
            if (probe.input.starts_with("[")) {
              kvl::json::from_bytes<kvl::proto::List<kvl::proto::Text>>(probe.input);
            } else {
              kvl::json::from_text<kvl::proto::Text>(probe.input);
            }
          };
          try {
            again();
            ADD_FAILURE() << "Text accepted " << probe.input;
          } catch (const Error& t) {
            EXPECT_EQ(t.display(), got) << probe.input << at;
          }
        }
        EXPECT_EQ(got, probe.expected) << probe.input << at;
      }
    }
  }
}

// Lists are read into a small buffer first, then into blocks of doubling
// size, and stored at their exact size: every length reads back the same,
// nested lists too, no capacity is left over, and an error at any element
// leaves nothing behind.
TEST(JsonExtras, ListsOfEveryLength) {
  auto nested = [](const std::string& in) {
    return kvl::json::to_string(kvl::json::from_text<std::vector<std::vector<std::string>>>(in));
  };
  auto records = [](const std::string& in) {
    return kvl::json::to_string(kvl::json::from_text<std::vector<extras::Settings>>(in));
  };
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < 40; ++n) lengths.push_back(n);
  // Past the buffer on the stack (16 strings, 8 records), lengths around
  // the ends of the blocks.
  for (std::size_t n : {47, 48, 49, 55, 56, 57, 111, 112, 113, 119, 120, 121, 1000, 3000}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    std::string strings = "[", settings = "[";
    for (std::size_t i = 0; i < n; ++i) {
      if (i != 0) {
        strings += ',';
        settings += ',';
      }
      strings.append("[\"").append(i, 'x').append("\",\"").append(std::to_string(i)).append("\"]");
      settings.append("{\"limit\":").append(std::to_string(i)).append(",\"weights\":{}}");
    }
    strings += "]";
    settings += "]";
    EXPECT_EQ(nested(strings), strings) << n;
    EXPECT_EQ(records(settings), settings) << n;
    const auto read = kvl::json::from_text<std::vector<extras::Settings>>(settings);
    EXPECT_EQ(read.capacity(), n) << n;
    if (n > 0) {
      std::string bad = settings.substr(0, settings.size() - 1) + ",{\"limit\":-1}]";
      const std::string column = std::to_string(settings.size() + 11);
      try {
        records(bad);
        ADD_FAILURE() << "accepted " << bad;
      } catch (const Error& e) {
        EXPECT_EQ(e.display(), "invalid value: integer `-1`, expected u32 at line 1 column " + column) << n;
      }
    }
  }
}

// Records may hold Texts and Lists: they read, convert and write as strings
// and lists do (the same texts and errors), the Texts of a read share its
// arena (no string of their own, nothing viewing the input), and the record
// outlives the input.
struct WithTexts {
  kvl::proto::Text id;
  std::optional<kvl::proto::Text> label;
  kvl::proto::List<kvl::proto::Text> tags;
  kvl::proto::List<extras::Ratios> ratios;
  kvl::proto::Text note;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<WithTexts>("WithTexts", field("id", &WithTexts::id), field("label", &WithTexts::label, omit_if_absent),
                             field("tags", &WithTexts::tags), field("ratios", &WithTexts::ratios, defaulted),
                             field("note", &WithTexts::note, defaulted | omit_if_empty));
  }
};

struct WithStrings {
  std::string id;
  std::optional<std::string> label;
  std::vector<std::string> tags;
  std::vector<extras::Ratios> ratios;
  std::string note;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<WithStrings>("WithTexts", field("id", &WithStrings::id),
                               field("label", &WithStrings::label, omit_if_absent), field("tags", &WithStrings::tags),
                               field("ratios", &WithStrings::ratios, defaulted),
                               field("note", &WithStrings::note, defaulted | omit_if_empty));
  }
};

TEST(JsonExtras, TextsAndListsReadAsStringsAndVectors) {
  const std::string cases[] = {
      R"({"id":"a","tags":[]})",
      R"({"id":"a longer identifier than a small string holds","label":"lé
","tags":["x","y"z"],"ratios":[{"x":1.5},{"x":2,"y":0.25}],"note":"n"})",
      R"({"tags":["t"],"id":"out of order","note":"","label":null})",
      R"({"id":"a","tags":["t"],"id":"b"})",
      R"({"id":"a"})",
      R"({"id":5,"tags":[]})",
      R"({"id":"a","tags":[1]})",
      R"({"id":"a","tags":"t"})",
      R"({"id":"a","tags":[],"ratios":[{"x":"1"}]})",
      R"({"id":"a","tags":["unterminated)",
      R"(["a",null,["b"]])",
      R"(["a","l",["b"],[],"n"])",
  };
  for (const std::string& input : cases) {
    std::string strings, texts;
    try {
      strings = kvl::json::to_string(kvl::json::from_text<WithStrings>(input));
    } catch (const Error& e) {
      strings = e.display();
    }
    auto copy = std::make_unique<std::string>(input);
    try {
      const WithTexts read = kvl::json::from_text<WithTexts>(*copy);
      copy.reset();  // the record outlives its input
      texts = kvl::json::to_string(read);
      for (const kvl::proto::Text* t : {&read.id, &read.note}) EXPECT_FALSE(t->is_view() || t->is_lent());
      for (const kvl::proto::Text& t : read.tags) EXPECT_FALSE(t.is_view() || t.is_lent());
    } catch (const Error& e) {
      texts = e.display();
    }
    EXPECT_EQ(texts, strings) << input;
    // Converted from a parsed value, the same again.
    std::string converted_strings, converted_texts;
    try {
      const Value value = kvl::json::parse_value(input);
      try {
        converted_strings = kvl::json::to_string(kvl::json::from_value<WithStrings>(value));
      } catch (const Error& e) {
        converted_strings = e.display();
      }
      try {
        converted_texts = kvl::json::to_string(kvl::json::from_value<WithTexts>(value));
      } catch (const Error& e) {
        converted_texts = e.display();
      }
    } catch (const Error&) {
    }
    EXPECT_EQ(converted_texts, converted_strings) << input;
  }
}

// A view of no bytes may have no storage (a null pointer): a failed read
// still reports its position without touching memory (the sanitizer build
// catches a search through a null pointer even of length zero).
TEST(JsonExtras, EmptyInputWithoutStorageFailsAtItsStart) {
  const std::string_view empty;
  ASSERT_EQ(empty.data(), nullptr);
  for (auto read : {+[](std::string_view v) { kvl::json::parse_value(v); },
                    +[](std::string_view v) { kvl::json::parse_value_bytes(v); },
                    +[](std::string_view v) { kvl::json::from_text<extras::Settings>(v); }}) {
    try {
      read(empty);
      ADD_FAILURE() << "an empty input was read";
    } catch (const Error& e) {
      EXPECT_EQ(e.display(), "EOF while parsing a value at line 1 column 0");
    }
  }
}

TEST(JsonExtras, DataErrorTextWithPositionIsSplit) {
  Error e = Error::data("boom at line 3 column 9");
  EXPECT_EQ(e.description(), "boom");
  EXPECT_EQ(e.line(), 3u);
  EXPECT_EQ(e.column(), 9u);
  EXPECT_EQ(e.debug(), "Error(\"boom\", line: 3, column: 9)");
}

// The writer copies string bodies while scanning them in blocks (and short
// ones in overlapping words), and sizes its output ahead of the cursor: every
// byte to escape must be found at every offset of bodies of every length,
// and a text much longer than the output's first size must come out whole.
TEST(JsonExtras, WrittenStringsOfEveryLengthAndEscapeOffset) {
  auto escaped = [](const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20) {
        static const char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  for (std::size_t len = 0; len <= 40; ++len) {
    for (std::size_t at = 0; at <= len; ++at) {
      for (char special : {'"', '\\', '\n', '\t', '\x01', '\x1f', '\x7f', '\xc3'}) {
        std::string s(len, 'x');
        if (at < len) s[at] = special;
        extras::Written w{s, true, {s, "", s + s}, s};
        const std::string expected = "{\"s\":" + escaped(s) + ",\"flag\":true,\"a_key_of_twenty_chars\":[" +
                                     escaped(s) + ",\"\"," + escaped(s + s) + "],\"o\":" + escaped(s) + "}";
        ASSERT_EQ(kvl::json::to_string(w), expected) << len << " bytes, special byte at " << at;
        if (at == len) break;
      }
    }
  }
  extras::Written big;
  std::string expected = "{\"s\":\"\",\"flag\":false,\"a_key_of_twenty_chars\":[";
  for (int i = 0; i < 60000; ++i) {
    big.v.push_back(std::string(static_cast<std::size_t>(i % 50), 'a') + (i % 7 ? "" : "\n"));
    if (i) expected += ',';  // not (i ? "," : "") + ...: GCC 12 flags that with a false -Wrestrict
    expected += escaped(big.v.back());
  }
  expected += "]}";
  ASSERT_GT(expected.size(), std::size_t{1} << 20);
  EXPECT_EQ(kvl::json::to_string(big), expected);
  big.v.resize(3);
  EXPECT_EQ(kvl::json::to_string(big), "{\"s\":\"\",\"flag\":false,\"a_key_of_twenty_chars\":[\"\\n\",\"a\",\"aa\"]}");
}

// Written texts of keys and names that need escapes, of members left out,
// and the refusal of an enum value that names no variant.
TEST(JsonExtras, WrittenKeysNamesAndOmittedMembers) {
  using extras::Escaped;
  using extras::EscapedKind;
  const std::pair<Escaped, std::string> records[] = {
      {Escaped{}, R"({"n\u0001":0})"},
      {Escaped{7, "t", {1, 2}, 3, "x"}, R"({"le\"ad":7,"te\\xt":"t","by\ttes":[1,2],"n\u0001":3,"tail":"x"})"},
      {Escaped{std::nullopt, "", {9}, 1, std::nullopt}, R"({"by\ttes":[9],"n\u0001":1})"},
      {Escaped{0, "", {}, 2, ""}, R"({"le\"ad":0,"n\u0001":2,"tail":""})"},
  };
  for (const auto& [value, text] : records) {
    EXPECT_EQ(kvl::json::to_string(value), text);
    EXPECT_EQ(kvl::json::to_string(kvl::json::from_text<Escaped>(text)), text);
  }
  EXPECT_EQ(kvl::json::to_string(EscapedKind{}), R"("u\"nit")");
  EXPECT_EQ(kvl::json::to_string(EscapedKind{std::in_place_index<1>, Escaped{}}), R"({"rec\n":{"n\u0001":0}})");
  EXPECT_EQ(kvl::json::to_string(EscapedKind{std::in_place_index<2>, 5u}), R"({"num":5})");
  EXPECT_EQ(kvl::json::to_string(std::vector<EscapedKind>{EscapedKind{}, EscapedKind{std::in_place_index<2>, 1u}}),
            R"(["u\"nit",{"num":1}])");
  const std::vector<extras::Greek> greek{extras::Greek::Alps, static_cast<extras::Greek>(99)};
  EXPECT_EQ(kvl::json::to_string(std::vector<extras::Greek>{greek[0]}), R"(["alps"])");
  try {
    (void)kvl::json::to_string(greek);
    ADD_FAILURE() << "an enum value that names no variant was written";
  } catch (const kvl::json::Error& e) {
    EXPECT_EQ(e.display(), "cannot serialize an enum value that names no variant of Greek");
  }
}

}  // namespace
