// What distinguishes the versions of the validation pipeline, one row each.
#include <array>

#include "kvl/error/error.hpp"
#include "kvl/validation/engine.hpp"

namespace kvl::validation::detail {
namespace {

constexpr Runner kRoom = Runner::PackageRoomEnvironment;
constexpr Runner kTable = Runner::PackageTableEnvironment;
constexpr Runner kDriver = Runner::Driver;

// clang-format off
constexpr std::array<Traits, 14> kTraits = {{
  // version runner  run script                 check script                 requirements                  parquet spark  log    run logs on success
  {2,  kDriver, "validation/v2/run_script",  "validation/v2/check_script",  "",                            false, false, false, false},
  {3,  kDriver, "validation/v3/run_script",  "validation/v3/check_script",  "",                            false, false, false, false},
  {4,  kDriver, "validation/v4/run_script",  "validation/v4/check_script",  "",                            true,  false, true,  true},
  {5,  kDriver, "validation/v5/run_script",  "validation/v5/check_script",  "",                            true,  true,  true,  true},
  {6,  kDriver, "validation/v6/run_script",  "validation/v6/check_script",  "",                            true,  true,  true,  true},
  {7,  kDriver, "validation/v7/run_script",  "validation/v7/check_script",  "",                            true,  true,  true,  true},
  {8,  kTable,  "validation/v8/run_script",  "validation/v8/check_script",  "zv_validation==0.1.1-rc2\n",  false, false, true,  true},
  {9,  kRoom,   "validation/v9/run_script",  "validation/v9/check_script",  "zv_validation==0.1.2\n",      false, false, true,  true},
  {10, kRoom,   "validation/v10/run_script", "validation/v10/check_script", "zv_validation==0.1.3",        false, false, true,  true},
  {11, kRoom,   "validation/v11/run_script", "validation/v11/check_script", "zv_validation==0.1.4",        false, false, true,  true},
  {12, kRoom,   "validation/v12/run_script", "validation/v12/check_script", "zv_validation==0.1.5\n",      false, false, true,  true},
  {13, kRoom,   "validation/v13/run_script", "validation/v13/check_script", "zv_validation==0.1.7\n",      false, false, true,  true},
  {14, kRoom,   "validation/v14/run_script", "validation/v14/check_script", "zv_validation==0.1.8\n",      false, false, true,  true},
  {15, kRoom,   "validation/v15/run_script", "validation/v15/check_script", "zv_validation==0.2.1\n",      false, false, true,  true},
}};
// clang-format on

}  // namespace

const Traits& traits(int version) {
  if (version < kTraits.front().version || version > kTraits.back().version)
    throw error::Defect("no validation pipeline of version " + std::to_string(version));
  return kTraits[static_cast<std::size_t>(version - kTraits.front().version)];
}

}  // namespace kvl::validation::detail
