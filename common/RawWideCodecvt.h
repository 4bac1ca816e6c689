// The conversion facet of the log file's wide stream.
//
// The log file is UTF-16LE. wchar_t holds a whole code point here, so the
// facet writes each character as its UTF-16 code unit in little-endian byte
// order, a character above U+FFFF as a surrogate pair, and a value UTF-16
// cannot carry as U+FFFD. Reading decodes the same form. It does no other
// conversion: line ends and byte-order marks are written by the caller.
#pragma once

#include <cwchar>
#include <locale>

class RawWideCodecvt : public std::codecvt<wchar_t, char, std::mbstate_t> {
 public:
  explicit RawWideCodecvt(std::size_t nRefs = 0) : std::codecvt<wchar_t, char, std::mbstate_t>(nRefs) {}

 protected:
  result do_out(state_type& state, const intern_type* pFrom, const intern_type* pFromEnd,
                const intern_type*& pFromNext, extern_type* pTo, extern_type* pToEnd,
                extern_type*& pToNext) const override;
  result do_in(state_type& state, const extern_type* pFrom, const extern_type* pFromEnd,
               const extern_type*& pFromNext, intern_type* pTo, intern_type* pToEnd,
               intern_type*& pToNext) const override;
  result do_unshift(state_type& state, extern_type* pTo, extern_type* pToEnd,
                    extern_type*& pToNext) const override;
  int do_encoding() const noexcept override;
  bool do_always_noconv() const noexcept override;
  int do_length(state_type& state, const extern_type* pFrom, const extern_type* pFromEnd,
                std::size_t nMax) const override;
  int do_max_length() const noexcept override;
};
