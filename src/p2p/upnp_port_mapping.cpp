/*
 * Forwards one TCP port on the local gateway with miniupnpc and withdraws it again on request or
 * at destruction. A successful add stores the control URL, service type and port, which the later
 * removal needs to name the same mapping. The stored port text doubles as the flag that a mapping
 * exists.
 */
#include "p2p/upnp_port_mapping.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <cstring>

#include "misc_log.h"

namespace p2p {

namespace {

constexpr int DISCOVERY_WAIT_MS = 1000;
constexpr char MAPPING_DESCRIPTION[] = "dravenholt";

bool is_loopback(const std::string& ip) {
  in_addr address{};
  return inet_pton(AF_INET, ip.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

upnp_port_mapping::~upnp_port_mapping() { remove(); }

bool upnp_port_mapping::add(uint32_t port, const std::string& bind_ip, const std::string& gateway_url) {
  if (is_loopback(bind_ip)) {
    LOG_PRINT_L0("P2P address " << bind_ip << " is a loopback address: no IGD port mapping.");
    return false;
  }
  LOG_PRINT_L0("Attempting to add IGD port mapping.");
  UPNPUrls urls;
  IGDdatas igd_data;
  // Zeroed so that FreeUPNPUrls finds null pointers in whatever the library did not fill.
  std::memset(&urls, 0, sizeof(urls));
  std::memset(&igd_data, 0, sizeof(igd_data));
  char lan_address[64] = {};
  int result = 0;
  if (gateway_url.empty()) {
    int error = 0;
    UPNPDev* devices = upnpDiscover(DISCOVERY_WAIT_MS, nullptr, nullptr, 0, 0, 2, &error);
    result = UPNP_GetValidIGD(devices, &urls, &igd_data, lan_address, sizeof(lan_address));
    freeUPNPDevlist(devices);
  } else {
    // A gateway named by its description: connected when it can be read.
    result = UPNP_GetIGDFromUrl(gateway_url.c_str(), &urls, &igd_data, lan_address, sizeof(lan_address));
  }
  bool mapped = false;
  switch (result) {
    case 0:
      LOG_PRINT_L0("No IGD was found.");
      return false;
    case 1: {
      const std::string port_text = std::to_string(port);
      // The external and internal ports are the same. The lease of "0" asks for a mapping without
      // expiry, which is why it has to be deleted explicitly.
      const int added = UPNP_AddPortMapping(urls.controlURL, igd_data.first.servicetype, port_text.c_str(),
                                            port_text.c_str(), lan_address, MAPPING_DESCRIPTION, "TCP", nullptr, "0");
      if (added == UPNPCOMMAND_SUCCESS) {
        LOG_PRINT_GREEN("Added IGD port mapping.", 0);
        // Copied into strings because FreeUPNPUrls below releases the control URL.
        m_control_url = urls.controlURL;
        m_service_type = igd_data.first.servicetype;
        m_port = port_text;
        mapped = true;
      } else {
        LOG_ERROR("UPNP_AddPortMapping failed.");
      }
      break;
    }
    case 2:
      LOG_PRINT_L0("IGD was found but reported as not connected.");
      break;
    case 3:
      LOG_PRINT_L0("UPnP device was found but not recoginzed as IGD.");
      break;
    default:
      LOG_ERROR("UPNP_GetValidIGD returned an unknown result code.");
      break;
  }
  FreeUPNPUrls(&urls);
  return mapped;
}

void upnp_port_mapping::remove() {
  if (!is_mapped()) return;
  const int removed = UPNP_DeletePortMapping(m_control_url.c_str(), m_service_type.c_str(), m_port.c_str(), "TCP",
                                             nullptr);
  if (removed == UPNPCOMMAND_SUCCESS)
    LOG_PRINT_L0("Removed IGD port mapping.");
  else
    LOG_ERROR("UPNP_DeletePortMapping failed.");
  // Cleared even when the gateway refused, so the destructor does not repeat the request after an
  // explicit removal.
  m_port.clear();
}

}  // namespace p2p
