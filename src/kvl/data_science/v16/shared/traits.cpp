#include "kvl/data_science/v16/shared/traits.hpp"

#include "kvl/validation/v14/validation.hpp"
#include "kvl/validation/v15/validation.hpp"

namespace kvl::data_science::v16::shared {

const NodeCompilerTraits kNodeCompilerV16{
    .version = "v16",
    .add_nodes_for_validation = &validation::v15::add_nodes_for_validation,
    .resources = {.python_wrapper = "data_science/v16/python_wrapper",
                  .match_script = "data_science/v16/match_script",
                  .match_filter_script = "data_science/v16/match_filter_script",
                  .snowflake_requirements = "data_science/v16/snowflake_requirements",
                  .snowflake_import_script = "data_science/v16/snowflake_import_script",
                  .compute_sql_pb2 = "data_science/v16/compute_sql_pb2"},
};

const NodeCompilerTraits kNodeCompilerV15{
    .version = "v15",
    .add_nodes_for_validation = &validation::v14::add_nodes_for_validation,
    .resources = {.python_wrapper = "data_science/v15/python_wrapper",
                  .match_script = "data_science/v15/match_script",
                  .match_filter_script = "data_science/v15/match_filter_script",
                  .snowflake_requirements = "data_science/v15/snowflake_requirements",
                  .snowflake_import_script = "data_science/v15/snowflake_import_script",
                  .compute_sql_pb2 = "data_science/v15/compute_sql_pb2"},
};

}  // namespace kvl::data_science::v16::shared
