#include "CreatedList.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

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
    const char* p = list.sPending.data();
    std::size_t nLeft = list.sPending.size();
    while (nLeft > 0 && !list.bFailed) {
        const ssize_t n = write(list.nFd, p, nLeft);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            list.bFailed = true;
            break;
        }
        p += n;
        nLeft -= static_cast<std::size_t>(n);
    }
    list.sPending.clear();
}

void Add(char cKind, const std::string& sPath)
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.nFd < 0) {
        return;
    }
    list.sPending += cKind;
    list.sPending += ' ';
    list.sPending += sPath;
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
