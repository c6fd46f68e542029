#include "kvl/data_lab/compile.hpp"

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/codec/base64.hpp"
#include "kvl/data_lab/datasets.hpp"
#include "kvl/data_lab/versions.hpp"
#include "kvl/env/env.hpp"
#include "kvl/env/nodes.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/attestation.pb.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/proto/decode_error.hpp"
#include "kvl/resources/resources.hpp"
#include "kvl/room_encoding/fixed_elements.hpp"
#include "kvl/room_encoding/fixed_slot.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/entry_points.hpp"
#include "kvl/validation_config/standard.hpp"

namespace kvl::data_lab {
namespace {

namespace env = data_science::v9::env;
using compiler::DataLabComputeFields;
using compiler::EnclaveSpecification;

constexpr std::string_view kDataLabEnv = "__data_lab_python_env";
constexpr std::string_view kDataLabEnvRequirements = "pydantic==2.9.2";
constexpr std::string_view kRoomValidationEnvReport = "__validation_python_env_env_report";
constexpr std::string_view kStatistics = "publisher_data_statistics";
constexpr std::string_view kStatisticsScript = "publisher_data_statistics_script";
constexpr std::string_view kConfig = "data_lab_config";

enum class Table { Users, Segments, Demographics, Embeddings };

struct Dataset {
  Table table;
  std::string leaf_id;
  validation_config::ValidationConfig config;
  bool drop_invalid_rows;
};

std::string leaf_id(const VersionTraits& t, Table table) {
  static constexpr std::string_view media[] = {"matching", "segments", "demographics", "embeddings"};
  static constexpr std::string_view dataset[] = {"dataset_users", "dataset_segments", "dataset_demographics",
                                                 "dataset_embeddings"};
  return std::string((t.media_dataset_names ? media : dataset)[static_cast<int>(table)]);
}

// A flag of that name with DATASET details, among the optional flags or,
// failing that, among the required ones.
bool provides_dataset(const feature::Requirements& provides, const char* name) {
  const feature::RequirementFlag flag{name, feature::RequirementFlagValue::dataset()};
  return provides.contains_optional(flag) || provides.contains_required(flag);
}

data_room::Permission execute(std::string id) {
  data_room::Permission p;
  p.permission.set_ExecuteComputePermission().compute_node_id = std::move(id);
  return p;
}
data_room::Permission retrieve(std::string id) {
  data_room::Permission p;
  p.permission.set_RetrieveComputeResultPermission().compute_node_id = std::move(id);
  return p;
}

// The steps of a version's room that are the same in every data lab of the
// version with the same few switches, made once on the stand-in data lab
// (stand_in_compute) and added whole to the rooms written to bytes: their
// elements, with their enclaves left open, and the permissions they grant
// the publisher, encoded as entries of its permission list.
struct FixedPart {
  room_encoding::FixedElements elements;
  std::string permissions;
};

// The index of the tables' switches: "FORCE_SPARK_VALIDATION" (1) and
// "DROP_INVALID_ROWS" (2) among the data lab's features.
constexpr const char* kTableSwitches[] = {"FORCE_SPARK_VALIDATION", "DROP_INVALID_ROWS"};
// The optional datasets whose presence selects the statistics' part (bit i
// for dataset i).
constexpr const char* kOptionalDatasets[] = {"SEGMENTS_DATA", "DEMOGRAPHICS_DATA", "EMBEDDINGS_DATA"};

struct FixedParts {
  // The Python environment and the package archives.
  FixedPart head;
  // Each table's leaf, pipeline and grants, by the tables' switches, made
  // in one data lab in table order (the first pipeline creates the
  // room-wide nodes); the configurations of the users and the embeddings
  // tables are the data lab's.
  std::array<std::array<FixedPart, 4>, 4> tables;
  // The statistics nodes and the last grants, by the optional datasets
  // present.
  std::array<FixedPart, 8> statistics;
};

const FixedParts& fixed_parts(const VersionTraits& traits);

class Compiler {
 public:
  Compiler(const VersionTraits& traits, const DataLabComputeFields& compute,
           std::unordered_set<std::string> features, const feature::Requirements& provides)
      : t_(traits),
        compute_(compute),
        features_(std::move(features)),
        provides_(provides),
        driver_id_("attestation_specification-" + compute.driverEnclaveSpecification.id),
        python_id_("attestation_specification-" + compute.pythonEnclaveSpecification.id),
        enclaves_{driver_id_, compute.driverEnclaveSpecification.workerProtocol, python_id_,
                  compute.pythonEnclaveSpecification.workerProtocol} {}

