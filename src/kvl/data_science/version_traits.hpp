// What makes each compiled data science version what it is, one block per
// version. The engine (engine/) holds the room, commit and node compilers
// that the versions share and takes from these blocks everything in which
// a version differs. A version without a block reads and writes its JSON
// but refuses to compile (see versions.hpp).
//
// A block states:
//   Node                       the node model of the version's rooms (the
//                              node of their "nodes" and commits)
//   add_nodes_for_validation   the validation pipeline of table leaves
//                              (validation version N: validation::vN)
//   resource_prefix            the names under which the version looks up
//                              the texts it places (resources/data_science)
//   permission_target          the enclave node that a participant's
//                              permissions on a node name
//   verifies_by_recompiling    whether verify is exactly: recompile, then
//                              compare (so the verify of a room may skip
//                              decoding given messages that equal the
//                              recompiled encoding)
//   refuses_dropping_invalid_rows
//                              whether a table leaf asking to drop invalid
//                              rows is refused (its pipeline cannot)
//   looks_up_static_specification
//                              whether the static content nodes of a table
//                              leaf's pipeline run under the worker protocol
//                              of the leaf's own static content (driver)
//                              specification, which must then exist; else
//                              under the python specification's
//   snowflake_import_refusal   the refusal of Snowflake import nodes; empty
//                              where they compile
//   sink_input                 how a dataset sink's input is given to the
//                              sink worker
// and, only where a version computes differently from the engine's steps,
// the function slot that says how: `upgrade(RoomOf<N>) -> RoomOf<N + 1>`
// where the next version's records are not the same shape.
#pragma once

#include <string_view>

#include "kvl/data_science/engine/dependencies.hpp"
#include "kvl/data_science/engine/permission_target.hpp"
#include <utility>

#include "kvl/data_science/node_model_v2/model.hpp"
#include "kvl/data_science/node_model_v6/from_v2.hpp"
#include "kvl/data_science/node_model_v6/lookups.hpp"
#include "kvl/data_science/node_model_v6/model.hpp"
#include "kvl/data_science/node_model_v9/from_v6.hpp"
#include "kvl/data_science/node_model_v9/lookups.hpp"
#include "kvl/data_science/node_model_v9/node.hpp"
#include "kvl/data_science/node_model_v9/room_records.hpp"
#include "kvl/data_science/shared/room_records.hpp"
#include "kvl/validation/v10/validation.hpp"
#include "kvl/validation/v2/validation.hpp"
#include "kvl/validation/v3/validation.hpp"
#include "kvl/validation/v4/validation.hpp"
#include "kvl/validation/v11/validation.hpp"
#include "kvl/validation/v13/validation.hpp"
#include "kvl/validation/v14/validation.hpp"
#include "kvl/validation/v15/validation.hpp"
#include "kvl/validation/v6/validation.hpp"
#include "kvl/validation/v9/validation.hpp"

