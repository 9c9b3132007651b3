/*
 * Sums the growth of upload positions between snapshots and divides the sum's recent rise by the
 * time spanned.
 */
#include "core/transfers/UploadRateMeter.h"

namespace mirelune {

double UploadRateMeter::Sample(const std::vector<UploadInfo>& uploads,
                               std::chrono::steady_clock::time_point now) {
  std::map<std::pair<std::string, std::string>, uint64_t> seen;
  for (const UploadInfo& u : uploads) {
    const auto key = std::make_pair(u.host, u.name);
    auto before = positions_.find(key);
    // A smaller position adds nothing: the unsigned difference would wrap.
    if (before != positions_.end() && u.position >= before->second)
      sent_ += u.position - before->second;
    seen[key] = u.position;
  }
  positions_ = std::move(seen);
  samples_.emplace_back(now, sent_);
  while (samples_.size() > kSamples) samples_.pop_front();
  const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
  // A lone sample spans no time and gives 0; 3000 bytes over 2 seconds give 1500.
  rate_ = seconds > 0 ? static_cast<double>(sent_ - samples_.front().second) / seconds : 0;
  return rate_;
}

}  // namespace mirelune
