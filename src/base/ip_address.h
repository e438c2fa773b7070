// IP addresses as text: one spelling for each address, so that two texts
// naming one host compare equal.
#pragma once

#include <string>
#include <string_view>

namespace pellax {

// The address in its one spelling ("127.0.0.1", "::1" for "0:0::1"), for a
// numeric IPv4 address or an IPv6 one, the latter bare or in brackets
// ("[::1]"); "" for anything else, a host name included. Pure.
std::string canonicalIpAddress(std::string_view text);

// True for an IPv6 address in its one spelling (it holds a colon).
inline bool isIpv6Address(std::string_view canonical) {
  return canonical.find(':') != std::string_view::npos;
}

}  // namespace pellax
