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
  // text, and a body, an HTML fragment written unchanged: here the
  // concatenation of parts[0, count), read before the call returns. False
  // when the page could not be written (the path is not one the host
  // allows, the body is too large, the disk failed); the host keeps the
  // first error and fails the report with it, so a caller may simply stop.
  virtual bool WriteParts(std::string_view path, std::string_view title,
                          const std::string_view* parts, size_t count) = 0;

  // Keeps the page `path` of the report being replaced as it is (the same
  // file, its time unchanged) instead of writing it again: for a page made
  // from what has not changed since. False when there is no such page (or
  // the host cannot keep it); the caller then writes it. Safe to call from
  // several threads at once, as WriteParts.
  virtual bool KeepPage(std::string_view path) { return false; }

  bool WritePage(std::string_view path, std::string_view title, std::string_view body) {
    return WriteParts(path, title, &body, 1);
  }
};

#endif  // BREAKOUT_HOST_PAGE_SINK_H_
