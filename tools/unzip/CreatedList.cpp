#include "CreatedList.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "ZipLayout.h"

namespace unzip {
namespace created {
namespace {

constexpr std::size_t kFlushSize = 256 * 1024;

struct List {
    std::mutex lock;
    int nFd = -1;
    bool bFailed = false;
    std::string sPending;
};

List& TheList()
{
    static List list;
    return list;
}

// Under the lock.
void Flush(List& list)
{
    if (!list.bFailed && !ziplayout::WriteAll(list.nFd, list.sPending.data(), list.sPending.size())) {
        list.bFailed = true;
    }
    list.sPending.clear();
}

void Add(char cKind, const std::string& sPath, const std::string& sKept = std::string())
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.nFd < 0) {
        return;
    }
    list.sPending += cKind;
    list.sPending += ' ';
    list.sPending += sPath;
    if (!sKept.empty()) {
        list.sPending += '\t';
        list.sPending += sKept;
    }
    list.sPending += '\n';
    if (list.sPending.size() >= kFlushSize) {
        Flush(list);
    }
}

}  // namespace

bool Open(const char* pPath)
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    list.nFd = open(pPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return list.nFd >= 0;
}

void Folder(const std::string& sPath) { Add('D', sPath); }

void File(const std::string& sPath) { Add('F', sPath); }

void Replaced(const std::string& sPath, const std::string& sKeptName) { Add('R', sPath, sKeptName); }

bool Keeping()
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.nFd >= 0;
}

bool Close()
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.nFd < 0) {
        return true;
    }
    Flush(list);
    const bool bClosed = close(list.nFd) == 0;
    list.nFd = -1;
    return bClosed && !list.bFailed;
}

}  // namespace created
}  // namespace unzip
