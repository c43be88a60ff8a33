// Offer notification (placeholder: posts nothing yet).
#include "targets/scanvex/sample_handler.h"

namespace scanvex {

void SampleHandler::notify(const std::string& summary) { (void)summary; }

}  // namespace scanvex
