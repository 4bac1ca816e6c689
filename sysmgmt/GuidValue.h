// A 16-byte identifier value in the layout of a GUID, with the comparisons a
// sorted container needs. It only holds and compares; it makes no UUIDs.
#pragma once

#include <cstdint>

namespace sysmgmt {

class GuidValue {
 public:
  GuidValue() { Clear(); }
  GuidValue(const GuidValue& other) { CopyFrom(other); }
  GuidValue& operator=(const GuidValue& other) {
    CopyFrom(other);
    return *this;
  }
  void CopyFrom(const GuidValue& other);
  void Clear();
  bool operator==(const GuidValue& other) const;
  bool operator!=(const GuidValue& other) const { return !(*this == other); }
  // Field by field in layout order, the bytes unsigned.
  bool IsLess(const GuidValue& other) const;
  bool IsNotLess(const GuidValue& other) const { return !IsLess(other); }

  std::uint32_t m_nData1;
  std::uint16_t m_nData2;
  std::uint16_t m_nData3;
  std::uint8_t m_data4[8];
};

}  // namespace sysmgmt
