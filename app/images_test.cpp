#include "app/images.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_gif_decoder.h"

namespace {

using testgif::Decoded;

Decoded MustDecode(const images::ImageFile& f) {
  Decoded d;
  std::string why;
  EXPECT_TRUE(testgif::Decode(f.bytes, &d, &why)) << f.name << ": " << why;
  return d;
}

// The picture as a text, one line per row: '#' for a drawn pixel, '.' for
// a transparent one.
std::string Art(const Decoded& d) {
  std::string s;
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) s += d.Transparent(x, y) ? '.' : '#';
    s += '\n';
  }
  return s;
}

// What a connector must look like with its vertical line in column lx and
// its branch in row by: the line runs from top to bottom (or, for L, down to
// the branch) and the branch from the line to the right edge.
std::string Expected(char kind, int w, int h, int lx, int by) {
  std::string s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool line = x == lx && (kind == 'B' || kind == 'T' || (kind == 'L' && y <= by));
      bool branch = (kind == 'T' || kind == 'L') && y == by && x >= lx;
      s += line || branch ? '#' : '.';
    }
    s += '\n';
  }
  return s;
}

TEST(Images, AreTheFiveFilesTheTreePagesUse) {
  std::vector<images::ImageFile> files = images::ReportImages();
  ASSERT_EQ(files.size(), 5u);
  const char* names[] = {"T.gif", "L.gif", "B.gif", "E.gif", "clear.gif"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(files[i].name, names[i]);

  Decoded clear = MustDecode(files[4]);
  EXPECT_EQ(clear.width, 1);
  EXPECT_EQ(clear.height, 1);
  EXPECT_EQ(Art(clear), ".\n");
}

// Connectors join up: one line column shared by all, running through the
// whole height of B and T so that stacked rows give one line, and branches
// that reach the right edge, where the label begins.
TEST(Images, ConnectorsJoinIntoContinuousLines) {
  std::vector<images::ImageFile> files = images::ReportImages();
  ASSERT_EQ(files.size(), 5u);
  Decoded t = MustDecode(files[0]), l = MustDecode(files[1]), b = MustDecode(files[2]),
          e = MustDecode(files[3]);
  const int w = images::kConnectorWidth, h = images::kConnectorHeight;
  for (const Decoded* d : {&t, &l, &b, &e}) {
    EXPECT_EQ(d->width, w);
    EXPECT_EQ(d->height, h);
  }
  ASSERT_FALSE(::testing::Test::HasFailure());

  int lx = -1;  // the line column, as B draws it in its top row
  for (int x = 0; x < w; ++x)
    if (!b.Transparent(x, 0)) lx = x;
  ASSERT_GE(lx, 0) << Art(b);
  int by = -1;  // the branch row, as T draws it at its right edge
  for (int y = 0; y < h; ++y)
    if (!t.Transparent(w - 1, y)) by = y;
  ASSERT_GE(by, 0) << Art(t);
  EXPECT_LE(std::abs(2 * by - h), 2) << "the branch leaves from the middle";
  EXPECT_LE(std::abs(2 * lx - w), 2) << "the line stands in the middle";

  EXPECT_EQ(Art(b), Expected('B', w, h, lx, by));
  EXPECT_EQ(Art(t), Expected('T', w, h, lx, by));
  EXPECT_EQ(Art(l), Expected('L', w, h, lx, by));
  EXPECT_EQ(Art(e), Expected('E', w, h, lx, by));
  // The drawn pixels are visible on a white page.
  const testgif::Rgb white{255, 255, 255};
  for (int y = 0; y < h; ++y)
    if (!t.Transparent(lx, y)) {
      EXPECT_FALSE(t.colors[t.pixels[y * w + lx]] == white);
    }
}

}  // namespace
