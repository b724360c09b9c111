#include "app/decompressor.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>

namespace {

bool StartsWith(std::string_view data, std::string_view magic) {
  return data.size() >= magic.size() && data.compare(0, magic.size(), magic) == 0;
}

constexpr std::string_view kGzipMagic("\x1f\x8b", 2);
constexpr std::string_view kXzMagic(
    "\xfd"
    "7zXZ\0",
    6);
constexpr std::string_view kZstdMagic("\x28\xb5\x2f\xfd", 4);

bool IsBzip2Start(std::string_view d) {
  return StartsWith(d, "BZh") && d.size() >= 4 && d[3] >= '1' && d[3] <= '9';
}

// A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
bool IsZstdStart(std::string_view d) {
  if (StartsWith(d, kZstdMagic)) return true;
  return d.size() >= 4 && (static_cast<unsigned char>(d[0]) & 0xf0) == 0x50 &&
         StartsWith(d.substr(1), "\x2a\x4d\x18");
}

class GzipDecoder : public Decompressor {
 public:
  ~GzipDecoder() override {
    if (ready_) inflateEnd(&z_);
  }
  bool Init(std::string* why) {
    ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
    if (!ready_) *why = "cannot start the gzip decoder";
    return ready_;
  }
  const char* kind() const override { return "gzip"; }
  Result Decode(const char** in, size_t* in_size, char** out, size_t* room, bool,
                std::string* why) override {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(*in));
    z_.avail_in = static_cast<uInt>(*in_size);
    z_.next_out = reinterpret_cast<Bytef*>(*out);
    z_.avail_out = static_cast<uInt>(*room);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    *in += *in_size - z_.avail_in;
    *in_size = z_.avail_in;
    *out += *room - z_.avail_out;
    *room = z_.avail_out;
    if (rc == Z_STREAM_END) return kStreamEnd;
    if (rc == Z_OK || rc == Z_BUF_ERROR) return kProgress;
    *why = rc == Z_MEM_ERROR ? "out of memory" : z_.msg ? z_.msg : "cannot be decoded";
    return kError;
  }
  bool StartsStream(std::string_view rest) const override { return StartsWith(rest, kGzipMagic); }
  bool Restart(std::string*) override { return inflateReset(&z_) == Z_OK; }

 private:
  z_stream z_{};
  bool ready_ = false;
};

class Bzip2Decoder : public Decompressor {
 public:
  ~Bzip2Decoder() override {
    if (ready_) BZ2_bzDecompressEnd(&s_);
  }
  bool Init(std::string* why) {
    s_ = bz_stream{};
    ready_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
    if (!ready_) *why = "cannot start the bzip2 decoder";
    return ready_;
  }
  const char* kind() const override { return "bzip2"; }
  Result Decode(const char** in, size_t* in_size, char** out, size_t* room, bool,
                std::string* why) override {
    s_.next_in = const_cast<char*>(*in);
    s_.avail_in = static_cast<unsigned>(*in_size);
    s_.next_out = *out;
    s_.avail_out = static_cast<unsigned>(*room);
    const int rc = BZ2_bzDecompress(&s_);
    *in += *in_size - s_.avail_in;
    *in_size = s_.avail_in;
    *out += *room - s_.avail_out;
    *room = s_.avail_out;
    if (rc == BZ_STREAM_END) return kStreamEnd;
    if (rc == BZ_OK) return kProgress;
    *why = rc == BZ_MEM_ERROR ? "out of memory" : "cannot be decoded";
    return kError;
  }
  bool StartsStream(std::string_view rest) const override { return IsBzip2Start(rest); }
  bool Restart(std::string* why) override {
    BZ2_bzDecompressEnd(&s_);
    ready_ = false;
    return Init(why);
  }

 private:
  bz_stream s_{};
  bool ready_ = false;
};

