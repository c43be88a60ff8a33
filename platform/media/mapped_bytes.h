// Memory of its own mapped pages, for frame-sized buffers: its pages become resident only when
// written, and go back to the system when it is freed. The heap would keep freed frames, or
// hand out pages that an earlier allocation had already made resident.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ravo::media {

// `size` bytes, page-aligned and unwritten (they read as zero), in base-size pages; none when
// the pages cannot be mapped or `size` is zero.
std::shared_ptr<std::uint8_t> mapBytes(std::size_t size);

}  // namespace ravo::media