  // The room, every step built as messages.
  data_room::DataRoom compile() && {
    add_head();
    add_attestations();
    for (Dataset& dataset : datasets()) add_dataset(dataset);
    add_statistics();
    add_last_permissions();
    add_authentication();
    auto& publisher = elements_.emplace_back();
    publisher.id = publisher_element_id();
    auto& user = publisher.element.set_UserPermission();
    user.email = compute_.publisherEmail;
    user.permissions = std::move(permissions_);
    user.authentication_method_id = "authentication_method";

    data_room::DataRoom room = header();
    room.initial_configuration.emplace().elements = std::move(elements_);
    return room;
  }

  // The same room encoded length-delimited: the elements written through
  // the room writer's element stream, the steps the version makes once
  // added whole.
  room_encoding::EncodedRoom compile_encoded() && {
    const FixedParts& fixed = fixed_parts(t_);
    room_encoding::ElementStream stream(room_encoding::ElementStream::KeepAtMost{kKeptRoomBytes});
    add(stream, fixed.head);
    add_attestations();
    std::size_t switches = 0;
    for (std::size_t i = 0; i < std::size(kTableSwitches); ++i)
      if (has_feature(kTableSwitches[i])) switches |= std::size_t{1} << i;
    std::size_t present = 0;
    for (Dataset& dataset : datasets()) {
      const FixedPart& part = fixed.tables[switches][static_cast<std::size_t>(dataset.table)];
      if (dataset.table != Table::Users && dataset.table != Table::Embeddings) {
        add(stream, part);
      } else {
        const proto::Blob configuration[] = {room_encoding::static_content_configuration(
            validation::validation_config_file_content(dataset.config))};
        add(stream, part, configuration);
      }
      if (dataset.table != Table::Users) present |= std::size_t{1} << (static_cast<std::size_t>(dataset.table) - 1);
    }
    add(stream, fixed.statistics[present]);
    add_authentication();
    stream.add_user_permission(elements_, publisher_element_id(), compute_.publisherEmail, permission_bytes_,
                               "authentication_method");
    return std::move(stream).finish(header());
  }

  // --- the steps ---
  // The data lab's Python environment (from version 13) and the package
  // archives.
  void add_head() {
    if (t_.python_environment) {
      env::add_python_env_creation(kDataLabEnv, elements_, kDataLabEnvRequirements, enclaves_.driver_specification_id,
                                   enclaves_.driver_protocol, enclaves_.python_specification_id,
                                   enclaves_.python_protocol, std::nullopt, std::nullopt);
      env::add_python_env_activation(kDataLabEnv, elements_, enclaves_.driver_specification_id,
                                     enclaves_.driver_protocol);
    }
    if (!t_.package_archive.empty()) add_static("zv_media_vud", resources::get(t_.package_archive));
    if (!t_.api_archive.empty()) add_static("zv_media_vud_api", resources::get(t_.api_archive));
  }

  void add_attestations() {
    add_attestation(compute_.driverEnclaveSpecification, driver_id_);
    add_attestation(compute_.pythonEnclaveSpecification, python_id_);
  }

  // The datasets the data lab validates, in table order.
  std::vector<Dataset> datasets() const {
    const bool drop = t_.reads_drop_invalid_rows && has_feature("DROP_INVALID_ROWS");
    std::vector<Dataset> out;
    out.push_back({Table::Users, leaf_id(t_, Table::Users),
                   t_.users_configuration
                       ? users_validation_config(compute_.matchingIdFormat, compute_.matchingIdHashingAlgorithm)
                       : v1::matching_validation_config(compute_.matchingIdFormat, compute_.matchingIdHashingAlgorithm),
                   drop});
    if (t_.segments_always || provides_dataset(provides_, "SEGMENTS_DATA")) {
      out.push_back({Table::Segments, leaf_id(t_, Table::Segments), v6::segments_validation_config(), drop});
    }
    if (provides_dataset(provides_, "DEMOGRAPHICS_DATA")) {
      out.push_back(
          {Table::Demographics, leaf_id(t_, Table::Demographics), v6::demographics_validation_config(), drop});
    }
    if (provides_dataset(provides_, "EMBEDDINGS_DATA")) {
      out.push_back({Table::Embeddings, leaf_id(t_, Table::Embeddings),
                     embeddings_validation_config(compute_.numEmbeddings, t_.nullable_embeddings_scope), false});
    }
    return out;
  }