// Streams one after another (and the padding between them) are read by
// the library itself, so the whole input is one stream here.
class XzDecoder : public Decompressor {
 public:
  ~XzDecoder() override { lzma_end(&s_); }
  bool Init(std::string* why) {
    if (lzma_stream_decoder(&s_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK) return true;
    *why = "cannot start the xz decoder";
    return false;
  }
  const char* kind() const override { return "xz"; }
  Result Decode(const char** in, size_t* in_size, char** out, size_t* room, bool input_ends,
                std::string* why) override {
    s_.next_in = reinterpret_cast<const uint8_t*>(*in);
    s_.avail_in = *in_size;
    s_.next_out = reinterpret_cast<uint8_t*>(*out);
    s_.avail_out = *room;
    const lzma_ret rc = lzma_code(&s_, input_ends ? LZMA_FINISH : LZMA_RUN);
    *in += *in_size - s_.avail_in;
    *in_size = s_.avail_in;
    *out += *room - s_.avail_out;
    *room = s_.avail_out;
    switch (rc) {
      case LZMA_STREAM_END:
        return kStreamEnd;
      case LZMA_OK:
      case LZMA_BUF_ERROR:
        return kProgress;  // no progress is told by the caller
      case LZMA_MEM_ERROR:
      case LZMA_MEMLIMIT_ERROR:
        *why = "out of memory";
        return kError;
      case LZMA_FORMAT_ERROR:
        *why = "not xz data";
        return kError;
      case LZMA_OPTIONS_ERROR:
        *why = "options not supported";
        return kError;
      default:
        *why = "cannot be decoded";
        return kError;
    }
  }
  bool StartsStream(std::string_view rest) const override { return StartsWith(rest, kXzMagic); }
  bool Restart(std::string* why) override {
    lzma_end(&s_);
    s_ = LZMA_STREAM_INIT;
    return Init(why);
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
};

class ZstdDecoder : public Decompressor {
 public:
  ~ZstdDecoder() override { ZSTD_freeDCtx(d_); }
  bool Init(std::string* why) {
    d_ = ZSTD_createDCtx();
    if (d_ == nullptr) *why = "cannot start the zstd decoder";
    return d_ != nullptr;
  }
  const char* kind() const override { return "zstd"; }
  Result Decode(const char** in, size_t* in_size, char** out, size_t* room, bool,
                std::string* why) override {
    ZSTD_inBuffer src{*in, *in_size, 0};
    ZSTD_outBuffer dst{*out, *room, 0};
    const size_t rc = ZSTD_decompressStream(d_, &dst, &src);
    *in += src.pos;
    *in_size -= src.pos;
    *out += dst.pos;
    *room -= dst.pos;
    if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) {
      // Made with --long=28 or more. The window is what decoding holds in
      // memory, and a frame may ask for up to 2 GiB of it: the library's
      // default limit (128 MiB) stays, as the zstd tool's does.
      *why =
          "zstd data with a window over 128 MiB (written with zstd --long=28 or more) is not "
          "read here; decompress it with \"zstd -dc --long=31\" and give the text on standard "
          "input";
      return kRefused;
    }
    if (ZSTD_isError(rc)) {
      *why = ZSTD_getErrorName(rc);
      return kError;
    }
    return rc == 0 ? kStreamEnd : kProgress;  // 0: a frame ended and all of it is out
  }
  bool StartsStream(std::string_view rest) const override { return IsZstdStart(rest); }
  bool Restart(std::string*) override {
    return !ZSTD_isError(ZSTD_DCtx_reset(d_, ZSTD_reset_session_only));
  }

 private:
  ZSTD_DCtx* d_ = nullptr;
};

template <class D>
std::unique_ptr<Decompressor> Make(std::string* why) {
  auto d = std::make_unique<D>();
  if (!d->Init(why)) return nullptr;
  return d;
}

// A byte that text does not hold, save by accident: controls other than
// tab, line and page ends and escape.
bool IsBinaryByte(unsigned char c) {
  if (c == 0x7f) return true;
  if (c >= 0x20) return false;
  return c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1b;
}

}  // namespace

std::unique_ptr<Decompressor> Decompressor::ForData(std::string_view head, std::string* why) {
  if (StartsWith(head, kGzipMagic)) return Make<GzipDecoder>(why);
  if (IsBzip2Start(head)) return Make<Bzip2Decoder>(why);
  if (StartsWith(head, kXzMagic)) return Make<XzDecoder>(why);
  if (IsZstdStart(head)) return Make<ZstdDecoder>(why);
  return nullptr;
}

std::string NotTextKind(std::string_view head) {
  static const struct {
    std::string_view magic;
    const char* kind;
  } kKnown[] = {
      {std::string_view("PK\x03\x04", 4), "a zip archive"},
      {std::string_view("7z\xbc\xaf\x27\x1c", 6), "a 7z archive"},
      {std::string_view("Rar!\x1a\x07", 6), "a rar archive"},
      {std::string_view("\x04\x22\x4d\x18", 4), "lz4 data"},
      {std::string_view("LZIP", 4), "lzip data"},
      {std::string_view("\x89LZO", 4), "lzop data"},
      {std::string_view("\x1f\x9d", 2), "compress (.Z) data"},
      {std::string_view("\x5d\x00\x00", 3), "lzma data"},
      {std::string_view("\x7f"
                        "ELF",
                        4),
       "a program"},
      {std::string_view("\xff\xfe", 2), "UTF-16 text"},
      {std::string_view("\xfe\xff", 2), "UTF-16 text"},
  };
  for (const auto& k : kKnown) {
    if (StartsWith(head, k.magic)) return k.kind;
  }
  // Random or compressed bytes are about one in ten of this kind; a log,
  // even one with a damaged line, next to none. A run of zero bytes is a
  // hole in a text file (a log truncated under a writer that kept its
  // offset, or the end of one that a crash cut short), not data: only a
  // zero byte alone counts, as binary data and UTF-16 text have them.
  size_t odd = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    if (c == 0) {
      odd += (i == 0 || head[i - 1] != 0) && (i + 1 == head.size() || head[i + 1] != 0);
    } else {
      odd += IsBinaryByte(c);
    }
  }
  return odd * 16 > head.size() ? "binary data" : "";
}
