#include "kvl/data_lab/versions.hpp"

#include <array>

#include "kvl/error/error.hpp"

namespace kvl::data_lab {
namespace {

using enum ConfigFileForm;
using enum EnvReportGrant;

// Resources (resources/data_lab/manifest.txt): versions that share bytes
// name the same file.
#define ARCHIVE(v) "data_lab/v" #v "/zv_media_vud"
#define API(v) "data_lab/v" #v "/zv_media_vud_api"
#define SCRIPT(v) "data_lab/v" #v "/statistics_script"

// clang-format off
constexpr std::array<VersionTraits, 16> kVersions = {{
//  ver val media  segs   users  scope  spark  drop   parq   log    env    config      package      api      script      env
    {0,  2, false, true,  true,  true,  false, false, false, false, None,  UsersAndSegments, "",     "",      SCRIPT(0),  false},
    {1,  2, false, true,  false, true,  false, false, false, false, None,  UsersAndSegments, "",     "",      SCRIPT(1),  false},
    {2,  2, false, false, false, true,  false, false, false, false, None,  LeftOut,    "",          "",      SCRIPT(2),  false},
    {3,  4, false, false, false, true,  false, false, true,  true,  None,  Nulls,      ARCHIVE(3),  "",      SCRIPT(3),  false},
    {4,  5, false, false, false, true,  true,  false, true,  true,  None,  Nulls,      ARCHIVE(4),  "",      SCRIPT(4),  false},
    {5,  6, false, false, false, true,  true,  false, true,  true,  None,  Nulls,      ARCHIVE(5),  "",      SCRIPT(5),  false},
    {6,  6, false, false, false, true,  true,  false, true,  true,  None,  Nulls,      ARCHIVE(6),  "",      SCRIPT(6),  false},
    {7,  8, true,  false, false, true,  true,  true,  true,  true,  Table, Nulls,      ARCHIVE(7),  "",      SCRIPT(7),  false},
    {8,  9, true,  false, false, true,  true,  true,  true,  true,  Room,  Nulls,      ARCHIVE(8),  "",      SCRIPT(8),  false},
    {9, 10, true,  false, false, true,  true,  true,  true,  true,  Room,  Nulls,      ARCHIVE(9),  "",      SCRIPT(9),  false},
    {10, 11, true, false, false, true,  true,  true,  true,  true,  Room,  Nulls,      ARCHIVE(10), "",      SCRIPT(10), false},
    {11, 12, true, false, false, true,  true,  true,  true,  true,  Room,  Nulls,      ARCHIVE(11), "",      SCRIPT(11), false},
    {12, 13, true, false, false, true,  true,  true,  true,  true,  Room,  Nulls,      ARCHIVE(12), "",      SCRIPT(12), false},
    {13, 13, true, false, false, false, true,  true,  true,  true,  Room,  Nulls,      ARCHIVE(13), API(13), SCRIPT(13), true},
    {14, 14, true, false, false, false, true,  true,  true,  true,  Room,  Nulls,      ARCHIVE(14), API(14), SCRIPT(14), true},
    {15, 15, true, false, false, false, true,  true,  true,  true,  Room,  Nulls,      ARCHIVE(15), API(15), SCRIPT(15), true},
}};
// clang-format on

#undef ARCHIVE
#undef API
#undef SCRIPT

constexpr bool rows_in_order() {
  for (unsigned i = 0; i < kVersions.size(); ++i)
    if (kVersions[i].version != i) return false;
  return true;
}
static_assert(rows_in_order());

}  // namespace

const VersionTraits& version_traits(unsigned version) {
  if (version >= kVersions.size()) throw error::Defect("data lab compute version out of range");
  return kVersions[version];
}

}  // namespace kvl::data_lab
