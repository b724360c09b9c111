// PageSink: where a plug-in that makes a report of several pages puts them.
// The host gives each page its document around the body the plug-in made
// (the doctype, the style sheet, a title and heading, a link to the index)
// and writes it as one file of the report directory, never larger than
// kMaxFileBytes. Pages may be handed over from several threads at once.
#ifndef BREAKOUT_HOST_PAGE_SINK_H_
#define BREAKOUT_HOST_PAGE_SINK_H_

#include <cstddef>
#include <string_view>

class PageSink {
 public:
  static constexpr size_t kMaxFileBytes = size_t{1} << 20;
  // The title is cut to this many bytes before it is escaped.
  static constexpr size_t kMaxTitleBytes = 512;

  virtual ~PageSink() = default;

  // The largest body whose page, with any title, stays within kMaxFileBytes.
  virtual size_t MaxBodyBytes() const = 0;

  // Writes the page `path` (relative to the report directory: "NAME.html"
  // or "NAME.days/FILE.html", see the report layout) with `title`, plain
  // text, and `body`, an HTML fragment written unchanged. False when the
  // page could not be written (the path is not one the host allows, the
  // body is too large, the disk failed); the host keeps the first error
  // and fails the report with it, so a caller may simply stop.
  virtual bool WritePage(std::string_view path, std::string_view title, std::string_view body) = 0;
};

#endif  // BREAKOUT_HOST_PAGE_SINK_H_
