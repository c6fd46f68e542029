// Every platform protocol message and the codec.
#pragma once

#include "kvl/proto/codec.hpp"
#include "kvl/proto/decode_error.hpp"
#include "kvl/proto/runtime.hpp"

#include "kvl/proto/attestation.pb.hpp"
#include "kvl/proto/azure_blob_storage.pb.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/compute_s3_sink.pb.hpp"
#include "kvl/proto/compute_sql.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/proto/data_source_s3.pb.hpp"
#include "kvl/proto/dataset_sink.pb.hpp"
#include "kvl/proto/gcg.pb.hpp"
#include "kvl/proto/identity_endorsement.pb.hpp"
#include "kvl/proto/publish_metadata.pb.hpp"
#include "kvl/proto/static_content.pb.hpp"
#include "kvl/proto/synthetic_data.pb.hpp"
