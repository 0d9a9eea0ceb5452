// The eleven fonts, linked into the library from the system's font package at build time, so
// rendering never reads a file.
#include "engine/vision/text_image_fonts.h"

#include <cstdint>

#include "engine/vision/text_image.h"

// clang-format off
#define PLUMO_FONT(code, file)                                               \
  asm(".section .rodata\n"                                                   \
      ".balign 16\n"                                                         \
      ".globl plumo_font_" #code "_begin\n"                                  \
      ".hidden plumo_font_" #code "_begin\n"                                 \
      "plumo_font_" #code "_begin:\n"                                        \
      ".incbin \"" PLUMO_NOTO_DIR "/" file "\"\n"                            \
      ".globl plumo_font_" #code "_end\n"                                    \
      ".hidden plumo_font_" #code "_end\n"                                   \
      "plumo_font_" #code "_end:\n"                                          \
      ".previous\n");                                                        \
  extern "C" const uint8_t plumo_font_##code##_begin[];                      \
  extern "C" const uint8_t plumo_font_##code##_end[];
// clang-format on

PLUMO_TEXT_FONTS(PLUMO_FONT)
#undef PLUMO_FONT

namespace plumo::vision {

std::span<const uint8_t> font_for_lang(std::string_view lang) {
#define PLUMO_FONT_CASE(code, file) \
  if (lang == #code)                \
    return {plumo_font_##code##_begin, static_cast<size_t>(plumo_font_##code##_end - plumo_font_##code##_begin)};
  PLUMO_TEXT_FONTS(PLUMO_FONT_CASE)
#undef PLUMO_FONT_CASE
  throw VisionError("unknown lang " + std::string(lang) + " (expected en/ta/hi/bn/gu/pn/kn/ma/od/te/ur)");
}

}  // namespace plumo::vision