  // A dataset's leaf, its validation pipeline and its grants.
  void add_dataset(const Dataset& dataset) {
    const bool force_spark = t_.reads_force_spark && has_feature("FORCE_SPARK_VALIDATION");
    const std::string& id = dataset.leaf_id;
    auto& leaf = elements_.emplace_back();
    leaf.id = id;
    auto& node = leaf.element.set_ComputeNode();
    node.node_name = id;
    node.node.set_Leaf().is_required = true;
    add_validation_nodes(t_.validation, elements_, index_, id, dataset.config, enclaves_, t_.writes_parquet,
                         force_spark, dataset.drop_invalid_rows);
    validated_.push_back(id);

    auto& p = permissions_;
    p.emplace_back().permission.set_LeafCrudPermission().leaf_node_id = id;
    p.push_back(execute(id));
    if (t_.env_report != EnvReportGrant::None) {
      std::string report = t_.env_report == EnvReportGrant::Table ? id + "_validation_env_report"
                                                                  : std::string(kRoomValidationEnvReport);
      p.push_back(execute(report));
      p.push_back(retrieve(std::move(report)));
    }
    for (const char* suffix : {"_validation_check", "_validation_report", "_validation_log"}) {
      if (std::string_view(suffix) == "_validation_log" && !t_.grants_validation_log) continue;
      p.push_back(execute(id + suffix));
      p.push_back(retrieve(id + suffix));
    }
  }

  void add_statistics() {
    add_static(std::string(kStatisticsScript), resources::get(t_.statistics_script));
    const std::string config = config_file();
    elements_.push_back(env::static_content_element(std::string(kConfig), std::string(kConfig), config,
                                                    {enclaves_.driver_specification_id, enclaves_.driver_protocol}));

    compute_container::StaticImage image;
    auto& mounts = image.mount_points;
    mounts.push_back(env::mount("publisher_data_statistics.py", std::string(kStatisticsScript)));
    mounts.push_back(env::mount("datalab_config.json", std::string(kConfig)));
    if (!t_.package_archive.empty()) mounts.push_back(env::mount("zv_media_vud.tar.gz", "zv_media_vud"));
    if (!t_.api_archive.empty()) mounts.push_back(env::mount("zv_media_vud_api.tar.gz", "zv_media_vud_api"));
    for (const std::string& id : validated_) mounts.push_back(env::mount(id, id + "_validation"));

    std::vector<std::string> dependencies;
    if (t_.python_environment) {
      image.command = env::get_python_command(kDataLabEnv, kDataLabEnv, "publisher_data_statistics.py", mounts);
      for (const auto& mount : mounts) dependencies.push_back(mount.dependency);
    } else {
      image.command = {"python3", "/input/publisher_data_statistics.py"};
      dependencies = {std::string(kConfig), std::string(kStatisticsScript)};
      if (!t_.package_archive.empty()) dependencies.emplace_back("zv_media_vud");
      for (const std::string& id : validated_) dependencies.push_back(id + "_validation");
      for (const std::string& id : validated_) dependencies.push_back(id + "_validation_check");
    }
    image.enable_logs_on_error = true;
    image.enable_logs_on_success = true;
    elements_.push_back(env::container_element(std::string(kStatistics), std::move(image), std::move(dependencies),
                                               {enclaves_.python_specification_id, enclaves_.python_protocol}));
    permissions_.push_back(execute(std::string(kStatistics)));
    permissions_.push_back(retrieve(std::string(kStatistics)));
    if (t_.python_environment) {
      permissions_.push_back(execute(env::get_env_report_id(kDataLabEnv)));
      permissions_.push_back(retrieve(env::get_env_report_id(kDataLabEnv)));
    }
  }

  void add_last_permissions() {
    permissions_.emplace_back().permission.set_UpdateDataRoomStatusPermission();
    permissions_.emplace_back().permission.set_RetrieveDataRoomPermission();
    permissions_.emplace_back().permission.set_RetrieveAuditLogPermission();
  }

