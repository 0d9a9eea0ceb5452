// One model file from the model store into its set's directory. Only catalogue names reach the
// disk; the body streams into a fresh "<file>.part" (never through a link) that becomes the file
// only after a final reply whose status is no error (400 to 599), with a body (possibly empty)
// that matches any pinned size and SHA-256.
#pragma once

#include <string>

#include "engine/bridge/ops.h"
#include "engine/services/catalogue.h"

namespace plumo::services {

bridge::Outcome<void> download_model_file(const ModelSet& set, const std::string& directory,
                                          const std::string& file_name, const std::string& base_url);

// https anywhere; plain http only to 127.0.0.1 (the loopback fakes of tests).
bool downloadUrlAllowed(const std::string& url);

}  // namespace plumo::services
