/*
 * Draws the report's small images in memory and encodes them with EncodeGif. ConnectorGif fills a
 * picture with palette index 0, the transparent background, then sets line pixels to index 1;
 * ClearGif needs no drawing. Nothing is read from or written to disk.
 */
#include "app/images.h"

#include "app/gif_writer.h"

namespace images {
namespace {

// 16 / 2 - 1 = 7, and the branch row below is 20 / 2 = 10.
constexpr int kLineX = kConnectorWidth / 2 - 1;  // the column of the vertical line
constexpr int kBranchY = kConnectorHeight / 2;   // the row of the branch
const GifColor kBackground = {255, 255, 255};    // drawn transparent
const GifColor kLine = {112, 112, 112};

enum class Connector { kBranch, kLast, kBar, kBlank };

std::string ConnectorGif(Connector kind) {
  GifImage image;
  image.width = kConnectorWidth;
  image.height = kConnectorHeight;
  image.palette = {kBackground, kLine};
  image.transparent = 0;
  image.pixels.assign(static_cast<size_t>(kConnectorWidth) * kConnectorHeight, 0);
  // Coordinates are not checked here; the loops below stay inside the picture.
  auto set = [&image](int x, int y) {
    image.pixels[static_cast<size_t>(y) * kConnectorWidth + x] = 1;
  };

  int line_end = 0;  // one past the last row of the vertical line
  switch (kind) {
    case Connector::kBranch:
    case Connector::kBar:
      line_end = kConnectorHeight;
      break;
    case Connector::kLast:
      // The + 1 takes in the branch row itself: rows 0 to 10, where line and branch meet.
      line_end = kBranchY + 1;
      break;
    case Connector::kBlank:
      line_end = 0;
      break;
  }
  for (int y = 0; y < line_end; ++y) set(kLineX, y);
  // The branch starts on the line's own column and runs through columns 7 to 15.
  if (kind == Connector::kBranch || kind == Connector::kLast)
    for (int x = kLineX; x < kConnectorWidth; ++x) set(x, kBranchY);
  return EncodeGif(image);
}

std::string ClearGif() {
  GifImage image;
  image.width = 1;
  image.height = 1;
  image.palette = {kBackground};
  image.transparent = 0;
  image.pixels = {0};
  return EncodeGif(image);
}

}  // namespace

std::vector<ImageFile> ReportImages() {
  return {
      {"T.gif", ConnectorGif(Connector::kBranch)},
      {"L.gif", ConnectorGif(Connector::kLast)},
      {"B.gif", ConnectorGif(Connector::kBar)},
      {"E.gif", ConnectorGif(Connector::kBlank)},
      {"clear.gif", ClearGif()},
  };
}

}  // namespace images
