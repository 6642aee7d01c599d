#include "framework/RefusedRegistration.h"

#include "logging/Log.h"
#include "wire/Frame.h"

namespace TavrinBoard {

namespace {
constexpr size_t kReasonInLog = 400;  // the most of the router's text a line carries
}  // namespace

bool RefusedRegistration::Note(const Package& response) {
  if (response.ReqType() != "RegTrace" || response.Result() != "Failure") return false;
  const std::string name = wire::Printable(response.Receiver(), 128);
  const std::string reason = wire::Printable(response.ErrMsg(), kReasonInLog);
  const std::string code = wire::Printable(response.ErrCode(), 16);
  {
    os::LockGuard<os::Lockable<std::mutex>> lock(lock_);
    const std::string key = name + "\n" + code + "\n" + reason;
    if (key == logged_) return true;
    logged_ = key;
  }
  LOG_ERROR("The router refused the registration of [%s] (ErrCode %s): %s", name.c_str(),
            code.c_str(), reason.c_str());
  return true;
}

}  // namespace TavrinBoard
