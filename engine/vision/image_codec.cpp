/*
 * Converts between compressed pictures and RgbImage, and derives a luma plane. decode_image picks
 * the PNG or JPEG path from the signature. The libjpeg calls sit in decodeJpegInto and
 * encodeJpegInto, which return false when the library fails; their callers own the results and
 * turn that into VisionError, so no exception or destructor mixes with the longjmp. Decoded sizes
 * are checked against kMaxPixels before the pixel buffer is allocated.
 */
#include "engine/vision/image_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace plumo::vision {

namespace {

// libjpeg's default error_exit ends the process; ours jumps back to the call with the text.
struct JpegErrors {
  // Must stay first: cinfo->err points at mgr, and jpegErrorExit casts that address back to
  // JpegErrors.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}

// Warnings stay quiet, except running out of data: a truncated picture fails instead of coming
// back with a grey bottom.
void jpegWarning(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegErrorExit(cinfo);
}

// The decode proper; returns false with errors.text set. Nothing with a destructor lives between
// setjmp and a jump except `out`, which belongs to the caller.
bool decodeJpegInto(std::span<const uint8_t> bytes, RgbImage& out, JpegErrors& errors) {
  jpeg_decompress_struct cinfo;
  // jpeg_std_error fills in the standard handlers, so the replacements have to come after it.
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpegErrorExit;
  errors.mgr.emit_message = jpegWarning;
  errors.text[0] = '\0';
  // setjmp gives 0 on the way in and 1 after jpegErrorExit, so a fatal error in the calls below
  // comes out here with text filled.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (uint64_t(cinfo.image_width) * cinfo.image_height > kMaxPixels || cinfo.image_width == 0 || cinfo.image_height == 0) {
    std::snprintf(errors.text, sizeof errors.text, "picture of %ux%u is too large", cinfo.image_width, cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // jpeg_read_header sets a default output space and jpeg_start_decompress acts on it, so the
  // choice belongs between them. Greyscale pictures are widened to three channels.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3) {
    std::snprintf(errors.text, sizeof errors.text, "unexpected %d components", cinfo.output_components);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.data.resize(size_t(out.width) * out.height * 3);
  // Each read advances output_scanline by the rows delivered, which places the next row and ends
  // the loop.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data.data() + size_t(cinfo.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool encodeJpegInto(const RgbImage& image, int quality, unsigned char*& buffer, unsigned long& size, JpegErrors& errors) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpegErrorExit;
  errors.mgr.emit_message = [](j_common_ptr, int) {};
  errors.text[0] = '\0';
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // buffer comes in null, so libjpeg allocates the output itself and encode_jpeg has to free it;
  // pointer and size are final after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Reads in_color_space, so that is set before, and resets the quality, so jpeg_set_quality comes
  // after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(image.data.data()) + size_t(cinfo.next_scanline) * image.width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

RgbImage decode_jpeg(std::span<const uint8_t> bytes) {
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) throw VisionError("decode JPEG", "not a JPEG stream");
  RgbImage out;
  JpegErrors errors;
  if (!decodeJpegInto(bytes, out, errors)) throw VisionError("decode JPEG", errors.text);
  return out;
}

RgbImage decode_png(std::span<const uint8_t> bytes) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  // libpng's simplified reader wants a zeroed struct with its version set before the first call.
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) throw VisionError("decode PNG", img.message);
  if (uint64_t(img.width) * img.height > kMaxPixels || img.width == 0 || img.height == 0) {
    png_image_free(&img);
    throw VisionError("decode PNG", "picture is too large");
  }
  img.format = PNG_FORMAT_RGB;
  // The buffer starts as zeros and no background is passed, so transparent pixels are blended over
  // black.
  RgbImage out(img.width, img.height);
  if (!png_image_finish_read(&img, nullptr, out.data.data(), 0, nullptr)) {
    std::string why = img.message;
    png_image_free(&img);
    throw VisionError("decode PNG", why);
  }
  return out;
}

RgbImage decode_image(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) {
    try {
      return decode_png(bytes);
    } catch (const VisionError& e) {
      // Callers see one outer message for either format; the PNG text survives as the cause.
      throw VisionError("decode JPEG", e.cause());
    }
  }
  return decode_jpeg(bytes);
}

std::vector<uint8_t> encode_jpeg(const RgbImage& image, int quality) {
  // The encoder reads width × 3 bytes per row straight from data, so a shorter vector would be
  // overrun.
  if (image.width == 0 || image.height == 0 || image.data.size() != size_t(image.width) * image.height * 3)
    throw VisionError("encode JPEG", "empty or inconsistent picture");
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JpegErrors errors;
  bool ok = encodeJpegInto(image, quality, buffer, size, errors);
  std::vector<uint8_t> out;
  if (ok) out.assign(buffer, buffer + size);
  std::free(buffer);
  if (!ok) throw VisionError("encode JPEG", errors.text);
  return out;
}

GrayImage luma_of(const RgbImage& image) {
  GrayImage g(image.width, image.height);
  const uint8_t* p = image.data.data();
  // The weights total 10000, so white stays 255; pure green gives 7152 * 255 / 10000 = 182. The
  // largest sum, 2550000, fits in 32 bits.
  for (size_t i = 0, n = g.data.size(); i < n; ++i, p += 3)
    g.data[i] = static_cast<uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u);
  return g;
}

}  // namespace plumo::vision
