#include "kvl/data_science/shared/permissions.hpp"

#include "kvl/proto/data_room.pb.hpp"

namespace kvl::data_science::shared {

std::vector<::data_room::Permission> get_basic_permissions(bool enable_development, bool interactive) {
  std::vector<::data_room::Permission> out(7 + (enable_development ? 1 : 0) + (interactive ? 2 : 0));
  auto it = out.begin();
  (it++)->permission.set_RetrieveDataRoomStatusPermission();
  (it++)->permission.set_RetrieveAuditLogPermission();
  (it++)->permission.set_RetrieveDataRoomPermission();
  (it++)->permission.set_RetrievePublishedDatasetsPermission();
  (it++)->permission.set_DryRunPermission();
  (it++)->permission.set_CasAuxiliaryStatePermission();
  (it++)->permission.set_ReadAuxiliaryStatePermission();
  if (enable_development) (it++)->permission.set_ExecuteDevelopmentComputePermission();
  if (interactive) {
    (it++)->permission.set_GenerateMergeSignaturePermission();
    (it++)->permission.set_MergeConfigurationCommitPermission();
  }
  return out;
}

}  // namespace kvl::data_science::shared
