#include "app/gif_writer.h"

#include <unordered_map>

namespace {

constexpr int kMaxCodes = 4096;  // LZW codes are at most 12 bits wide

void PutU16(std::string* out, int v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}

// Packs codes of varying width into bytes, least significant bit first.
class BitPacker {
 public:
  explicit BitPacker(std::string* out) : out_(out) {}
  void Put(int code, int width) {
    acc_ |= static_cast<uint32_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      out_->push_back(static_cast<char>(acc_ & 0xff));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  void Flush() {
    if (bits_ > 0) out_->push_back(static_cast<char>(acc_ & 0xff));
    acc_ = 0;
    bits_ = 0;
  }

 private:
  std::string* out_;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

// The LZW code stream of the pixels, before it is cut into sub-blocks.
std::string LzwEncode(const std::vector<uint8_t>& pixels, int min_code_size) {
  std::string data;
  BitPacker bits(&data);
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  int width = min_code_size + 1;
  int next = end + 1;
  // A string of the table is known by the code of its prefix and its last
  // pixel: key (prefix << 8) | pixel.
  std::unordered_map<uint32_t, int> table;

  bits.Put(clear, width);
  int prefix = pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    const uint32_t key = (static_cast<uint32_t>(prefix) << 8) | pixels[i];
    auto found = table.find(key);
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    bits.Put(prefix, width);
    const int code = next++;
    table.emplace(key, code);
    // A decoder learns each code one step later than we do, so it widens
    // its codes after reading the code that follows this one: widen now.
    if (code == (1 << width) && width < 12) ++width;
    if (next == kMaxCodes) {
      bits.Put(clear, width);
      table.clear();
      width = min_code_size + 1;
      next = end + 1;
    }
    prefix = pixels[i];
  }
  bits.Put(prefix, width);
  bits.Put(end, width);
  bits.Flush();
  return data;
}

bool Encodable(const GifImage& image) {
  if (image.width < 1 || image.width > 65535 || image.height < 1 || image.height > 65535)
    return false;
  if (image.palette.empty() || image.palette.size() > 256) return false;
  if (image.transparent < -1 || image.transparent >= static_cast<int>(image.palette.size()))
    return false;
  if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    return false;
  for (uint8_t p : image.pixels)
    if (p >= image.palette.size()) return false;
  return true;
}

}  // namespace

std::string EncodeGif(const GifImage& image) {
  if (!Encodable(image)) return std::string();

  // The colour table holds 2^(n+1) entries; the unused ones are black.
  int table_bits = 1;
  while ((1u << table_bits) < image.palette.size()) ++table_bits;
  const int min_code_size = table_bits < 2 ? 2 : table_bits;

  std::string out = "GIF89a";
  PutU16(&out, image.width);
  PutU16(&out, image.height);
  // Global colour table present, 8 bits of colour resolution, its size.
  out.push_back(static_cast<char>(0x80 | 0x70 | (table_bits - 1)));
  out.push_back(static_cast<char>(image.transparent >= 0 ? image.transparent : 0));
  out.push_back('\0');  // no pixel aspect ratio
  for (int i = 0; i < (1 << table_bits); ++i) {
    GifColor c = i < static_cast<int>(image.palette.size()) ? image.palette[i] : GifColor();
    out.push_back(static_cast<char>(c.r));
    out.push_back(static_cast<char>(c.g));
    out.push_back(static_cast<char>(c.b));
  }

  if (image.transparent >= 0) {
    const char gce[] = {
        '\x21', '\xf9', '\x04', '\x01', '\0', '\0', static_cast<char>(image.transparent), '\0'};
    out.append(gce, sizeof gce);
  }

  out.push_back('\x2c');  // image descriptor: the whole screen, no local table
  PutU16(&out, 0);
  PutU16(&out, 0);
  PutU16(&out, image.width);
  PutU16(&out, image.height);
  out.push_back('\0');

  out.push_back(static_cast<char>(min_code_size));
  const std::string data = LzwEncode(image.pixels, min_code_size);
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = data.size() - at < 255 ? data.size() - at : 255;
    out.push_back(static_cast<char>(n));
    out.append(data, at, n);
  }
  out.push_back('\0');    // block terminator
  out.push_back('\x3b');  // trailer
  return out;
}
