// What the core needs of the synchronisation protocol: relaying blocks and transactions to the
// peers. The protocol handler implements it; until it exists the core's stub stands in.
#pragma once

#include "dravenholt_protocol/dravenholt_connection_context.h"
#include "dravenholt_protocol/dravenholt_protocol_defs.h"

namespace dravenholt {

struct i_dravenholt_protocol {
  virtual bool relay_block(NOTIFY_NEW_BLOCK::request& arg, dravenholt_connection_context& exclude_context) = 0;
  virtual bool relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg,
                                  dravenholt_connection_context& exclude_context) = 0;

protected:
  ~i_dravenholt_protocol() = default;
};

// Relays nothing.
struct dravenholt_protocol_stub : public i_dravenholt_protocol {
  bool relay_block(NOTIFY_NEW_BLOCK::request&, dravenholt_connection_context&) override { return false; }
  bool relay_transactions(NOTIFY_NEW_TRANSACTIONS::request&, dravenholt_connection_context&) override {
    return false;
  }
};

}  // namespace dravenholt
