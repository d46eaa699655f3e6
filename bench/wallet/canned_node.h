// A node for the refresh benchmark: a chain of one-output coinbase blocks, one output in ten paying
// the owner, served over HTTP on 127.0.0.1 from answers built before the clock starts, so that
// the time measured is the wallet's.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/genesis.h"
#include "dravenholt_core/tx_extra.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage.h"
#include "wallet/account.h"

namespace wallet_bench {

using namespace dravenholt;

template <class t_record>
std::string to_binary(const t_record& record) {
  keel::serialization::portable_storage document;
  record.store(document);
  std::string body;
  document.store_to_binary(body);
  return body;
}

class canned_node {
public:
  // Blocks per "/getblocks.bin" answer, as many as the node gives.
  static constexpr size_t batch = 200;
  static constexpr uint64_t coinbase_amount = 8000000000000;

  canned_node(const account_base& owner, size_t blocks, size_t owned_every) {
    block genesis;
    generate_genesis_block(genesis);
    add(genesis);
    const account_public_address& addr = owner.get_keys().m_account_address;
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    for (size_t h = 1; h <= blocks; ++h) {
      block b;
      b.major_version = 1;
      b.timestamp = now;
      b.prev_id = m_ids.back();
      b.nonce = static_cast<uint32_t>(h);
      transaction& tx = b.miner_tx;
      tx.version = 1;
      tx.unlock_time = h + 60;
      txin_gen in;
      in.height = h;
      tx.vin.push_back(in);
      keypair tx_key;
      crypto::generate_keys(tx_key.pub, tx_key.sec);
      add_tx_pub_key_to_extra(tx, tx_key.pub);
      txout_to_key target;
      const bool owned = h % owned_every == 0;
      if (owned) {
        crypto::key_derivation derivation;
        crypto::generate_key_derivation(addr.m_view_public_key, tx_key.sec, derivation);
        crypto::derive_public_key(derivation, 0, addr.m_spend_public_key, target.key);
      } else {
        crypto::secret_key unused;
        crypto::generate_keys(target.key, unused);
      }
      tx_out out;
      out.amount = coinbase_amount;
      out.target = target;
      tx.vout.push_back(out);
      m_tx_keys.push_back(tx_key.pub);
      if (owned) {
        COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
        req.txid = get_transaction_hash(tx);
        COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response res;
        res.o_indexes.push_back(h - 1);
        res.status = CORE_RPC_STATUS_OK;
        m_replies["/get_o_indexes.bin" + to_binary(req)] = reply(to_binary(res));
        ++m_owned;
      }
      add(b);
    }
    // The answers to the downloads of a wallet that starts at the genesis block: each starts at
    // the wallet's top block, which the wallet already holds.
    for (size_t start = 0; start + 1 < m_ids.size(); start += batch - 1) {
      COMMAND_RPC_GET_BLOCKS_FAST::response res;
      for (size_t h = start; h < m_ids.size() && h < start + batch; ++h) res.blocks.push_back(m_entries[h]);
      res.start_height = start;
      res.current_height = m_ids.size();
      res.status = CORE_RPC_STATUS_OK;
      m_blocks_replies[m_ids[start]] = reply(to_binary(res));
    }
    COMMAND_RPC_GET_BLOCKS_FAST::response top;
    top.blocks.push_back(m_entries.back());
    top.start_height = m_ids.size() - 1;
    top.current_height = m_ids.size();
    top.status = CORE_RPC_STATUS_OK;
    m_blocks_replies[m_ids.back()] = reply(to_binary(top));

    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listen, 16) != 0)
      std::abort();
    socklen_t size = sizeof(address);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~canned_node() {
    m_stop = true;
    m_thread.join();
    for (std::thread& t : m_connections) t.join();
    ::close(m_listen);
  }
  canned_node(const canned_node&) = delete;
  canned_node& operator=(const canned_node&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  size_t blocks() const { return m_ids.size() - 1; }
  size_t owned() const { return m_owned; }
  // The transaction keys of the chain's coinbases, for the derivation yardstick.
  const std::vector<crypto::public_key>& tx_keys() const { return m_tx_keys; }

private:
  static std::string reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  void add(const block& b) {
    block_complete_entry entry;
    entry.block = block_to_blob(b);
    m_entries.push_back(entry);
    m_ids.push_back(get_block_hash(b));
  }

  // The prebuilt answer, found by the request's bytes or by the wallet's top block id.
  const std::string* answer(const std::string& path, const std::string& body) const {
    if (path == "/getblocks.bin") {
      keel::serialization::portable_storage document;
      COMMAND_RPC_GET_BLOCKS_FAST::request req;
      if (!document.load_from_binary(body) || !req.load(document) || req.block_ids.empty()) return nullptr;
      const auto it = m_blocks_replies.find(req.block_ids.front());
      return it == m_blocks_replies.end() ? nullptr : &it->second;
    }
    const auto it = m_replies.find(path + body);
    return it == m_replies.end() ? nullptr : &it->second;
  }

  void run() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      m_connections.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }
  void serve(int fd) {
    std::string pending;
    while (!m_stop) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill(fd, pending)) return;
      size_t length = 0;
      const size_t at = pending.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::strtoull(pending.c_str() + at + 16, nullptr, 10);
      while (pending.size() < end + 4 + length)
        if (!fill(fd, pending)) return;
      const size_t path_start = pending.find(' ') + 1;
      const std::string path = pending.substr(path_start, pending.find(' ', path_start) - path_start);
      const std::string* response = answer(path, pending.substr(end + 4, length));
      pending.erase(0, end + 4 + length);
      if (!response) return;
      if (::send(fd, response->data(), response->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(response->size()))
        return;
    }
  }
  bool fill(int fd, std::string& pending) {
    while (!m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  std::vector<block_complete_entry> m_entries;
  std::vector<crypto::hash> m_ids;
  std::vector<crypto::public_key> m_tx_keys;
  std::unordered_map<crypto::hash, std::string> m_blocks_replies;
  std::unordered_map<std::string, std::string> m_replies;
  size_t m_owned = 0;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<std::thread> m_connections;  // only the accepting thread adds to it
};

}  // namespace wallet_bench
