// The node's listening port forwarded on the local Internet gateway through UPnP, for as long
// as the object lives. Every outcome is only logged: start-up never depends on a gateway.
#pragma once

#include <cstdint>
#include <string>

namespace p2p {

class upnp_port_mapping {
public:
  upnp_port_mapping() = default;
  // Removes the mapping it made.
  ~upnp_port_mapping();
  upnp_port_mapping(const upnp_port_mapping&) = delete;
  upnp_port_mapping& operator=(const upnp_port_mapping&) = delete;

  // Asks the gateway to forward port to this host. gateway_url is the gateway's description
  // URL; empty, the gateway is looked for by discovery (1000 ms). A node bound to a loopback
  // address maps nothing: no one outside could reach it. True when a mapping was made.
  bool add(uint32_t port, const std::string& bind_ip, const std::string& gateway_url = std::string());
  // Takes the mapping back; nothing when none was made.
  void remove();
  bool is_mapped() const { return !m_port.empty(); }

private:
  std::string m_control_url;
  std::string m_service_type;
  std::string m_port;
};

}  // namespace p2p
