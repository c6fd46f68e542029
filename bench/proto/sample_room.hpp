// A realistic large room: thousands of configuration elements of every kind
// (static-content and container nodes with their worker configurations,
// leaves, parameters, airlocks, attestation specifications, per-user
// permissions and the authentication method).
#pragma once

#include <cstddef>
#include <string>

#include "kvl/proto/proto.hpp"

namespace kvl::proto::sample {

inline std::string script_text(std::size_t i, std::size_t size) {
  std::string line = "import pandas as pd  # step " + std::to_string(i) + "\n";
  std::string out;
  while (out.size() < size) out += line;
  out.resize(size);
  return out;
}

inline data_room::DataRoom large_room(std::size_t nodes) {
  data_room::DataRoom room;
  room.id = "9f1c2b7e3d4a5f60718293a4b5c6d7e8f9a0b1c2d3e4f5061728394a5b6c7d8e";
  room.name = "Quarterly audience overlap";
  room.description = "A room with many computations";
  room.governance_protocol.emplace().policy.set_AffectedDataOwnersApprovePolicy();
  auto& elements = room.initial_configuration.emplace().elements;
  elements.reserve(nodes * 2 + 16);

  const char* specs[] = {"velmora.driver:v20", "velmora.python-ml-worker-32-64:v21",
                         "velmora.sql-worker:v12", "velmora.s3-sink-worker:v4", "velmora.static-content:v6"};
  for (std::size_t s = 0; s < std::size(specs); ++s) {
    auto& el = elements.emplace_back();
    el.id = specs[s];
    auto& spec = el.element.set_AttestationSpecification().attestation_specification;
    switch (s % 3) {
      case 0: {
        auto& dcap = spec.set_IntelDcap();
        dcap.mrenclave = std::string(32, static_cast<char>(s));
        dcap.dcap_root_ca_der = std::string(600, 'c');
        dcap.accept_configuration_needed = true;
        break;
      }
      case 1: {
        auto& snp = spec.set_AmdSnp();
        snp.amd_ark_der = std::string(1400, 'a');
        snp.measurement = std::string(48, 'm');
        snp.roughtime_pub_key = std::string(32, 'k');
        for (int c = 0; c < 8; ++c) snp.authorized_chip_ids.push_back(std::string(64, static_cast<char>('0' + c)));
        snp.velmora_der = std::string(500, 'v');
        break;
      }
      default: {
        auto& nitro = spec.set_AwsNitro();
        nitro.nitro_root_ca_der = std::string(550, 'n');
        nitro.pcr0 = std::string(48, '0');
        nitro.pcr1 = std::string(48, '1');
        nitro.pcr2 = std::string(48, '2');
        nitro.pcr8 = std::string(48, '8');
      }
    }
  }

  for (std::size_t i = 0; i < nodes; ++i) {
    std::string id = "node_" + std::to_string(i);
    auto& el = elements.emplace_back();
    el.id = id;
    auto& node = el.element.set_ComputeNode();
    node.node_name = id;
    switch (i % 5) {
      case 0:
        node.node.set_Leaf().is_required = (i % 2) == 0;
        break;
      case 1: {
        StaticContentWorkerConfiguration cfg;
        cfg.source.set_content().content = script_text(i, 3000 + (i % 7) * 200);
        auto& branch = node.node.set_Branch();
        branch.config = encode_length_delimited(cfg);
        branch.output_format = data_room::ComputeNodeOutputFormat::Raw;
        branch.protocol.emplace().version = 1;
        branch.attestation_specification_id = specs[4];
        break;
      }
      case 2: {
        compute_container::ContainerWorkerConfiguration cfg;
        auto& image = cfg.configuration.set_static_image();
        image.command = {"bash", "/input/env_activation.sh", "/input/script.py"};
        for (int m = 0; m < 4; ++m) {
          auto& mount = image.mount_points.emplace_back();
          mount.path = "input_" + std::to_string(m);
          mount.dependency = "node_" + std::to_string(i > 4 ? i - m - 1 : 0);
        }
        image.output_path = "/output";
        image.enable_logs_on_error = true;
        image.minimum_container_memory_size = 2147483648u;
        image.extra_chunk_cache_size_to_available_memory_ratio = 1.0f;
        auto& branch = node.node.set_Branch();
        branch.config = encode_length_delimited(cfg);
        for (int d = 0; d < 4; ++d) branch.dependencies.push_back("node_" + std::to_string(i > 4 ? i - d - 1 : 0));
        branch.output_format = data_room::ComputeNodeOutputFormat::Zip;
        branch.protocol.emplace().version = 2;
        branch.attestation_specification_id = specs[1];
        break;
      }
      case 3: {
        compute_sql::SqlWorkerConfiguration cfg;
        auto& comp = cfg.configuration.set_computation();
        comp.statement = "SELECT segment, COUNT(*) AS n FROM users_" + std::to_string(i) + " GROUP BY segment";
        comp.privacy_filter.emplace().minimum_rows_count = 10;
        auto& map = comp.table_dependency_mappings.emplace_back();
        map.table = "users_" + std::to_string(i);
        map.dependency = "node_" + std::to_string(i - 3);
        auto& branch = node.node.set_Branch();
        branch.config = encode_length_delimited(cfg);
        branch.dependencies.push_back(map.dependency);
        branch.protocol.emplace().version = 1;
        branch.attestation_specification_id = specs[2];
        break;
      }
      default:
        if (i % 10 == 4) {
          auto& airlock = node.node.set_Airlock();
          airlock.quota_bytes = 1048576;
          airlock.airlocked_dependency = "node_" + std::to_string(i - 2);
        } else {
          node.node.set_Parameter().is_required = true;
        }
    }
  }

  for (std::size_t u = 0; u < nodes / 2; ++u) {
    auto& el = elements.emplace_back();
    std::string email = "analyst" + std::to_string(u) + "@example.com";
    el.id = "participant_" + email;
    auto& up = el.element.set_UserPermission();
    up.email = email;
    up.authentication_method_id = "authentication_method";
    up.permissions.emplace_back().permission.set_RetrieveDataRoomStatusPermission();
    up.permissions.emplace_back().permission.set_RetrieveAuditLogPermission();
    up.permissions.emplace_back().permission.set_RetrieveDataRoomPermission();
    up.permissions.emplace_back().permission.set_RetrievePublishedDatasetsPermission();
    up.permissions.emplace_back().permission.set_DryRunPermission();
    for (int k = 0; k < 3; ++k) {
      std::string target = "node_" + std::to_string((u * 3 + k) % nodes);
      up.permissions.emplace_back().permission.set_ExecuteComputePermission().compute_node_id = target;
      up.permissions.emplace_back().permission.set_RetrieveComputeResultPermission().compute_node_id = target;
      up.permissions.emplace_back().permission.set_LeafCrudPermission().leaf_node_id = target;
    }
  }

  auto& auth = elements.emplace_back();
  auth.id = "authentication_method";
  auto& method = auth.element.set_AuthenticationMethod();
  method.zv_pki.emplace().root_certificate_pem = std::string(1200, 'p');
  method.vud_secret.emplace().vud_secret_id = std::string(32, 's');
  return room;
}

}  // namespace kvl::proto::sample
