// Decompressor: the decoder of one compressed format (gzip, bzip2, xz,
// zstd), told from the data's first bytes and fed its raw bytes a piece at
// a time. Streams written one after another (as the tools append them, or
// as `cat` joins them) are one input: after the end of one, StartsStream
// tells whether another follows and Restart gets ready for it.
//
// Also tells apart the other inputs that are not text: known formats that
// cannot be read here, and binary data.
#ifndef BREAKOUT_APP_DECOMPRESSOR_H_
#define BREAKOUT_APP_DECOMPRESSOR_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class Decompressor {
 public:
  // Bytes of the input that ForData and StartsStream look at, at most.
  static constexpr size_t kMagicBytes = 6;

  enum Result {
    kProgress,   // bytes were used or made; call again
    kStreamEnd,  // a stream ended; another may follow
    kError,      // damaged data: *why says how
    kRefused,    // sound data that is not read here: *why says what and why
  };

  // A decoder for data that starts with `head` (all of the input when it is
  // shorter than kMagicBytes), or null when it is not compressed data of a
  // kind read here. Fails (null, *why set) only when the decoder cannot be
  // set up.
  static std::unique_ptr<Decompressor> ForData(std::string_view head, std::string* why);

  virtual ~Decompressor() = default;

  // "gzip", "bzip2", "xz" or "zstd".
  virtual const char* kind() const = 0;

  // Decodes from [*in, *in + *in_size) into [*out, *out + *room), moving
  // the four past what it used and made. `input_ends` says that no input
  // follows what is given.
  virtual Result Decode(const char** in, size_t* in_size, char** out, size_t* room, bool input_ends,
                        std::string* why) = 0;

  // Whether `rest` (the input after a stream's end; at least kMagicBytes
  // of it when there are that many) starts another stream of this kind.
  virtual bool StartsStream(std::string_view rest) const = 0;

  // Ready for the next stream; false with *why when it cannot be.
  virtual bool Restart(std::string* why) = 0;
};

// For input that is neither text nor compressed data read here: what its
// first bytes show it to be ("zip archive", "binary data"); empty when
// `head`, the first bytes of the input, looks like text. Text may hold
// bytes of any value past 0x7f, a stray control byte and runs of zero
// bytes (holes); binary data holds many control bytes.
std::string NotTextKind(std::string_view head);

#endif  // BREAKOUT_APP_DECOMPRESSOR_H_
