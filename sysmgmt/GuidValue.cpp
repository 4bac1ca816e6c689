/*
 * Copies, clears and compares the fields of GuidValue; equality and order go field by field, the
 * eight trailing bytes unsigned.
 */
#include "sysmgmt/GuidValue.h"

#include <cstring>

namespace sysmgmt {

void GuidValue::CopyFrom(const GuidValue& other) {
  m_nData1 = other.m_nData1;
  m_nData2 = other.m_nData2;
  m_nData3 = other.m_nData3;
  std::memcpy(m_data4, other.m_data4, sizeof(m_data4));
}

void GuidValue::Clear() {
  m_nData1 = 0;
  m_nData2 = 0;
  m_nData3 = 0;
  std::memset(m_data4, 0, sizeof(m_data4));
}

bool GuidValue::operator==(const GuidValue& other) const {
  return m_nData1 == other.m_nData1 && m_nData2 == other.m_nData2 && m_nData3 == other.m_nData3 &&
         std::memcmp(m_data4, other.m_data4, sizeof(m_data4)) == 0;
}

// The first differing field decides, in m_nData1, m_nData2, m_nData3, then byte order; e.g. equal
// first two fields and m_nData3 2 against 5 gives true; all equal gives false.
bool GuidValue::IsLess(const GuidValue& other) const {
  if (m_nData1 != other.m_nData1) return m_nData1 < other.m_nData1;
  if (m_nData2 != other.m_nData2) return m_nData2 < other.m_nData2;
  if (m_nData3 != other.m_nData3) return m_nData3 < other.m_nData3;
  for (int i = 0; i < 8; ++i) {
    if (m_data4[i] != other.m_data4[i]) return m_data4[i] < other.m_data4[i];
  }
  return false;
}

}  // namespace sysmgmt
