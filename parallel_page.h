// ParallelPage: writes a page made of pieces that can be made independently
// of each other, such as one table per visitor. Pieces are made side by side
// on worker threads, each into memory of its own, and reach the stream
// whole and in order, so the bytes are those of making them one after the
// other.
//
// Memory stays bounded whatever a piece holds: a piece that grows past
// kHeldBytes waits for its turn and then goes on straight into the stream,
// and only a few pieces are ahead of the one being written.
//
// `make` is called on several threads at once, for different pieces: it
// must only read what the pieces share.
#ifndef BREAKOUT_PARALLEL_PAGE_H_
#define BREAKOUT_PARALLEL_PAGE_H_

#include <cstddef>
#include <functional>
#include <ostream>

#include "page_buffer.h"

class ParallelPage {
 public:
  // make(piece, page) writes piece number `piece` (0 .. pieces-1) into page.
  typedef std::function<void(size_t piece, PageBuffer& page)> MakePiece;

  // A piece holding more than this waits for its turn to be written.
  static constexpr size_t kHeldBytes = 8u << 20;

  // Threads that make pieces: up to eight, no more than the CPUs the process
  // may run on.
  static int DefaultThreads();

  // Writes every piece into `out`, in order. With threads <= 1 or a single
  // piece they are made here, one after the other, straight into `out`.
  static void Write(std::ostream& out, size_t pieces, int threads, const MakePiece& make);
};

#endif  // BREAKOUT_PARALLEL_PAGE_H_
