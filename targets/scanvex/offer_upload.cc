// Offer upload (placeholder: sends nothing yet).
#include "targets/scanvex/sample_handler.h"

namespace scanvex {

void SampleHandler::upload(const std::string& ocrText) { (void)ocrText; }

}  // namespace scanvex