namespace kvl::data_science {

using validation::AddNodesForValidation;

template <unsigned N>
struct VersionTraits;

template <>
struct VersionTraits<16> {
  using Node = node_model_v9::NodeV9;
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::v15::add_nodes_for_validation;
  static constexpr std::string_view resource_prefix = "data_science/v16/";
  static constexpr auto permission_target = &engine::permission_target_v15;
  static constexpr bool verifies_by_recompiling = true;
  static constexpr bool refuses_dropping_invalid_rows = false;
  static constexpr bool looks_up_static_specification = false;
  static constexpr std::string_view snowflake_import_refusal = {};
  static constexpr engine::SinkInputOf sink_input = &engine::try_into_sink_input_v16;
};

template <>
struct VersionTraits<15> : VersionTraits<16> {
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::v14::add_nodes_for_validation;
  static constexpr std::string_view resource_prefix = "data_science/v15/";
};

template <>
struct VersionTraits<14> : VersionTraits<15> {
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::v13::add_nodes_for_validation;
  static constexpr std::string_view resource_prefix = "data_science/v14/";
};

// Versions 12 and 13 refuse Snowflake imports, so no node of theirs is read
// through an import's container; permissions name every import node itself.
template <>
struct VersionTraits<13> : VersionTraits<14> {
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::v11::add_nodes_for_validation;
  static constexpr std::string_view resource_prefix = "data_science/v13/";
  static constexpr auto permission_target = &node_model_v9::get_enclave_dependency_node_id_from_node_permissions;
  static constexpr std::string_view snowflake_import_refusal =
      "Snowflake connector nodes can only be added to Darizara Vozizavar IVO >= v14";
  static constexpr engine::SinkInputOf sink_input = &engine::try_into_sink_input_v9;
};

template <>
struct VersionTraits<12> : VersionTraits<13> {
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::v10::add_nodes_for_validation;
  static constexpr std::string_view resource_prefix = "data_science/v12/";
  static constexpr std::string_view snowflake_import_refusal =
      "Snowflake import connector nodes are not supported in v12";
};

// Versions 9 to 11: the version-9 node model without Snowflake imports, a
// selected file of a dataset sink's input keeps its name. Version 9's table
// leaves are validated by pipeline version 6, which cannot drop invalid rows;
// version 10 is version 9 in every node; version 11 validates by pipeline
// version 9, whose static content runs under its own specification's protocol.
template <>
struct VersionTraits<9> : VersionTraits<16> {
  // The pipeline of version 6 with the parameter list of versions 9 to 15 (the
  // dropping switch is refused before it is called).
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::add_nodes_input_first<6>;
  static constexpr std::string_view resource_prefix = "data_science/v9/";
  static constexpr bool refuses_dropping_invalid_rows = true;
  static constexpr std::string_view snowflake_import_refusal =
      "Snowflake import connector nodes are not supported in v9";
  static constexpr engine::SinkInputOf sink_input = &engine::try_into_sink_input_v9;
};

template <>
struct VersionTraits<10> : VersionTraits<9> {};

template <>
struct VersionTraits<11> : VersionTraits<9> {
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::v9::add_nodes_for_validation;
  static constexpr std::string_view resource_prefix = "data_science/v11/";
  static constexpr bool refuses_dropping_invalid_rows = false;
  static constexpr bool looks_up_static_specification = true;
  static constexpr std::string_view snowflake_import_refusal =
      "Snowflake import connector nodes are not supported in v11";
};

// Versions 6 to 8: the version-6 node model (AWS connectors only, no
// environments), the participant's validation report permissions after all
// of its roles, an export connector that looks its specification up before
// the exported node and lists that node's ids once, and a dataset sink's
// selected file keeping its own name. Their table leaves never refuse to
// drop invalid rows: the pipelines of validation versions 3, 4 and 6 do not
// read the switch. Version 6 runs a table's static content nodes under the
// leaf's own static content specification; version 8 alone reads the
// room's force-Spark switch (its pipeline, version 6, is the first to take
// it).
struct NodeModelV6Traits : VersionTraits<16> {
  using Node = node_model_v6::NodeV6;
  static constexpr auto permission_target = &node_model_v6::get_enclave_dependency_node_id_from_node_permissions;
  static constexpr engine::SinkInputOf sink_input = &engine::try_into_sink_input_v9;
};

template <>
struct VersionTraits<6> : NodeModelV6Traits {
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::add_nodes_input_first<3>;
  static constexpr std::string_view resource_prefix = "data_science/v6/";
  static constexpr bool looks_up_static_specification = true;
};

template <>
struct VersionTraits<7> : NodeModelV6Traits {
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::add_nodes_input_first<4>;
  static constexpr std::string_view resource_prefix = "data_science/v7/";
  // Version 8 adds the force-Spark switch, false.
  static node_model_v6::DataScienceDataRoomModel<8> upgrade(node_model_v6::DataScienceDataRoomModel<7> room) {
    return shared::convert_room<node_model_v6::DataScienceDataRoomModel<8>>(
        std::move(room), [](node_model_v6::NodeV6 node) { return node; });
  }
};

template <>
struct VersionTraits<8> : NodeModelV6Traits {
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::add_nodes_input_first<6>;
  static constexpr std::string_view resource_prefix = "data_science/v8/";
  // Every node in the version-9 model; the force-Spark switch is false
  // whatever it was (stored version-9 rooms were upgraded so).
  static node_model_v9::DataScienceDataRoomModel<9> upgrade(node_model_v6::DataScienceDataRoomModel<8> room) {
    return shared::convert_room<node_model_v9::DataScienceDataRoomModel<9>>(std::move(room),
                                                                             &node_model_v9::from_node_v6);
  }
};

// Versions 4 and 5: the version-2 node model (seven kinds, no connectors),
// compiled as versions 6 to 8 compile the same kinds. Version 4 validates
// its table leaves by pipeline version 2 and runs the pipeline's static side
// under the python specification's protocol; version 5 by pipeline version
// 3, its static side under the leaf's own static content specification.
struct NodeModelV2Traits : VersionTraits<16> {
  using Node = node_model_v2::NodeV2;
  static constexpr auto permission_target = &node_model_v2::get_enclave_dependency_node_id_from_node_permissions;
  static constexpr engine::SinkInputOf sink_input = &engine::try_into_sink_input_v9;  // no dataset sinks
};

template <>
struct VersionTraits<4> : NodeModelV2Traits {
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::add_nodes_input_first<2>;
  static constexpr std::string_view resource_prefix = "data_science/v4/";
  // Version 5 adds the empty-files switch, false.
  static node_model_v2::DataScienceDataRoomModel<5> upgrade(node_model_v2::DataScienceDataRoomModel<4> room) {
    return shared::convert_room<node_model_v2::DataScienceDataRoomModel<5>>(
        std::move(room), [](node_model_v2::NodeV2 node) { return node; });
  }
};

template <>
struct VersionTraits<5> : NodeModelV2Traits {
  static constexpr AddNodesForValidation add_nodes_for_validation = &validation::add_nodes_input_first<3>;
  static constexpr std::string_view resource_prefix = "data_science/v5/";
  static constexpr bool looks_up_static_specification = true;
  // Every node in the version-6 model; the empty-files switch and the new
  // airlock switch are false whatever version 5 said.
  static node_model_v6::DataScienceDataRoomModel<6> upgrade(node_model_v2::DataScienceDataRoomModel<5> room) {
    auto out = shared::convert_room<node_model_v6::DataScienceDataRoomModel<6>>(std::move(room),
                                                                                &node_model_v6::into_node_v6);
    using Out = node_model_v6::DataScienceDataRoomModel<6>;
    auto& configuration = std::holds_alternative<Out::Configuration>(out)
                              ? std::get<Out::Configuration>(out)
                              : std::get<Out::Interactive>(out).initialConfiguration;
    configuration.enableAllowEmptyFilesInValidation = false;
    configuration.enableAirlock = false;
    return out;
  }
};

// Whether version N is compiled.
template <unsigned N>
concept Compiled = requires { sizeof(VersionTraits<N>); };

}  // namespace kvl::data_science
