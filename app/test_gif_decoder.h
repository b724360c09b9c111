// A strict GIF decoder for tests: it reads a file with one non-interlaced
// image covering the screen (what our writer produces), checks every length
// and code against the format, and reports the first thing that is wrong.
// It is written from the file format alone, apart from the writer, so that
// a round trip through both checks the writer against the format.
#ifndef BREAKOUT_APP_TEST_GIF_DECODER_H_
#define BREAKOUT_APP_TEST_GIF_DECODER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testgif {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Decode fills this in as it reads, so after a failure it may be partly filled. Pixels are stored
// row by row, and Transparent expects x and y inside the image. While transparent is -1 no pixel
// matches it, as pixel indexes are not negative.
struct Decoded {
  int width = 0, height = 0;
  std::vector<Rgb> colors;  // the global colour table
  int transparent = -1;     // from the graphic control extension
  std::vector<int> pixels;  // width * height indexes
  bool Transparent(int x, int y) const { return pixels[y * width + x] == transparent; }
};

// A forward cursor over the file's bytes whose reads return false instead of running past the end.
// It keeps a reference, so the string must outlive the reader. A failed U16 may already have
// consumed one byte, which is harmless to a caller that stops at the first failure.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : b_(bytes) {}
  bool Byte(int* v) {
    if (at_ >= b_.size()) return false;
    *v = static_cast<uint8_t>(b_[at_++]);
    return true;
  }
  bool U16(int* v) {
    int lo, hi;
    if (!Byte(&lo) || !Byte(&hi)) return false;
    *v = lo | (hi << 8);
    return true;
  }
  bool Skip(size_t n) {
    // at_ never passes the size, so the subtraction cannot wrap, whereas at_ + n could for a huge
    // n.
    if (b_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  bool Take(size_t n, std::string* out) {
    if (b_.size() - at_ < n) return false;
    out->append(b_, at_, n);
    at_ += n;
    return true;
  }
  bool AtEnd() const { return at_ == b_.size(); }

 private:
  const std::string& b_;
  size_t at_ = 0;
};

// Variable-width LZW as the format defines it; codes are read least
// significant bit first.
inline bool Lzw(const std::string& data, int min_size, size_t count, std::vector<int>* out,
                std::string* why) {
  // With min_size 2 the literals are 0 to 3, clear is 4, end is 5, the first free code is 6 and
  // codes start 3 bits wide.
  const int clear = 1 << min_size, end = clear + 1;
  int width = min_size + 1, next = end + 1;
  std::vector<std::vector<int>> dict;
  auto reset = [&] {
    // Clear and end get empty slots, so that dict.size() equals next and each push_back below
    // lands at the index of its own code.
    dict.assign(end + 1, {});
    for (int i = 0; i < clear; ++i) dict[i] = {i};
    width = min_size + 1;
    next = end + 1;
  };
  reset();
  size_t bitpos = 0;
  const size_t total_bits = data.size() * 8;
  int prev = -1;
  bool seen_clear = false;
  for (;;) {
    if (bitpos + width > total_bits) {
      *why = "code stream ends without end code";
      return false;
    }
    int code = 0;
    for (int i = 0; i < width; ++i, ++bitpos)
      code |= ((static_cast<uint8_t>(data[bitpos / 8]) >> (bitpos % 8)) & 1) << i;
    if (code == clear) {
      reset();
      // With no previous code, the next one adds no entry and has to be a literal, since the table
      // holds nothing else yet.
      prev = -1;
      seen_clear = true;
      continue;
    }
    if (!seen_clear) {
      *why = "code stream does not start with a clear code";
      return false;
    }
    if (code == end) break;
    std::vector<int> entry;
    if (code < next && (code < clear || code > end)) {
      entry = dict[code];
    } else if (code == next && prev >= 0) {
      // The code names the entry that this very step will add. If the previous code was 1 and code
      // 6 arrives while next is 6, the entry is 1 1, and the step below then stores the same
      // string as 6.
      entry = dict[prev];
      entry.push_back(dict[prev][0]);
    } else {
      *why =
          "code " + std::to_string(code) + " not yet defined (next " + std::to_string(next) + ")";
      return false;
    }
    // Codes are at most 12 bits, so the table stops at 4096 entries; later codes still decode but
    // add nothing until a clear.
    if (prev >= 0 && next < 4096) {
      std::vector<int> added = dict[prev];
      added.push_back(entry[0]);
      dict.push_back(added);
      ++next;
      // The width grows only after an entry is added and applies from the next code on: once code
      // 7 is stored, next is 8 and codes become 4 bits wide.
      if (next == (1 << width) && width < 12) ++width;
    }
    out->insert(out->end(), entry.begin(), entry.end());
    // Checked after each code, so a bad stream cannot grow the output far beyond the image.
    if (out->size() > count) {
      *why = "more pixels than the image holds";
      return false;
    }
    prev = code;
  }
  if (out->size() != count) {
    *why = "fewer pixels than the image holds";
    return false;
  }
  // Up to 7 bits may remain, as the end code need not finish on a byte boundary.
  if (total_bits - bitpos >= 8) {
    *why = "whole bytes left after the end code";
    return false;
  }
  return true;
}

// True when bytes are one valid GIF89a file as described above.
inline bool Decode(const std::string& bytes, Decoded* img, std::string* why) {
  Reader r(bytes);
  std::string sig;
  if (!r.Take(6, &sig) || sig != "GIF89a") {
    *why = "no GIF89a signature";
    return false;
  }
  int flags, bg, aspect;
  if (!r.U16(&img->width) || !r.U16(&img->height) || !r.Byte(&flags) || !r.Byte(&bg) ||
      !r.Byte(&aspect)) {
    *why = "short screen descriptor";
    return false;
  }
  if (!(flags & 0x80)) {
    *why = "no global colour table";
    return false;
  }
  // The low three bits give the table size: 0 means 2 colours, 7 means 256.
  const int ncolors = 2 << (flags & 7);
  for (int i = 0; i < ncolors; ++i) {
    Rgb c;
    if (!r.Byte(&c.r) || !r.Byte(&c.g) || !r.Byte(&c.b)) {
      *why = "short colour table";
      return false;
    }
    img->colors.push_back(c);
  }
  // Steps over extensions until the image separator 0x2c; any other block, even a trailer, is an
  // error here.
  for (;;) {
    int block;
    if (!r.Byte(&block)) {
      *why = "no image";
      return false;
    }
    if (block == 0x21) {
      int label, size;
      if (!r.Byte(&label) || !r.Byte(&size)) {
        *why = "short extension";
        return false;
      }
      if (label == 0xf9) {
        int packed, delay, index, term;
        if (size != 4 || !r.Byte(&packed) || !r.U16(&delay) || !r.Byte(&index) || !r.Byte(&term) ||
            term != 0) {
          *why = "bad graphic control extension";
          return false;
        }
        if (packed & 1) img->transparent = index;
        continue;
      }
      // `size` is the length of the current sub-block and is replaced by the one after it; a zero
      // ends the chain.
      while (size != 0)
        if (!r.Skip(size) || !r.Byte(&size)) {
          *why = "short extension";
          return false;
        }
      continue;
    }
    if (block != 0x2c) {
      *why = "unexpected block " + std::to_string(block);
      return false;
    }
    break;
  }
  int left, top, w, h, iflags, min_size;
  if (!r.U16(&left) || !r.U16(&top) || !r.U16(&w) || !r.U16(&h) || !r.Byte(&iflags)) {
    *why = "short image descriptor";
    return false;
  }
  if (left != 0 || top != 0 || w != img->width || h != img->height) {
    *why = "image is not the screen";
    return false;
  }
  if (iflags & 0xc0) {
    *why = "local colour table or interlace not expected";
    return false;
  }
  if (!r.Byte(&min_size) || min_size < 2 || min_size > 8) {
    *why = "bad LZW code size";
    return false;
  }
  // Sub-blocks are joined before decoding because a code may straddle two of them.
  std::string data;
  for (;;) {
    int size;
    if (!r.Byte(&size)) {
      *why = "short image data";
      return false;
    }
    if (size == 0) break;
    if (!r.Take(size, &data)) {
      *why = "short data sub-block";
      return false;
    }
  }
  int trailer;
  if (!r.Byte(&trailer) || trailer != 0x3b || !r.AtEnd()) {
    *why = "no trailer at the end";
    return false;
  }
  // The container has been checked to its last byte before any code is decoded. The cast comes
  // before the multiplication because 65535 * 65535 does not fit an int. Lzw appends and compares
  // the total size, so `img` must come in with no pixels.
  if (!Lzw(data, min_size, static_cast<size_t>(w) * h, &img->pixels, why)) return false;
  // The code size alone does not bound the indexes: the smallest, 2, allows index 3 even when the
  // table has only 2 colours.
  for (int p : img->pixels)
    if (p >= ncolors) {
      *why = "pixel outside the colour table";
      return false;
    }
  if (img->transparent >= ncolors) {
    *why = "transparent index outside the colour table";
    return false;
  }
  return true;
}

}  // namespace testgif

#endif  // BREAKOUT_APP_TEST_GIF_DECODER_H_
