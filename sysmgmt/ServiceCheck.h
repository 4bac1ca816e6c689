// The check that the platform's required service is present and running,
// made when the calling interface starts on every system but the one that
// takes the loaded module. It holds nothing between calls.
#pragma once

namespace sysmgmt {

class ServiceCheckBase {
 public:
  virtual ~ServiceCheckBase() = default;
};

class ServiceCheck : public ServiceCheckBase {
 public:
  ~ServiceCheck() override;
  // 0 running (or any state but stopped), 272 no manager or no status,
  // 273 stopped, 274 no such service.
  int Check();
};

extern ServiceCheck g_serviceCheck;

}  // namespace sysmgmt
