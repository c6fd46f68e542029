#include "kvl/media/records/model_evaluation.hpp"

// The JSON reading and writing steps of the records declared in model_evaluation.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::media::records::ModelEvaluationType);
KVL_JSON_STEPS_HERE(kvl::media::records::ModelEvaluationConfig);
