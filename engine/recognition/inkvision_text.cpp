/*
 * Prepares what goes into and comes out of the vision reader: one function puts vowel signs back
 * behind their consonants, the other turns raw RGB rows into PNG bytes. They share no state and
 * can be called in any order.
 */
#include <png.h>

#include "engine/recognition/inkvision.h"

namespace plumo::recognition {

namespace {

bool isPrefixSign(char32_t c, bridge::InkScript script) {
  if (script == bridge::InkScript::tamil) return c >= 0x0BC6 && c <= 0x0BC8;
  return script == bridge::InkScript::devanagari && c == 0x093F;
}

bool isMark(char32_t c, bridge::InkScript script) {
  if (script == bridge::InkScript::tamil) return c >= 0x0BBE && c <= 0x0BCD;
  return (c >= 0x0900 && c <= 0x0903) || (c >= 0x093A && c <= 0x094F) || (c >= 0x0951 && c <= 0x0957) ||
         c == 0x0962 || c == 0x0963;
}

}  // namespace

// In sign, consonant, sign, consonant, the first swap leaves a sign at index 1. Being a mark, it
// lets the sign at index 2 qualify too, giving consonant, sign, consonant, sign. A sign right
// after a consonant already belongs to it and stays.
std::u32string repairScriptOrder(std::u32string text, bridge::InkScript script) {
  if (script == bridge::InkScript::latin) return text;
  size_t i = 0;
  while (i < text.size()) {
    if (isPrefixSign(text[i], script) && (i == 0 || isMark(text[i - 1], script)) && i + 1 < text.size() &&
        !isMark(text[i + 1], script)) {
      std::swap(text[i], text[i + 1]);
      i += 2;
    } else {
      ++i;
    }
  }
  return text;
}

bool encodePng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, std::vector<uint8_t>& png,
               std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  const auto stride = static_cast<png_int_32>(width * 3);
  // With a null buffer libpng writes nothing and reports in size the bytes needed. The stride
  // counts components, three a pixel.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), stride, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  png.resize(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), stride, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  // The second call sets size to the bytes really written, so this cuts off any surplus.
  png.resize(size);
  return true;
}

}  // namespace plumo::recognition
