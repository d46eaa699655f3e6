// The console's table of open connections, built from what the endpoint visits.
#pragma once

#include <ctime>
#include <iomanip>
#include <sstream>

namespace dravenholt {

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::log_connections() {
  std::stringstream ss;
  ss << std::left << std::setw(25) << "Remote Host" << std::setw(20) << "Peer id" << std::setw(25)
     << "Recv/Sent (inactive,sec)" << std::setw(25) << "State" << std::setw(20) << "Livetime(seconds)" << "\n";
  m_p2p->for_each_connection([&](connection_context& c, uint64_t peer_id) {
    std::stringstream peer;
    peer << std::hex << peer_id;
    std::stringstream traffic;
    traffic << c.m_recv_cnt << "(" << ::time(nullptr) - c.m_last_recv << ")/" << c.m_send_cnt << "("
            << ::time(nullptr) - c.m_last_send << ")";
    ss << std::setw(25)
       << std::string(c.m_is_income ? " [INC]" : "[OUT]") +
              keel::string_tools::get_ip_string_from_int32(c.m_remote_ip) + ":" + std::to_string(c.m_remote_port)
       << std::setw(20) << peer.str() << std::setw(25) << traffic.str() << std::setw(25)
       << get_protocol_state_string(c.m_state) << std::setw(20) << ::time(nullptr) - c.m_started << "\n";
    return true;
  });
  LOG_PRINT_L0("Connections: \n" << ss.str());
}

}  // namespace dravenholt
