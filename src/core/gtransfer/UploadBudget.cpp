/*
 * Splits a per-second byte limit among uploads, carrying unspent bytes over.
 */
#include "core/gtransfer/UploadBudget.h"

namespace mirelune {

void ShareUploadBudget(int64_t perSecond, std::vector<UploadBudgetShare>& uploads) {
  if (uploads.empty()) return;
  int64_t allowances = 0;
  int64_t unspent = 0;
  for (const UploadBudgetShare& u : uploads) {
    allowances += u.allowance;
    unspent += u.budget;
  }
  if (allowances != perSecond) unspent += perSecond - allowances;
  if (unspent < 0) unspent = 0;
  const int64_t share = unspent / static_cast<int64_t>(uploads.size());
  for (UploadBudgetShare& u : uploads) {
    // With limit 1000, allowances 400 and 400 and unspent 100 and 0, the pool is 300 and the share
    // 150, giving 450 and 550.
    u.allowance = u.allowance + share - u.budget;
    u.budget = u.allowance;
  }
}

int64_t UploadBytesPerSecond(double limitKb, double nodeSendRate) {
  return static_cast<int64_t>(limitKb * 1024 - static_cast<double>(static_cast<int64_t>(nodeSendRate)));
}

}  // namespace mirelune