  // What the steps added since the last call (for a compiler of the
  // stand-in data lab): their elements, with the ids of the static nodes
  // whose configuration each data lab gives (`openings`), and their
  // permissions.
  FixedPart take_part(std::span<const std::string_view> openings = {}) {
    FixedPart part{room_encoding::FixedElements(std::span(elements_).subspan(taken_elements_), enclaves_, openings),
                   {}};
    for (std::size_t i = taken_permissions_; i < permissions_.size(); ++i)
      room_encoding::append_permission_entry(permissions_[i], part.permissions);
    taken_elements_ = elements_.size();
    taken_permissions_ = permissions_.size();
    return part;
  }

 private:
  // The largest element buffer of a data lab's room that the thread keeps
  // for its next room (a room made large by its arguments leaves none).
  static constexpr std::size_t kKeptRoomBytes = std::size_t{8} << 20;

  void add(room_encoding::ElementStream& stream, const FixedPart& part, std::span<const proto::Blob> openings = {}) {
    stream.add_fixed(elements_, part.elements, enclaves_, openings);
    permission_bytes_ += part.permissions;
  }

  void add_static(std::string id, std::string_view content) {
    elements_.push_back(env::static_content_element(std::move(id), content,
                                                    {enclaves_.driver_specification_id, enclaves_.driver_protocol}));
  }

  void add_attestation(const EnclaveSpecification& specification, const std::string& id) {
    std::string bytes;
    try {
      bytes = codec::base64_decode(specification.attestationProtoBase64);
    } catch (const codec::Base64Error& e) {
      throw error::CompileError("Failed to decode attestation specification: " + e.display());
    }
    attestation::AttestationSpecification decoded;
    try {
      decoded = proto::decode_length_delimited<attestation::AttestationSpecification>(bytes);
    } catch (const proto::DecodeError& e) {
      throw error::CompileError(e);
    }
    auto& element = elements_.emplace_back();
    element.id = id;
    element.element.set_AttestationSpecification(std::move(decoded));
  }

  void add_authentication() {
    auto& authentication = elements_.emplace_back();
    authentication.id = "authentication_method";
    authentication.element.set_AuthenticationMethod().zv_pki.emplace().root_certificate_pem =
        compute_.authenticationRootCertificatePem;
  }

  std::string publisher_element_id() const { return "permission_publisher_" + compute_.publisherEmail; }

  data_room::DataRoom header() const {
    data_room::DataRoom room;
    room.id = compute_.id;
    room.name = compute_.name;
    room.description = compute_.name;
    room.governance_protocol.emplace().policy.set_StaticDataRoomPolicy();
    return room;
  }

  bool has_feature(const char* name) const { return features_.contains(name); }

  std::string config_file() const {
    const bool segments = provides_dataset(provides_, "SEGMENTS_DATA");
    const bool demographics = provides_dataset(provides_, "DEMOGRAPHICS_DATA");
    const bool embeddings = provides_dataset(provides_, "EMBEDDINGS_DATA");
    auto path = [&](Table table) -> DataLabDatasetConfigV0 {
      std::string path = "/input/" + leaf_id(t_, table);
      if (t_.config_file == ConfigFileForm::Nulls) path += "/dataset.parquet";
      return {std::move(path)};
    };
    auto when = [&](bool present, Table table) -> std::optional<DataLabDatasetConfigV0> {
      if (!present) return std::nullopt;
      return path(table);
    };
    try {
      switch (t_.config_file) {
        case ConfigFileForm::UsersAndSegments:
          return json::to_string(v0::DataLabConfigV0{path(Table::Users), path(Table::Segments),
                                                     when(demographics, Table::Demographics),
                                                     when(embeddings, Table::Embeddings)});
        case ConfigFileForm::LeftOut:
          return json::to_string(v2::DataLabConfigV1{path(Table::Users), when(segments, Table::Segments),
                                                     when(demographics, Table::Demographics),
                                                     when(embeddings, Table::Embeddings)});
        case ConfigFileForm::Nulls:
          return json::to_string(v6::DataLabConfigV1{path(Table::Users), when(segments, Table::Segments),
                                                     when(demographics, Table::Demographics),
                                                     when(embeddings, Table::Embeddings)});
      }
    } catch (const json::Error& e) {
      throw error::CompileError(e);
    }
    throw error::Defect("unknown data lab configuration file form");
  }

