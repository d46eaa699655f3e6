// UPnP port mapping against a fake gateway on loopback, reached by its description URL: no
// discovery ever leaves this machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_capture.h"
#include "foundation/loopback_listener.h"
#include "p2p/upnp_port_mapping.h"

namespace {

// Lets p2p::upnp_port_mapping work against a small HTTP server that plays the router. The server
// thread takes one connection at a time: read_request collects the request, answer sends back the
// description or a SOAP reply. The description names /ctl as the control URL, and what is posted
// there is stored under m_lock, from where the tests fetch it with actions(). A mapping is
// requested by add and taken back when the mapping object is destroyed, so scope decides when the
// removal is sent.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// An Internet gateway that serves its description and answers the two SOAP actions, one
// request per connection, recording each action's body.
class fake_gateway {
public:
  // Listens before the thread starts, because the thread uses m_listener and url() needs the port
  // that listen_loopback filled in. EXPECT is used since gtest's fatal assertions cannot stand in
  // a constructor.
  explicit fake_gateway(bool refuse_mapping = false) : m_refuse(refuse_mapping) {
    m_listener = test::listen_loopback(m_port);
    EXPECT_GE(m_listener, 0);
    m_thread = std::thread([this] { serve(); });
  }
  // The listener is closed only after the join, as the thread still polls it until it sees m_stop;
  // when idle that takes about 50 ms at most.
  ~fake_gateway() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/rootDesc.xml"; }
  // Returns a copy, so that a test can read it while the server thread may still add to the
  // original.
  std::vector<std::string> actions() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_actions;
  }

private:
  void serve() {
    while (!m_stop) {
      pollfd p{m_listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int connection = ::accept(m_listener, nullptr, nullptr);
      if (connection < 0) continue;
      // A client that never finishes its request must not hold the server thread, and with it
      // the test's end, for ever.
      const timeval patience{10, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
      answer(connection, read_request(connection));
      ::close(connection);
    }
  }
  // Reads until the head and as many body bytes as Content-Length announces are there. If the
  // client closes or the receive times out, what has come so far is returned.
  static std::string read_request(int connection) {
    std::string request;
    char buffer[4096];
    for (;;) {
      const size_t head_end = request.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const size_t at = request.find("Content-Length:");
        // A match after the head belongs to the body and is ignored. 15 is the length of
        // "Content-Length:"; std::stoul skips the space and stops at the line's end.
        const size_t length = at == std::string::npos || at > head_end ? 0 : std::stoul(request.substr(at + 15));
        if (request.size() >= head_end + 4 + length) return request;
      }
      const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
      if (n <= 0) return request;
      request.append(buffer, static_cast<size_t>(n));
    }
  }
  void answer(int connection, const std::string& request) {
    std::string status = "200 OK";
    std::string body;
    if (request.rfind("GET /rootDesc.xml", 0) == 0) {
      body =
          "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
          "<URLBase>http://127.0.0.1:" + std::to_string(m_port) + "/</URLBase><device>"
          "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device>"
          "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device>"
          "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service>"
          "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
          "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl</controlURL>"
          "<eventSubURL>/evt</eventSubURL><SCPDURL>/ipc.xml</SCPDURL></service></serviceList>"
          "</device></deviceList></device></deviceList></device></root>";
    } else if (request.rfind("POST /ctl", 0) == 0) {
      const std::string action = has(request, "AddPortMapping") ? "AddPortMapping" : "DeletePortMapping";
      {
        // Recorded before the reply goes out: once the client has its answer, actions() already
        // contains the request, a refused one too.
        std::lock_guard<std::mutex> guard(m_lock);
        m_actions.push_back(action + " " + request.substr(request.find("\r\n\r\n") + 4));
      }
      if (m_refuse && action == "AddPortMapping") {
        status = "500 Internal Server Error";
        body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
               "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
               "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>718</errorCode>"
               "<errorDescription>ConflictInMappingEntry</errorDescription></UPnPError></detail></s:Fault>"
               "</s:Body></s:Envelope>";
      } else {
        body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
               "<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"/>"
               "</s:Body></s:Envelope>";
      }
    } else {
      status = "404 Not Found";
    }
    const std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(connection, response.data(), response.size(), MSG_NOSIGNAL);
  }

  bool m_refuse;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::vector<std::string> m_actions;
  std::thread m_thread;
};

TEST(upnp, a_mapping_is_made_for_the_listening_port_and_removed_at_the_end) {
  fake_gateway gateway;
  {
    p2p::upnp_port_mapping mapping;
    log_capture log(0);
    EXPECT_TRUE(mapping.add(18123, "0.0.0.0", gateway.url()));
    EXPECT_TRUE(mapping.is_mapped());
    EXPECT_TRUE(has(log.text(), "Attempting to add IGD port mapping."));
    EXPECT_TRUE(has(log.text(), "Added IGD port mapping."));
    const auto actions = gateway.actions();
    ASSERT_EQ(1u, actions.size());
    EXPECT_TRUE(has(actions[0], "AddPortMapping"));
    EXPECT_TRUE(has(actions[0], "<NewExternalPort>18123</NewExternalPort>"));
    EXPECT_TRUE(has(actions[0], "<NewInternalPort>18123</NewInternalPort>"));
    EXPECT_TRUE(has(actions[0], "<NewInternalClient>127.0.0.1</NewInternalClient>"));
    EXPECT_TRUE(has(actions[0], "<NewPortMappingDescription>dravenholt</NewPortMappingDescription>"));
    EXPECT_TRUE(has(actions[0], "<NewProtocol>TCP</NewProtocol>"));
    // In UPnP a lease of 0 does not run out by itself, so the mapping stays until it is deleted.
    EXPECT_TRUE(has(actions[0], "<NewLeaseDuration>0</NewLeaseDuration>"));
  }
  // Leaving the block destroyed the mapping, which sent the second request; the list is fetched
  // anew because actions() returns a copy.
  const auto actions = gateway.actions();
  ASSERT_EQ(2u, actions.size());
  EXPECT_TRUE(has(actions[1], "DeletePortMapping"));
  EXPECT_TRUE(has(actions[1], "<NewExternalPort>18123</NewExternalPort>"));
}

TEST(upnp, refusals_and_absent_gateways_are_logged_and_change_nothing) {
  {
    fake_gateway refusing(true);
    p2p::upnp_port_mapping mapping;
    log_capture log(0);
    EXPECT_FALSE(mapping.add(18124, "0.0.0.0", refusing.url()));
    EXPECT_TRUE(has(log.text(), "UPNP_AddPortMapping failed."));
    EXPECT_FALSE(mapping.is_mapped());
  }
  // Nothing listens where the description should be.
  const std::string silent = [] {
    // A gateway is started just to get a free port and is gone when the lambda returns, so the URL
    // leads to a closed port.
    fake_gateway g;
    return g.url();
  }();
  p2p::upnp_port_mapping mapping;
  log_capture log(0);
  EXPECT_FALSE(mapping.add(18125, "0.0.0.0", silent));
  EXPECT_TRUE(has(log.text(), "No IGD was found."));

  // A node on loopback asks no gateway at all.
  fake_gateway gateway;
  // The listening address alone decides this: the gateway given is up and would accept the
  // mapping.
  EXPECT_FALSE(mapping.add(18126, "127.0.0.1", gateway.url()));
  EXPECT_TRUE(gateway.actions().empty());
}

}  // namespace
