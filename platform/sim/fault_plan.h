// Fault injection for the simulated machine: any port call can be made to fail
// with a chosen Windows error code, after some calls, once or for good.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace zorva::sim {

class FaultPlan {
 public:
  // Calls of `op` (for example "Files.DeleteFile") fail with `code` after
  // `skip` successful calls, `times` times (-1: for good).
  void Fail(const std::string& op, uint32_t code, int skip = 0, int times = -1) {
    rules_[op] = Rule{code, skip, times};
  }
  // The n-th port call counted from now (1-based), whatever it is, fails once.
  void FailNthCall(uint64_t n, uint32_t code) {
    nth_ = calls_ + n;
    nthCode_ = code;
  }
  // A power cut after the n-th port call counted from now: every later call
  // fails with ERROR_NOT_READY, so nothing changes any more, as when the
  // machine stops there. What was written and not flushed is then dropped by
  // SimFiles::LoseUnflushed.
  void CutPowerAfter(uint64_t n) { cutAt_ = calls_ + n; }
  bool PowerCut() const { return cutAt_ != 0 && calls_ > cutAt_; }
  void Clear() {
    rules_.clear();
    nth_ = 0;
    cutAt_ = 0;
  }
  uint64_t Calls() const { return calls_; }

  // Called first by every simulated port method: 0, or the error to answer.
  uint32_t Check(const char* op) {
    ++calls_;
    if (cutAt_ != 0 && calls_ > cutAt_) return 21;  // ERROR_NOT_READY
    if (nth_ != 0 && calls_ == nth_) {
      nth_ = 0;
      return nthCode_;
    }
    auto it = rules_.find(op);
    if (it == rules_.end()) return 0;
    Rule& r = it->second;
    if (r.skip > 0) {
      --r.skip;
      return 0;
    }
    if (r.times == 0) return 0;
    if (r.times > 0) --r.times;
    return r.code;
  }

 private:
  struct Rule {
    uint32_t code;
    int skip;
    int times;
  };
  std::map<std::string, Rule> rules_;
  uint64_t calls_ = 0;
  uint64_t nth_ = 0;
  uint32_t nthCode_ = 0;
  uint64_t cutAt_ = 0;
};

}  // namespace zorva::sim
