// The images the tree pages of a report refer to, as GIF file bytes.
//
// T.gif, L.gif, B.gif and E.gif are the tree connectors, all
// kConnectorWidth by kConnectorHeight pixels, with a transparent background
// and a one-pixel line in the same column in each, so that connectors
// stacked in a column join into one vertical line and a T or L ends its
// branch at its right edge, where the row's label begins:
//   B  the vertical line through the whole height;
//   T  the vertical line and a branch from the middle to the right edge;
//   L  the vertical line from the top down to the branch, and the branch;
//   E  blank.
// clear.gif is one transparent pixel.
#ifndef BREAKOUT_APP_IMAGES_H_
#define BREAKOUT_APP_IMAGES_H_

#include <string>
#include <vector>

namespace images {

constexpr int kConnectorWidth = 16;
constexpr int kConnectorHeight = 20;

struct ImageFile {
  std::string name;   // e.g. "T.gif"
  std::string bytes;  // the whole file
};

// T.gif, L.gif, B.gif, E.gif and clear.gif, in this order.
std::vector<ImageFile> ReportImages();

}  // namespace images

#endif  // BREAKOUT_APP_IMAGES_H_
