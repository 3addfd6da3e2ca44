#pragma once

#include <cstdint>

namespace telvar {

// Handles follow the width of the platform's SCARDCONTEXT/SCARDHANDLE.
using PcscHandle = std::uintptr_t;
// The 32-bit PC/SC result code; the 0x8010.... failures read as negative when taken as signed.
using PcscResult = std::uint32_t;

}  // namespace telvar
