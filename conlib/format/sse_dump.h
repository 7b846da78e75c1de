// The SSE dump's text (conlib64): MXCSR, then each XMM register as its four
// double words from the highest, and its low lanes read as a single- and as a
// double-precision number.
#pragma once

#include <bit>
#include <cstdint>

#include "text_sink.h"

constexpr char sse_format[] = "SSE Dump # %lld MXCSR = %.4X\n";
constexpr char xmm_format[] = "XMM%-2d = %.8X %.8X %.8X %.8X  ss %.10g  sd %.10g\n";

constexpr int xmm_registers = 16;
constexpr int xmm_bytes = 16;

// What the SSE dump shows: the caller's MXCSR and XMM0 to XMM15, each as its
// 16 bytes in memory order (little-endian: bits 7 to 0 first).
struct sse_request {
  long long number;
  std::uint32_t mxcsr;
  unsigned char xmm[xmm_registers][xmm_bytes];
};

// Double word `index` of a register (0: bits 31 to 0).
inline std::uint32_t xmm_dword(const unsigned char (&reg)[xmm_bytes], int index) {
  const unsigned char* bytes = reg + 4 * index;
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Writes the header and one line for each of XMM0 to XMM15. "ss" is the
// single-precision number in bits 31 to 0, widened to double; "sd" the
// double-precision number in bits 63 to 0.
template <text_sink Sink>
void format_sse_dump(Sink& sink, const sse_request& request) {
  sink.print(sse_format, request.number, unsigned{request.mxcsr});
  for (int i = 0; i < xmm_registers; ++i) {
    const auto& reg = request.xmm[i];
    std::uint64_t low = std::uint64_t{xmm_dword(reg, 1)} << 32 | xmm_dword(reg, 0);
    sink.print(xmm_format, i, xmm_dword(reg, 3), xmm_dword(reg, 2), xmm_dword(reg, 1), xmm_dword(reg, 0),
               static_cast<double>(std::bit_cast<float>(xmm_dword(reg, 0))), std::bit_cast<double>(low));
  }
}
