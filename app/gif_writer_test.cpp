/*
 * Checks EncodeGif from both sides: valid pictures are encoded and read back with the test
 * decoder, and pictures that break one of GifImage's rules must give an empty text. Picture builds
 * the input for both tests from a fixed seed, so each run sees the same pixels.
 */
#include "app/gif_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "app/test_gif_decoder.h"

namespace {

GifImage Picture(int w, int h, int ncolors, int transparent, uint32_t seed, bool noise) {
  GifImage img;
  img.width = w;
  img.height = h;
  // Red equals the index, so up to 256 colours are all different and a mixed-up palette entry
  // shows.
  for (int i = 0; i < ncolors; ++i)
    img.palette.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  img.transparent = transparent;
  std::mt19937 rng(seed);
  // Without noise the pixels come in runs of 37: with two colours, 37 of index 0, then 37 of index
  // 1, and so on across row ends.
  for (int i = 0; i < w * h; ++i)
    img.pixels.push_back(static_cast<uint8_t>(noise ? rng() % ncolors : (i / 37) % ncolors));
  return img;
}

// Each picture must come back from a strict decoder as it went in. Noise
// fills the 4096-code table many times over, so the clear codes and the
// widening of codes from the smallest width up to 12 bits are all crossed.
TEST(GifWriter, RoundTripsThroughAStrictDecoder) {
  struct Case {
    const char* what;
    GifImage image;
  } cases[] = {
      {"one pixel, one colour", Picture(1, 1, 1, 0, 1, false)},
      {"two colours, transparent", Picture(16, 20, 2, 0, 2, true)},
      {"three colours padded to four", Picture(7, 5, 3, -1, 3, true)},
      {"five colours padded to eight", Picture(33, 9, 5, 4, 4, true)},
      {"long runs of one colour", Picture(1000, 300, 2, -1, 5, false)},
      {"noise in 4 colours", Picture(257, 301, 4, -1, 6, true)},
      {"noise in 256 colours", Picture(300, 200, 256, 255, 7, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = EncodeGif(c.image);
    testgif::Decoded d;
    std::string why;
    ASSERT_TRUE(testgif::Decode(bytes, &d, &why)) << why;
    EXPECT_EQ(d.width, c.image.width);
    EXPECT_EQ(d.height, c.image.height);
    EXPECT_EQ(d.transparent, c.image.transparent);
    // The colour table is padded to a power of two, so 3 colours come back as 4. This must hold
    // before the loop below indexes d.colors.
    ASSERT_GE(d.colors.size(), c.image.palette.size());
    EXPECT_EQ(d.colors.size() & (d.colors.size() - 1), 0u) << "table size is a power of two";
    for (size_t i = 0; i < c.image.palette.size(); ++i) {
      const GifColor& p = c.image.palette[i];
      EXPECT_EQ(d.colors[i], (testgif::Rgb{p.r, p.g, p.b})) << "colour " << i;
    }
    ASSERT_EQ(d.pixels.size(), c.image.pixels.size());
    // The size stands for "no difference". Finding the first wrong index gives one failure instead
    // of up to 300000.
    size_t first_wrong = d.pixels.size();
    for (size_t i = 0; i < d.pixels.size() && first_wrong == d.pixels.size(); ++i)
      if (d.pixels[i] != c.image.pixels[i]) first_wrong = i;
    EXPECT_EQ(first_wrong, d.pixels.size()) << "first wrong pixel";
  }
}

TEST(GifWriter, RefusesPicturesItCannotEncode) {
  GifImage good = Picture(4, 3, 2, 1, 8, true);
  // The unspoiled picture must encode, or the refusals below would prove nothing.
  ASSERT_FALSE(EncodeGif(good).empty());
  struct Case {
    const char* what;
    void (*spoil)(GifImage*);
  } cases[] = {
      {"no width",
       [](GifImage* g) {
         // The pixels are cleared to agree with 0 * 3, so that the width alone is wrong; the next
         // case likewise keeps 65536 * 3 pixels.
         g->width = 0;
         g->pixels.clear();
       }},
      {"too wide",
       [](GifImage* g) {
         g->width = 65536;
         g->pixels.assign(65536 * 3, 0);
       }},
      {"pixels too few", [](GifImage* g) { g->pixels.pop_back(); }},
      {"pixels too many", [](GifImage* g) { g->pixels.push_back(0); }},
      {"index outside the palette", [](GifImage* g) { g->pixels[5] = 2; }},
      {"empty palette", [](GifImage* g) { g->palette.clear(); }},
      {"palette of 257", [](GifImage* g) { g->palette.resize(257); }},
      {"transparent outside the palette", [](GifImage* g) { g->transparent = 2; }},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy, so faults do not add up.
    GifImage bad = good;
    c.spoil(&bad);
    EXPECT_EQ(EncodeGif(bad), "") << c.what;
  }
}

}  // namespace
