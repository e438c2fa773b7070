/*
 * Parses the text with inet_pton, IPv4 first and then IPv6, and prints the binary address back
 * with inet_ntop, so equal addresses come out spelled alike.
 */
#include "base/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace pellax {

std::string canonicalIpAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
    if (text.find(':') == std::string_view::npos) return "";
  }
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN ||
      text.find('\0') != std::string_view::npos) {
    return "";
  }
  const std::string bare(text);
  char spelled[INET6_ADDRSTRLEN] = {};
  in_addr v4;
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
    return inet_ntop(AF_INET, &v4, spelled, sizeof spelled) ? spelled : "";
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
    return inet_ntop(AF_INET6, &v6, spelled, sizeof spelled) ? spelled : "";
  }
  return "";
}

}  // namespace pellax
