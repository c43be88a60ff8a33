// The matrix that relates Y'CbCr samples to R'G'B' (an NV12 buffer's colour attachment): the
// one its source declares, and BT.601 for a source that declares none, as video tools assume.
#pragma once

namespace ravo::media {

enum class YCbCrMatrix {
  itu601,     // ITU-R BT.601 (SD video, JPEG, screens)
  itu709,     // ITU-R BT.709 (HD video)
  fcc,        // FCC Title 47
  smpte240m,  // SMPTE 240M
  itu2020,    // ITU-R BT.2020
};

// The matrix's coefficients as libswscale's colour-space details take them (four values).
const int* swscaleCoefficients(YCbCrMatrix matrix);

}  // namespace ravo::media
