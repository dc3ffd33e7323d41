#include "cluster/progress.h"

namespace cluster {

void StartShareProgress(const Job& job, const Share& share, ShareProgress& progress) {
  progress.before = 0;
  if (job.rank != 0) return;
  master::StartProgress(progress.progress, share.end - share.begin);
}

static void Filled(void* context, std::uint64_t bytes_read) {
  auto& progress = *static_cast<ShareProgress*>(context);
  master::AdvanceProgress(progress.progress, progress.before + bytes_read);
}

void WatchPiece(ShareProgress& progress, text::LineReader& reader) {
  if (progress.progress.on_terminal) reader.watch = {&Filled, &progress};
}

void EndPiece(ShareProgress& progress, const Piece& piece) {
  progress.before += piece.end - piece.begin;
}

void EndShareProgress(ShareProgress& progress) { master::EndProgress(progress.progress); }

}  // namespace cluster
