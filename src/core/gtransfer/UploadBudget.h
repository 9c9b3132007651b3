// The upload limit shared out among the sending uploads once a second: each keeps its allowance
// of the last second, and what one left unspent goes to all of them in equal parts.
#pragma once

#include <cstdint>
#include <vector>

namespace mirelune {

struct UploadBudgetShare {
  int64_t allowance = 0;  // bytes per second given last time
  int64_t budget = 0;     // bytes still to spend (in: unspent; out: the new budget)
};

// `perSecond` is the limit in bytes per second left after the node traffic (it may be negative).
// When the allowances no longer add up to it the difference joins the unspent bytes; the unspent
// bytes (never below 0) are shared out equally, and every upload's allowance and budget become
// its allowance + its share - its own unspent bytes.
void ShareUploadBudget(int64_t perSecond, std::vector<UploadBudgetShare>& uploads);

// The limit in bytes per second for the uploads: limitKb x 1024 less the node send rate (both
// truncated as integers).
int64_t UploadBytesPerSecond(double limitKb, double nodeSendRate);

}  // namespace mirelune