  const VersionTraits& t_;
  const DataLabComputeFields& compute_;
  std::unordered_set<std::string> features_;
  const feature::Requirements& provides_;
  std::string driver_id_;
  std::string python_id_;
  Enclaves enclaves_;
  std::vector<data_room::Permission> permissions_;
  std::vector<data_room::ConfigurationElement> elements_;
  validation::ElementIndex index_;
  std::vector<std::string> validated_;
  // The encoded permissions of the parts added whole.
  std::string permission_bytes_;
  // What take_part handed over already.
  std::size_t taken_elements_ = 0;
  std::size_t taken_permissions_ = 0;
};

// The data lab the fixed parts of a version are made for: its enclaves are
// stand-ins (room_encoding::kStandInEnclaves), every other field at its
// default.
const DataLabComputeFields& stand_in_compute() {
  static const DataLabComputeFields* const compute = [] {
    auto* fields = new DataLabComputeFields();
    fields->driverEnclaveSpecification.id = std::string(room_encoding::kStandInEnclaves.driver_specification_id);
    fields->driverEnclaveSpecification.workerProtocol = room_encoding::kStandInEnclaves.driver_protocol;
    fields->pythonEnclaveSpecification.id = std::string(room_encoding::kStandInEnclaves.python_specification_id);
    fields->pythonEnclaveSpecification.workerProtocol = room_encoding::kStandInEnclaves.python_protocol;
    return fields;
  }();
  return *compute;
}

// The stand-in data lab's provided datasets: the optional ones in `bits`.
feature::Requirements stand_in_provides(std::size_t bits) {
  feature::Requirements provides;
  for (std::size_t i = 0; i < std::size(kOptionalDatasets); ++i)
    if ((bits >> i) & 1)
      provides.optional.push_back({kOptionalDatasets[i], feature::RequirementFlagValue::dataset()});
  return provides;
}

FixedParts make(const VersionTraits& traits) {
  FixedParts parts;
  const feature::Requirements none = stand_in_provides(0);
  {
    Compiler stand_in(traits, stand_in_compute(), {}, none);
    stand_in.add_head();
    parts.head = stand_in.take_part();
  }
  const feature::Requirements all = stand_in_provides(7);
  for (std::size_t switches = 0; switches < parts.tables.size(); ++switches) {
    std::unordered_set<std::string> features;
    for (std::size_t i = 0; i < std::size(kTableSwitches); ++i)
      if ((switches >> i) & 1) features.insert(kTableSwitches[i]);
    Compiler stand_in(traits, stand_in_compute(), std::move(features), all);
    for (const Dataset& dataset : stand_in.datasets()) {
      stand_in.add_dataset(dataset);
      const std::string configuration = validation::get_validation_config_id(dataset.leaf_id);
      const std::string_view openings[] = {configuration};
      const bool opening = dataset.table == Table::Users || dataset.table == Table::Embeddings;
      parts.tables[switches][static_cast<std::size_t>(dataset.table)] =
          stand_in.take_part(std::span(openings).first(opening ? 1 : 0));
    }
  }
  for (std::size_t present = 0; present < parts.statistics.size(); ++present) {
    const feature::Requirements provides = stand_in_provides(present);
    Compiler stand_in(traits, stand_in_compute(), {}, provides);
    for (const Dataset& dataset : stand_in.datasets()) stand_in.add_dataset(dataset);
    stand_in.take_part();
    stand_in.add_statistics();
    stand_in.add_last_permissions();
    parts.statistics[present] = stand_in.take_part();
  }
  return parts;
}

const FixedParts& fixed_parts(const VersionTraits& traits) {
  static std::array<room_encoding::FixedSlot<FixedParts>, compiler::kLatestComputeVersion + 1> slots;
  return room_encoding::made_once(slots.at(traits.version), [&] { return make(traits); });
}

}  // namespace

data_room::DataRoom compile_compute(unsigned version, const DataLabComputeFields& compute,
                                    std::unordered_set<std::string> features, const feature::Requirements& provides) {
  return Compiler(version_traits(version), compute, std::move(features), provides).compile();
}

room_encoding::EncodedRoom compile_compute_encoded(unsigned version, const DataLabComputeFields& compute,
                                                   std::unordered_set<std::string> features,
                                                   const feature::Requirements& provides) {
  return Compiler(version_traits(version), compute, std::move(features), provides).compile_encoded();
}

}  // namespace kvl::data_lab
