// The versioned layer over a small family of its own: versions 2 to 4 of one
// record shape, read and written under their "vN" tags, dispatched by
// version, upgraded step by step and converted field by field.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/versioned/same_shape.hpp"
#include "kvl/versioned/versioned.hpp"

namespace {

namespace vd = kvl::versioned;

template <unsigned N>
struct Item {
  std::string name;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Item>(vd::Name<"ItemV", N>::value, field("name", &Item::name));
  }
  friend bool operator==(const Item&, const Item&) = default;
};

template <unsigned N>
struct Kind : std::variant<std::string, Item<N>> {
  using std::variant<std::string, Item<N>>::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<Kind>(vd::Name<"KindV", N>::value, newtype_variant("text", "Text"),
                                   newtype_variant("item", "Item"));
  }
};

template <unsigned N>
struct Record {
  std::string id;
  std::vector<Item<N>> items;
  std::optional<Item<N>> main;
  Kind<N> kind;
  bool flag = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = Record;
    return record<S>(vd::Name<"RecordV", N>::value, field("id", &S::id), field("items", &S::items),
                     field("main", &S::main), field("kind", &S::kind), field("flag", &S::flag));
  }
  friend bool operator==(const Record&, const Record&) = default;
};

using Versions = vd::Range<2, 4>;

struct Stored : vd::Versioned<Stored, Versions, Record> {
  using Versioned::Versioned;
  static constexpr auto kvl_json() { return json_form("Stored"); }
};

const std::string kRecord =
    R"({"id":"r","items":[{"name":"a"},{"name":"b"}],"main":{"name":"m"},"kind":{"item":{"name":"k"}},"flag":true})";

TEST(Versioned, NamesAndTagsAreBuiltFromTheVersionNumber) {
  EXPECT_STREQ((vd::Name<"DataScienceCommitV", 16>::value), "DataScienceCommitV16");
  EXPECT_STREQ((vd::Name<"RecordV", 0>::value), "RecordV0");
  EXPECT_STREQ(vd::tag<4>, "v4");
  EXPECT_STREQ(vd::tag<123>, "v123");
  EXPECT_STREQ(vd::internal_tag<16>, "V16");
  EXPECT_EQ(vd::version_tag(9), "v9");
}

TEST(Versioned, ReadsAndWritesEachVersionUnderItsTag) {
  for (unsigned version : {2u, 3u, 4u}) {
    const std::string text = R"({"v)" + std::to_string(version) + R"(":)" + kRecord + "}";
    const auto stored = kvl::json::from_text<Stored>(text);
    EXPECT_EQ(stored.version(), version);
    EXPECT_EQ(stored.index(), version - 2);
    EXPECT_EQ(kvl::json::to_string(stored), text);
  }
  try {
    kvl::json::from_text<Stored>(R"({"v5":)" + kRecord + "}");
    ADD_FAILURE() << "an unknown version was read";
  } catch (const kvl::json::Error& e) {
    EXPECT_NE(e.debug().find("unknown variant `v5`, expected one of `v2`, `v3`, `v4`"), std::string::npos)
        << e.debug();
  }
}

TEST(Versioned, DispatchGivesTheVersionHeldAsAConstant) {
  for (std::size_t index = 0; index < Versions::count; ++index) {
    EXPECT_EQ(vd::with_version<Versions>(index, [](auto n) { return decltype(n)::value; }), index + 2);
  }
  auto stored = Stored::of<3>(kvl::json::from_text<Record<3>>(kRecord));
  EXPECT_EQ(stored.visit_version([](auto n, const auto& record) { return std::to_string(n()) + record.id; }), "3r");
}

TEST(Versioned, SameShapeCarriesEveryValueOver) {
  const auto from = kvl::json::from_text<Record<2>>(kRecord);
  const auto to = vd::same_shape<Record<3>>(from);
  EXPECT_EQ(kvl::json::to_string(to), kvl::json::to_string(from));
  auto text_kind = from;
  text_kind.kind = Kind<2>(std::string("plain"));
  text_kind.main.reset();
  const auto converted = vd::same_shape<Record<3>>(text_kind);
  EXPECT_EQ(std::get<std::string>(converted.kind), "plain");
  EXPECT_FALSE(converted.main.has_value());
}

TEST(Versioned, UpgradeStepsThroughEveryLaterVersion) {
  std::vector<unsigned> steps;
  auto step = [&](auto n, auto record) {
    steps.push_back(n());
    record.id += "+";
    return vd::same_shape<Record<decltype(n)::value + 1>>(std::move(record));
  };
  auto from_two = vd::upgrade_to_latest(Stored::of<2>(kvl::json::from_text<Record<2>>(kRecord)), step);
  EXPECT_EQ(steps, (std::vector<unsigned>{2, 3}));
  EXPECT_EQ(from_two.version(), 4u);
  EXPECT_EQ(std::get<Record<4>>(from_two).id, "r++");
  steps.clear();
  auto newest = vd::upgrade_to_latest(Stored::of<4>(kvl::json::from_text<Record<4>>(kRecord)), step);
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(std::get<Record<4>>(newest).id, "r");
}

TEST(Versioned, RecompileShortcutLeavesEveryFailureToTheFullVerify) {
  auto fails = [] () -> int { throw kvl::error::CompileError("no"); };
  EXPECT_FALSE(vd::recompiles_to(fails, [](int) { return true; }));
  EXPECT_TRUE(vd::recompiles_to([] { return 1; }, [](int v) { return v == 1; }));
  EXPECT_FALSE(vd::recompiles_to([] { return 2; }, [](int v) { return v == 1; }));
}

}  // namespace
