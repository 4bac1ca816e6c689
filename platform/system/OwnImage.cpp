#include "platform/system/OwnImage.h"

#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system/PackageFile.h"
#include "platform/system/UniqueFd.h"

namespace platform {

std::string OwnProgramPath() {
  char szBuffer[4096];
  ssize_t n = readlink("/proc/self/exe", szBuffer, sizeof(szBuffer) - 1);
  if (n <= 0) return std::string();
  return std::string(szBuffer, static_cast<std::size_t>(n));
}

namespace {

// The name the own block reports itself by in its messages.
constexpr const char* kOwnImageName = "/proc/self/exe";

// The running program's own file, opened once and held: /proc/self/exe opens
// the very file that runs, but only its descriptor stays that file whatever
// happens to the path the program was started by. Held for the life of the
// process, so it is never closed.
int& OwnImageSlot() {
  static int nFd = -1;
  static std::once_flag once;
  std::call_once(once, [] { nFd = open(kOwnImageName, O_RDONLY | O_CLOEXEC); });
  return nFd;
}

}  // namespace

bool HoldOwnImage() { return OwnImageSlot() >= 0; }

int OwnImageDescriptor() { return OwnImageSlot(); }

std::string OwnImageChildPath() {
  const int nFd = OwnImageDescriptor();
  return nFd < 0 ? std::string() : "/proc/self/fd/" + std::to_string(nFd);
}

std::shared_ptr<const ByteSource> OwnImageBytes() {
  const int nOwn = OwnImageDescriptor();
  UniqueFd copy(nOwn < 0 ? -1 : fcntl(nOwn, F_DUPFD_CLOEXEC, 0));
  if (!copy) return nullptr;
  return std::make_shared<DescriptorBytes>(std::move(copy));
}

namespace {

struct OwnBlockState {
  std::once_flag once;
  std::unique_ptr<ResourceBlock> pBlock;
  std::string sError;
  bool bDamaged = false;
  std::mutex lock;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<std::string>> loaded;
};

OwnBlockState& GetOwnBlockState() {
  static OwnBlockState state;
  std::call_once(state.once, [] {
    // Read through a descriptor of its own on the held image, so the block
    // never reopens anything by name.
    auto pBlock = std::make_unique<ResourceBlock>();
    std::shared_ptr<const ByteSource> pBytes = OwnImageBytes();
    if (!pBytes) {
      state.sError = "cannot open the program's own file";
    } else if (pBlock->Open(std::move(pBytes), kOwnImageName) && pBlock->CheckHeadDigest()) {
      state.pBlock = std::move(pBlock);
    } else {
      state.sError = pBlock->Error();
      state.bDamaged = pBlock->IsDamaged();
    }
  });
  return state;
}

}  // namespace

const ResourceBlock* OwnResourceBlock() { return GetOwnBlockState().pBlock.get(); }

const std::string& OwnResourceBlockError() { return GetOwnBlockState().sError; }

bool OwnResourceBlockDamaged() { return GetOwnBlockState().bDamaged; }

ResourceLoad LoadOwnResourceChecked(const std::string& sType, const std::string& sName, const void*& pData,
                                    std::size_t& nSize) {
  pData = nullptr;
  nSize = 0;
  OwnBlockState& state = GetOwnBlockState();
  if (!state.pBlock) return ResourceLoad::kNotFound;
  std::lock_guard<std::mutex> guard(state.lock);
  auto key = std::make_pair(sType, sName);
  auto it = state.loaded.find(key);
  if (it == state.loaded.end()) {
    const ResourceEntry* pEntry = state.pBlock->Find(sType, sName);
    if (!pEntry) return ResourceLoad::kNotFound;
    auto pBytes = std::make_unique<std::string>();
    if (!state.pBlock->Read(*pEntry, *pBytes)) return ResourceLoad::kUnreadable;
    it = state.loaded.emplace(key, std::move(pBytes)).first;
  }
  pData = it->second->data();
  nSize = it->second->size();
  return ResourceLoad::kLoaded;
}

bool LoadOwnResource(const std::string& sType, const std::string& sName, const void*& pData, std::size_t& nSize) {
  return LoadOwnResourceChecked(sType, sName, pData, nSize) == ResourceLoad::kLoaded;
}

}  // namespace platform
