// A small stand-in for the framework's list template: an ordered list that
// callers append to and walk in order. The block size of the original only
// tuned its allocation and is accepted and ignored.
#pragma once

#include <cstddef>
#include <list>

namespace platform {

template <typename T>
class CList {
 public:
  using const_iterator = typename std::list<T>::const_iterator;

  explicit CList(int /*nBlockSize*/ = 10) {}

  void AddTail(const T& item) { m_items.push_back(item); }
  void AddHead(const T& item) { m_items.push_front(item); }
  void RemoveAll() { m_items.clear(); }
  int GetCount() const { return static_cast<int>(m_items.size()); }
  bool IsEmpty() const { return m_items.empty(); }
  const T& GetHead() const { return m_items.front(); }
  const T& GetTail() const { return m_items.back(); }

  const_iterator begin() const { return m_items.begin(); }
  const_iterator end() const { return m_items.end(); }

 private:
  std::list<T> m_items;
};

}  // namespace platform

using platform::CList;
