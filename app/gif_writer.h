// GifImage is an indexed-colour picture; EncodeGif turns it into the bytes
// of a GIF89a file with one image, compressed with variable-length LZW.
// When a transparent index is set, a graphic control extension marks that
// palette entry as transparent. EncodeGif returns an empty text for a
// picture it cannot encode (see GifImage) and never reads outside it.
#ifndef BREAKOUT_APP_GIF_WRITER_H_
#define BREAKOUT_APP_GIF_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

struct GifColor {
  uint8_t r = 0, g = 0, b = 0;
};

struct GifImage {
  int width = 0;                  // 1 .. 65535
  int height = 0;                 // 1 .. 65535
  std::vector<GifColor> palette;  // 1 .. 256 entries
  int transparent = -1;           // a palette index, or -1 for none
  std::vector<uint8_t> pixels;    // width * height palette indexes, row by row
};

std::string EncodeGif(const GifImage& image);

#endif  // BREAKOUT_APP_GIF_WRITER_H_
