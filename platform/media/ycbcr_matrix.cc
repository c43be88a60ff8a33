/*
 * Maps each YCbCrMatrix to libswscale's coefficient table; itu601, and any value no case matches,
 * fall through to BT.601.
 */
#include "platform/media/ycbcr_matrix.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace ravo::media {

const int* swscaleCoefficients(YCbCrMatrix matrix) {
  switch (matrix) {
    case YCbCrMatrix::itu709:
      return sws_getCoefficients(SWS_CS_ITU709);
    case YCbCrMatrix::fcc:
      return sws_getCoefficients(SWS_CS_FCC);
    case YCbCrMatrix::smpte240m:
      return sws_getCoefficients(SWS_CS_SMPTE240M);
    case YCbCrMatrix::itu2020:
      return sws_getCoefficients(SWS_CS_BT2020);
    case YCbCrMatrix::itu601:
      break;
  }
  return sws_getCoefficients(SWS_CS_ITU601);
}

}  // namespace ravo::media
